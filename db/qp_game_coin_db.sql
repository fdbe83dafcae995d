-- qp_game_coin_db: game coins and bank coins of every user.
-- Idempotent: reloaded into a running server whenever it changes.
CREATE DATABASE IF NOT EXISTS qp_game_coin_db CHARACTER SET utf8mb4;
USE qp_game_coin_db;

-- The balances of one user: coins in play and coins in the bank.
CREATE TABLE IF NOT EXISTS user_coin (
    user_id         INT         NOT NULL,
    game_coin       BIGINT      NOT NULL DEFAULT 0,
    bank_coin       BIGINT      NOT NULL DEFAULT 0,
    bank_pwd_md5    CHAR(32)    NOT NULL DEFAULT '',
    total_recharge  BIGINT      NOT NULL DEFAULT 0,
    updated_at      DATETIME    NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
    PRIMARY KEY (user_id),
    CONSTRAINT ck_user_coin_nonneg CHECK (game_coin >= 0 AND bank_coin >= 0)
) ENGINE=InnoDB;

-- ---- Stored procedures ------------------------------------------------------

-- Bank passwords are never kept as they arrive: bank_pwd_hash is
-- SHA2(CONCAT(bank_pwd_salt, password), 256) with a salt of the user's own;
-- an empty hash means that no bank password has been set yet. (bank_pwd_md5
-- is not read by any procedure.)
ALTER TABLE user_coin
    ADD COLUMN IF NOT EXISTS bank_pwd_salt CHAR(32) NOT NULL DEFAULT '',
    ADD COLUMN IF NOT EXISTS bank_pwd_hash CHAR(64) NOT NULL DEFAULT '';

-- Test hook: a procedure named here waits this many seconds at its pause
-- point (after its COMMIT for a move, before its result row for a read), so
-- that a test can cut the caller's session at exactly that moment. Empty in
-- every real deployment.
CREATE TABLE IF NOT EXISTS test_pause_point (
    proc_name VARCHAR(64) NOT NULL,
    seconds   INT         NOT NULL DEFAULT 0,
    PRIMARY KEY (proc_name)
) ENGINE=InnoDB;

-- Result codes of the bank and coin procedures (the first result column);
-- the service passes them to the requesting server unchanged:
--   0  done
--   1  wrong bank password (or wrong old password, or wrong plug-in password)
--   2  no bank password has been set for the user
--   3  the amount is not positive
--   4  not enough coins on the side that gives them
--   5  the receiving balance would overflow
--   6  the new bank password is empty
--   7  giver and receiver are the same user
--   8  unknown transfer type
-- A user without a row in user_coin gets no result row at all. Every move runs
-- in one transaction: a refused move changes nothing.

DELIMITER //

CREATE OR REPLACE PROCEDURE test_pause(IN p_proc_name VARCHAR(64))
    READS SQL DATA
BEGIN
    DECLARE v_seconds INT DEFAULT 0;
    SELECT IFNULL(MAX(seconds), 0) INTO v_seconds FROM qp_game_coin_db.test_pause_point
     WHERE proc_name = p_proc_name;
    IF v_seconds > 0 THEN
        DO SLEEP(v_seconds);
    END IF;
END //

-- 1 when p_pwd is the password whose salted hash is p_hash (never for an
-- empty hash).
CREATE OR REPLACE FUNCTION bank_pwd_matches(p_salt CHAR(32), p_hash CHAR(64), p_pwd VARCHAR(33))
    RETURNS TINYINT DETERMINISTIC
BEGIN
    IF p_hash IS NULL OR p_hash = '' OR p_pwd IS NULL THEN
        RETURN 0;
    END IF;
    RETURN IF(SHA2(CONCAT(p_salt, p_pwd), 256) = p_hash, 1, 0);
END //

-- Opens the bank: result code (0, 1, 2), game coins, bank coins; both
-- balances are 0 unless the password matched.
CREATE OR REPLACE PROCEDURE user_login_bank_operation(IN p_iUserID INT,
                                                      IN p_szBankPwd VARCHAR(33))
    READS SQL DATA
