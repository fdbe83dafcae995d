-- qp_game_data_db: per-game statistics of every user.
-- Idempotent: reloaded into a running server whenever it changes.
CREATE DATABASE IF NOT EXISTS qp_game_data_db CHARACTER SET utf8mb4;
USE qp_game_data_db;

-- Results and durations of one user in one game.
CREATE TABLE IF NOT EXISTS user_game_data (
    user_id           INT      NOT NULL,
    game_id           INT      NOT NULL,
    win_count         INT      NOT NULL DEFAULT 0,
    lose_count        INT      NOT NULL DEFAULT 0,
    tie_count         INT      NOT NULL DEFAULT 0,
    flee_count        INT      NOT NULL DEFAULT 0,
    all_game_cnt      INT      NOT NULL DEFAULT 0,
    game_duration     INT      NOT NULL DEFAULT 0,   -- seconds played in this game
    online_duration   INT      NOT NULL DEFAULT 0,   -- seconds online in this game
    game_exp          INT      NOT NULL DEFAULT 0,
    net_points        BIGINT   NOT NULL DEFAULT 0,   -- coins won minus coins lost
    day_net_points    BIGINT   NOT NULL DEFAULT 0,
    all_play_amount   BIGINT   NOT NULL DEFAULT 0,
    all_win_amount    BIGINT   NOT NULL DEFAULT 0,
    last_login_ip     VARCHAR(16) NOT NULL DEFAULT '',
    updated_at        DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
    PRIMARY KEY (user_id, game_id)
) ENGINE=InnoDB;

-- ---- Stored procedures ------------------------------------------------------
