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

-- ---- Game-server login: game data and win/lose control ----------------------
-- Win/lose control of a user in a game, set by operators: at most one row per
-- user, game and server (server 0: every server of the game). The control is
-- done once the counts (or, without a count, the money) are reached.
CREATE TABLE IF NOT EXISTS user_control (
    user_id               INT NOT NULL,
    game_id               INT NOT NULL,
    server_id             INT NOT NULL DEFAULT 0,
    control_priority      INT NOT NULL DEFAULT 0,
    control_type          INT NOT NULL DEFAULT 0,
    need_control_num      INT NOT NULL DEFAULT 0,
    already_control_num   INT NOT NULL DEFAULT 0,
    need_control_money    INT NOT NULL DEFAULT 0,
    already_control_money INT NOT NULL DEFAULT 0,
    min_point_limit       INT NOT NULL DEFAULT 0,
    max_point_limit       INT NOT NULL DEFAULT 0,
    control_pro           INT NOT NULL DEFAULT 0,
    PRIMARY KEY (user_id, game_id, server_id)
) ENGINE=InnoDB;

DELIMITER //

-- The statistics of a user in a game at login, and the user's control
-- settings there, in one row of 30 columns: the data result (0), the game's
-- counts, durations and points (zeros for a first login), the points and
-- durations over all games, then the control result (0 when a control is
-- active at this server, 1 when none is) with its settings. The login address
-- is recorded on the game's row. A game id below 1 is refused as an error.
CREATE OR REPLACE PROCEDURE game_login_gamedata_select_646(
    IN p_iUserID INT, IN p_iGameID INT, IN p_iServerID INT, IN p_szLoginIP VARCHAR(16))
    MODIFIES SQL DATA
BEGIN
    DECLARE iResult INT DEFAULT 0;
    DECLARE iWinCount INT DEFAULT 0;
    DECLARE iLoseCount INT DEFAULT 0;
    DECLARE iTieCount INT DEFAULT 0;
    DECLARE iFleeCount INT DEFAULT 0;
    DECLARE iAllGameCnt INT DEFAULT 0;
    DECLARE iGameDuration INT DEFAULT 0;
    DECLARE iOnlineDuration INT DEFAULT 0;
    DECLARE iGameExp INT DEFAULT 0;
    DECLARE llGameNetpoints BIGINT DEFAULT 0;
    DECLARE llDayNetpoints BIGINT DEFAULT 0;
    DECLARE llPlayerNetPointA BIGINT DEFAULT 0;
    DECLARE llPlayerNetpointB BIGINT DEFAULT 0;
    DECLARE llAllPlayAmount BIGINT DEFAULT 0;
    DECLARE llAllWinAmount BIGINT DEFAULT 0;
    DECLARE iAllOnlineDuration INT DEFAULT 0;
    DECLARE iAllGameDuration INT DEFAULT 0;
    DECLARE iControlResult INT DEFAULT 1;
    DECLARE iControlPriority INT DEFAULT 0;
    DECLARE iControlType INT DEFAULT 0;
    DECLARE iNeedControlNum INT DEFAULT 0;
    DECLARE iAlreadyControlNum INT DEFAULT 0;
    DECLARE iNeedControlMoney INT DEFAULT 0;
    DECLARE iAlreadyControlMoney INT DEFAULT 0;
    DECLARE iMinPointLimit INT DEFAULT 0;
    DECLARE iMaxPointLimit INT DEFAULT 0;
    DECLARE iControlPro INT DEFAULT 0;

    IF p_iGameID IS NULL OR p_iGameID < 1 THEN
        SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'unknown game';
    END IF;

    UPDATE user_game_data SET last_login_ip = IFNULL(p_szLoginIP, '')
     WHERE user_id = p_iUserID AND game_id = p_iGameID;

    SELECT win_count, lose_count, tie_count, flee_count, all_game_cnt, game_duration,
           online_duration, game_exp, net_points, day_net_points, all_play_amount, all_win_amount
      INTO iWinCount, iLoseCount, iTieCount, iFleeCount, iAllGameCnt, iGameDuration,
           iOnlineDuration, iGameExp, llGameNetpoints, llDayNetpoints, llAllPlayAmount,
           llAllWinAmount
      FROM user_game_data WHERE user_id = p_iUserID AND game_id = p_iGameID;

    SELECT IFNULL(SUM(net_points), 0), IFNULL(SUM(day_net_points), 0),
           LEAST(IFNULL(SUM(online_duration), 0), 2147483647),
           LEAST(IFNULL(SUM(game_duration), 0), 2147483647)
      INTO llPlayerNetPointA, llPlayerNetpointB, iAllOnlineDuration, iAllGameDuration
      FROM user_game_data WHERE user_id = p_iUserID;

    -- The control of this server wins over the one of every server.
    SELECT 0, control_priority, control_type, need_control_num, already_control_num,
           need_control_money, already_control_money, min_point_limit, max_point_limit,
           control_pro
      INTO iControlResult, iControlPriority, iControlType, iNeedControlNum, iAlreadyControlNum,
           iNeedControlMoney, iAlreadyControlMoney, iMinPointLimit, iMaxPointLimit, iControlPro
      FROM user_control
     WHERE user_id = p_iUserID AND game_id = p_iGameID AND server_id IN (0, p_iServerID)
       AND (IF(need_control_num > 0, already_control_num < need_control_num,
               already_control_money < need_control_money))
     ORDER BY server_id DESC LIMIT 1;

    SELECT iResult, iWinCount, iLoseCount, iTieCount, iFleeCount, iAllGameCnt, iGameDuration,
           iOnlineDuration, iGameExp, llGameNetpoints, llDayNetpoints, llPlayerNetPointA,
           llPlayerNetpointB, llAllPlayAmount, llAllWinAmount, iAllOnlineDuration,
           iAllGameDuration, iControlResult, p_iUserID AS userId, p_iGameID AS gameId,
           p_iServerID AS serverId, iControlPriority, iControlType, iNeedControlNum,
           iAlreadyControlNum, iNeedControlMoney, iAlreadyControlMoney, iMinPointLimit,
           iMaxPointLimit, iControlPro;
