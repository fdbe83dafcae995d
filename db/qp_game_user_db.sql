-- qp_game_user_db: the platform's user accounts and their online state.
-- Loaded again into a running server whenever it changes: every statement is
-- idempotent (CREATE ... IF NOT EXISTS, CREATE OR REPLACE PROCEDURE).
CREATE DATABASE IF NOT EXISTS qp_game_user_db CHARACTER SET utf8mb4;
USE qp_game_user_db;

-- One row per user of the game platform.
CREATE TABLE IF NOT EXISTS user_account (
    user_id         INT          NOT NULL AUTO_INCREMENT,
    account         VARCHAR(32)  NOT NULL,
    nick_name       VARCHAR(32)  NOT NULL DEFAULT '',
    password_md5    CHAR(32)     NOT NULL DEFAULT '',
    sex             TINYINT UNSIGNED NOT NULL DEFAULT 0,
    face_id         INT          NOT NULL DEFAULT 0,
    is_robot        TINYINT UNSIGNED NOT NULL DEFAULT 0,
    status          TINYINT UNSIGNED NOT NULL DEFAULT 0,   -- 0 normal, 1 locked
    register_time   DATETIME     NOT NULL DEFAULT CURRENT_TIMESTAMP,
    last_login_time DATETIME     NULL,
    last_login_ip   VARCHAR(16)  NOT NULL DEFAULT '',
    PRIMARY KEY (user_id),
    UNIQUE KEY uk_account (account)
) ENGINE=InnoDB;

-- Where a user is logged in at the moment (one game server at a time).
CREATE TABLE IF NOT EXISTS user_online (
    user_id    INT      NOT NULL,
    game_id    INT      NOT NULL,
    server_id  INT      NOT NULL,
    login_time DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY (user_id),
    KEY ix_server (server_id)
) ENGINE=InnoDB;

-- ---- Stored procedures ------------------------------------------------------

-- ---- Game-server login: servers, login tokens, validation, online status ----
-- The game servers of the platform, as a refused login names them.
CREATE TABLE IF NOT EXISTS game_server (
    server_id   INT          NOT NULL,
    game_id     INT          NOT NULL,
    server_name VARCHAR(32)  NOT NULL DEFAULT '',
    server_ip   VARCHAR(16)  NOT NULL DEFAULT '',
    server_port INT          NOT NULL DEFAULT 0,
    server_dns  VARCHAR(32)  NOT NULL DEFAULT '',
    PRIMARY KEY (server_id),
    KEY ix_game (game_id)
) ENGINE=InnoDB;

-- The login token of a user's current account login (32 hex characters); a
-- game login must present it.
CREATE TABLE IF NOT EXISTS user_login_token (
    user_id    INT          NOT NULL,
    token      VARCHAR(32)  NOT NULL,
    created_at DATETIME     NOT NULL DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY (user_id)
) ENGINE=InnoDB;

DELIMITER //

-- Validates a user's login at a game server and returns the account (one
-- row; none for an unknown user). Columns, in order: the error code (0
-- accepted, 1 wrong or missing token, 2 account locked), the account data,
-- then the game and server the user is still logged in at (all 0 when the
-- login may proceed), then the remaining account data. An accepted login that
-- names no other server marks the user online at this server. A negative
-- login type is refused as an error.
CREATE OR REPLACE PROCEDURE game_user_login_validate_select_vesk(
    IN p_iUserID INT, IN p_iGameID INT, IN p_iServerID INT, IN p_iAppServiceID INT,
    IN p_iLoginType INT, IN p_szToken VARCHAR(33))
    MODIFIES SQL DATA
