/*
 * Checks the cipher format, key handling and random source of AesLib. The helpers convert between
 * hex and bytes and wrap the library calls with length checks, while RawBlock supplies the plain
 * block function from which expected texts are built by hand. The key under test is process-wide
 * state: AesFixture sets it before each of its tests and clears it afterwards, and the key loading
 * test clears it itself. aes_enc_iv with a fixed vector gives repeatable output, which the
 * comparisons with known texts need.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "AesLib/AesBlock.h"
#include "AesLib/Random.h"
#include "AesLib/aes.h"
#include "Common/IniFile.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes FromHex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::string ToHex(const Bytes& bytes) {
    std::string s;
    char sz[3];
    for (unsigned char b : bytes) {
        snprintf(sz, sizeof(sz), "%02X", b);
        s += sz;
    }
    return s;
}

Bytes Text(const char* lpsz) {
    return Bytes(lpsz, lpsz + strlen(lpsz));
}

// The raw AES-128 block function straight from libcrypto, independent of the
// code under test: one block, in place.
void RawBlock(const Bytes& key, unsigned char* block, bool bEncrypt) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ASSERT_NE(ctx, nullptr);
    int n = 0;
    ASSERT_EQ(EVP_CipherInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr, bEncrypt), 1);
    // With padding on, deciphering would hold back the last block and n would be 0, not 16.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    unsigned char out[16];
    ASSERT_EQ(EVP_CipherUpdate(ctx, out, &n, block, 16), 1);
    ASSERT_EQ(n, 16);
    memcpy(block, out, 16);
    EVP_CIPHER_CTX_free(ctx);
}

Bytes Xor(const unsigned char* a, const unsigned char* b, size_t n) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = a[i] ^ b[i];
    return out;
}

int Encipher(const Bytes& plain, Bytes& out) {
    out.assign(plain.size() + 16, 0);
    // The impossible length shows whether the call sets it. Failures are returned, not asserted,
    // so that tests can expect them.
    int iLen = -1;
    int rc = aes_enc_r(plain.data(), static_cast<int>(plain.size()), nullptr, 0, out.data(), &iLen);
    if (rc == 0) {
        EXPECT_EQ(iLen, static_cast<int>(plain.size()) + 16);
    }
    return rc;
}

int Decipher(const Bytes& cipher, Bytes& out) {
    // The extra byte keeps the buffer non-empty for an empty cipher text. On success out is cut to
    // the plain length; on failure it stays as long as this buffer.
    out.assign(cipher.size() + 1, 0);
    int iLen = -1;
    int rc =
        aes_dec_r(cipher.data(), static_cast<int>(cipher.size()), nullptr, 0, out.data(), &iLen);
    if (rc == 0) {
        EXPECT_EQ(iLen, static_cast<int>(cipher.size()) - 16);
        out.resize(iLen);
    }
    return rc;
}

// Twelve characters leave four of the 16 key bytes to the fill value.
const char kKey[] = "abcdef123456";
const Bytes kIV = FromHex("000102030405060708090A0B0C0D0E0F");

class AesFixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(aes_set_key(kKey, kAesKeyFillDefault)); }
    void TearDown() override { aes_set_key(nullptr, kAesKeyFillDefault); }

    // The AES key as the format defines it: the setting, then fill bytes.
    static Bytes FullKey() {
        Bytes key(16, kAesKeyFillDefault);
        memcpy(key.data(), kKey, strlen(kKey));
        return key;
    }
};

// FIPS-197, appendix C.1.
TEST(AesBlock, Fips197ExampleVector) {
    const Bytes key = FromHex("000102030405060708090A0B0C0D0E0F");
    const Bytes plain = FromHex("00112233445566778899AABBCCDDEEFF");
    const Bytes cipher = FromHex("69C4E0D86A7B0430D8CDB78070B4C55A");
    CAesBlock enc, dec;
    ASSERT_TRUE(enc.Init(key.data(), true));
    ASSERT_TRUE(dec.Init(key.data(), false));
    Bytes block = plain;
    ASSERT_TRUE(enc.Crypt(block.data()));
    EXPECT_EQ(block, cipher);
    ASSERT_TRUE(dec.Crypt(block.data()));
    EXPECT_EQ(block, plain);
}

TEST_F(AesFixture, RoundTripOfEveryLengthUpTo80) {
    for (int n = 0; n <= 80; ++n) {
        Bytes plain(n);
        // For n = 3 the bytes are 3, 40 and 77; differing bytes and blocks let a swapped or
        // dropped one show up.
        for (int i = 0; i < n; ++i) plain[i] = static_cast<unsigned char>(i * 37 + n);
        Bytes a, b, back;
        ASSERT_EQ(Encipher(plain, a), 0);
        ASSERT_EQ(Encipher(plain, b), 0);
        // Encipher passes no vector, so the two results differ through the vector alone, even for
        // the empty text.
        EXPECT_NE(a, b) << "two encipherings of " << n << " bytes are equal";
        ASSERT_EQ(Decipher(a, back), 0);
        EXPECT_EQ(back, plain) << n << " bytes";
        ASSERT_EQ(Decipher(b, back), 0);
        EXPECT_EQ(back, plain) << n << " bytes";
    }
}

// The cipher text built step by step from the raw block function, for the
// short form and for the long form with and without a partial last block.
TEST_F(AesFixture, MatchesStepByStepConstruction) {
    const Bytes key = FullKey();
    auto E = [&](unsigned char* p) { RawBlock(key, p, true); };
    const Bytes plain = Text("The quick brown fox jumps over the lazy dog, twice over");

    struct Case {
        int n;
        Bytes expected;
    };
    std::vector<Case> cases;
    {  // n = 0: E(E(V)).
        // With no text the last 16 bytes are the vector block itself, so it is enciphered twice.
        Bytes area = kIV;
        E(area.data());
        E(area.data());
        cases.push_back({0, area});
    }
    {  // n = 6: V, P ^ V; encipher block 0, then the 16 bytes at offset 6.
        Bytes area = kIV;
        Bytes tail = Xor(plain.data(), kIV.data(), 6);
        area.insert(area.end(), tail.begin(), tail.end());
        E(area.data());
        // The area is 22 bytes long. This call covers bytes 6 to 21: ten bytes already enciphered
        // by the line before and the six of the tail.
        E(area.data() + 6);
        cases.push_back({6, area});
    }
    {  // n = 32: E(V), C1 = E(P0 ^ V), C2 = E(P1 ^ C1), then C2 enciphered again.
        Bytes ev = kIV;
        E(ev.data());
        // The first text block is chained to V itself, although the output begins with E(V).
        Bytes c1 = Xor(plain.data(), kIV.data(), 16);
        E(c1.data());
        Bytes c2 = Xor(plain.data() + 16, c1.data(), 16);
        E(c2.data());
        // Without a partial block, the final 16 bytes are C2 as a whole, hence the second pass.
        E(c2.data());
        Bytes out = ev;
        out.insert(out.end(), c1.begin(), c1.end());
        out.insert(out.end(), c2.begin(), c2.end());
        cases.push_back({32, out});
    }
    {  // n = 40: E(V), C1, C2, then (C2, tail ^ C2) with the 16 bytes at 8 enciphered.
        Bytes ev = kIV;
        E(ev.data());
        Bytes c1 = Xor(plain.data(), kIV.data(), 16);
        E(c1.data());
        Bytes c2 = Xor(plain.data() + 16, c1.data(), 16);
        E(c2.data());
        Bytes area = c2;
        Bytes tail = Xor(plain.data() + 32, c2.data(), 8);
        area.insert(area.end(), tail.begin(), tail.end());
        // The area holds 24 bytes, so this covers the second half of C2 and the eight tail bytes.
        // The output is 16 + 16 + 24 = 56 bytes, that is n + 16.
        E(area.data() + 8);
        Bytes out = ev;
        out.insert(out.end(), c1.begin(), c1.end());
        out.insert(out.end(), area.begin(), area.end());
        cases.push_back({40, out});
    }

    for (const Case& c : cases) {
        Bytes out(c.n + 16);
        int iLen = 0;
        ASSERT_EQ(aes_enc_iv(kIV.data(), plain.data(), c.n, out.data(), &iLen), 0);
        EXPECT_EQ(iLen, c.n + 16);
        EXPECT_EQ(ToHex(out), ToHex(c.expected)) << c.n << " bytes";
        Bytes back;
        // The hand-built text is deciphered, not the library's own output, so a mistake made alike
        // in both directions cannot cancel out.
        ASSERT_EQ(Decipher(c.expected, back), 0);
        EXPECT_EQ(back, Bytes(plain.begin(), plain.begin() + c.n));
    }
}

// Fixed cipher texts (key "abcdef123456", fill 0, vector 00..0F): a change of
// the format or of the key derivation breaks stored passwords and peers.
struct FixedCase {
    const char* lpszPlain;
    const char* lpszHex;
};

// Six characters take the short form, 22 bytes or 44 hex digits. The second text has 44
// characters, two blocks and a partial one of 12, and gives 60 bytes or 120 digits.
const FixedCase kFixed[] = {
    {"secret", "694607D02582B2D016021DF4AB568DB3A054F75685F3"},
    {"The quick brown fox jumps over the lazy dog!",
     "690A31B252733B94EC53A44AA04C8B5C44C02A286C26FA80B490CF88DEC89DEF9DC5FBA36DC4A1030BA091A227862"
     "2C8DC7835A75B4200255AADE99D"},
};

TEST_F(AesFixture, FixedCipherTexts) {
    for (const FixedCase& c : kFixed) {
        const Bytes plain = Text(c.lpszPlain);
        Bytes out(plain.size() + 16);
        int iLen = 0;
        ASSERT_EQ(
            aes_enc_iv(kIV.data(), plain.data(), static_cast<int>(plain.size()), out.data(), &iLen),
            0);
        EXPECT_EQ(ToHex(out), c.lpszHex);

        std::string hex = c.lpszHex;
        char szPlain[1024];
        ASSERT_TRUE(decrypt(hex.data(), szPlain, sizeof(szPlain)));
        EXPECT_STREQ(szPlain, c.lpszPlain);
    }
}

TEST_F(AesFixture, KeyIsSettingThenFillBytes) {
    const Bytes plain = Text("secret");
    // Text and vector are fixed, so the outputs differ through the key alone. The lambda returns a
    // value, which rules out the ASSERT macros.
    auto cipherWith = [&](const char* lpszKey, unsigned char cFill) {
        EXPECT_TRUE(aes_set_key(lpszKey, cFill));
        Bytes out(plain.size() + 16);
        int iLen = 0;
        EXPECT_EQ(aes_enc_iv(kIV.data(), plain.data(), 6, out.data(), &iLen), 0);
        return out;
    };
    // The fill byte counts behind a short key, not behind a 16-character one.
    EXPECT_NE(cipherWith("abcdef123456", 0), cipherWith("abcdef123456", 7));
    EXPECT_EQ(cipherWith("abcdef1234567890", 0), cipherWith("abcdef1234567890", 7));
    // A key "abc" with fill 'x' is the 16 bytes "abcxxxxxxxxxxxxx".
    EXPECT_EQ(cipherWith("abc", 'x'), cipherWith("abcxxxxxxxxxxxxx", 0));
}

TEST_F(AesFixture, DecipherLengths) {
    Bytes out;
    // The 16 bytes of the vector block are the minimum. Success below says that the length
    // sufficed; these arbitrary bytes were not made by enciphering.
    EXPECT_EQ(Decipher(Bytes(15, 0xAB), out), -1);
    EXPECT_EQ(Decipher(Bytes(0), out), -1);
    EXPECT_EQ(Decipher(Bytes(16, 0xAB), out), 0);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(Decipher(Bytes(31, 0xAB), out), 0);
    EXPECT_EQ(out.size(), 15u);
}

TEST_F(AesFixture, NoKeyNoCipher) {
    aes_set_key(nullptr, 0);
    Bytes out;
    EXPECT_EQ(Encipher(Text("secret"), out), -1);
    EXPECT_EQ(Decipher(Bytes(32, 1), out), -1);
}

struct DecryptCase {
    const char* lpszName;
    std::string text;
    int iBufLen;
    bool bOk;
    const char* lpszPlain;
};

TEST_F(AesFixture, DecryptOfStoredTexts) {
    // This text deciphers to 44 characters; with the terminator it needs a buffer of 45, which is
    // where the fitting and the short case divide. Cut to 32 digits it is the vector block alone
    // and gives an empty text, a success unlike the empty input.
    const std::string fox = kFixed[1].lpszHex;
    std::string lower = fox;
    for (char& c : lower) c = static_cast<char>(tolower(c));
    const DecryptCase kCases[] = {
        {"valid", fox, 1024, true, kFixed[1].lpszPlain},
        {"lower_case_hex", lower, 1024, true, kFixed[1].lpszPlain},
        {"buffer_just_fits", fox, 45, true, kFixed[1].lpszPlain},
        {"buffer_one_short", fox, 44, false, ""},
        {"odd_length", fox.substr(0, fox.size() - 1), 1024, false, ""},
        {"one_byte", "AB", 1024, false, ""},
        {"fifteen_bytes", fox.substr(0, 30), 1024, false, ""},
        {"one_block_is_empty_text", fox.substr(0, 32), 1024, true, ""},
        {"empty_text", "", 1024, false, ""},
        {"zero_length_buffer", fox, 0, false, ""},
    };
    for (const DecryptCase& c : kCases) {
        std::string text = c.text;
        char szBuf[1024];
        memset(szBuf, 0, sizeof(szBuf));
        EXPECT_EQ(decrypt(text.data(), szBuf, c.iBufLen), c.bOk) << c.lpszName;
        if (c.bOk) {
            EXPECT_STREQ(szBuf, c.lpszPlain) << c.lpszName;
        }
    }
    char szBuf[16];
    char szText[] = "00";
    EXPECT_FALSE(decrypt(nullptr, szBuf, sizeof(szBuf)));
    EXPECT_FALSE(decrypt(szText, nullptr, 16));
}

// A refused setting must leave an empty key, so the failing cases expect "" there; cFill is
// compared only when bOk is true.
struct LoadCase {
    const char* lpszName;
    const char* lpszCrypto;  // body of the [crypto] section
    bool bOk;
    const char* lpszKey;
    unsigned char cFill;
};

TEST(AesLoadKey, Settings) {
    // A missing fill takes the default, but one that is present must be a decimal number from 0 to
    // 255; an empty value is refused. A key of 17 characters is refused too and not cut to 16.
    const LoadCase kCases[] = {
        {"twelve_characters", "aes_key=abcdef123456\n", true, "abcdef123456", kAesKeyFillDefault},
        {"sixteen_characters", "aes_key=abcdef1234567890\n", true, "abcdef1234567890",
         kAesKeyFillDefault},
        {"fill_byte", "aes_key=abc\naes_key_fill=200\n", true, "abc", 200},
        {"fill_zero", "aes_key=abc\naes_key_fill=0\n", true, "abc", 0},
        {"fill_255", "AES_KEY=abc\nAES_KEY_FILL=255\n", true, "abc", 255},
        {"missing_key", "other=1\n", false, "", 0},
        {"empty_key", "aes_key=\n", false, "", 0},
        {"seventeen_characters", "aes_key=abcdef1234567890x\n", false, "", 0},
        {"long_key", "aes_key=abcdefghijklmnopqrstuvwxyz0123456789\n", false, "", 0},
        {"fill_out_of_range", "aes_key=abc\naes_key_fill=256\n", false, "", 0},
        {"fill_negative", "aes_key=abc\naes_key_fill=-1\n", false, "", 0},
        {"fill_not_a_number", "aes_key=abc\naes_key_fill=0x10\n", false, "", 0},
        {"fill_empty", "aes_key=abc\naes_key_fill=\n", false, "", 0},
    };
    char szPath[] = "/tmp/qs-aes-cfg-XXXXXX";
    int fd = mkstemp(szPath);
    ASSERT_GE(fd, 0);
    close(fd);
    for (const LoadCase& c : kCases) {
        FILE* fp = fopen(szPath, "wb");
        // The key in [other] is a decoy: reading it would make missing_key succeed with zzz.
        fprintf(fp, "[other]\naes_key=zzz\n[crypto]\n%s", c.lpszCrypto);
        fclose(fp);
        CIniFile cfg;
        ASSERT_EQ(cfg.InitFile(szPath), 1);
        // This leftover must be gone after a refused load as well as after a good one.
        strcpy(g_szKey, "stale");
        EXPECT_EQ(aes_load_key(cfg), c.bOk) << c.lpszName;
        EXPECT_STREQ(g_szKey, c.lpszKey) << c.lpszName;
        if (c.bOk) {
            EXPECT_EQ(g_cKeyFill, c.cFill) << c.lpszName;
        }
    }
    unlink(szPath);
    aes_set_key(nullptr, kAesKeyFillDefault);
}

// Without the device (or with one that gives nothing) the kernel's source
// fills the vector.
TEST(FillRand, FillsWithFreshBytesFromEitherSource) {
    // The three paths stand for a working device, one that cannot be opened and one that opens but
    // ends at once.
    for (const char* lpszDevice : {"/dev/urandom", "/nonexistent/urandom", "/dev/null"}) {
        unsigned char a[32] = {}, b[32] = {};
        ASSERT_TRUE(FillRandom(lpszDevice, a, sizeof(a))) << lpszDevice;
        ASSERT_TRUE(FillRandom(lpszDevice, b, sizeof(b))) << lpszDevice;
        // Both arrays start as zeros, so a source that wrote nothing would leave them equal and
        // fail here.
        EXPECT_NE(memcmp(a, b, sizeof(a)), 0) << lpszDevice;
    }
    unsigned char c[4];
    EXPECT_TRUE(fillrand(c, 0));
    EXPECT_FALSE(fillrand(nullptr, 4));
}

}  // namespace
