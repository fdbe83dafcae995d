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
