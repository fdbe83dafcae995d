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

-- ---- Tournament requests: identification, result booking, online status,
-- ---- sign-up check and lobby figures ----------------------------------------
-- Where a tournament runs and which kind it is: its sign-up type and its
-- tournament type (0 daily, any other value monthly), and the game server its
-- games are played on (qp_game_user_db.game_server).
ALTER TABLE compete_match
    ADD COLUMN IF NOT EXISTS signup_type  INT NOT NULL DEFAULT 0,
    ADD COLUMN IF NOT EXISTS compete_type INT NOT NULL DEFAULT 0,
    ADD COLUMN IF NOT EXISTS server_id    INT NOT NULL DEFAULT 0;

-- The entry password a user receives on signing up, kept only as
-- SHA2(CONCAT(entry_pwd_salt, password), 256); fee_paid is set once the entry
-- cost has been charged, so that an entry is charged once however often turn
-- 1 is identified. The result columns hold the latest booked result.
ALTER TABLE compete_player
    ADD COLUMN IF NOT EXISTS entry_pwd_salt  CHAR(32) NOT NULL DEFAULT '',
    ADD COLUMN IF NOT EXISTS entry_pwd_hash  CHAR(64) NOT NULL DEFAULT '',
    ADD COLUMN IF NOT EXISTS fee_paid        TINYINT UNSIGNED NOT NULL DEFAULT 0,
    ADD COLUMN IF NOT EXISTS compete_turn    INT NOT NULL DEFAULT 0,
    ADD COLUMN IF NOT EXISTS compete_type    INT NOT NULL DEFAULT 0,
    ADD COLUMN IF NOT EXISTS game_status     INT NOT NULL DEFAULT 0,
    ADD COLUMN IF NOT EXISTS month_score     INT NOT NULL DEFAULT 0;

-- A user playing a tournament game right now (at most one), set by the
-- identification and cleared by the online-status deletion or by a result
-- booking that asks for it.
CREATE TABLE IF NOT EXISTS compete_online (
    user_id    INT      NOT NULL,
    match_id   BIGINT   NOT NULL,
    game_id    INT      NOT NULL,
    server_id  INT      NOT NULL,
    turn       INT      NOT NULL DEFAULT 0,
    logon_type INT      NOT NULL DEFAULT 0,
    machine_serial VARCHAR(33) NOT NULL DEFAULT '',
    addr_ip    VARCHAR(16) NOT NULL DEFAULT '',
    since      DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY (user_id)
) ENGINE=InnoDB;

-- A user's tournament figures as the lobby shows them: free entries, tickets
-- and the score of the running month (the monthly rank is computed from it).
CREATE TABLE IF NOT EXISTS compete_user_info (
    user_id            INT NOT NULL,
    free_count         INT NOT NULL DEFAULT 0,
    day_ticket_count   INT NOT NULL DEFAULT 0,
    month_ticket_count INT NOT NULL DEFAULT 0,
    month_score        INT NOT NULL DEFAULT 0,
    PRIMARY KEY (user_id),
    KEY ix_month_score (month_score)
) ENGINE=InnoDB;

