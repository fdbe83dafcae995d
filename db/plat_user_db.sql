-- plat_user_db: platform accounts as the login and lobby servers see them.
-- Idempotent: reloaded into a running server whenever it changes.
CREATE DATABASE IF NOT EXISTS plat_user_db CHARACTER SET utf8mb4;
USE plat_user_db;

-- The platform account behind a game user: login names and contact data.
CREATE TABLE IF NOT EXISTS plat_account (
    user_id        INT          NOT NULL,
    account        VARCHAR(32)  NOT NULL,
    password_md5   CHAR(32)     NOT NULL DEFAULT '',
    mobile         VARCHAR(16)  NOT NULL DEFAULT '',
    email          VARCHAR(64)  NOT NULL DEFAULT '',
    channel_id     INT          NOT NULL DEFAULT 0,
    created_at     DATETIME     NOT NULL DEFAULT CURRENT_TIMESTAMP,
    last_login_at  DATETIME     NULL,
    PRIMARY KEY (user_id),
    UNIQUE KEY uk_account (account)
) ENGINE=InnoDB;

-- ---- Stored procedures ------------------------------------------------------

-- ---- Account login, profile changes and lobby login ------------------------
-- Result codes of the procedures below pass through the service unchanged to
-- the login and lobby servers. A user id below 1 is refused with an error
-- (SIGNAL), so the service reports that the call failed.

-- The real-name authentication of an account (one per account).
CREATE TABLE IF NOT EXISTS plat_realname (
    user_id     INT          NOT NULL,
    real_name   VARCHAR(255) NOT NULL,
    identity_no VARCHAR(18)  NOT NULL,
    authed_at   DATETIME     NOT NULL DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY (user_id)
) ENGINE=InnoDB;

-- What the lobby shows of an account beyond its balances; a user without a
-- row has all of them 0 / empty.
CREATE TABLE IF NOT EXISTS plat_user_lobby (
    user_id          INT          NOT NULL,
    control_num      BIGINT       NOT NULL DEFAULT 0,
    machine_index    INT          NOT NULL DEFAULT 0,
    play_game_time   INT          NOT NULL DEFAULT 0,
    yuanbao_amount   INT          NOT NULL DEFAULT 0,
    accountsource_id INT          NOT NULL DEFAULT 0,
    friend_prop_num  INT          NOT NULL DEFAULT 0,
    team_tag         INT          NOT NULL DEFAULT 0,
    lianyun_flag     INT          NOT NULL DEFAULT 0,
    register_type    SMALLINT UNSIGNED NOT NULL DEFAULT 0,
    reserve1         VARCHAR(64)  NOT NULL DEFAULT '',
    reserve3         VARCHAR(64)  NOT NULL DEFAULT '',
    PRIMARY KEY (user_id)
) ENGINE=InnoDB;

DELIMITER //