BEGIN
    DECLARE v_found INT DEFAULT 0;
    DECLARE v_status TINYINT UNSIGNED DEFAULT 0;
    DECLARE iErrCode INT DEFAULT 0;
    DECLARE szUserName VARCHAR(32) DEFAULT '';
    DECLARE szNickName VARCHAR(32) DEFAULT '';
    DECLARE cGender TINYINT DEFAULT 0;
    DECLARE iIconNum INT DEFAULT 0;
    DECLARE iChannelClassifyID INT DEFAULT 0;
    DECLARE iPayAmount INT DEFAULT 0;
    DECLARE iSpreaderID INT DEFAULT 0;
    DECLARE iExpValue INT DEFAULT 0;
    DECLARE llGameCoin BIGINT DEFAULT 0;
    DECLARE llBankCoin BIGINT DEFAULT 0;
    DECLARE iLotteryNum INT DEFAULT 0;
    DECLARE iContributeValue INT DEFAULT 0;
    DECLARE iExchangeNum INT DEFAULT 0;
    DECLARE iExchangeCnt INT DEFAULT 0;
    DECLARE iSiteID INT DEFAULT 0;
    DECLARE iAccountsourceid INT DEFAULT 0;
    DECLARE cIsBindMobile TINYINT DEFAULT 0;
    DECLARE szChannelID VARCHAR(17) DEFAULT '';
    DECLARE szChannelName VARCHAR(32) DEFAULT '';
    DECLARE szWechatName VARCHAR(50) DEFAULT '';
    DECLARE szWechatUrl VARCHAR(256) DEFAULT '';
    DECLARE iGameID INT DEFAULT 0;
    DECLARE iServerID INT DEFAULT 0;
    DECLARE szServerName VARCHAR(32) DEFAULT '';
    DECLARE szServerIP VARCHAR(16) DEFAULT '';
    DECLARE iServerPort INT DEFAULT 0;
    DECLARE szServerDNS VARCHAR(32) DEFAULT '';
    DECLARE szOutAccount VARCHAR(64) DEFAULT '';
    DECLARE iTeamTag INT DEFAULT 0;
    DECLARE iLianyunFlag INT DEFAULT 0;
    DECLARE usRegisterType TINYINT DEFAULT 0;
    DECLARE tRegisterTime DATETIME DEFAULT '1970-01-02 00:00:00';
    DECLARE vipLevel INT DEFAULT 0;

    IF p_iLoginType IS NULL OR p_iLoginType < 0 THEN
        SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'unknown login type';
    END IF;

    SELECT 1, status, account, nick_name, sex, face_id, account, register_time
      INTO v_found, v_status, szUserName, szNickName, cGender, iIconNum, szOutAccount,
           tRegisterTime
      FROM user_account WHERE user_id = p_iUserID;

    IF v_found = 1 THEN
        SELECT game_coin, bank_coin, LEAST(total_recharge, 2147483647)
          INTO llGameCoin, llBankCoin, iPayAmount
          FROM qp_game_coin_db.user_coin WHERE user_id = p_iUserID;
        SELECT IF(mobile <> '', 1, 0), channel_id, channel_id
          INTO cIsBindMobile, iChannelClassifyID, szChannelID
          FROM plat_user_db.plat_account WHERE user_id = p_iUserID;

        IF NOT EXISTS (SELECT 1 FROM user_login_token
                        WHERE user_id = p_iUserID AND token <> ''
                          AND BINARY token = p_szToken) THEN
            SET iErrCode = 1;
        ELSEIF v_status = 1 THEN
            SET iErrCode = 2;
        ELSE
            -- Still logged in at another server: name it, change nothing.
            SELECT o.game_id, o.server_id, IFNULL(s.server_name, ''), IFNULL(s.server_ip, ''),
                   IFNULL(s.server_port, 0), IFNULL(s.server_dns, '')
              INTO iGameID, iServerID, szServerName, szServerIP, iServerPort, szServerDNS
              FROM user_online o LEFT JOIN game_server s ON s.server_id = o.server_id
             WHERE o.user_id = p_iUserID AND o.server_id <> p_iServerID;
            IF iServerID = 0 AND iGameID = 0 THEN
                INSERT INTO user_online (user_id, game_id, server_id)
                     VALUES (p_iUserID, p_iGameID, p_iServerID)
                ON DUPLICATE KEY UPDATE game_id = p_iGameID, server_id = p_iServerID,
                                        login_time = CURRENT_TIMESTAMP;
                UPDATE user_account SET last_login_time = CURRENT_TIMESTAMP
                 WHERE user_id = p_iUserID;
            END IF;
        END IF;
    END IF;

    SELECT iErrCode, szUserName, szNickName, cGender, iIconNum, iChannelClassifyID, iPayAmount,
           iSpreaderID, iExpValue, llGameCoin, llBankCoin, iLotteryNum, iContributeValue,
           iExchangeNum, iExchangeCnt, iSiteID, iAccountsourceid, cIsBindMobile, szChannelID,
           szChannelName, szWechatName, szWechatUrl, iGameID, iServerID, szServerName, szServerIP,
           iServerPort, szServerDNS, szOutAccount, iTeamTag, iLianyunFlag, usRegisterType,
           tRegisterTime, vipLevel
      FROM DUAL WHERE v_found = 1;
