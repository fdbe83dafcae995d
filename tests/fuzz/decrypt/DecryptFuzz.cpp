// Drives decrypt() the way the database classes do, with an output buffer
// allocated at exactly the size passed, so that any write past it is caught.
//
// Input: [flags][output size][key fill][rest]
//   flags bit 0 clear: rest is taken as the stored text itself (up to its
//     first NUL). Checks: the result is true exactly when the text has an
//     even length, decodes to at least one block, and its plain text and NUL
//     fit; the text is decoded in place by the documented character rule
//     (NUL behind the bytes, the hex behind that untouched); a failure leaves
//     the output untouched, a success writes the plain text and its NUL and
//     nothing behind them.
//   flags bit 0 set: rest is a 16-byte initial vector and a plain text; it is
//     enciphered, written as hex (bit 1: lower case, bit 2: mixed case) and
//     must come back from decrypt() unchanged whenever it fits.
//   flags bits 3 to 6 choose the key length (1 to 16 characters).
// Output size byte 255 stands for the 1024 bytes the service passes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "AesLib/aes.h"

namespace {

constexpr unsigned char kFill = 0x5A;
constexpr int kBlock = 16;

void Check(bool bOk) {
    if (!bOk)
        abort();
}

int HexRef(unsigned char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    return 255;
}

bool Untouched(const char* p, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
        if (static_cast<unsigned char>(p[i]) != kFill)
            return false;
    }
    return true;
}

void CheckStoredText(const uint8_t* data, size_t size, int iLen) {
    const size_t uHex = strnlen(reinterpret_cast<const char*>(data), size);
    char* lpText = static_cast<char*>(malloc(uHex + 1));
    memcpy(lpText, data, uHex);
    lpText[uHex] = '\0';
    const size_t uAlloc = iLen > 0 ? static_cast<size_t>(iLen) : 1;
    char* lpOut = static_cast<char*>(malloc(uAlloc));
    memset(lpOut, kFill, uAlloc);

    const bool bResult = decrypt(lpText, lpOut, iLen);

    const size_t uBytes = uHex / 2;
    const bool bExpected = iLen > 0 && uHex % 2 == 0 && uBytes >= kBlock &&
                           uBytes - kBlock < static_cast<size_t>(iLen);
    Check(bResult == bExpected);
    if (iLen > 0 && uHex % 2 == 0) {
        for (size_t i = 0; i < uBytes; ++i) {
            int iByte = ((HexRef(data[2 * i]) << 4) | HexRef(data[2 * i + 1])) & 0xFF;
            Check(static_cast<unsigned char>(lpText[i]) == iByte);
        }
        Check(uHex == 0 || lpText[uBytes] == '\0');
        Check(memcmp(lpText + uBytes + 1, data + uBytes + 1,
                     uHex > uBytes ? uHex - uBytes - 1 : 0) == 0);
    } else {
        Check(memcmp(lpText, data, uHex) == 0);
    }
    if (bResult) {
        const size_t uPlain = uBytes - kBlock;
        Check(lpOut[uPlain] == '\0');
        Check(Untouched(lpOut, uPlain + 1, uAlloc));
    } else {
        Check(Untouched(lpOut, 0, uAlloc));
    }
    free(lpOut);
    free(lpText);
}

void CheckRoundTrip(const uint8_t* data, size_t size, int iLen, uint8_t flags) {
    if (size < kBlock)
        return;
    const unsigned char* lpIV = data;
    const unsigned char* lpPlain = data + kBlock;
    const int iPlain = static_cast<int>(size - kBlock);
    std::vector<unsigned char> vCipher(static_cast<size_t>(iPlain) + kBlock);
    int iCipher = 0;
    Check(aes_enc_iv(lpIV, lpPlain, iPlain, vCipher.data(), &iCipher) == 0);
    Check(iCipher == iPlain + kBlock);

    const char* lpDigits = (flags & 2) ? "0123456789abcdef" : "0123456789ABCDEF";
    std::vector<char> vHex(2 * static_cast<size_t>(iCipher) + 1);
    for (int i = 0; i < iCipher; ++i) {
        vHex[2 * i] = lpDigits[vCipher[i] >> 4];
        vHex[2 * i + 1] = lpDigits[vCipher[i] & 0x0F];
        if ((flags & 4) && (i % 2) == 1 && vHex[2 * i] >= 'A' && vHex[2 * i] <= 'F')
            vHex[2 * i] = static_cast<char>(vHex[2 * i] - 'A' + 'a');
    }
    vHex[2 * iCipher] = '\0';

    const size_t uAlloc = iLen > 0 ? static_cast<size_t>(iLen) : 1;
    char* lpOut = static_cast<char*>(malloc(uAlloc));
    memset(lpOut, kFill, uAlloc);
    const bool bResult = decrypt(vHex.data(), lpOut, iLen);
    Check(bResult == (iLen > 0 && iPlain < iLen));
    if (bResult) {
        Check(memcmp(lpOut, lpPlain, static_cast<size_t>(iPlain)) == 0);
        Check(lpOut[iPlain] == '\0');
        Check(Untouched(lpOut, static_cast<size_t>(iPlain) + 1, uAlloc));
    } else {
        Check(Untouched(lpOut, 0, uAlloc));
    }
    free(lpOut);
}

}  // namespace

// Any undefined behaviour fails the run, not only a crash.
extern "C" const char* __ubsan_default_options() {
    return "halt_on_error=1:print_stacktrace=1";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3)
        return 0;
    const uint8_t flags = data[0];
    const int iLen = data[1] == 255 ? 1024 : data[1];
    static const char kKey[] = "k3y-fuzz-abcdefg";
    char szKey[kBlock + 1] = {};
    memcpy(szKey, kKey, static_cast<size_t>((flags >> 3) % 16 + 1));
    Check(aes_set_key(szKey, data[2]));

    if (flags & 1)
        CheckRoundTrip(data + 3, size - 3, iLen, flags);
    else
        CheckStoredText(data + 3, size - 3, iLen);
    return 0;
}