BEGIN
    DECLARE v_found INT DEFAULT 0;
    DECLARE v_game BIGINT DEFAULT 0;
    DECLARE v_bank BIGINT DEFAULT 0;
    DECLARE v_salt CHAR(32) DEFAULT '';
    DECLARE v_hash CHAR(64) DEFAULT '';
    DECLARE v_code INT DEFAULT 0;
    SELECT 1, game_coin, bank_coin, bank_pwd_salt, bank_pwd_hash
      INTO v_found, v_game, v_bank, v_salt, v_hash
      FROM user_coin WHERE user_id = p_iUserID;
    IF v_hash = '' THEN
        SET v_code = 2;
    ELSEIF bank_pwd_matches(v_salt, v_hash, p_szBankPwd) = 0 THEN
        SET v_code = 1;
    END IF;
    CALL test_pause('user_login_bank_operation');
    SELECT v_code, IF(v_code = 0, v_game, 0), IF(v_code = 0, v_bank, 0)
      FROM DUAL WHERE v_found = 1;
END //

-- Takes p_llGetNum coins out of the bank into the game coins: result code
-- (0 to 5), then the game coins and bank coins before the move.
CREATE OR REPLACE PROCEDURE user_get_bank_coin_operation(
    IN p_iUserID INT, IN p_llGetNum BIGINT, IN p_iGameID INT, IN p_iServerID INT,
    IN p_szBankerPwd VARCHAR(33))
    MODIFIES SQL DATA
BEGIN
    DECLARE v_found INT DEFAULT 0;
    DECLARE v_game BIGINT DEFAULT 0;
    DECLARE v_bank BIGINT DEFAULT 0;
    DECLARE v_salt CHAR(32) DEFAULT '';
    DECLARE v_hash CHAR(64) DEFAULT '';
    DECLARE v_code INT DEFAULT 0;
    DECLARE EXIT HANDLER FOR SQLEXCEPTION
    BEGIN
        ROLLBACK;
        RESIGNAL;
    END;

    START TRANSACTION;
    SELECT 1, game_coin, bank_coin, bank_pwd_salt, bank_pwd_hash
      INTO v_found, v_game, v_bank, v_salt, v_hash
      FROM user_coin WHERE user_id = p_iUserID FOR UPDATE;
    IF v_hash = '' THEN
        SET v_code = 2;
    ELSEIF bank_pwd_matches(v_salt, v_hash, p_szBankerPwd) = 0 THEN
        SET v_code = 1;
    ELSEIF p_llGetNum IS NULL OR p_llGetNum <= 0 THEN
        SET v_code = 3;
    ELSEIF p_llGetNum > v_bank THEN
        SET v_code = 4;
    ELSEIF p_llGetNum > 9223372036854775807 - v_game THEN
        SET v_code = 5;
    END IF;
    IF v_found = 1 AND v_code = 0 THEN
        UPDATE user_coin SET bank_coin = bank_coin - p_llGetNum, game_coin = game_coin + p_llGetNum
         WHERE user_id = p_iUserID;
    END IF;
    COMMIT;
    IF v_found = 1 AND v_code = 0 THEN
        CALL test_pause('user_get_bank_coin_operation');
    END IF;
    SELECT v_code, v_game, v_bank FROM DUAL WHERE v_found = 1;
END //

-- Puts p_llSaveCoinNum game coins into the bank: result code (0, 3, 4, 5),
-- then the game coins and bank coins before the move. p_llGameWinCoinNum
-- (the coins won in the current game) is the game server's own figure and
-- moves nothing here.
CREATE OR REPLACE PROCEDURE user_save_bank_coin_operation(
    IN p_iUserID INT, IN p_llGameWinCoinNum BIGINT, IN p_llSaveCoinNum BIGINT,
    IN p_iGameID INT, IN p_iServerID INT)
    MODIFIES SQL DATA