END //

-- The user has left the game server: no longer online anywhere. No result.
CREATE OR REPLACE PROCEDURE game_user_online_status_delete(IN p_iUserID INT)
    MODIFIES SQL DATA
BEGIN
    DELETE FROM user_online WHERE user_id = p_iUserID;
END //

DELIMITER ;
-- ---- End of game-server login ----------------------------------------------

-- ---- Coin exchanges and plug-in transfers ------------------------------------
-- Both move game coins of qp_game_coin_db.user_coin in one transaction and
-- use the result codes listed in qp_game_coin_db.sql (0 done, 1 wrong
-- password, 3 amount not positive, 4 not enough coins, 5 the receiving
-- balance would overflow, 7 same user, 8 unknown transfer type); an unknown
-- user gets no result row. The service passes the codes on unchanged.
DELIMITER //

-- Moves p_llExchangeCoin game coins from one user to another: result code
-- (0, 3, 4, 5, 7), then both users' game coins before the move.
CREATE OR REPLACE PROCEDURE game_user_exchange_game_coin(
    IN p_iUserIDFrom INT, IN p_iUserIDRecv INT, IN p_llExchangeCoin BIGINT)
    MODIFIES SQL DATA
BEGIN
    DECLARE v_rows INT DEFAULT 0;
    DECLARE v_from BIGINT DEFAULT 0;
    DECLARE v_recv BIGINT DEFAULT 0;
    DECLARE v_code INT DEFAULT 0;
    DECLARE EXIT HANDLER FOR SQLEXCEPTION
    BEGIN
        ROLLBACK;
        RESIGNAL;
    END;

    START TRANSACTION;
    -- Both rows locked in one statement, in key order, so that two opposite
    -- exchanges cannot deadlock.
    SELECT COUNT(*) INTO v_rows FROM qp_game_coin_db.user_coin
     WHERE user_id IN (p_iUserIDFrom, p_iUserIDRecv) FOR UPDATE;
    SELECT IFNULL(MAX(game_coin), 0) INTO v_from FROM qp_game_coin_db.user_coin
     WHERE user_id = p_iUserIDFrom;
    SELECT IFNULL(MAX(game_coin), 0) INTO v_recv FROM qp_game_coin_db.user_coin
     WHERE user_id = p_iUserIDRecv;
    IF p_iUserIDFrom = p_iUserIDRecv THEN
        SET v_code = 7;
        SET v_rows = IF(v_rows = 1, 2, 0);
    ELSEIF p_llExchangeCoin IS NULL OR p_llExchangeCoin <= 0 THEN
        SET v_code = 3;
    ELSEIF p_llExchangeCoin > v_from THEN
        SET v_code = 4;
    ELSEIF p_llExchangeCoin > 9223372036854775807 - v_recv THEN
        SET v_code = 5;
    END IF;
    IF v_rows = 2 AND v_code = 0 THEN
        UPDATE qp_game_coin_db.user_coin SET game_coin = game_coin - p_llExchangeCoin
         WHERE user_id = p_iUserIDFrom;
        UPDATE qp_game_coin_db.user_coin SET game_coin = game_coin + p_llExchangeCoin
         WHERE user_id = p_iUserIDRecv;
    END IF;
    COMMIT;
    IF v_rows = 2 AND v_code = 0 THEN
        CALL qp_game_coin_db.test_pause('game_user_exchange_game_coin');
    END IF;
    SELECT v_code, v_from, v_recv FROM DUAL WHERE v_rows = 2;
