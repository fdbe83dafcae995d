-- The game log database: the web-game (Vesk) coin changes, one row per call
-- with every value the procedure receives. `arrival` shares the numbering of
-- the coin interface log tables (qp_coin_interface_db.log_arrival_seq), so the
-- order of calls across both databases can be read back.
CREATE DATABASE IF NOT EXISTS qp_game_log_db DEFAULT CHARACTER SET utf8mb4;
USE qp_game_log_db;

CREATE TABLE IF NOT EXISTS web_game_coin_log (
  id BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  arrival BIGINT NOT NULL,
  user_id INT NOT NULL,
  channel_id VARCHAR(16) NOT NULL,
  account_name VARCHAR(32) NOT NULL,
  transaction_id VARCHAR(32) NOT NULL,
  operator_name VARCHAR(50) NOT NULL,
  operate_type INT NOT NULL,
  coin_type SMALLINT NOT NULL,
  coin_original BIGINT NOT NULL,
  coin_modify BIGINT NOT NULL,
  coin_after BIGINT NOT NULL,
  expand_1 VARCHAR(64) NOT NULL,
  expand_2 VARCHAR(64) NOT NULL,
  create_time DATETIME NOT NULL,
  update_time DATETIME NOT NULL,
  created_at DATETIME(6) NOT NULL DEFAULT CURRENT_TIMESTAMP(6),
  KEY (user_id)
) ENGINE=InnoDB;

DELIMITER $$

CREATE OR REPLACE PROCEDURE record_web_game_coin_log(
  IN p_user_id INT,
  IN p_channel_id VARCHAR(16), IN p_account_name VARCHAR(32),
  IN p_transaction_id VARCHAR(32), IN p_operator_name VARCHAR(50),
  IN p_operate_type INT, IN p_coin_type SMALLINT,
  IN p_original BIGINT, IN p_modify BIGINT, IN p_after BIGINT,
  IN p_expand_1 VARCHAR(64), IN p_expand_2 VARCHAR(64),
  IN p_create_time DATETIME, IN p_update_time DATETIME)
BEGIN
  INSERT INTO qp_game_log_db.web_game_coin_log
    (arrival, user_id, channel_id, account_name, transaction_id, operator_name,
     operate_type, coin_type, coin_original, coin_modify, coin_after, expand_1, expand_2,
     create_time, update_time)
  VALUES
    (NEXT VALUE FOR qp_coin_interface_db.log_arrival_seq, p_user_id, p_channel_id,
     p_account_name, p_transaction_id, p_operator_name, p_operate_type, p_coin_type,
     p_original, p_modify, p_after, p_expand_1, p_expand_2, p_create_time, p_update_time);
END$$

DELIMITER ;
