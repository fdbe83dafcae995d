// The settings check against a small table: strict integers, words, texts,
// addresses, and every line of the file (unknown, repeated, malformed).
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "Common/IniFile.h"
#include "Common/IntegerText.h"
#include "Common/SettingsCheck.h"

namespace {

TEST(ParseDecimalInteger, TakesTheWholeValueOrNothing) {
    struct Case {
        const char* lpszText;
        bool bOk;
        long long llValue;
    } cases[] = {
        {"30", true, 30},
        {"-5", true, -5},
        {"+7", true, 7},
        {" 30 \t", true, 30},  // values keep trailing blanks
        {"0", true, 0},
        {"9223372036854775807", true, LLONG_MAX},
        {"-9223372036854775808", true, LLONG_MIN},
        {"9223372036854775808", false, 0},
        {"-9223372036854775809", false, 0},
        {"99999999999999999999", false, 0},
        {"abc", false, 0},
        {"1e11", false, 0},
        {"30s", false, 0},
        {"1 2", false, 0},
        {"0x10", false, 0},
        {"", false, 0},
        {" ", false, 0},
        {"-", false, 0},
        {"+-1", false, 0},
        {"3.5", false, 0},
    };
    for (const Case& c : cases) {
        long long llValue = 12345;
        EXPECT_EQ(ParseDecimalInteger(c.lpszText, llValue), c.bOk) << "[" << c.lpszText << "]";
        EXPECT_EQ(llValue, c.bOk ? c.llValue : 12345) << "[" << c.lpszText << "]";
    }
    long long llValue = 0;
    EXPECT_FALSE(ParseDecimalInteger(nullptr, llValue));
}

using enum SettingOnBad;

constexpr SettingRule kRules[] = {
    IntegerSetting("net", "size", 200, 1, 1000000),
    IntegerSetting("net", "ring", 100, 2, 10000, Refuse, true),
    IntegerSetting("net", "idle", 5, 0, 60, WarnDefault),
    WordSetting("log", "level", "DEBUG|WARN|ERROR|ALL", "ALL", WarnDefault),
    TextSetting("log", "name", 8),
    TextSetting("db", "pwd", 8, true),
    HostPortSetting("db", "addr", 31),
    CheckedByReader("db", "own"),
};

struct FileCase {
    const char* lpszName;
    std::string strFile;
    bool bValid;
    // Expected lines, each as (refuses, text it contains), in order.
    std::vector<std::pair<bool, std::string>> vLines;
};

std::vector<SettingFinding> Check(const std::string& strFile, bool& bValid) {
    CIniFile ini;
    ini.InitData(strFile.data(), strFile.size());
    std::vector<SettingFinding> vFindings;
    bValid = CheckSettings(ini, kRules, vFindings);
    return vFindings;
}

TEST(SettingsCheck, EachBadValueOrLineGivesOneFinding) {
    const std::string strRefused = ", the service does not start !";
    const FileCase cases[] = {
        {"every key valid",
         "[net]\nsize=1000000\nring=0\nidle=0\n[log]\nlevel=warn\nname=12345678\n[db]\npwd=x\n"
         "addr=db.local:3306\nown=anything\n",
         true,
         {}},
        {"absent keys", "[net]\n", true, {}},
        {"not a number",
         "[net]\nsize=abc\n",
         false,
         {{true, "net/size[abc] is not an integer between 1 and 1000000" + strRefused}}},
        {"exponent", "[net]\nsize=1e11\n", false, {{true, "net/size[1e11] is not an integer"}}},
        {"trailing junk", "[net]\nsize=200k\n", false, {{true, "net/size[200k] is not"}}},
        {"empty value", "[net]\nsize=\n", false, {{true, "net/size[] is not an integer"}}},
        {"above the range", "[net]\nsize=100000000\n", false, {{true, "net/size[100000000]"}}},
        {"beyond 64 bits",
         "[net]\nsize=99999999999999999999\n",
         false,
         {{true, "net/size[99999999999999999999]"}}},
        {"below the range",
         "[net]\nring=1\n",
         false,
         {{true, "net/ring[1] is not an integer between 2 and 10000 (or 0 for the default)"}}},
        {"warned integer",
         "[net]\nidle=-1\n",
         true,
         {{false, "net/idle[-1] is not an integer between 0 and 60: the default [5] is used"}}},
        {"warned word",
         "[log]\nlevel=LOUD\n",
         true,
         {{false,
           "log/level[LOUD] is not one of DEBUG|WARN|ERROR|ALL (any case): the default "
           "[ALL] is used"}}},
        {"text too long",
         "[log]\nname=123456789\n",
         false,
         {{true, "log/name[123456789] is longer than 8 characters" + strRefused}}},
        {"secret too long",
         "[db]\npwd=secret-of-ten\n",
         false,
         {{true, "db/pwd[(hidden)] is longer than 8 characters"}}},
        {"address without port",
         "[db]\naddr=localhost\n",
         false,
         {{true, "db/addr[localhost] is not HOST:PORT"}}},
        {"address port out of range", "[db]\naddr=h:70000\n", false, {{true, "db/addr[h:70000]"}}},
        {"address without host", "[db]\naddr=:80\n", false, {{true, "db/addr[:80]"}}},
        {"address too long",
         "[db]\naddr=" + std::string(40, 'h') + ":1\n",
         false,
         {{true, "is not HOST:PORT (at most 31 characters"}}},
        {"unknown key, value not shown",
         "[db]\npasword=hunter2\n",
         true,
         {{false, "db/pasword at line 2 is not a key the service reads: ignored"}}},
        {"unknown section, its keys not listed",
         "[dbb]\npwd=x\nother=1\n",
         true,
         {{false, "[dbb] at line 1 is not a section the service reads: ignored"}}},
        {"repeated section",
         "[net]\nsize=5\n[log]\n[NET]\nsize=7\n",
         true,
         {{false, "[NET] at line 4 repeats a section: only the first is read"}}},
        {"repeated key",
         "[net]\nsize=5\nSIZE=7\n",
         true,
         {{false, "net/size at line 3 repeats a key: only the first is read"}}},
        {"line without =, text not shown",
         "[db]\npwd hunter2\n",
         true,
         {{false, "line 2 in [db] is not key=value: ignored"}}},
        {"line outside any section",
         "size=5\n[net]\n",
         true,
         {{false, "line 1 is outside any section: ignored"}}},
        {"comments and blank lines", "# note=1\n[net]\n; size=abc\n\n  \n#size=x\n", true, {}},
        {"several at once, lines first",
         "[net]\nsize=0\nbogus=1\n[log]\nname=123456789\n",
         false,
         {{false, "net/bogus at line 3"}, {true, "net/size[0]"}, {true, "log/name[123456789]"}}},
        {"byte order mark", "\xEF\xBB\xBF[net]\nsize=abc\n", false, {{true, "net/size[abc]"}}},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.lpszName);
        bool bValid = false;
        const std::vector<SettingFinding> vFindings = Check(c.strFile, bValid);
        EXPECT_EQ(bValid, c.bValid);
        ASSERT_EQ(vFindings.size(), c.vLines.size());
        for (size_t i = 0; i < vFindings.size(); ++i) {
            EXPECT_EQ(vFindings[i].bRefuses, c.vLines[i].first) << vFindings[i].strText;
            EXPECT_NE(vFindings[i].strText.find(c.vLines[i].second), std::string::npos)
                << vFindings[i].strText;
            EXPECT_EQ(vFindings[i].strText.find("hunter2"), std::string::npos);
            EXPECT_EQ(vFindings[i].strText.find("secret-of-ten"), std::string::npos);
        }
    }
}

TEST(SettingsCheck, IntegerReadGivesTheValueOrTheDefault) {
    struct Case {
        const char* lpszLine;
        const char* lpszKey;
        long long llValue;
    } cases[] = {
        {"size=300", "size", 300}, {"size= 300 ", "size", 300}, {"", "size", 200},
        {"size=abc", "size", 200}, {"size=0", "size", 200},     {"ring=0", "ring", 100},
        {"ring=50", "ring", 50},   {"idle=-1", "idle", 5},      {"idle=0", "idle", 0},
    };
    for (const Case& c : cases) {
        const std::string strFile = std::string("[net]\n") + c.lpszLine + "\n";
        CIniFile ini;
        ini.InitData(strFile.data(), strFile.size());
        const SettingRule* lpRule = FindSettingRule(kRules, "NET", c.lpszKey);
        ASSERT_NE(lpRule, nullptr);
        EXPECT_EQ(ReadIntegerSetting(ini, *lpRule), c.llValue) << c.lpszLine;
    }
    EXPECT_EQ(FindSettingRule(kRules, "net", "missing"), nullptr);
}

}  // namespace