END //

-- A plug-in channel's transfer of the user's game coins, authorised by the
-- account password: type 1 brings p_llTransferCoin coins in, type 2 takes
-- them out. Result code (TINYINT: 0, 1, 3, 4, 5, 8), then the game coins
-- before the transfer.
CREATE OR REPLACE PROCEDURE game_plugin_transfer_coin(
    IN p_cTransferType INT, IN p_iUserID INT, IN p_szPassword VARCHAR(32),
    IN p_llTransferCoin BIGINT)
    MODIFIES SQL DATA
BEGIN
    DECLARE v_found INT DEFAULT 0;
    DECLARE v_game BIGINT DEFAULT 0;
    DECLARE v_pwd CHAR(32) DEFAULT '';
    DECLARE v_code TINYINT DEFAULT 0;
    DECLARE EXIT HANDLER FOR SQLEXCEPTION
    BEGIN
        ROLLBACK;
        RESIGNAL;
    END;

    START TRANSACTION;
    SELECT 1, c.game_coin, a.password_md5 INTO v_found, v_game, v_pwd
      FROM qp_game_coin_db.user_coin c JOIN user_account a ON a.user_id = c.user_id
     WHERE c.user_id = p_iUserID FOR UPDATE;
    IF v_pwd = '' OR p_szPassword IS NULL OR BINARY v_pwd <> BINARY p_szPassword THEN
        SET v_code = 1;
    ELSEIF p_cTransferType IS NULL OR p_cTransferType NOT IN (1, 2) THEN
        SET v_code = 8;
    ELSEIF p_llTransferCoin IS NULL OR p_llTransferCoin <= 0 THEN
        SET v_code = 3;
    ELSEIF p_cTransferType = 2 AND p_llTransferCoin > v_game THEN
        SET v_code = 4;
    ELSEIF p_cTransferType = 1 AND p_llTransferCoin > 9223372036854775807 - v_game THEN
        SET v_code = 5;
    END IF;
    IF v_found = 1 AND v_code = 0 THEN
        UPDATE qp_game_coin_db.user_coin
           SET game_coin = IF(p_cTransferType = 1, game_coin + p_llTransferCoin,
                              game_coin - p_llTransferCoin)
         WHERE user_id = p_iUserID;
    END IF;
    COMMIT;
    IF v_found = 1 AND v_code = 0 THEN
        CALL qp_game_coin_db.test_pause('game_plugin_transfer_coin');
    END IF;
    SELECT v_code, v_game FROM DUAL WHERE v_found = 1;
END //

DELIMITER ;
-- ---- End of coin exchanges and plug-in transfers ----------------------------

-- ---- Account login token write-back and profile changes --------------------
-- Result codes pass through the service unchanged to the login servers. A
-- user id below 1 is refused with an error (SIGNAL), so the service reports
-- that the call failed.

-- Profile values of a user beyond user_account; a user without a row has an
-- empty signature and face frame 0.
CREATE TABLE IF NOT EXISTS user_profile (
    user_id            INT          NOT NULL,
    personal_signature VARCHAR(128) NOT NULL DEFAULT '',
    face_frame_id      INT          NOT NULL DEFAULT 0,
    PRIMARY KEY (user_id)
) ENGINE=InnoDB;

DELIMITER //

-- Records the login token of the user's latest account login (empty when
-- none could be stored in Redis, which refuses game logins until the next
-- account login). No result.
CREATE OR REPLACE PROCEDURE game_user_login_validate_update(
    IN p_iUserID INT, IN p_szToken VARCHAR(33))
    MODIFIES SQL DATA
