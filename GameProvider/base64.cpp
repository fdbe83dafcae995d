#include "GameProvider/base64.h"

#include <openssl/evp.h>

#include <climits>

std::string base64_encode(const uint8_t* lpData, size_t ulLength) {
    // EVP_EncodeBlock takes an int length and writes 4 characters per 3 bytes
    // plus a terminating NUL.
    if (ulLength == 0 || ulLength > static_cast<size_t>(INT_MAX / 4 * 3))
        return std::string();
    std::string szText(4 * ((ulLength + 2) / 3) + 1, '\0');
    int iWritten = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(szText.data()), lpData,
                                   static_cast<int>(ulLength));
    szText.resize(iWritten > 0 ? static_cast<size_t>(iWritten) : 0);
    return szText;
}
