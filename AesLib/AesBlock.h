// CAesBlock: the raw AES-128 block function (FIPS-197) in one direction, over
// libcrypto's aes-128-ecb without padding. One object per call site and
// thread; it holds the expanded key.
#pragma once

#include <cstddef>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

class CAesBlock {
public:
    static constexpr int kBlock = 16;

    CAesBlock() = default;
    ~CAesBlock();
    CAesBlock(const CAesBlock&) = delete;
    CAesBlock& operator=(const CAesBlock&) = delete;

    // Expands the 16-byte key for enciphering (bEncrypt) or deciphering.
    // False when libcrypto refuses.
    bool Init(const unsigned char* lpKey, bool bEncrypt);

    // Enciphers or deciphers the 16 bytes at lpBlock in place.
    bool Crypt(unsigned char* lpBlock) const;

private:
    EVP_CIPHER_CTX* m_lpCtx = nullptr;
};