BEGIN
    IF p_iUserID IS NULL OR p_iUserID < 1 THEN
        SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'invalid user id';
    END IF;
    INSERT INTO user_login_token (user_id, token) VALUES (p_iUserID, IFNULL(p_szToken, ''))
    ON DUPLICATE KEY UPDATE token = IFNULL(p_szToken, ''), created_at = CURRENT_TIMESTAMP;
END //

-- Gender change. One row, iError: 0 changed, 1 unknown user, 2 gender not
-- 0 (unknown), 1 (male) or 2 (female).
CREATE OR REPLACE PROCEDURE sp_modify_user_gender_update(IN p_iUserId INT, IN p_iGender INT)
    MODIFIES SQL DATA
BEGIN
    DECLARE iError INT DEFAULT 0;
    IF p_iUserId IS NULL OR p_iUserId < 1 THEN
        SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'invalid user id';
    END IF;
    IF NOT EXISTS (SELECT 1 FROM user_account WHERE user_id = p_iUserId) THEN
        SET iError = 1;
    ELSEIF IFNULL(p_iGender, -1) NOT IN (0, 1, 2) THEN
        SET iError = 2;
    ELSE
        UPDATE user_account SET sex = p_iGender WHERE user_id = p_iUserId;
    END IF;
    SELECT iError;
END //

-- Personal signature change. One row, iError: 0 changed, 1 unknown user.
CREATE OR REPLACE PROCEDURE sp_modify_personal_signature_update(
    IN p_iUserId INT, IN p_szPersonalSignature VARCHAR(128))
    MODIFIES SQL DATA
BEGIN
    DECLARE iError INT DEFAULT 0;
    IF p_iUserId IS NULL OR p_iUserId < 1 THEN
        SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'invalid user id';
    END IF;
    IF NOT EXISTS (SELECT 1 FROM user_account WHERE user_id = p_iUserId) THEN
        SET iError = 1;
    ELSE
        INSERT INTO user_profile (user_id, personal_signature)
             VALUES (p_iUserId, IFNULL(p_szPersonalSignature, ''))
        ON DUPLICATE KEY UPDATE personal_signature = IFNULL(p_szPersonalSignature, '');
    END IF;
    SELECT iError;
END //

-- Face id change. One row, iError: 0 changed, 1 unknown user, 2 negative id.
CREATE OR REPLACE PROCEDURE sp_modify_faceid_update(IN p_iUserId INT, IN p_iFaceId INT)
    MODIFIES SQL DATA
BEGIN
    DECLARE iError INT DEFAULT 0;
    IF p_iUserId IS NULL OR p_iUserId < 1 THEN
        SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'invalid user id';
    END IF;
    IF NOT EXISTS (SELECT 1 FROM user_account WHERE user_id = p_iUserId) THEN
        SET iError = 1;
    ELSEIF IFNULL(p_iFaceId, -1) < 0 THEN
        SET iError = 2;
    ELSE
        UPDATE user_account SET face_id = p_iFaceId WHERE user_id = p_iUserId;
    END IF;
    SELECT iError;
END //

-- Face frame change. One row, iError: 0 changed, 1 unknown user, 2 negative
-- frame id.
CREATE OR REPLACE PROCEDURE sp_modify_face_frame_update(IN p_iUserId INT, IN p_iFrameId INT)
    MODIFIES SQL DATA
BEGIN
    DECLARE iError INT DEFAULT 0;
    IF p_iUserId IS NULL OR p_iUserId < 1 THEN
        SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'invalid user id';
    END IF;
    IF NOT EXISTS (SELECT 1 FROM user_account WHERE user_id = p_iUserId) THEN
        SET iError = 1;
    ELSEIF IFNULL(p_iFrameId, -1) < 0 THEN
        SET iError = 2;
    ELSE
        INSERT INTO user_profile (user_id, face_frame_id) VALUES (p_iUserId, p_iFrameId)
        ON DUPLICATE KEY UPDATE face_frame_id = p_iFrameId;
    END IF;
    SELECT iError;