END //

DELIMITER ;
-- ---- End of game-server login ----------------------------------------------

-- ---- Win/lose control logs ----------------------------------------------------
-- Each clearing of a user's control settings, as received.
CREATE TABLE IF NOT EXISTS control_erase_log (
    id             BIGINT   NOT NULL AUTO_INCREMENT,
    user_id        INT      NOT NULL,
    game_id        INT      NOT NULL,
    server_id      INT      NOT NULL,
    control_num    INT      NOT NULL,
    control_money  INT      NOT NULL,
    control_status INT      NOT NULL,
    created_at     DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY (id),
    KEY ix_user (user_id)
) ENGINE=InnoDB;

-- Each control outcome a game server reports, as received.
CREATE TABLE IF NOT EXISTS control_win_lose_log (
    id                    BIGINT      NOT NULL AUTO_INCREMENT,
    user_id               INT         NOT NULL,
    game_id               INT         NOT NULL,
    server_id             INT         NOT NULL,
    control_type          INT         NOT NULL,
    control_priority      INT         NOT NULL,
    need_control_num      INT         NOT NULL,
    already_control_num   INT         NOT NULL,
    need_control_money    INT         NOT NULL,
    already_control_money INT         NOT NULL,
    min_point_limit       INT         NOT NULL,
    max_point_limit       INT         NOT NULL,
    control_pro           INT         NOT NULL,
    game_num              VARCHAR(20) NOT NULL,
    server_name           VARCHAR(32) NOT NULL,
    created_at            DATETIME    NOT NULL DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY (id),
    KEY ix_user (user_id)
) ENGINE=InnoDB;

DELIMITER //

-- Clears the user's control settings in the game at the server (server 0:
-- the game's settings for every server) and logs the clearing. No result. A
-- user id below 1 is refused with an error.
CREATE OR REPLACE PROCEDURE erase_control_win_or_lose_info(
    IN p_iUserID INT, IN p_iGameID INT, IN p_iServerID INT, IN p_iControlNum INT,
    IN p_iControlMoney INT, IN p_iControlStatus INT)
    MODIFIES SQL DATA
BEGIN
    IF p_iUserID IS NULL OR p_iUserID < 1 THEN
        SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'invalid user id';
    END IF;
    DELETE FROM user_control
     WHERE user_id = p_iUserID AND game_id = p_iGameID AND server_id = p_iServerID;
    INSERT INTO control_erase_log
           (user_id, game_id, server_id, control_num, control_money, control_status)
    VALUES (p_iUserID, p_iGameID, p_iServerID, p_iControlNum, p_iControlMoney, p_iControlStatus);
END //

-- Logs a control outcome of a user. No result. A user id below 1 is refused
-- with an error.
CREATE OR REPLACE PROCEDURE config_control_win_or_lose_log(
    IN p_iUserID INT, IN p_iGameID INT, IN p_iServerID INT, IN p_iControlType INT,
    IN p_iControlPriority INT, IN p_iNeedControlNum INT, IN p_iAlreadyControlNum INT,
    IN p_iNeedControlMoney INT, IN p_iAlreadyControlMoney INT, IN p_iMinPointLimit INT,
    IN p_iMaxPointLimit INT, IN p_iControlPro INT, IN p_szGameNum VARCHAR(20),
    IN p_szServerName VARCHAR(32))
    MODIFIES SQL DATA
BEGIN
    IF p_iUserID IS NULL OR p_iUserID < 1 THEN
        SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'invalid user id';
    END IF;
    INSERT INTO control_win_lose_log
           (user_id, game_id, server_id, control_type, control_priority, need_control_num,
            already_control_num, need_control_money, already_control_money, min_point_limit,
            max_point_limit, control_pro, game_num, server_name)
    VALUES (p_iUserID, p_iGameID, p_iServerID, p_iControlType, p_iControlPriority,
            p_iNeedControlNum, p_iAlreadyControlNum, p_iNeedControlMoney, p_iAlreadyControlMoney,
            p_iMinPointLimit, p_iMaxPointLimit, p_iControlPro, p_szGameNum, p_szServerName);
END //

DELIMITER ;
-- ---- End of win/lose control logs ---------------------------------------------