BEGIN
    DECLARE v_found INT DEFAULT 0;
    DECLARE v_game BIGINT DEFAULT 0;
    DECLARE v_bank BIGINT DEFAULT 0;
    DECLARE v_code INT DEFAULT 0;
    DECLARE EXIT HANDLER FOR SQLEXCEPTION
    BEGIN
        ROLLBACK;
        RESIGNAL;
    END;

    START TRANSACTION;
    SELECT 1, game_coin, bank_coin INTO v_found, v_game, v_bank
      FROM user_coin WHERE user_id = p_iUserID FOR UPDATE;
    IF p_llSaveCoinNum IS NULL OR p_llSaveCoinNum <= 0 THEN
        SET v_code = 3;
    ELSEIF p_llSaveCoinNum > v_game THEN
        SET v_code = 4;
    ELSEIF p_llSaveCoinNum > 9223372036854775807 - v_bank THEN
        SET v_code = 5;
    END IF;
    IF v_found = 1 AND v_code = 0 THEN
        UPDATE user_coin
           SET game_coin = game_coin - p_llSaveCoinNum, bank_coin = bank_coin + p_llSaveCoinNum
         WHERE user_id = p_iUserID;
    END IF;
    COMMIT;
    IF v_found = 1 AND v_code = 0 THEN
        CALL test_pause('user_save_bank_coin_operation');
    END IF;
    SELECT v_code, v_game, v_bank FROM DUAL WHERE v_found = 1;
END //

-- Replaces the bank password: result code (0, 1, 6). While no password is
-- set, the old password must be empty. The new one gets a fresh salt.
CREATE OR REPLACE PROCEDURE user_modify_bankpwd_operation(
    IN p_iUserID INT, IN p_szOldPwd VARCHAR(33), IN p_szNewPwd VARCHAR(33))
    MODIFIES SQL DATA
BEGIN
    DECLARE v_found INT DEFAULT 0;
    DECLARE v_salt CHAR(32) DEFAULT '';
    DECLARE v_hash CHAR(64) DEFAULT '';
    DECLARE v_new_salt CHAR(32) DEFAULT '';
    DECLARE v_code INT DEFAULT 0;
    DECLARE EXIT HANDLER FOR SQLEXCEPTION
    BEGIN
        ROLLBACK;
        RESIGNAL;
    END;

    START TRANSACTION;
    SELECT 1, bank_pwd_salt, bank_pwd_hash INTO v_found, v_salt, v_hash
      FROM user_coin WHERE user_id = p_iUserID FOR UPDATE;
    IF v_hash = '' THEN
        IF IFNULL(p_szOldPwd, '') <> '' THEN
            SET v_code = 1;
        END IF;
    ELSEIF bank_pwd_matches(v_salt, v_hash, p_szOldPwd) = 0 THEN
        SET v_code = 1;
    END IF;
    IF v_code = 0 AND IFNULL(p_szNewPwd, '') = '' THEN
        SET v_code = 6;
    END IF;
    IF v_found = 1 AND v_code = 0 THEN
        SET v_new_salt = LEFT(SHA2(CONCAT(UUID(), RAND(), p_iUserID), 256), 32);
        UPDATE user_coin
           SET bank_pwd_salt = v_new_salt,
               bank_pwd_hash = SHA2(CONCAT(v_new_salt, p_szNewPwd), 256)
         WHERE user_id = p_iUserID;
    END IF;
    COMMIT;
    IF v_found = 1 AND v_code = 0 THEN
        CALL test_pause('user_modify_bankpwd_operation');
    END IF;
    SELECT v_code FROM DUAL WHERE v_found = 1;
END //

-- Gives p_llRecyleCoin coins that a game held for the user back to the
-- user's game coins: result code (0, 3, 5), then the game coins before the
-- move, the bank coins and the user's total recharge.
CREATE OR REPLACE PROCEDURE user_recycle_coin(IN p_iUserID INT, IN p_llRecyleCoin BIGINT)
    MODIFIES SQL DATA
