/*
 * Computes MD5 with libcrypto's one-shot digest call; md5_str formats what md5_hex yields, and
 * both report failure as 0.
 */
#include "Common/md5.h"

#include <openssl/evp.h>

long md5_hex(const void* lpszBuff, unsigned long uLength, unsigned char* lpszMD5,
             unsigned long size) {
    if (lpszBuff == nullptr || lpszMD5 == nullptr || size < 16)
        return 0;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int uDigest = 0;
    // libcrypto can refuse MD5, for instance in FIPS mode; the caller's buffer is still untouched
    // then, because the digest goes to a local array first.
    if (EVP_Digest(lpszBuff, uLength, digest, &uDigest, EVP_md5(), nullptr) != 1 || uDigest != 16) {
        return 0;
    }
    for (int i = 0; i < 16; ++i) lpszMD5[i] = digest[i];
    return 1;
}

long md5_str(const void* lpszBuff, unsigned long uLength, char* lpszMD5, unsigned long size) {
    static const char kHex[] = "0123456789ABCDEF";
    if (lpszBuff == nullptr || lpszMD5 == nullptr || size <= 32)
        return 0;
    unsigned char digest[16];
    if (md5_hex(lpszBuff, uLength, digest, sizeof(digest)) != 1)
        return 0;
    for (int i = 0; i < 16; ++i) {
        // High half first: the byte 0x3F becomes '3', then 'F'.
        lpszMD5[2 * i] = kHex[digest[i] >> 4];
        lpszMD5[2 * i + 1] = kHex[digest[i] & 0x0F];
    }
    lpszMD5[32] = '\0';
    return 1;
}
