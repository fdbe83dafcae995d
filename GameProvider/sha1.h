// SHA-1 (FIPS 180-1) over OpenSSL's libcrypto, for the WebSocket handshake.
// Stateless; callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t SHA1_DIGEST_LENGTH = 20;

// Computes the SHA-1 digest of ulLength bytes at lpData into lpDigest (20
// bytes, in the standard big-endian byte order). Returns false when libcrypto
// fails; lpDigest is then zeroed.
bool sha1_digest(const void* lpData, size_t ulLength, uint8_t (&lpDigest)[SHA1_DIGEST_LENGTH]);
