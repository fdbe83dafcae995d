-- The demo account of the local stack (scripts/stack.sh seed): user 1001,
-- login token 00000000000000000000000000001001, bank password demo1234,
-- 100000 game coins, 50000 bank coins, 2500 web game coins, no game
-- statistics, no win/lose control, online nowhere. Running it again puts
-- every one of these back. Known values for trying the service out: never
-- load this into a real deployment.
DELETE FROM qp_game_user_db.user_account WHERE user_id = 1001 OR account = 'demo';
DELETE FROM qp_game_user_db.user_login_token WHERE user_id = 1001;
DELETE FROM qp_game_user_db.user_online WHERE user_id = 1001;
DELETE FROM qp_game_coin_db.user_coin WHERE user_id = 1001;
DELETE FROM plat_user_db.plat_account WHERE user_id = 1001 OR account = 'demo';
DELETE FROM web_game_kq.web_game_coin WHERE user_id = 1001;
DELETE FROM qp_game_data_db.user_game_data WHERE user_id = 1001;
DELETE FROM qp_game_data_db.user_control WHERE user_id = 1001;

INSERT INTO qp_game_user_db.user_account (user_id, account, nick_name, sex, face_id, status,
                                          register_time)
     VALUES (1001, 'demo', 'Demo Player', 1, 1, 0, '2024-01-01 00:00:00');
INSERT INTO qp_game_user_db.user_login_token (user_id, token)
     VALUES (1001, '00000000000000000000000000001001');
INSERT INTO qp_game_coin_db.user_coin (user_id, game_coin, bank_coin, total_recharge,
                                       bank_pwd_salt, bank_pwd_hash)
     VALUES (1001, 100000, 50000, 0, 'demo-salt', SHA2(CONCAT('demo-salt', 'demo1234'), 256));
INSERT INTO plat_user_db.plat_account (user_id, account, mobile, channel_id)
     VALUES (1001, 'demo', '', 0);
INSERT INTO web_game_kq.web_game_coin (user_id, coin) VALUES (1001, 2500);
