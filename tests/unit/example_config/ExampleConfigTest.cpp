// QueueServer.cfg.example, read by the service's own reader, names every
// setting the service reads, and its comment lines match none of them.
#include <gtest/gtest.h>
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "Common/IniFile.h"
#include "Common/SettingsCheck.h"
#include "src/SettingsCatalogue.h"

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

// "section/key" in lower case.
std::string Name(std::string_view strSection, std::string_view strKey) {
    std::string s = std::string(strSection) + "/" + std::string(strKey);
    for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

// The example's keys are the settings table's keys: each key line, and each
// "#key=value" line (a key shown only as an example), names a row, and each
// row has such a line. Checked as the service checks it, the example gives
// no finding at all.
TEST(ExampleConfig, NamesExactlyTheKeysOfTheSettingsTable) {
    const char* lpszSource = getenv("QS_SOURCE_DIR");
    ASSERT_NE(lpszSource, nullptr);
    const std::string strPath = std::string(lpszSource) + "/QueueServer.cfg.example";
    CIniFile ini;
    ASSERT_EQ(ini.InitFile(strPath.c_str()), 1);

    std::set<std::string> setExample;
    std::string strSection;
    for (const CIniFile::LineView& line : ini.DescribeLines()) {
        if (line.bSection) {
            strSection = std::string(line.strName);
            continue;
        }
        if (!line.bHasValue || strSection.empty())
            continue;
        std::string_view strKey = line.strName;
        if (strKey[0] == '#') {
            strKey.remove_prefix(1);
            bool bIdentifier = !strKey.empty();
            for (char c : strKey) bIdentifier = bIdentifier && (isalnum(c) || c == '_');
            if (!bIdentifier)
                continue;  // prose that happens to hold a "="
        }
        EXPECT_TRUE(setExample.insert(Name(strSection, strKey)).second)
            << Name(strSection, strKey) << " appears twice";
    }
    std::set<std::string> setTable;
    for (const SettingRule& rule : ServiceSettings()) {
        EXPECT_TRUE(setTable.insert(Name(rule.lpszSection, rule.lpszKey)).second)
            << Name(rule.lpszSection, rule.lpszKey) << " is two rows";
    }
    EXPECT_EQ(setExample, setTable);

    std::vector<SettingFinding> vFindings;
    EXPECT_TRUE(CheckSettings(ini, ServiceSettings(), vFindings));
    for (const SettingFinding& finding : vFindings) ADD_FAILURE() << finding.strText;
}

// Each Integer row's default is a value the row itself accepts (or 0 where
// the reader derives it), so a refused value never turns into a bad one.
TEST(SettingsTable, DefaultsPassTheirOwnRows) {
    for (const SettingRule& rule : ServiceSettings()) {
        if (rule.eKind != SettingKind::Integer)
            continue;
        const bool bDerived = strcasecmp(rule.lpszKey, "read_timeout") == 0;
        EXPECT_TRUE(bDerived || (rule.llDefault >= rule.llMin && rule.llDefault <= rule.llMax))
            << rule.lpszSection << "/" << rule.lpszKey;
        EXPECT_LE(rule.llMin, rule.llMax) << rule.lpszSection << "/" << rule.lpszKey;
    }
    // The statement time-outs of the three databases.
    CIniFile empty;
    EXPECT_EQ(ServiceSettingInt(empty, "qp_game_user_db", "query_timeout"), 10);
    EXPECT_EQ(ServiceSettingInt(empty, "web_game_db", "query_timeout"), 20);
    EXPECT_EQ(ServiceSettingInt(empty, "qp_coin_interface_db", "query_timeout"), 20);
}

}  // namespace