END //

DELIMITER ;
-- ---- End of account login token write-back and profile changes -------------

-- ---- Game results, lost coins and the restart clean-up ------------------------
-- The departure and the game end book a coin change on
-- qp_game_coin_db.user_coin and the statistics on
-- qp_game_data_db.user_game_data in one transaction, keep what they received
-- in a result table, and return one row: the result code (0 booked; the
-- service does not consult it) and the game coins before the change. A user
-- id below 1, a user without a coin row and a change that would take the
-- balance below 0 (or past the BIGINT range) are refused with an error, so
-- the service reports a failed call and queues no record. Both wait at
-- their test pause point (qp_game_coin_db.test_pause) after their COMMIT.

-- What each departure booked, as received.
CREATE TABLE IF NOT EXISTS game_leave_result (
    id                 BIGINT NOT NULL AUTO_INCREMENT,
    user_id            INT    NOT NULL,
    game_id            INT    NOT NULL,
    server_id          INT    NOT NULL,
    clean_online_flag  INT    NOT NULL,
    lobby_exp          INT    NOT NULL,
    game_coin          BIGINT NOT NULL,
    win_count          INT    NOT NULL,
    lose_count         INT    NOT NULL,
    tie_count          INT    NOT NULL,
    flee_count         INT    NOT NULL,
    game_duration      INT    NOT NULL,
    online_duration    INT    NOT NULL,
    game_exp           INT    NOT NULL,
    game_net_points    BIGINT NOT NULL,
    win_points         BIGINT NOT NULL,
    lose_points        BIGINT NOT NULL,
    bet_coin           BIGINT NOT NULL,
    game_tax           BIGINT NOT NULL,
    net_points_a       BIGINT NOT NULL,
    net_points_b       BIGINT NOT NULL,
    plat_contribut_num INT    NOT NULL,
    tm_now             INT    NOT NULL,
    org_game_coin      BIGINT NOT NULL,
    PRIMARY KEY (id),
    KEY ix_user (user_id)
) ENGINE=InnoDB;

-- What each game end booked, as received.
CREATE TABLE IF NOT EXISTS game_end_result (
    id            BIGINT NOT NULL AUTO_INCREMENT,
    user_id       INT    NOT NULL,
    game_id       INT    NOT NULL,
    server_id     INT    NOT NULL,
    coin_num      BIGINT NOT NULL,
    win_coin      INT    NOT NULL,
    lose_coin     INT    NOT NULL,
    bet_coin      INT    NOT NULL,
    tax_coin      INT    NOT NULL,
    tm_now        INT    NOT NULL,
    org_game_coin BIGINT NOT NULL,
    PRIMARY KEY (id),
    KEY ix_user (user_id)
) ENGINE=InnoDB;

-- Coins lost by a user in the games that book them, per game server.
CREATE TABLE IF NOT EXISTS user_lose_coin (
    user_id    INT      NOT NULL,
    game_id    INT      NOT NULL,
    server_id  INT      NOT NULL,
    lose_coin  BIGINT   NOT NULL DEFAULT 0,
    updated_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
    PRIMARY KEY (user_id, game_id, server_id)
) ENGINE=InnoDB;

DELIMITER //

-- A user leaves a game server with the results of the stay (22 parameters).
-- With p_iCleanOnlineFlag not 0 the user is no longer online.
CREATE OR REPLACE PROCEDURE game_over_realtime_update_646_1011(
    IN p_iUserID INT, IN p_iGameID INT, IN p_iServerID INT, IN p_iCleanOnlineFlag INT,
    IN p_iRdLobbyExp INT, IN p_llRdGameCoin BIGINT, IN p_iRdWinCount INT,
    IN p_iRdLoseCount INT, IN p_iRdTiecount INT, IN p_iRdFleecount INT,
    IN p_iRdGameDuration INT, IN p_iRdOnlineDuration INT, IN p_iRdGameExp INT,
    IN p_llRdGameNetPoints BIGINT, IN p_llRdWinPoints BIGINT, IN p_llRdLosePoints BIGINT,
    IN p_llBetCoin BIGINT, IN p_llGameTax BIGINT, IN p_llNetPointsA BIGINT,
    IN p_llNetPointsB BIGINT, IN p_iPlatContributNum INT, IN p_tmNow INT)
    MODIFIES SQL DATA