BEGIN
    DECLARE v_found INT DEFAULT 0;
    DECLARE v_game BIGINT DEFAULT 0;
    DECLARE v_bank BIGINT DEFAULT 0;
    DECLARE v_recharge BIGINT DEFAULT 0;
    DECLARE v_code INT DEFAULT 0;
    DECLARE EXIT HANDLER FOR SQLEXCEPTION
    BEGIN
        ROLLBACK;
        RESIGNAL;
    END;

    START TRANSACTION;
    SELECT 1, game_coin, bank_coin, total_recharge INTO v_found, v_game, v_bank, v_recharge
      FROM user_coin WHERE user_id = p_iUserID FOR UPDATE;
    IF p_llRecyleCoin IS NULL OR p_llRecyleCoin <= 0 THEN
        SET v_code = 3;
    ELSEIF p_llRecyleCoin > 9223372036854775807 - v_game THEN
        SET v_code = 5;
    END IF;
    IF v_found = 1 AND v_code = 0 THEN
        UPDATE user_coin SET game_coin = game_coin + p_llRecyleCoin WHERE user_id = p_iUserID;
    END IF;
    COMMIT;
    IF v_found = 1 AND v_code = 0 THEN
        CALL test_pause('user_recycle_coin');
    END IF;
    SELECT v_code, v_game, v_bank, v_recharge FROM DUAL WHERE v_found = 1;
END //

DELIMITER ;

-- ---- Recharge refresh ---------------------------------------------------------
DELIMITER //

-- The balances after a recharge. One row: iError (0 read, 1 unknown user,
-- every balance 0 then), the game coins, the total recharged, the bank coins.
-- A user id below 1 is refused with an error (SIGNAL). Reads only.
CREATE OR REPLACE PROCEDURE sp_select_recharge_refresh_coin_select_201006(IN p_iUserId INT)
    READS SQL DATA
BEGIN
    IF p_iUserId IS NULL OR p_iUserId < 1 THEN
        SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'invalid user id';
    END IF;
    SELECT IF(COUNT(*) = 0, 1, 0) AS iError, IFNULL(MAX(game_coin), 0) AS llCurGameCoin,
           IFNULL(MAX(total_recharge), 0) AS llTotalRechageNum,
           IFNULL(MAX(bank_coin), 0) AS llBankCoin
      FROM user_coin WHERE user_id = p_iUserId;
END //

DELIMITER ;
-- ---- End of recharge refresh --------------------------------------------------

-- ---- Activity props -----------------------------------------------------------
-- Prop counts of a user, per prop type.
CREATE TABLE IF NOT EXISTS user_prop (
    user_id    INT      NOT NULL,
    prop_type  INT      NOT NULL,
    prop_count BIGINT   NOT NULL DEFAULT 0,
    updated_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
    PRIMARY KEY (user_id, prop_type),
    CONSTRAINT ck_user_prop_nonneg CHECK (prop_count >= 0)
) ENGINE=InnoDB;

DELIMITER //

-- Changes the user's count of a prop type by p_iValue (a user without a row
-- starts at 0). One row: the result code 0 (the service does not consult it)
-- and the count before the change. A user id below 1 and a change that would
-- take the count below 0 are refused with an error.
CREATE OR REPLACE PROCEDURE update_userprop_operation(
    IN p_iUserID INT, IN p_iType INT, IN p_iValue INT)
    MODIFIES SQL DATA
BEGIN
    DECLARE v_llFirst BIGINT DEFAULT 0;
    DECLARE EXIT HANDLER FOR SQLEXCEPTION
    BEGIN
        ROLLBACK;
        RESIGNAL;
    END;
    IF p_iUserID IS NULL OR p_iUserID < 1 THEN
        SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'invalid user id';
    END IF;
    START TRANSACTION;
    SELECT IFNULL(MAX(prop_count), 0) INTO v_llFirst FROM user_prop
     WHERE user_id = p_iUserID AND prop_type = p_iType FOR UPDATE;
    INSERT INTO user_prop (user_id, prop_type, prop_count)
    VALUES (p_iUserID, p_iType, v_llFirst + p_iValue)
    ON DUPLICATE KEY UPDATE prop_count = v_llFirst + p_iValue;
    COMMIT;
    SELECT 0 AS iResult, v_llFirst AS llFirstValue;
END //

DELIMITER ;
-- ---- End of activity props ----------------------------------------------------
