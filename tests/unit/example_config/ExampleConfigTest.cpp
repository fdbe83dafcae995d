// QueueServer.cfg.example, read by the service's own reader, names every
// setting the service reads, and its comment lines match none of them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Common/IniFile.h"

namespace {

TEST(ExampleConfig, HasEverySetting) {
    const char* lpszSource = getenv("QS_SOURCE_DIR");
    ASSERT_NE(lpszSource, nullptr);
    const std::string strPath = std::string(lpszSource) + "/QueueServer.cfg.example";
    CIniFile ini;
    ASSERT_EQ(ini.InitFile(strPath.c_str()), 1);
    struct Key {
        const char *lpszSection, *lpszKey;
    } keys[] = {
        {"log", "level"},
        {"log", "FileName"},
        {"network", "interval"},
        {"network", "timeout"},
        {"network", "MAX_SEND_COUNT"},
        {"network", "MAX_RECV_COUNT"},
        {"network", "send_deadline"},
        {"network", "buffer_memory_mb"},
        {"network", "poll_threads"},
        {"network", "poll_realtime"},
        {"listen", "addr"},
        {"listen", "maxconnection"},
        {"listen", "allow"},
        {"crypto", "aes_key"},
        {"crypto", "aes_key_fill"},
        {"qp_game_user_db", "dsn"},
        {"qp_game_user_db", "usr"},
        {"qp_game_user_db", "pwd"},
        {"qp_game_user_db", "query_timeout"},
        {"qp_game_user_db", "connect_timeout"},
        {"qp_game_user_db", "read_timeout"},
        {"qp_game_user_db", "get_sql_state"},
        {"qp_game_user_db", "liveness_idle_ms"},
        {"web_game_db", "dsn"},
        {"web_game_db", "usr"},
        {"web_game_db", "pwd"},
        {"web_game_db", "query_timeout"},
        {"web_game_db", "connect_timeout"},
        {"web_game_db", "read_timeout"},
        {"web_game_db", "get_sql_state"},
        {"web_game_db", "liveness_idle_ms"},
        {"qp_coin_interface_db", "dsn"},
        {"qp_coin_interface_db", "usr"},
        {"qp_coin_interface_db", "pwd"},
        {"qp_coin_interface_db", "query_timeout"},
        {"qp_coin_interface_db", "connect_timeout"},
        {"qp_coin_interface_db", "read_timeout"},
        {"qp_coin_interface_db", "get_sql_state"},
        {"qp_coin_interface_db", "liveness_idle_ms"},
        {"qp_coin_interface_db", "msgque_size"},
        {"qp_coin_interface_db", "drain_timeout"},
        {"qp_coin_interface_db", "reopen_interval"},
        {"Redis", "redis_server"},
        {"Redis", "timeout"},
        {"Redis", "szPasswd"},
        {"Redis", "msgque_size"},
    };
    for (const Key& k : keys) {
        EXPECT_GT(ini.GetValueStr(k.lpszSection, k.lpszKey, nullptr, 0), 0)
            << k.lpszSection << "/" << k.lpszKey;
    }
    EXPECT_EQ(ini.GetValueStr("crypto", "aes_key", nullptr, 0), 13);  // 12 characters
    // Shown only as commented examples: absent means the built-in behaviour.
    EXPECT_EQ(ini.GetValueStr("crypto", "token_label", nullptr, 0), 0);
    EXPECT_EQ(ini.GetValueStr("Redis", "szPasswdEnc", nullptr, 0), 0);
    EXPECT_EQ(ini.GetValueStr("metrics", "addr", nullptr, 0), 0);
    EXPECT_EQ(ini.GetValueStr("log", "dir", nullptr, 0), 0);
}

}  // namespace