-- Result codes of the tournament procedures (the first result column); the
-- service passes the identification's and the sign-up check's to the
-- requesting server unchanged (100 is the service's own: the call failed).
--   compete_user_identify_request
--     0  identified (and, in turn 1, the entry cost charged once)
--     1  unknown tournament, or one that has ended
--     2  the user has not signed up for the tournament
--     3  wrong entry password
--     4  not enough game coins for the entry cost
--     5  unknown user (no account or no coin row)
--   compete_user_data_update
--     0  booked (the award credited to the bank coins)
--     1  unknown user (no coin row): nothing booked
--     2  the award would overflow the bank coins: nothing booked
--     3  the award is negative: nothing booked
--   compete_clean_user_online_status
--     0  always (deleting a status that does not exist is not an error)
--   compete_signup_identify_request
--     0  signed up: the server to go to follows
--     1  no open sign-up of this kind for the user
--     2  wrong entry password
--     3  the tournament has no game server
--   compete_lobby_user_info_request
--     0  the figures; a user without figures gets no row
-- Every procedure that changes coins runs in one transaction: a refused call
-- changes nothing.
-- The two that move coins wait at the pause point of qp_game_coin_db's test
-- hook (test_pause_point, empty in every real deployment) after their
-- COMMIT, so that a test can cut the caller's session there.

DELIMITER //

-- Identification of a user entering a tournament game. One row of 14
-- columns: the code, the account's name and nick name, the game and server
-- of the entry, the server's name, address, port and DNS name, the channel,
-- gender and icon, then the entry cost charged now and the game coins before
-- it. The cost is charged only in turn 1, only when the code is 0, and only
-- once per entry.
CREATE OR REPLACE PROCEDURE compete_user_identify_request(
    IN p_iUserID INT, IN p_szPasswd VARCHAR(33), IN p_llCompeteID BIGINT,
    IN p_iSignupType INT, IN p_iCompeteType INT, IN p_iLogonType INT,
    IN p_iGameID INT, IN p_iServerID INT, IN p_iCurTurn INT,
    IN p_szMachineSerial VARCHAR(33), IN p_szAddrIp VARCHAR(16))
    MODIFIES SQL DATA
BEGIN
    DECLARE iCode INT DEFAULT 0;
    DECLARE szUserName VARCHAR(32) DEFAULT '';
    DECLARE szNickName VARCHAR(32) DEFAULT '';
    DECLARE iGender INT DEFAULT 0;
    DECLARE iIcon INT DEFAULT 0;
    DECLARE szChannel VARCHAR(17) DEFAULT '';
    DECLARE szServerName VARCHAR(32) DEFAULT '';
    DECLARE szServerIP VARCHAR(16) DEFAULT '';
    DECLARE iServerPort INT DEFAULT 0;
    DECLARE szServerDNS VARCHAR(32) DEFAULT '';
    DECLARE llFee BIGINT DEFAULT NULL;
    DECLARE iStatus INT DEFAULT NULL;
    DECLARE szSalt CHAR(32) DEFAULT NULL;
    DECLARE szHash CHAR(64) DEFAULT NULL;
    DECLARE iFeePaid INT DEFAULT 0;
    DECLARE llCoin BIGINT DEFAULT NULL;
    DECLARE iCost INT DEFAULT 0;
    DECLARE llFirst BIGINT DEFAULT 0;
    DECLARE EXIT HANDLER FOR SQLEXCEPTION
    BEGIN
        ROLLBACK;
        RESIGNAL;
    END;

    START TRANSACTION;
    SELECT account, nick_name, sex, face_id INTO szUserName, szNickName, iGender, iIcon
      FROM qp_game_user_db.user_account WHERE user_id = p_iUserID;
    SELECT game_coin INTO llCoin FROM qp_game_coin_db.user_coin
     WHERE user_id = p_iUserID FOR UPDATE;
    SELECT CAST(channel_id AS CHAR) INTO szChannel FROM plat_user_db.plat_account
     WHERE user_id = p_iUserID;
    SELECT entry_fee, status INTO llFee, iStatus FROM compete_match
     WHERE match_id = p_llCompeteID;
    SELECT entry_pwd_salt, entry_pwd_hash, fee_paid INTO szSalt, szHash, iFeePaid
      FROM compete_player WHERE match_id = p_llCompeteID AND user_id = p_iUserID FOR UPDATE;

    IF llCoin IS NULL OR szUserName = '' THEN
        SET iCode = 5;
    ELSEIF iStatus IS NULL OR iStatus = 2 THEN
        SET iCode = 1;
    ELSEIF szHash IS NULL THEN
        SET iCode = 2;
    ELSEIF szHash = '' OR SHA2(CONCAT(szSalt, IFNULL(p_szPasswd, '')), 256) <> szHash THEN
        SET iCode = 3;
    ELSEIF p_iCurTurn = 1 AND iFeePaid = 0 AND llFee > 0 THEN
        IF llCoin < llFee THEN
            SET iCode = 4;
        ELSE
            SET llFirst = llCoin;
            SET iCost = LEAST(llFee, 2147483647);
            UPDATE qp_game_coin_db.user_coin SET game_coin = game_coin - iCost
             WHERE user_id = p_iUserID;
            UPDATE compete_player SET fee_paid = 1
             WHERE match_id = p_llCompeteID AND user_id = p_iUserID;
        END IF;
    END IF;

    IF iCode = 0 THEN
        IF iCost = 0 THEN
            SET llFirst = llCoin;
        END IF;
        SELECT server_name, server_ip, server_port, server_dns
          INTO szServerName, szServerIP, iServerPort, szServerDNS
          FROM qp_game_user_db.game_server WHERE server_id = p_iServerID;
        REPLACE INTO compete_online (user_id, match_id, game_id, server_id, turn, logon_type,
                                     machine_serial, addr_ip)
        VALUES (p_iUserID, p_llCompeteID, p_iGameID, p_iServerID, p_iCurTurn, p_iLogonType,
                IFNULL(p_szMachineSerial, ''), IFNULL(p_szAddrIp, ''));
    END IF;
    COMMIT;
    CALL qp_game_coin_db.test_pause('compete_user_identify_request');

    IF iCode <> 0 THEN
        SET szUserName = '', szNickName = '', iGender = 0, iIcon = 0, szChannel = '',
            iCost = 0, llFirst = 0;
    END IF;
    SELECT iCode, szUserName, szNickName, p_iGameID AS iGameID, p_iServerID AS iServerID,
           szServerName, szServerIP, iServerPort, szServerDNS, IFNULL(szChannel, ''),
           iGender, iIcon, iCost, llFirst;
END //

-- Books a user's tournament result: rank, score, turn, type and game status
-- on the entry, the month score added to the user's figures, the award
-- credited to the bank coins, and (when asked) the online status cleared.
-- One row, only when the result was booked: the code (0 a first booking of
-- the entry, 1 a later one added to it), the cost (always 0), the bank coins
-- and the game coins before the award. A result it cannot book (no coin row,
-- a negative award, a bank balance that would overflow) is an error: the
-- caller takes any row as booked, whatever its code.
CREATE OR REPLACE PROCEDURE compete_user_data_update(
    IN p_llCompeteID BIGINT, IN p_iSignupType INT, IN p_iCompeteType INT, IN p_iUserID INT,
    IN p_szNickName VARCHAR(32), IN p_iGameID INT, IN p_iServerID INT, IN p_iCompeteRank INT,
    IN p_iCompeteScore INT, IN p_iAwardCoin INT, IN p_iAwardMonthScore INT,
    IN p_iCompeteTurn INT, IN p_iDelOnlineStatus INT, IN p_iGameStatus INT)
    MODIFIES SQL DATA
BEGIN
    DECLARE iCode INT DEFAULT 0;
    DECLARE llBank BIGINT DEFAULT NULL;
    DECLARE llGame BIGINT DEFAULT 0;
    DECLARE EXIT HANDLER FOR SQLEXCEPTION
    BEGIN
        ROLLBACK;
        RESIGNAL;
    END;

    START TRANSACTION;
    SELECT bank_coin, game_coin INTO llBank, llGame FROM qp_game_coin_db.user_coin
     WHERE user_id = p_iUserID FOR UPDATE;
    IF llBank IS NULL THEN
        SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'compete_user_data_update: no coin row';
    ELSEIF p_iAwardCoin < 0 THEN
        SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'compete_user_data_update: negative award';
    ELSEIF llBank > 9223372036854775807 - p_iAwardCoin THEN
        SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'compete_user_data_update: bank overflow';
    ELSE
        UPDATE qp_game_coin_db.user_coin SET bank_coin = bank_coin + p_iAwardCoin
         WHERE user_id = p_iUserID;
        INSERT INTO compete_player (match_id, user_id, score, rank_no, prize, compete_turn,
                                    compete_type, game_status, month_score)
        VALUES (p_llCompeteID, p_iUserID, p_iCompeteScore, p_iCompeteRank, p_iAwardCoin,
                p_iCompeteTurn, p_iCompeteType, p_iGameStatus, p_iAwardMonthScore)
        ON DUPLICATE KEY UPDATE score = p_iCompeteScore, rank_no = p_iCompeteRank,
            prize = prize + p_iAwardCoin, compete_turn = p_iCompeteTurn,
            compete_type = p_iCompeteType, game_status = p_iGameStatus,
            month_score = month_score + p_iAwardMonthScore;
        SET iCode = IF(ROW_COUNT() = 1, 0, 1);
        IF p_iCompeteType <> 0 AND p_iAwardMonthScore <> 0 THEN
            INSERT INTO compete_user_info (user_id, month_score)
            VALUES (p_iUserID, p_iAwardMonthScore)
            ON DUPLICATE KEY UPDATE month_score = month_score + p_iAwardMonthScore;
        END IF;
        IF p_iDelOnlineStatus <> 0 THEN
            DELETE FROM compete_online WHERE user_id = p_iUserID;
        END IF;
    END IF;
    COMMIT;
    CALL qp_game_coin_db.test_pause('compete_user_data_update');
    SELECT iCode, 0 AS iCoinCost, llBank, llGame;
END //

-- Clears the user's tournament online status. One row: the code (0).
CREATE OR REPLACE PROCEDURE compete_clean_user_online_status(IN p_iUserID INT)
    MODIFIES SQL DATA
BEGIN
    DELETE FROM compete_online WHERE user_id = p_iUserID;
    SELECT 0 AS iCode;
END //

-- Checks a user's sign-up of the given kind with the entry password and names
-- the game server of the tournament. One row: the code, the server's address
-- and port (empty and 0 unless the code is 0).
CREATE OR REPLACE PROCEDURE compete_signup_identify_request(
    IN p_iUserID INT, IN p_szPasswd VARCHAR(33), IN p_iSignupType INT, IN p_iCompeteType INT,
    IN p_szMachineSerial VARCHAR(33), IN p_szIpAddr VARCHAR(16))
    READS SQL DATA
BEGIN
    DECLARE iCode INT DEFAULT 0;
    DECLARE szSalt CHAR(32) DEFAULT NULL;
    DECLARE szHash CHAR(64) DEFAULT NULL;
    DECLARE iServer INT DEFAULT 0;
    DECLARE szIP VARCHAR(16) DEFAULT NULL;
    DECLARE iPort INT DEFAULT 0;

    SELECT p.entry_pwd_salt, p.entry_pwd_hash, m.server_id INTO szSalt, szHash, iServer
      FROM compete_player p JOIN compete_match m ON m.match_id = p.match_id
     WHERE p.user_id = p_iUserID AND m.status IN (0, 1)
       AND m.signup_type = p_iSignupType AND m.compete_type = p_iCompeteType
     ORDER BY m.match_id DESC LIMIT 1;
    IF szHash IS NULL THEN
        SET iCode = 1;
    ELSEIF szHash = '' OR SHA2(CONCAT(szSalt, IFNULL(p_szPasswd, '')), 256) <> szHash THEN
        SET iCode = 2;
    ELSE
        SELECT server_ip, server_port INTO szIP, iPort FROM qp_game_user_db.game_server
         WHERE server_id = iServer;
        IF szIP IS NULL THEN
            SET iCode = 3, iPort = 0;
        END IF;
    END IF;
    IF iCode <> 0 THEN
        SET szIP = '', iPort = 0;
    END IF;
    SELECT iCode, szIP, iPort;
END //

-- The lobby's tournament figures of a user, in one row of 9 columns: the code
-- (0), free entries, day and month tickets, the month score and the rank in
-- the month (1 for the best score; 0 without a score), whether the user was
-- cut off from a running tournament game (1) with that game server's port
-- (SMALLINT UNSIGNED) and address. No row for a user without figures.
CREATE OR REPLACE PROCEDURE compete_lobby_user_info_request(IN p_iUserID INT)
    READS SQL DATA
BEGIN
    SELECT 0 AS iCode, i.free_count, i.day_ticket_count, i.month_ticket_count, i.month_score,
           IF(i.month_score > 0,
              1 + (SELECT COUNT(*) FROM compete_user_info o WHERE o.month_score > i.month_score),
              0) AS month_rank,
           IF(s.server_id IS NULL, 0, 1) AS bDisconnect,
           CAST(IFNULL(s.server_port, 0) AS UNSIGNED) AS usServerPort,
           IFNULL(s.server_ip, '') AS szServerIp
      FROM compete_user_info i
      LEFT JOIN compete_online c ON c.user_id = i.user_id
      LEFT JOIN qp_game_user_db.game_server s ON s.server_id = c.server_id
     WHERE i.user_id = p_iUserID;
END //

DELIMITER ;
-- ---- End of tournament requests ---------------------------------------------
