// Fixed-width wire texts: read within their width whether or not they hold
// a NUL, and written so that the field always keeps one.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "WireText.h"

namespace {

TEST(WireText, ReadStopsAtNulOrWidth) {
    struct Case {
        const char* lpszBytes;  // exactly 6 bytes
        std::string strExpected;
    };
    const Case cases[] = {
        {"\0\0\0\0\0\0", ""},
        {"abc\0\0\0", "abc"},
        {"ab\0cd\0", "ab"},
        {"abcdef", "abcdef"},  // no NUL: the whole width and not a byte more
    };
    for (const Case& c : cases) {
        struct {
            char szField[6];
            char szNext[4] = {'z', 'z', 'z', 'z'};
        } msg;
        std::memcpy(msg.szField, c.lpszBytes, sizeof(msg.szField));
        SCOPED_TRACE(c.strExpected);
        EXPECT_EQ(WireText(msg.szField).view(), c.strExpected);
        EXPECT_EQ(WireText(msg.szField).view().data(), msg.szField);
        EXPECT_EQ(WireTextLen(msg.szField), c.strExpected.size());
        EXPECT_STREQ(WireText(msg.szField).c_str(), c.strExpected.c_str());
        EXPECT_EQ(WireTextView(msg.szField, 3), c.strExpected.substr(0, 3));
    }
}

TEST(WireText, CopyKeepsATerminatingNul) {
    struct Case {
        std::string strText;
        bool bFits;
        std::string strStored;
    };
    const Case cases[] = {
        {"", true, ""},
        {"abc", true, "abc"},
        {"abcde", true, "abcde"},  // N - 1 characters and the NUL
        {"abcdef", false, "abcde"},
        {"abcdefghij", false, "abcde"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strText);
        char szField[6];
        std::memset(szField, 'x', sizeof(szField));
        EXPECT_EQ(WireTextCopy(szField, c.strText), c.bFits);
        EXPECT_EQ(WireText(szField).view(), c.strStored);
        for (size_t i = c.strStored.size(); i < sizeof(szField); ++i) {
            EXPECT_EQ(szField[i], '\0') << "byte " << i;
        }
    }
}

}  // namespace
