-- The coin interface log database: one table per log procedure, holding every
-- value the procedure receives, in its parameter order. `arrival` numbers the
-- rows of all log tables (web-game coin log included) in the order the calls
-- arrived.
CREATE DATABASE IF NOT EXISTS qp_coin_interface_db DEFAULT CHARACTER SET utf8mb4;
USE qp_coin_interface_db;

CREATE SEQUENCE IF NOT EXISTS log_arrival_seq;

-- Bank withdrawals and deposits.
CREATE TABLE IF NOT EXISTS bankcoin_operation_log (
  id BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  arrival BIGINT NOT NULL,
  user_id INT NOT NULL,
  site_id INT NOT NULL,
  game_id INT NOT NULL,
  server_id INT NOT NULL,
  first_money BIGINT NOT NULL,
  rd_money BIGINT NOT NULL,
  first_bank_coin BIGINT NOT NULL,
  rd_bank_coin BIGINT NOT NULL,
  out_account VARCHAR(64) NOT NULL,
  team_tag INT NOT NULL,
  lianyun_flag INT NOT NULL,
  register_type INT NOT NULL,
  created_at DATETIME(6) NOT NULL DEFAULT CURRENT_TIMESTAMP(6),
  KEY (user_id)
) ENGINE=InnoDB;

-- Game-end and leave updates of game coins.
CREATE TABLE IF NOT EXISTS gameend_update_log (
  id BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  arrival BIGINT NOT NULL,
  user_id INT NOT NULL,
  site_id INT NOT NULL,
  game_id INT NOT NULL,
  server_id INT NOT NULL,
  org_game_coin BIGINT NOT NULL,
  game_coin INT NOT NULL,
  out_account VARCHAR(64) NOT NULL,
  team_tag INT NOT NULL,
  lianyun_flag INT NOT NULL,
  register_type INT NOT NULL,
  created_at DATETIME(6) NOT NULL DEFAULT CURRENT_TIMESTAMP(6),
  KEY (user_id)
) ENGINE=InnoDB;

-- Prop (game coin) updates and coin recycling.
CREATE TABLE IF NOT EXISTS gamecoin_update_log (
  id BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  arrival BIGINT NOT NULL,
  user_id INT NOT NULL,
  site_id INT NOT NULL,
  game_id INT NOT NULL,
  server_id INT NOT NULL,
  source_id INT NOT NULL,
  first_value BIGINT NOT NULL,
  rd_value BIGINT NOT NULL,
  operator VARCHAR(20) NOT NULL,
  remark VARCHAR(20) NOT NULL,
  out_account VARCHAR(64) NOT NULL,
  team_tag INT NOT NULL,
  lianyun_flag INT NOT NULL,
  register_type INT NOT NULL,
  created_at DATETIME(6) NOT NULL DEFAULT CURRENT_TIMESTAMP(6),
  KEY (user_id)
) ENGINE=InnoDB;

-- Tournament updates of game and bank coins.
CREATE TABLE IF NOT EXISTS bankcoin_update_log (
  id BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  arrival BIGINT NOT NULL,
  user_id INT NOT NULL,
  site_id INT NOT NULL,
  game_id INT NOT NULL,
  server_id INT NOT NULL,
  source_id INT NOT NULL,
  first_money BIGINT NOT NULL,
  rd_money BIGINT NOT NULL,
  first_bank_coin BIGINT NOT NULL,
  rd_bank_coin BIGINT NOT NULL,
  operator VARCHAR(64) NOT NULL,
  remark VARCHAR(128) NOT NULL,
  out_account VARCHAR(64) NOT NULL,
  team_tag INT NOT NULL,
  lianyun_flag INT NOT NULL,
  register_type INT NOT NULL,
  created_at DATETIME(6) NOT NULL DEFAULT CURRENT_TIMESTAMP(6),
  KEY (user_id)
) ENGINE=InnoDB;

DELIMITER $$

CREATE OR REPLACE PROCEDURE currency_bankcoin_operation_646_0707(
  IN p_user_id INT, IN p_site_id INT, IN p_game_id INT, IN p_server_id INT,
  IN p_first_money BIGINT, IN p_rd_money BIGINT,
  IN p_first_bank_coin BIGINT, IN p_rd_bank_coin BIGINT,
  IN p_out_account VARCHAR(64),
  IN p_team_tag INT, IN p_lianyun_flag INT, IN p_register_type INT)
