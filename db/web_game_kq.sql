-- web_game_kq: the web game coin (Vesk coin) balance of every user.
-- Idempotent: reloaded into a running server whenever it changes.
CREATE DATABASE IF NOT EXISTS web_game_kq CHARACTER SET utf8mb4;
USE web_game_kq;

-- One balance per user; a user without a row has never held web game coins.
CREATE TABLE IF NOT EXISTS web_game_coin (
    user_id    INT      NOT NULL,
    coin       BIGINT   NOT NULL DEFAULT 0,
    updated_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
    PRIMARY KEY (user_id)
) ENGINE=InnoDB;

-- Every change applied to a balance, with the balance after it.
CREATE TABLE IF NOT EXISTS web_game_coin_change (
    change_id     BIGINT   NOT NULL AUTO_INCREMENT,
    user_id       INT      NOT NULL,
    change_coin   BIGINT   NOT NULL,
    balance_after BIGINT   NOT NULL,
    changed_at    DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY (change_id),
    KEY ix_user (user_id)
) ENGINE=InnoDB;

-- ---- Stored procedures ------------------------------------------------------
DELIMITER //

-- The balance of one user: one BIGINT column, no row for an unknown user.
CREATE OR REPLACE PROCEDURE get_web_game_coin(IN p_user_id INT)
    READS SQL DATA
BEGIN
    SELECT coin FROM web_game_coin WHERE user_id = p_user_id;
END //

-- Adds p_update_coin (negative to take coins away) to the balance, creating
-- it on the first change, and records the change, both in one transaction
-- (a change whose balance would leave the BIGINT range fails and changes
-- nothing). No result set.
CREATE OR REPLACE PROCEDURE update_web_game_coin(IN p_user_id INT, IN p_update_coin BIGINT)
    MODIFIES SQL DATA
BEGIN
    DECLARE v_balance BIGINT;
    DECLARE EXIT HANDLER FOR SQLEXCEPTION
    BEGIN
        ROLLBACK;
        RESIGNAL;
    END;
    START TRANSACTION;
    INSERT INTO web_game_coin (user_id, coin) VALUES (p_user_id, p_update_coin)
        ON DUPLICATE KEY UPDATE coin = coin + p_update_coin;
    SELECT coin INTO v_balance FROM web_game_coin WHERE user_id = p_user_id;
    INSERT INTO web_game_coin_change (user_id, change_coin, balance_after)
        VALUES (p_user_id, p_update_coin, v_balance);
    COMMIT;
END //

DELIMITER ;
