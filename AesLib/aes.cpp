/*
 * Enciphers and deciphers whole buffers with a key kept in the globals g_szKey and g_cKeyFill. A
 * loader or setter fills them first; after that each call builds its own key and cipher object
 * from them, so the globals must not change while calls are running. Enciphering draws a random
 * vector and hands over to the variant that takes a given one, while the hex routine decodes its
 * text and passes the bytes to the deciphering call.
 */
#include "AesLib/aes.h"

#include <cstdio>
#include <cstring>

#include "AesLib/AesBlock.h"
#include "AesLib/AesChain.h"
#include "AesLib/Random.h"
#include "Common/IniFile.h"
#include "Common/log.h"

char g_szKey[20];
unsigned char g_cKeyFill = kAesKeyFillDefault;

namespace {

constexpr int B = CAesBlock::kBlock;

// The AES key: 16 fill bytes with the key setting copied over their start.
// False when no key is set.
bool BuildKey(unsigned char* lpKey) {
    memset(lpKey, g_cKeyFill, B);
    // A setting of 5 characters gives those 5 bytes and then 11 fill bytes; strnlen stops at 16,
    // so the copy cannot run past the key.
    size_t uLen = strnlen(g_szKey, kAesKeyMax);
    memcpy(lpKey, g_szKey, uLen);
    return uLen > 0;
}

// When no key is set, BuildKey returns false and the block is left without a context.
bool InitBlock(CAesBlock& block, bool bEncrypt) {
    unsigned char key[B];
    bool bOk = BuildKey(key) && block.Init(key, bEncrypt);
    memset(key, 0, sizeof(key));
    return bOk;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    return 255;
}

}  // namespace

bool aes_parse_fill(const char* lpszValue, unsigned char* lpFill) {
    if (lpszValue == nullptr || lpszValue[0] == '\0')
        return false;
    int iValue = 0;
    for (const char* p = lpszValue; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        iValue = iValue * 10 + (*p - '0');
        // Checked after each digit, so a long string cannot overflow iValue: 256 fails at its
        // third digit, 007 passes as 7.
        if (iValue > 255)
            return false;
    }
    *lpFill = static_cast<unsigned char>(iValue);
    return true;
}

bool aes_set_key(const char* lpszKey, unsigned char cFill) {
    // Cleared before the checks, so a refused key leaves none set and later calls fail; the fill
    // byte is taken over either way.
    memset(g_szKey, 0, sizeof(g_szKey));
    g_cKeyFill = cFill;
    if (lpszKey == nullptr)
        return false;
    size_t uLen = strlen(lpszKey);
    if (uLen == 0 || uLen > static_cast<size_t>(kAesKeyMax))
        return false;
    memcpy(g_szKey, lpszKey, uLen);
    return true;
}

bool aes_load_key(CIniFile& cfg) {
    memset(g_szKey, 0, sizeof(g_szKey));

    char szFill[8];
    unsigned char cFill = kAesKeyFillDefault;
    int iFill = cfg.GetValueStr("crypto", "aes_key_fill", szFill, sizeof(szFill));
    // GetValueStr returns length + 1, or 0 when the setting is absent, which keeps the default. A
    // present but empty value gives 1 and is refused by aes_parse_fill; one of 8 or more
    // characters did not fit szFill.
    if (iFill != 0 &&
        (iFill > static_cast<int>(sizeof(szFill)) || !aes_parse_fill(szFill, &cFill))) {
        __log(_ERROR, "aes_load_key", "crypto/aes_key_fill must be a decimal number from 0 to 255");
        return false;
    }

    char szKey[kAesKeyMax + 1];
    int iKey = cfg.GetValueStr("crypto", "aes_key", szKey, sizeof(szKey));
    if (iKey <= 1) {
        __log(_ERROR, "aes_load_key", "crypto/aes_key is missing or empty: cannot decipher");
        return false;
    }
    // A key of 20 characters returns 21 and is not copied, yet its true length is known for the
    // message.
    if (iKey - 1 > kAesKeyMax) {
        __log(_ERROR, "aes_load_key", "crypto/aes_key has %d characters, at most %d are allowed",
              iKey - 1, kAesKeyMax);
        return false;
    }
    bool bOk = aes_set_key(szKey, cFill);
    memset(szKey, 0, sizeof(szKey));
    return bOk;
}

bool fillrand(unsigned char* lpBuffer, int iLength) {
    return FillRandom("/dev/urandom", lpBuffer, iLength);
}

int aes_enc_iv(const unsigned char* iv, const unsigned char* in, int in_len, unsigned char* out,
               int* out_len) {
    if (iv == nullptr || (in == nullptr && in_len > 0) || in_len < 0 || out == nullptr)
        return -1;
    CAesBlock enc;
    if (!InitBlock(enc, true) || !AesChainEncrypt(enc, iv, in, in_len, out))
        return -1;
    // Written on success only; a caller that does not need the length passes null.
    if (out_len != nullptr)
        *out_len = in_len + B;
    return 0;
}

int aes_enc_r(const unsigned char* in, int in_len, const unsigned char* /*key*/, int /*key_len*/,
              unsigned char* out, int* out_len) {
    unsigned char iv[B];
    if (!fillrand(iv, B))
        return -1;
    int iResult = aes_enc_iv(iv, in, in_len, out, out_len);
    memset(iv, 0, sizeof(iv));
    return iResult;
}

int aes_dec_r(const unsigned char* in, int in_len, const unsigned char* /*key*/, int /*key_len*/,
              unsigned char* out, int* out_len) {
    // Exactly 16 bytes is valid input and yields an empty plain text.
    if (in_len < B) {
        printf("aes_dec_r inlen error[%d]\n", in_len);
        return -1;
    }
    if (in == nullptr || out == nullptr)
        return -1;
    CAesBlock dec;
    if (!InitBlock(dec, false) || !AesChainDecrypt(dec, in, in_len, out))
        return -1;
    if (out_len != nullptr)
        *out_len = in_len - B;
    return 0;
}

bool decrypt(char* lpszEncode, char* lpszBuffer, int len) {
    if (lpszEncode == nullptr || lpszBuffer == nullptr || len <= 0)
        return false;
    size_t uHex = strlen(lpszEncode);
    if (uHex % 2 != 0)
        return false;

    unsigned char* lpBytes = reinterpret_cast<unsigned char*>(lpszEncode);
    const int iBytes = static_cast<int>(uHex / 2);
    for (int i = 0; i < iBytes; ++i) {
        int iHigh = HexValue(lpszEncode[2 * i]);
        int iLow = HexValue(lpszEncode[2 * i + 1]);
        // Byte i is written after characters 2i and 2i + 1 were read, so decoding in place never
        // overwrites unread text: "4a" gives 4 and 10, hence 0x4A.
        lpBytes[i] = static_cast<unsigned char>(((iHigh << 4) | iLow) & 0xFF);
    }
    lpBytes[iBytes] = '\0';

    // The plain text and its NUL must fit the caller's buffer.
    if (iBytes >= B && iBytes - B >= len)
        return false;
    // 42 hex digits are 21 bytes and 5 plain bytes, so len must be at least 6. Fewer than 16 bytes
    // pass the check above and are refused by aes_dec_r.
    int iPlain = 0;
    if (aes_dec_r(lpBytes, iBytes, nullptr, 0, reinterpret_cast<unsigned char*>(lpszBuffer),
                  &iPlain) != 0) {
        return false;
    }
    lpszBuffer[iPlain] = '\0';
    return true;
}
