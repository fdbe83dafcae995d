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