-- Account login with password. p_iLoginType 0 names the account by its
-- account name, 1 by its bound mobile number; a negative login type is an
-- error (SIGNAL); any other login type is not served here and returns no row.
-- Otherwise one row of 43 columns whose first is the error code:
--   0 accepted (the account's data follow),
--   1 unknown account, 2 wrong password, 3 account locked
--   (for 1 to 3 every other column is 0 / empty).
-- The password is compared with the stored MD5 text, letter case ignored.
-- Reads only.
CREATE OR REPLACE PROCEDURE sp_user_login_select_vesk_kq(
    IN p_iSiteId INT, IN p_iLoginType INT, IN p_iAccountsourceId INT, IN p_iAppserviceId INT,
    IN p_szAccounts VARCHAR(255), IN p_szPassword VARCHAR(33), IN p_szMachineserial VARCHAR(33),
    IN p_szChannelID VARCHAR(17), IN p_szIP VARCHAR(16))
    READS SQL DATA
BEGIN
    DECLARE v_found INT DEFAULT 0;
    DECLARE v_pwd CHAR(32) DEFAULT '';
    DECLARE v_status TINYINT UNSIGNED DEFAULT 0;
    DECLARE cErrorCode TINYINT DEFAULT 0;
    DECLARE iUserId INT DEFAULT 0;
    DECLARE iAccountsourceId INT DEFAULT 0;
    DECLARE isBindingMobile TINYINT UNSIGNED DEFAULT 0;
    DECLARE szAccountmoblie VARCHAR(16) DEFAULT '';
    DECLARE szAccountEmail VARCHAR(64) DEFAULT '';
    DECLARE szUserName VARCHAR(32) DEFAULT '';
    DECLARE szNickName VARCHAR(32) DEFAULT '';
    DECLARE cGender TINYINT DEFAULT 0;
    DECLARE iIconNum INT DEFAULT 0;
    DECLARE szPhotokey VARCHAR(33) DEFAULT '';
    DECLARE iMemberGrade INT DEFAULT 0;
    DECLARE iSpreaderID INT DEFAULT 0;
    DECLARE iExpValue INT DEFAULT 0;
    DECLARE llGameCoin BIGINT DEFAULT 0;
    DECLARE llBankCoin BIGINT DEFAULT 0;
    DECLARE iSiteID INT DEFAULT 0;
    DECLARE szRealName VARCHAR(255) DEFAULT '';
    DECLARE szIdentity VARCHAR(18) DEFAULT '';
    DECLARE isRealNameAuthen TINYINT UNSIGNED DEFAULT 0;
    DECLARE szChannelID VARCHAR(17) DEFAULT '';
    DECLARE szWechatUrl VARCHAR(256) DEFAULT '';
    DECLARE szChannelName VARCHAR(32) DEFAULT '';
    DECLARE szWechatName VARCHAR(50) DEFAULT '';
    DECLARE szPersonalSignature VARCHAR(128) DEFAULT '';
    DECLARE iGameId INT DEFAULT 0;
    DECLARE iServerId INT DEFAULT 0;
    DECLARE szServerName VARCHAR(32) DEFAULT '';
    DECLARE szOutAccount VARCHAR(64) DEFAULT '';
    DECLARE iTeamTag INT DEFAULT 0;
    DECLARE iLianyunFlag INT DEFAULT 0;
    DECLARE usRegisterType SMALLINT UNSIGNED DEFAULT 0;
    DECLARE iGeneral INT DEFAULT 0;
    DECLARE szInviteCode VARCHAR(50) DEFAULT '';
    DECLARE iInterUserType INT DEFAULT 0;
    DECLARE szAncestorName VARCHAR(64) DEFAULT '';
    DECLARE szAncestorLink VARCHAR(256) DEFAULT '';
    DECLARE szAncestorAccountName VARCHAR(32) DEFAULT '';
    DECLARE szAncestorNickName VARCHAR(32) DEFAULT '';
    DECLARE szAncestorLinkId VARCHAR(256) DEFAULT '';
    DECLARE szAncestorDesc VARCHAR(256) DEFAULT '';
    DECLARE szTgAccount VARCHAR(32) DEFAULT '';
    DECLARE szCustomAccount VARCHAR(32) DEFAULT '';
    DECLARE v_user INT DEFAULT 0;

    IF p_iLoginType IS NULL OR p_iLoginType < 0 THEN
        SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'unknown login type';
    END IF;

    IF p_iLoginType IN (0, 1) THEN
        SELECT COUNT(*), IFNULL(MAX(user_id), 0) INTO v_found, v_user
          FROM plat_account
         WHERE (p_iLoginType = 0 AND account = p_szAccounts)
            OR (p_iLoginType = 1 AND mobile <> '' AND mobile = p_szAccounts);
        IF v_found <> 1 THEN
            SET cErrorCode = 1;
        ELSE
            SELECT password_md5 INTO v_pwd FROM plat_account WHERE user_id = v_user;
            SELECT IFNULL(MAX(status), 1) INTO v_status
              FROM qp_game_user_db.user_account WHERE user_id = v_user;
            IF v_pwd = '' OR LOWER(v_pwd) <> LOWER(IFNULL(p_szPassword, '')) THEN
                SET cErrorCode = 2;
            ELSEIF v_status = 1 THEN
                SET cErrorCode = 3;
            ELSE
                SET iUserId = v_user;
                SET iAccountsourceId = p_iAccountsourceId;
                SET iSiteID = p_iSiteId;
                SELECT IF(mobile <> '', 1, 0), mobile, email, account, CAST(channel_id AS CHAR),
                       account
                  INTO isBindingMobile, szAccountmoblie, szAccountEmail, szUserName, szChannelID,
                       szOutAccount
                  FROM plat_account WHERE user_id = v_user;
                SELECT nick_name, sex, face_id INTO szNickName, cGender, iIconNum
                  FROM qp_game_user_db.user_account WHERE user_id = v_user;
                SELECT IFNULL(MAX(game_coin), 0), IFNULL(MAX(bank_coin), 0)
                  INTO llGameCoin, llBankCoin
                  FROM qp_game_coin_db.user_coin WHERE user_id = v_user;
                SELECT IFNULL(MAX(real_name), ''), IFNULL(MAX(identity_no), ''), COUNT(*)
                  INTO szRealName, szIdentity, isRealNameAuthen
                  FROM plat_realname WHERE user_id = v_user;
                SELECT IFNULL(MAX(personal_signature), '')
                  INTO szPersonalSignature
                  FROM qp_game_user_db.user_profile WHERE user_id = v_user;
                SELECT IFNULL(MAX(o.game_id), 0), IFNULL(MAX(o.server_id), 0),
                       IFNULL(MAX(s.server_name), '')
                  INTO iGameId, iServerId, szServerName
                  FROM qp_game_user_db.user_online o
                  LEFT JOIN qp_game_user_db.game_server s ON s.server_id = o.server_id
                 WHERE o.user_id = v_user;
                SELECT IFNULL(MAX(team_tag), 0), IFNULL(MAX(lianyun_flag), 0),
                       IFNULL(MAX(register_type), 0)
                  INTO iTeamTag, iLianyunFlag, usRegisterType
                  FROM plat_user_lobby WHERE user_id = v_user;
            END IF;
        END IF;
    END IF;

    -- No row for a login type not served here.
    SELECT cErrorCode, iUserId, iAccountsourceId, isBindingMobile, szAccountmoblie,
               szAccountEmail, szUserName, szNickName, cGender, iIconNum, szPhotokey,
               iMemberGrade, iSpreaderID, iExpValue, llGameCoin, llBankCoin, iSiteID, szRealName,
               szIdentity, isRealNameAuthen, szChannelID, szWechatUrl, szChannelName,
               szWechatName, szPersonalSignature, iGameId, iServerId, szServerName, szOutAccount,
               iTeamTag, iLianyunFlag, usRegisterType, iGeneral, szInviteCode, iInterUserType,
               szAncestorName, szAncestorLink, szAncestorAccountName, szAncestorNickName,
               szAncestorLinkId, szAncestorDesc, szTgAccount, szCustomAccount
      FROM DUAL WHERE p_iLoginType IN (0, 1);
END //

-- Password change. One row, ucResultType: 0 changed, 1 unknown user,
-- 2 old password wrong, 3 new password empty.
CREATE OR REPLACE PROCEDURE sp_modify_password_update(
    IN p_iUserId INT, IN p_szOldPassWd VARCHAR(33), IN p_szNewPassWd VARCHAR(33))
    MODIFIES SQL DATA
BEGIN
    DECLARE v_found INT DEFAULT 0;
    DECLARE v_pwd CHAR(32) DEFAULT '';
    DECLARE ucResultType TINYINT UNSIGNED DEFAULT 0;
    IF p_iUserId IS NULL OR p_iUserId < 1 THEN
        SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'invalid user id';
    END IF;
    SELECT COUNT(*), IFNULL(MAX(password_md5), '') INTO v_found, v_pwd
      FROM plat_account WHERE user_id = p_iUserId;
    IF v_found = 0 THEN
        SET ucResultType = 1;
    ELSEIF v_pwd = '' OR LOWER(v_pwd) <> LOWER(IFNULL(p_szOldPassWd, '')) THEN
        SET ucResultType = 2;
    ELSEIF IFNULL(p_szNewPassWd, '') = '' THEN
        SET ucResultType = 3;
    ELSE
        UPDATE plat_account SET password_md5 = p_szNewPassWd WHERE user_id = p_iUserId;
    END IF;
    SELECT ucResultType;
END //

-- Nickname change. One row, iError: 0 changed, 1 unknown user, 2 nickname
-- taken by another user, 3 empty nickname.
CREATE OR REPLACE PROCEDURE sp_modify_nickname_update_vesk(
    IN p_iUserId INT, IN p_szNickName VARCHAR(32))
    MODIFIES SQL DATA
BEGIN
    DECLARE iError INT DEFAULT 0;
    IF p_iUserId IS NULL OR p_iUserId < 1 THEN
        SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'invalid user id';
    END IF;
    IF NOT EXISTS (SELECT 1 FROM qp_game_user_db.user_account WHERE user_id = p_iUserId) THEN
        SET iError = 1;
    ELSEIF IFNULL(p_szNickName, '') = '' THEN
        SET iError = 3;
    ELSEIF EXISTS (SELECT 1 FROM qp_game_user_db.user_account
                    WHERE nick_name = p_szNickName AND user_id <> p_iUserId) THEN
        SET iError = 2;
    ELSE
        UPDATE qp_game_user_db.user_account SET nick_name = p_szNickName
         WHERE user_id = p_iUserId;
    END IF;
    SELECT iError;
END //

-- Binding a mobile number. One row, iError: 0 bound, 1 unknown user,
-- 2 number bound to another account, 3 not a number of 6 to 15 digits.
CREATE OR REPLACE PROCEDURE sp_binding_mobile_number(
    IN p_iUserId INT, IN p_szMobileNumber VARCHAR(15))
    MODIFIES SQL DATA
BEGIN
    DECLARE iError INT DEFAULT 0;
    IF p_iUserId IS NULL OR p_iUserId < 1 THEN
        SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'invalid user id';
    END IF;
    IF NOT EXISTS (SELECT 1 FROM plat_account WHERE user_id = p_iUserId) THEN
        SET iError = 1;
    ELSEIF IFNULL(p_szMobileNumber, '') NOT REGEXP '^[0-9]{6,15}$' THEN
        SET iError = 3;
    ELSEIF EXISTS (SELECT 1 FROM plat_account
                    WHERE mobile = p_szMobileNumber AND user_id <> p_iUserId) THEN
        SET iError = 2;
    ELSE
        UPDATE plat_account SET mobile = p_szMobileNumber WHERE user_id = p_iUserId;
    END IF;
    SELECT iError;
END //

-- Real-name authentication. One row, iError: 0 recorded, 1 unknown user,
-- 2 already authenticated, 3 empty name or an identity number that is not
-- 15 or 18 characters of digits (the last may be X).
CREATE OR REPLACE PROCEDURE sp_realname_authentication(
    IN p_iUserId INT, IN p_szRealName VARCHAR(255), IN p_szIdentity VARCHAR(18))
    MODIFIES SQL DATA
BEGIN
    DECLARE iError INT DEFAULT 0;
    IF p_iUserId IS NULL OR p_iUserId < 1 THEN
        SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'invalid user id';
    END IF;
    IF NOT EXISTS (SELECT 1 FROM plat_account WHERE user_id = p_iUserId) THEN
        SET iError = 1;
    ELSEIF EXISTS (SELECT 1 FROM plat_realname WHERE user_id = p_iUserId) THEN
        SET iError = 2;
    ELSEIF IFNULL(p_szRealName, '') = ''
        OR IFNULL(p_szIdentity, '') NOT REGEXP '^([0-9]{15}|[0-9]{17}[0-9Xx])$' THEN
        SET iError = 3;
    ELSE
        INSERT INTO plat_realname (user_id, real_name, identity_no)
             VALUES (p_iUserId, p_szRealName, p_szIdentity);
    END IF;
    SELECT iError;
END //

-- Lobby login: the lobby fields of a known account, one row of 15 columns
-- (control number, machine index, play time, yuanbao amount, account source,
-- mobile bound, friend props, game coins, bank coins, team tag, lianyun flag,
-- register type, reserve 1, out account, reserve 3); no row for an unknown
-- user. Reads only.
CREATE OR REPLACE PROCEDURE sp_user_lobby_login_select_646_20201006(IN p_iUserId INT)
    READS SQL DATA
BEGIN
    IF p_iUserId IS NULL OR p_iUserId < 1 THEN
        SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'invalid user id';
    END IF;
    SELECT IFNULL(l.control_num, 0) AS llControlNum, IFNULL(l.machine_index, 0),
           IFNULL(l.play_game_time, 0), IFNULL(l.yuanbao_amount, 0),
           IFNULL(l.accountsource_id, 0), IF(a.mobile <> '', 1, 0),
           IFNULL(l.friend_prop_num, 0), IFNULL(c.game_coin, 0), IFNULL(c.bank_coin, 0),
           IFNULL(l.team_tag, 0), IFNULL(l.lianyun_flag, 0), IFNULL(l.register_type, 0),
           IFNULL(l.reserve1, ''), a.account, IFNULL(l.reserve3, '')
      FROM plat_account a
      LEFT JOIN plat_user_lobby l ON l.user_id = a.user_id
      LEFT JOIN qp_game_coin_db.user_coin c ON c.user_id = a.user_id
     WHERE a.user_id = p_iUserId;
END //

DELIMITER ;
-- ---- End of account login, profile changes and lobby login ------------------

-- ---- Robot accounts -----------------------------------------------------------
-- Robot accounts that game servers seat at their tables, with the coins each
-- brings. A robot taken by a game server is in use there until its status is
-- cleared (by the server, or when the server restarts).
CREATE TABLE IF NOT EXISTS robot_account (
    user_id    INT              NOT NULL,
    game_coin  BIGINT           NOT NULL DEFAULT 0,
    in_use     TINYINT UNSIGNED NOT NULL DEFAULT 0,
    game_id    INT              NOT NULL DEFAULT 0,
    server_id  INT              NOT NULL DEFAULT 0,
    take_batch BIGINT UNSIGNED  NOT NULL DEFAULT 0,   -- the selection that took it
    clear_flag TINYINT UNSIGNED NOT NULL DEFAULT 0,   -- need-clear flag of the last clearing
    PRIMARY KEY (user_id),
    KEY ix_server (server_id)
) ENGINE=InnoDB;

DELIMITER //

-- Takes up to p_iRobotCount free robots whose coins lie within
-- [p_iMinCoin, p_iMaxCoin], lowest user id first, marks them in use at the
-- game server and returns their user ids in that order (one row each). With
-- p_iNeedClear not 0 the robots the server held before are freed first. A
-- count below 1 takes none. A game id below 1 is refused with an error. The
-- test pause point (qp_game_coin_db.test_pause) lies after the marking.
CREATE OR REPLACE PROCEDURE robot_account_data_select(
    IN p_iGameID INT, IN p_iServerID INT, IN p_iNeedClear INT, IN p_iMinCoin INT,
    IN p_iMaxCoin INT, IN p_iRobotCount INT)
    MODIFIES SQL DATA
BEGIN
    DECLARE v_batch BIGINT UNSIGNED DEFAULT UUID_SHORT();
    IF p_iGameID IS NULL OR p_iGameID < 1 THEN
        SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'invalid game id';
    END IF;
    IF p_iNeedClear <> 0 THEN
        UPDATE robot_account SET in_use = 0, game_id = 0, server_id = 0
         WHERE server_id = p_iServerID;
    END IF;
    UPDATE robot_account r
      JOIN (SELECT user_id, ROW_NUMBER() OVER (ORDER BY user_id) AS rn
              FROM robot_account
             WHERE in_use = 0 AND game_coin BETWEEN p_iMinCoin AND p_iMaxCoin) f
        ON f.user_id = r.user_id
       SET r.in_use = 1, r.game_id = p_iGameID, r.server_id = p_iServerID,
           r.take_batch = v_batch
     WHERE f.rn <= IFNULL(p_iRobotCount, 0);
    CALL qp_game_coin_db.test_pause('robot_account_data_select');
    SELECT user_id FROM robot_account WHERE take_batch = v_batch ORDER BY user_id;
END //

-- Frees one robot account and keeps the clearing's need-clear flag. One row:
-- 0 freed, 1 no such robot. Frees regardless of the game and server named.
CREATE OR REPLACE PROCEDURE robot_clear_status(
    IN p_iGameID INT, IN p_iServerID INT, IN p_iUserID INT, IN p_ucNeedClear TINYINT UNSIGNED)
    MODIFIES SQL DATA
BEGIN
    UPDATE robot_account SET in_use = 0, game_id = 0, server_id = 0, clear_flag = p_ucNeedClear
     WHERE user_id = p_iUserID;
    SELECT IF(ROW_COUNT() > 0, 0, 1) AS iResult;
END //

DELIMITER ;
-- ---- End of robot accounts ----------------------------------------------------
