// scripts/make-config.sh: a complete configuration for the stack, with the
// passwords in their encrypted form, and overrides that replace, add and
// remove keys.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <string>
#include <vector>

#include "AesLib/aes.h"
#include "Common/IniFile.h"
#include "QsStack.h"

namespace {

// Returns the stored text, or the marker "<absent>" when GetValueStr returns 0, so a missing key
// can be compared like any other value. The buffer holds 512 bytes, terminator included, which
// bounds the values these tests can read.
std::string Value(CIniFile& ini, const char* lpszSection, const char* lpszKey) {
    char szBuf[512];
    if (ini.GetValueStr(lpszSection, lpszKey, szBuf, sizeof szBuf) == 0)
        return "<absent>";
    return szBuf;
}

// Checks one generated file from its permissions to its decrypted passwords, taking the expected
// values from the running stack. The ASSERT checks guard steps that later ones build on, such as
// parsing the file before reading its keys.
TEST(MakeConfig, WritesEverySettingOfTheStackWithEncryptedPasswords) {
    const QsStack& stack = QsStack::Get();
    ASSERT_TRUE(stack.bLoaded);
    QsTempDir dir;
    const std::string strPath = WriteConfig(dir.Path(), "127.0.0.1:9123");
    ASSERT_FALSE(strPath.empty());
    struct stat st;
    ASSERT_EQ(stat(strPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // it holds the keys to the passwords

    CIniFile ini;
    ASSERT_EQ(ini.InitFile(strPath.c_str()), 1);
    EXPECT_EQ(Value(ini, "listen", "addr"), "127.0.0.1:9123");
    EXPECT_EQ(Value(ini, "Redis", "redis_server"), "127.0.0.1:" + std::to_string(stack.iRedisPort));
    EXPECT_EQ(Value(ini, "Redis", "szPasswd"), "<absent>");  // never in the clear
    const std::string strKey = Value(ini, "crypto", "aes_key");
    ASSERT_EQ(strKey.size(), 12u);
    for (char c : strKey) EXPECT_TRUE(islower(c) || isdigit(c)) << strKey;
    // This must come before both decrypt checks: decrypt is given no key, so it relies on the one
    // loaded here from the same file.
    ASSERT_TRUE(aes_load_key(ini));
    {
        std::string strRedisPwd = Value(ini, "Redis", "szPasswdEnc");
        // The stored text must not contain the password, and decrypting it must give the password
        // back. Together they rule out a value left in clear and one that the file's own key
        // cannot open.
        EXPECT_EQ(strRedisPwd.find(stack.strRedisPassword), std::string::npos);
        char szPlain[1024];
        ASSERT_TRUE(decrypt(strRedisPwd.data(), szPlain, sizeof szPlain));
        EXPECT_EQ(std::string(szPlain), stack.strRedisPassword);
    }

    struct Section {
        const char* lpszName;
        const char* lpszDsn;
    } sections[] = {{"qp_game_user_db", "qs_game"},
                    {"web_game_db", "qs_webgame"},
                    {"qp_coin_interface_db", "qs_log"}};
    // Each database section has its own DSN but shares one user and password, so the same round
    // trip is repeated with the section name in the failure text.
    for (const Section& s : sections) {
        EXPECT_EQ(Value(ini, s.lpszName, "dsn"), s.lpszDsn);
        EXPECT_EQ(Value(ini, s.lpszName, "usr"), stack.strDbUser);
        std::string strPwd = Value(ini, s.lpszName, "pwd");
        EXPECT_EQ(strPwd.find(stack.strDbPassword), std::string::npos);
        char szPlain[1024];
        ASSERT_TRUE(decrypt(strPwd.data(), szPlain, sizeof szPlain)) << s.lpszName;
        EXPECT_EQ(std::string(szPlain), stack.strDbPassword) << s.lpszName;
    }
    // Only presence is checked here, so the defaults can be tuned without touching this test.
    for (const char* lpszKey : {"interval", "timeout", "MAX_SEND_COUNT", "MAX_RECV_COUNT"}) {
        EXPECT_NE(Value(ini, "network", lpszKey), "<absent>") << lpszKey;
    }

    // The key belongs to the stack: a second file has the same one.
    QsTempDir dir2;
    // Another directory and another port, so the matching key cannot come from reusing the first
    // file or from the address.
    const std::string strPath2 = WriteConfig(dir2.Path(), "127.0.0.1:1");
    CIniFile ini2;
    ASSERT_EQ(ini2.InitFile(strPath2.c_str()), 1);
    EXPECT_EQ(Value(ini2, "crypto", "aes_key"), strKey);
}

TEST(MakeConfig, OverridesReplaceAddAndRemoveKeys) {
    QsTempDir dir;
    // An override reads section/key=value, and a value of "-" removes the key. Only the first "="
    // after the key separates: "extra/key=a=b c" stores "a=b c" under key. WEB_GAME_DB reaches the
    // lower-case web_game_db section, and extra, named by two overrides, ends up holding both
    // keys.
    const std::string strPath = WriteConfig(
        dir.Path(), "127.0.0.1:1",
        {"qp_game_user_db/query_timeout=1", "WEB_GAME_DB/pwd=-", "listen/allow=10.1.0.0/16",
         "extra/key=a=b c", "extra/other=2", "log/level=-"});
    ASSERT_FALSE(strPath.empty());
    CIniFile ini;
    ASSERT_EQ(ini.InitFile(strPath.c_str()), 1);
    struct Case {
        const char *lpszSection, *lpszKey, *lpszExpected;
    } cases[] = {
        {"qp_game_user_db", "query_timeout", "1"},
        {"qp_game_user_db", "get_sql_state", "1"},
        {"web_game_db", "pwd", "<absent>"},
        {"web_game_db", "dsn", "qs_webgame"},
        {"listen", "allow", "10.1.0.0/16"},
        {"listen", "addr", "127.0.0.1:1"},
        {"extra", "key", "a=b c"},
        {"extra", "other", "2"},
        {"log", "level", "<absent>"},
        {"log", "FileName", "QueueServer.log"},
    };
    // Besides the overridden keys, the table reads untouched neighbours: dsn must survive the
    // removal of pwd, and addr must survive the addition of allow.
    for (const Case& c : cases) {
        EXPECT_EQ(Value(ini, c.lpszSection, c.lpszKey), c.lpszExpected)
            << c.lpszSection << "/" << c.lpszKey;
    }
    // A malformed override writes nothing.
    QsTempDir dirBad;
    // Without a slash there is no section to put the key in, and the refusal shows as an empty
    // path.
    EXPECT_TRUE(WriteConfig(dirBad.Path(), "127.0.0.1:1", {"no-slash=1"}).empty());
}

}  // namespace
