// The chaining mode of the buffer cipher, over a block function. A plain text
// of n bytes becomes n + 16 bytes:
//   n < 16:  a 32-byte work area holds V and then the plain text XOR V; the
//            first block is enciphered, then the 16 bytes at offset n; the
//            first n + 16 bytes are the output.
//   n >= 16: E(V), then CBC blocks chained from V itself (not E(V)); the last
//            r (0 to 15) bytes are XORed with the last chain block C and the
//            16 bytes at offset r of (C, tail) are enciphered once more
//            (cipher-text stealing; r = 0 enciphers C a second time).
// Reentrant: state lives on the caller's stack.
#pragma once

#include "AesLib/AesBlock.h"

// Enciphers n bytes with the initial vector lpIV (16 bytes) into n + 16
// bytes at out. False when the block function fails.
bool AesChainEncrypt(const CAesBlock& enc, const unsigned char* lpIV, const unsigned char* in,
                     int n, unsigned char* out);

// Deciphers m >= 16 bytes into m - 16 bytes at out. False when m < 16 or the
// block function fails.
bool AesChainDecrypt(const CAesBlock& dec, const unsigned char* in, int m, unsigned char* out);
