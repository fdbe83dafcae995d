// Base64 encoding (RFC 4648, standard alphabet, with padding) over OpenSSL's
// libcrypto. Stateless; callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Returns the Base64 text of ulLength bytes at lpData (empty for no bytes).
std::string base64_encode(const uint8_t* lpData, size_t ulLength);
