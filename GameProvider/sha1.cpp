/*
 * Hashes a byte range with one libcrypto call, treating an unexpected digest length as a failure
 * like any other.
 */
#include "GameProvider/sha1.h"

#include <openssl/evp.h>

#include <cstring>

bool sha1_digest(const void* lpData, size_t ulLength, uint8_t (&lpDigest)[SHA1_DIGEST_LENGTH]) {
    unsigned int uiLength = 0;
    if (EVP_Digest(lpData, ulLength, lpDigest, &uiLength, EVP_sha1(), nullptr) != 1 ||
        uiLength != SHA1_DIGEST_LENGTH) {
        memset(lpDigest, 0, sizeof(lpDigest));
        return false;
    }
    return true;
}
