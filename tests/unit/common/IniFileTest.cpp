#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Common/IniFile.h"
#include "TempDir.h"

namespace {

// One lookup in one text. As iResult counts the terminator, an empty value gives 1 and stays
// distinct from a key that is not found, which gives 0.
struct LookupCase {
    const char* lpszName;
    const char* lpszFile;
    const char* lpszSection;
    const char* lpszKey;
    int iResult;            // GetValueStr result: value length + 1, or 0
    const char* lpszValue;  // expected text (empty when not found)
};

const LookupCase kLookups[] = {
    {"case_insensitive_names", "[Network]\nINTERVAL = 30\n", "network", "interval", 3, "30"},
    {"empty_value", "[network]\ntimeout=\n", "network", "timeout", 1, ""},
    {"blanks_only_value", "[s]\nk =   \n", "s", "k", 1, ""},
    {"trailing_blanks_kept", "[listen]\naddr = 10.0.0.1:9000   \n", "listen", "addr", 17,
     "10.0.0.1:9000   "},
    {"second_section_not_searched", "[listen]\naddr=a\n[other]\nx=1\n[listen]\nmaxconnection=5\n",
     "listen", "maxconnection", 0, ""},
    {"first_of_repeated_keys", "[s]\nk=1\nk=2\n", "s", "k", 2, "1"},
    {"section_without_bracket", "[listen\naddr=1.2.3.4:5\n", "listen", "addr", 10, "1.2.3.4:5"},
    {"section_without_bracket_crlf", "[listen\r\naddr=1.2.3.4:5\r\n", "listen", "addr", 10,
     "1.2.3.4:5"},
    {"later_equals_in_value", "[s]\nkey=a=b\n", "s", "key", 4, "a=b"},
    {"line_without_equals", "[s]\nplain text\n", "s", "plain text", 0, ""},
    {"crlf_line_ends", "[s]\r\nk=v\r\nj=w\r\n", "s", "j", 2, "w"},
    {"last_line_without_lf", "[s]\nk=v", "s", "k", 2, "v"},
    {"leading_blanks_and_tabs", "  \t[s]\n \t k = v\n", "s", "k", 2, "v"},
    {"one_letter_key_after_blanks", "[s]\n   k=v\n", "s", "k", 2, "v"},
    {"tabs_around_equals", "[s]\nk\t=\tv\n", "s", "k", 2, "v"},
    {"inner_blanks_of_key_kept", "[s]\nmy key = v\n", "s", "my key", 2, "v"},
    {"key_is_matched_whole", "[s]\nkeys=v\n", "s", "key", 0, ""},
    {"section_is_matched_whole", "[sect]\nk=v\n", "sec", "k", 0, ""},
    {"key_before_any_section", "k=v\n[s]\n", "s", "k", 0, ""},
    {"comment_line_is_a_key", "[s]\n;k=v\n", "s", "k", 0, ""},
    {"text_after_bracket", "[s] trailing\nk=v\n", "s", "k", 2, "v"},
    {"empty_lines_inside_section", "[s]\n\n\r\n\nk=v\n", "s", "k", 2, "v"},
    {"missing_section", "[s]\nk=v\n", "t", "k", 0, ""},
    // A byte order mark at the start is skipped; elsewhere it is text.
    {"bom_before_first_section", "\xEF\xBB\xBF[log]\nlevel=WARN\n", "log", "level", 5, "WARN"},
    {"bom_then_crlf", "\xEF\xBB\xBF[s]\r\nk=v\r\n", "s", "k", 2, "v"},
    {"bom_on_a_later_line", "[t]\n\xEF\xBB\xBF[s]\nk=v\n", "s", "k", 0, ""},
};

// GoogleTest finds this overload by argument type and prints the case name instead of the struct's
// bytes.
void PrintTo(const LookupCase& c, std::ostream* os) {
    *os << c.lpszName;
}

class IniLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(IniLookup, FindsValue) {
    const LookupCase& c = GetParam();
    TempDir dir;
    dir.Write("a.cfg", c.lpszFile);
    CIniFile ini;
    ASSERT_EQ(ini.InitFile(dir.File("a.cfg").c_str()), 1);

    char szBuf[64];
    // The filler exposes a buffer left untouched: rows that are not found still expect an empty
    // string, so a result of 0 must come with a terminator written.
    memset(szBuf, 'x', sizeof(szBuf));
    EXPECT_EQ(ini.GetValueStr(c.lpszSection, c.lpszKey, szBuf, sizeof(szBuf)), c.iResult);
    EXPECT_STREQ(szBuf, c.lpszValue);
    EXPECT_EQ(ini.GetValueStr(c.lpszSection, c.lpszKey, nullptr, 0), c.iResult);

