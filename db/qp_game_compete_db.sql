-- qp_game_compete_db: tournaments and their players.
-- Idempotent: reloaded into a running server whenever it changes.
CREATE DATABASE IF NOT EXISTS qp_game_compete_db CHARACTER SET utf8mb4;
USE qp_game_compete_db;

-- One tournament of a game.
CREATE TABLE IF NOT EXISTS compete_match (
    match_id    INT          NOT NULL AUTO_INCREMENT,
    game_id     INT          NOT NULL,
    match_name  VARCHAR(64)  NOT NULL DEFAULT '',
    entry_fee   BIGINT       NOT NULL DEFAULT 0,
    status      TINYINT UNSIGNED NOT NULL DEFAULT 0,   -- 0 sign-up, 1 running, 2 ended
    start_time  DATETIME     NULL,
    PRIMARY KEY (match_id)
) ENGINE=InnoDB;

-- A user's entry in a tournament and its outcome.
CREATE TABLE IF NOT EXISTS compete_player (
    match_id    INT      NOT NULL,
    user_id     INT      NOT NULL,
    score       BIGINT   NOT NULL DEFAULT 0,
    rank_no     INT      NOT NULL DEFAULT 0,
    prize       BIGINT   NOT NULL DEFAULT 0,
    signup_time DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY (match_id, user_id),
    KEY ix_user (user_id)
) ENGINE=InnoDB;

-- ---- Stored procedures ------------------------------------------------------
