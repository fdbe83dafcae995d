/*
 * Turns n plain bytes into n + 16 cipher bytes and back by chaining single blocks through
 * CAesBlock. Both directions have one path for texts under 16 bytes and another for longer ones,
 * and deciphering undoes the steps in reverse order. The block object must have been set up for
 * the matching direction; a failing block call ends the run, possibly with part of out already
 * written.
 */
#include "AesLib/AesChain.h"

#include <cstring>

namespace {

constexpr int B = CAesBlock::kBlock;

void XorInto(unsigned char* lpDst, const unsigned char* lpSrc, int n) {
    for (int i = 0; i < n; ++i) lpDst[i] ^= lpSrc[i];
}

}  // namespace

bool AesChainEncrypt(const CAesBlock& enc, const unsigned char* lpIV, const unsigned char* in,
                     int n, unsigned char* out) {
    if (n < 0)
        return false;
    unsigned char work[2 * B];

    if (n < B) {
        memcpy(work, lpIV, B);
        if (n > 0)
            memcpy(work + B, in, n);  // in may be null for an empty text
        XorInto(work + B, lpIV, n);
        if (!enc.Crypt(work) || !enc.Crypt(work + n))
            return false;
        memcpy(out, work, n + B);
        return true;
    }

    // out is written before in is read, so the two must not overlap.
    memcpy(out, lpIV, B);
    if (!enc.Crypt(out))
        return false;
    out += B;

    unsigned char chain[B];
    memcpy(chain, lpIV, B);
    int iPos = 0;
    for (;;) {
        XorInto(chain, in + iPos, B);
        if (!enc.Crypt(chain))
            return false;
        iPos += B;
        const int r = n - iPos;
        // With n = 40, iPos is 32 here and r is 8: 24 bytes close the text, after 16 for E(V) and
        // 16 for the first block, 56 in all.
        if (r < B) {
            memcpy(work, chain, B);
            memcpy(work + B, in + iPos, r);
            XorInto(work + B, chain, r);
            if (!enc.Crypt(work + r))
                return false;
            memcpy(out, work, r + B);
            return true;
        }
        memcpy(out, chain, B);
        out += B;
    }
}

bool AesChainDecrypt(const CAesBlock& dec, const unsigned char* in, int m, unsigned char* out) {
    if (m < B)
        return false;
    const int n = m - B;
    unsigned char work[2 * B];

    if (m < 2 * B) {
        memcpy(work, in, m);
        // The second encipherment is undone first, because it also covered the end of the first
        // block.
        if (!dec.Crypt(work + n) || !dec.Crypt(work))
            return false;
        for (int i = 0; i < n; ++i) out[i] = work[i] ^ work[B + i];
        return true;
    }

    unsigned char prev[B];
    memcpy(prev, in, B);
    if (!dec.Crypt(prev))
        return false;
    const unsigned char* lpCipher = in + B;
    int iPos = 0;
    while (n - iPos - B > B - 1) {
        memcpy(work, lpCipher + iPos, B);
        if (!dec.Crypt(work))
            return false;
        XorInto(work, prev, B);
        memcpy(out + iPos, work, B);
        memcpy(prev, lpCipher + iPos, B);
        iPos += B;
    }

    const int r = n - iPos - B;
    memcpy(work, lpCipher + iPos, B + r);
    if (!dec.Crypt(work + r))
        return false;
    // work still holds the chain block C that masked the tail; the next Crypt overwrites it.
    XorInto(work + B, work, r);
    if (!dec.Crypt(work))
        return false;
    XorInto(work, prev, B);
    memcpy(out + iPos, work, B + r);
    return true;
}