BEGIN
    DECLARE v_llOrg BIGINT DEFAULT NULL;
    DECLARE EXIT HANDLER FOR SQLEXCEPTION
    BEGIN
        ROLLBACK;
        RESIGNAL;
    END;
    IF p_iUserID IS NULL OR p_iUserID < 1 THEN
        SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'invalid user id';
    END IF;
    START TRANSACTION;
    SELECT game_coin INTO v_llOrg FROM qp_game_coin_db.user_coin
     WHERE user_id = p_iUserID FOR UPDATE;
    IF v_llOrg IS NULL THEN
        SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'user has no coin row';
    END IF;
    UPDATE qp_game_coin_db.user_coin SET game_coin = game_coin + p_llRdGameCoin
     WHERE user_id = p_iUserID;
    INSERT INTO qp_game_data_db.user_game_data
           (user_id, game_id, win_count, lose_count, tie_count, flee_count, all_game_cnt,
            game_duration, online_duration, game_exp, net_points, all_play_amount,
            all_win_amount)
    VALUES (p_iUserID, p_iGameID, p_iRdWinCount, p_iRdLoseCount, p_iRdTiecount, p_iRdFleecount,
            p_iRdWinCount + p_iRdLoseCount + p_iRdTiecount + p_iRdFleecount, p_iRdGameDuration,
            p_iRdOnlineDuration, p_iRdGameExp, p_llRdGameNetPoints, p_llBetCoin, p_llRdWinPoints)
    ON DUPLICATE KEY UPDATE
        win_count = win_count + p_iRdWinCount, lose_count = lose_count + p_iRdLoseCount,
        tie_count = tie_count + p_iRdTiecount, flee_count = flee_count + p_iRdFleecount,
        all_game_cnt = all_game_cnt + p_iRdWinCount + p_iRdLoseCount + p_iRdTiecount
                       + p_iRdFleecount,
        game_duration = game_duration + p_iRdGameDuration,
        online_duration = online_duration + p_iRdOnlineDuration,
        game_exp = game_exp + p_iRdGameExp, net_points = net_points + p_llRdGameNetPoints,
        all_play_amount = all_play_amount + p_llBetCoin,
        all_win_amount = all_win_amount + p_llRdWinPoints;
    INSERT INTO game_leave_result
           (user_id, game_id, server_id, clean_online_flag, lobby_exp, game_coin, win_count,
            lose_count, tie_count, flee_count, game_duration, online_duration, game_exp,
            game_net_points, win_points, lose_points, bet_coin, game_tax, net_points_a,
            net_points_b, plat_contribut_num, tm_now, org_game_coin)
    VALUES (p_iUserID, p_iGameID, p_iServerID, p_iCleanOnlineFlag, p_iRdLobbyExp, p_llRdGameCoin,
            p_iRdWinCount, p_iRdLoseCount, p_iRdTiecount, p_iRdFleecount, p_iRdGameDuration,
            p_iRdOnlineDuration, p_iRdGameExp, p_llRdGameNetPoints, p_llRdWinPoints,
            p_llRdLosePoints, p_llBetCoin, p_llGameTax, p_llNetPointsA, p_llNetPointsB,
            p_iPlatContributNum, p_tmNow, v_llOrg);
    IF p_iCleanOnlineFlag <> 0 THEN
        DELETE FROM user_online WHERE user_id = p_iUserID;
    END IF;
    COMMIT;
    CALL qp_game_coin_db.test_pause('game_over_realtime_update_646_1011');
    SELECT 0 AS iResult, v_llOrg AS llOrgGameCoin;
