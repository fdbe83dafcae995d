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
