/*
 * Runs AES-128 on one block at a time through a libcrypto context that Init builds and Crypt
 * reuses; until Init succeeds, Crypt returns false.
 */
#include "AesLib/AesBlock.h"

#include <openssl/evp.h>

CAesBlock::~CAesBlock() {
    EVP_CIPHER_CTX_free(m_lpCtx);
}

bool CAesBlock::Init(const unsigned char* lpKey, bool bEncrypt) {
    // Freeing first lets Init run again with another key; a null pointer is fine here.
    EVP_CIPHER_CTX_free(m_lpCtx);
    m_lpCtx = EVP_CIPHER_CTX_new();
    if (m_lpCtx == nullptr)
        return false;
    if (EVP_CipherInit_ex(m_lpCtx, EVP_aes_128_ecb(), nullptr, lpKey, nullptr, bEncrypt ? 1 : 0) !=
            1 ||
        EVP_CIPHER_CTX_set_padding(m_lpCtx, 0) != 1) {
        EVP_CIPHER_CTX_free(m_lpCtx);
        m_lpCtx = nullptr;
        return false;
    }
    return true;
}

bool CAesBlock::Crypt(unsigned char* lpBlock) const {
    if (m_lpCtx == nullptr)
        return false;
    int iOut = 0;
    return EVP_CipherUpdate(m_lpCtx, lpBlock, &iOut, lpBlock, kBlock) == 1 && iOut == kBlock;
}
