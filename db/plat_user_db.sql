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
