/*
 * Checks md5_str and md5_hex against the digests published in RFC 1321, then their handling of
 * length and bad arguments. Both functions take the same input and return 1 on success; md5_str
 * writes upper-case hex text, md5_hex the 16 raw bytes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Common/md5.h"

namespace {

// The test suite of RFC 1321, appendix A.5.
struct DigestCase {
    const char* lpszInput;
    const char* lpszDigest;
};

const DigestCase kRfc1321[] = {
    {"", "D41D8CD98F00B204E9800998ECF8427E"},
    {"a", "0CC175B9C0F1B6A831C399E269772661"},
    {"abc", "900150983CD24FB0D6963F7D28E17F72"},
    {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
    {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "D174AB98D277D9F5A5611C2C9F419D9F"},
    {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
     "0",
     "57EDF4A22BE3C955AC49DA2E2107B67A"},
};

TEST(Md5, Rfc1321Suite) {
    for (const DigestCase& c : kRfc1321) {
        const unsigned long uLen = strlen(c.lpszInput);
        // 32 hex digits and the terminator.
        char szHex[33];
        ASSERT_EQ(md5_str(c.lpszInput, uLen, szHex, sizeof(szHex)), 1);
        EXPECT_STREQ(szHex, c.lpszDigest) << '"' << c.lpszInput << '"';

        unsigned char raw[16];
        ASSERT_EQ(md5_hex(c.lpszInput, uLen, raw, sizeof(raw)), 1);
        for (int i = 0; i < 16; ++i) {
            // Byte i corresponds to the two digits at 2 * i: for "a" the first pair "0C" must
            // equal 12.
            EXPECT_EQ(raw[i], std::stoi(std::string(c.lpszDigest + 2 * i, 2), nullptr, 16));
        }
    }
}

// Only the first uLength bytes count.
TEST(Md5, DigestsTheGivenLengthOnly) {
    char szHex[33];
    // Expects the digest of "abc".
    ASSERT_EQ(md5_str("abcdef", 3, szHex, sizeof(szHex)), 1);
    EXPECT_STREQ(szHex, "900150983CD24FB0D6963F7D28E17F72");
}

TEST(Md5, RefusesShortBuffersWithoutWriting) {
    char szHex[40];
    memset(szHex, '#', sizeof(szHex));
    // One byte short, as is the 15 below. Null input is refused even at length 0, unlike an empty
    // string.
    EXPECT_EQ(md5_str("", 0, szHex, 32), 0);
    EXPECT_EQ(md5_str(nullptr, 0, szHex, sizeof(szHex)), 0);
    unsigned char raw[20];
    memset(raw, '#', sizeof(raw));
    EXPECT_EQ(md5_hex("a", 1, raw, 15), 0);
    EXPECT_EQ(md5_hex(nullptr, 1, raw, sizeof(raw)), 0);
    EXPECT_EQ(md5_hex("a", 1, nullptr, 16), 0);
    for (char c : szHex) EXPECT_EQ(c, '#');
    for (unsigned char c : raw) EXPECT_EQ(c, '#');
}

}  // namespace