BEGIN
  INSERT INTO qp_coin_interface_db.bankcoin_operation_log
    (arrival, user_id, site_id, game_id, server_id, first_money, rd_money,
     first_bank_coin, rd_bank_coin, out_account, team_tag, lianyun_flag, register_type)
  VALUES
    (NEXT VALUE FOR qp_coin_interface_db.log_arrival_seq, p_user_id, p_site_id, p_game_id,
     p_server_id, p_first_money, p_rd_money, p_first_bank_coin, p_rd_bank_coin,
     p_out_account, p_team_tag, p_lianyun_flag, p_register_type);
END$$

CREATE OR REPLACE PROCEDURE currency_gameend_update_646_0707(
  IN p_user_id INT, IN p_site_id INT, IN p_game_id INT, IN p_server_id INT,
  IN p_org_game_coin BIGINT, IN p_game_coin INT,
  IN p_out_account VARCHAR(64),
  IN p_team_tag INT, IN p_lianyun_flag INT, IN p_register_type INT)
BEGIN
  INSERT INTO qp_coin_interface_db.gameend_update_log
    (arrival, user_id, site_id, game_id, server_id, org_game_coin, game_coin, out_account,
     team_tag, lianyun_flag, register_type)
  VALUES
    (NEXT VALUE FOR qp_coin_interface_db.log_arrival_seq, p_user_id, p_site_id, p_game_id,
     p_server_id, p_org_game_coin, p_game_coin, p_out_account, p_team_tag, p_lianyun_flag,
     p_register_type);
END$$

-- The change is a BIGINT: coin recycling passes a 64-bit change, prop updates
-- a 32-bit one.
CREATE OR REPLACE PROCEDURE currency_gamecoin_update_646_0707(
  IN p_user_id INT, IN p_site_id INT, IN p_game_id INT, IN p_server_id INT,
  IN p_source_id INT, IN p_first_value BIGINT, IN p_rd_value BIGINT,
  IN p_operator VARCHAR(20), IN p_remark VARCHAR(20),
  IN p_out_account VARCHAR(64),
  IN p_team_tag INT, IN p_lianyun_flag INT, IN p_register_type INT)
BEGIN
  INSERT INTO qp_coin_interface_db.gamecoin_update_log
    (arrival, user_id, site_id, game_id, server_id, source_id, first_value, rd_value,
     operator, remark, out_account, team_tag, lianyun_flag, register_type)
  VALUES
    (NEXT VALUE FOR qp_coin_interface_db.log_arrival_seq, p_user_id, p_site_id, p_game_id,
     p_server_id, p_source_id, p_first_value, p_rd_value, p_operator, p_remark,
     p_out_account, p_team_tag, p_lianyun_flag, p_register_type);
END$$

CREATE OR REPLACE PROCEDURE currency_bankcoin_update_646_0707(
  IN p_user_id INT, IN p_site_id INT, IN p_game_id INT, IN p_server_id INT,
  IN p_source_id INT,
  IN p_first_money BIGINT, IN p_rd_money BIGINT,
  IN p_first_bank_coin BIGINT, IN p_rd_bank_coin BIGINT,
  IN p_operator VARCHAR(64), IN p_remark VARCHAR(128), IN p_out_account VARCHAR(64),
  IN p_team_tag INT, IN p_lianyun_flag INT, IN p_register_type INT)
BEGIN
  INSERT INTO qp_coin_interface_db.bankcoin_update_log
    (arrival, user_id, site_id, game_id, server_id, source_id, first_money, rd_money,
     first_bank_coin, rd_bank_coin, operator, remark, out_account, team_tag, lianyun_flag,
     register_type)
  VALUES
    (NEXT VALUE FOR qp_coin_interface_db.log_arrival_seq, p_user_id, p_site_id, p_game_id,
     p_server_id, p_source_id, p_first_money, p_rd_money, p_first_bank_coin, p_rd_bank_coin,
     p_operator, p_remark, p_out_account, p_team_tag, p_lianyun_flag, p_register_type);
END$$

DELIMITER ;
