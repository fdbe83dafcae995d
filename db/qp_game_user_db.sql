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
