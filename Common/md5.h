// MD5 digests (RFC 1321) over libcrypto.
#pragma once

// 16 raw digest bytes of the first uLength bytes to lpszMD5. 1, or 0 without
// writing when a pointer is null or size < 16.
long md5_hex(const void* lpszBuff, unsigned long uLength, unsigned char* lpszMD5,
             unsigned long size);

// The digest as 32 upper-case hex characters and a NUL. 1, or 0 without
// writing when the input is null or size <= 32.
long md5_str(const void* lpszBuff, unsigned long uLength, char* lpszMD5, unsigned long size);