END //

-- The result of one game of a user (9 parameters).
CREATE OR REPLACE PROCEDURE game_cost_realtime_update_646_1011(
    IN p_iUserID INT, IN p_iGameID INT, IN p_iServerID INT, IN p_llCoinNum BIGINT,
    IN p_iWinCoin INT, IN p_iLoseCoin INT, IN p_iBetCoin INT, IN p_iTaxCoin INT,
    IN p_tmNow INT)
    MODIFIES SQL DATA
BEGIN
    DECLARE v_llOrg BIGINT DEFAULT NULL;
    DECLARE EXIT HANDLER FOR SQLEXCEPTION
    BEGIN
        ROLLBACK;
        RESIGNAL;
    END;
    IF p_iUserID IS NULL OR p_iUserID < 1 THEN
        SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'invalid user id';
    END IF;
    START TRANSACTION;
    SELECT game_coin INTO v_llOrg FROM qp_game_coin_db.user_coin
     WHERE user_id = p_iUserID FOR UPDATE;
    IF v_llOrg IS NULL THEN
        SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'user has no coin row';
    END IF;
    UPDATE qp_game_coin_db.user_coin SET game_coin = game_coin + p_llCoinNum
     WHERE user_id = p_iUserID;
    INSERT INTO qp_game_data_db.user_game_data
           (user_id, game_id, all_game_cnt, net_points, all_play_amount, all_win_amount)
    VALUES (p_iUserID, p_iGameID, 1, p_llCoinNum, p_iBetCoin, p_iWinCoin)
    ON DUPLICATE KEY UPDATE
        all_game_cnt = all_game_cnt + 1, net_points = net_points + p_llCoinNum,
        all_play_amount = all_play_amount + p_iBetCoin,
        all_win_amount = all_win_amount + p_iWinCoin;
    INSERT INTO game_end_result
           (user_id, game_id, server_id, coin_num, win_coin, lose_coin, bet_coin, tax_coin,
            tm_now, org_game_coin)
    VALUES (p_iUserID, p_iGameID, p_iServerID, p_llCoinNum, p_iWinCoin, p_iLoseCoin, p_iBetCoin,
            p_iTaxCoin, p_tmNow, v_llOrg);
    COMMIT;
    CALL qp_game_coin_db.test_pause('game_cost_realtime_update_646_1011');
    SELECT 0 AS iResult, v_llOrg AS llOrgGameCoin;
END //

-- Adds p_iLoseCount lost coins to the user's total in the game at the
-- server. No result. A user id below 1 is refused with an error.
CREATE OR REPLACE PROCEDURE user_lose_coin_update(
    IN p_iUserID INT, IN p_iGameID INT, IN p_iServerID INT, IN p_iLoseCount INT)
    MODIFIES SQL DATA
BEGIN
    IF p_iUserID IS NULL OR p_iUserID < 1 THEN
        SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'invalid user id';
    END IF;
    INSERT INTO user_lose_coin (user_id, game_id, server_id, lose_coin)
    VALUES (p_iUserID, p_iGameID, p_iServerID, p_iLoseCount)
    ON DUPLICATE KEY UPDATE lose_coin = lose_coin + p_iLoseCount;
END //

-- A game server has restarted: none of its users is online there any more,
-- and the robot accounts it held are free. One row: the result code 0 (the
-- service does not consult it). A server id below 1 is refused with an error.
CREATE OR REPLACE PROCEDURE game_restart_clear_status(IN p_iServerID INT)
    MODIFIES SQL DATA
BEGIN
    IF p_iServerID IS NULL OR p_iServerID < 1 THEN
        SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'invalid server id';
    END IF;
    DELETE FROM user_online WHERE server_id = p_iServerID;
    UPDATE plat_user_db.robot_account SET in_use = 0, game_id = 0, server_id = 0
     WHERE server_id = p_iServerID;
    SELECT 0 AS iResult;
END //

DELIMITER ;
-- ---- End of game results, lost coins and the restart clean-up --------------