    // The same bytes loaded from memory read exactly like the file.
    CIniFile mem;
    ASSERT_EQ(mem.InitData(c.lpszFile, strlen(c.lpszFile)), 1);
    memset(szBuf, 'x', sizeof(szBuf));
    EXPECT_EQ(mem.GetValueStr(c.lpszSection, c.lpszKey, szBuf, sizeof(szBuf)), c.iResult);
    EXPECT_STREQ(szBuf, c.lpszValue);
}

// The row names become test names, so they must be unique and consist of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, IniLookup, ::testing::ValuesIn(kLookups),
                         [](const auto& info) { return std::string(info.param.lpszName); });

struct IntCase {
    const char* lpszLine;
    int iExpected;
};

TEST(IniFile, IntegerConversionFollowsAtoi) {
    // Conversion stops at the first character that does not fit, so "12 34" gives 12 and "0x10"
    // gives 0, and too large a number is clamped to 2147483647. A key that exists without a usable
    // number gives 0, not the default.
    const IntCase kCases[] = {
        {"n=30", 30},      {"n=-17", -17}, {"n=+5", 5},   {"n=12 34", 12},
        {"n=abc", 0},      {"n=", 0},      {"n=0x10", 0}, {"n=99999999999", 2147483647},
        {"other=1", 1234},  // not found: the default
    };
    TempDir dir;
    for (const IntCase& c : kCases) {
        dir.Write("i.cfg", std::string("[s]\n") + c.lpszLine + "\n");
        CIniFile ini;
        ASSERT_EQ(ini.InitFile(dir.File("i.cfg").c_str()), 1);
        EXPECT_EQ(ini.GetValueInt("s", "n", 1234), c.iExpected) << c.lpszLine;
    }
}

// A value that does not fit is not copied; nothing is written past size.
TEST(IniFile, SmallBufferIsNeverOverrun) {
    TempDir dir;
    dir.Write("a.cfg", "[s]\nk=abcdef\n");
    CIniFile ini;
    ASSERT_EQ(ini.InitFile(dir.File("a.cfg").c_str()), 1);

    // The value needs 7 bytes with its terminator. Sizes 1 to 6 must leave an empty string, 7 and
    // 8 the whole text, and the result is 7 each time, so a caller can detect a short buffer by
    // comparing it with the size.
    for (int size = 1; size <= 8; ++size) {
        char szBuf[16];
        memset(szBuf, '#', sizeof(szBuf));
        EXPECT_EQ(ini.GetValueStr("s", "k", szBuf, size), 7);
        for (int i = size; i < static_cast<int>(sizeof(szBuf)); ++i) {
            ASSERT_EQ(szBuf[i], '#') << "size " << size << " byte " << i;
        }
        EXPECT_STREQ(szBuf, size >= 7 ? "abcdef" : "") << "size " << size;
    }
}

TEST(IniFile, NullArgumentsFindNothing) {
    TempDir dir;
    dir.Write("a.cfg", "[s]\nk=v\n");
    CIniFile ini;
    EXPECT_EQ(ini.GetValueStr("s", "k", nullptr, 0), 0);  // nothing loaded yet
    ASSERT_EQ(ini.InitFile(dir.File("a.cfg").c_str()), 1);
    EXPECT_EQ(ini.GetValueStr(nullptr, "k", nullptr, 0), 0);
    EXPECT_EQ(ini.GetValueStr("s", nullptr, nullptr, 0), 0);
    EXPECT_EQ(ini.GetValueInt(nullptr, "k", 7), 7);
}

TEST(IniFile, LoadingKeepsOrClearsContents) {
    TempDir dir;
    dir.Write("a.cfg", "[s]\nk=v\n");
    dir.Write("empty.cfg", "");
    CIniFile ini;
    EXPECT_EQ(ini.InitFile(nullptr), 0);
    ASSERT_EQ(ini.InitFile(dir.File("a.cfg").c_str()), 1);

    // An unreadable file keeps what was loaded before.
    EXPECT_EQ(ini.InitFile(dir.File("missing.cfg").c_str()), 0);
    EXPECT_EQ(ini.GetValueStr("s", "k", nullptr, 0), 2);

    // An empty file clears it.
    EXPECT_EQ(ini.InitFile(dir.File("empty.cfg").c_str()), 0);
    EXPECT_EQ(ini.GetValueStr("s", "k", nullptr, 0), 0);
    EXPECT_EQ(ini.GetValueInt("s", "k", 5), 5);

    // A new file replaces the old contents.
    dir.Write("b.cfg", "[t]\nj=w\n");
    ASSERT_EQ(ini.InitFile(dir.File("b.cfg").c_str()), 1);
    EXPECT_EQ(ini.GetValueStr("s", "k", nullptr, 0), 0);
    EXPECT_EQ(ini.GetValueStr("t", "j", nullptr, 0), 2);
}

}  // namespace
