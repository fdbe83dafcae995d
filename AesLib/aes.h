// The AES-128 buffer cipher of message bodies and stored passwords: a fresh
// random initial vector, CBC-style chaining with a short form below one block
// and cipher-text stealing for the last partial block. Output is always the
// input length + 16. Reentrant; the key is the one process-wide setting.
#pragma once

class CIniFile;

// The key setting ("crypto"/"aes_key"), NUL-padded.
extern char g_szKey[20];
// The byte that fills the AES key behind g_szKey ("crypto"/"aes_key_fill").
extern unsigned char g_cKeyFill;

// Takes "crypto"/"aes_key" and "crypto"/"aes_key_fill" from cfg. False, after
// one _ERROR line, when the key is missing or longer than 16 characters.
bool aes_load_key(CIniFile& cfg);

// key and key_len are not used (the process-wide key is). out needs room for
// in_len + 16 bytes. 0 on success, -1 on failure.
int aes_enc_r(const unsigned char* in, int in_len, const unsigned char* key, int key_len,
              unsigned char* out, int* out_len);
// Input of at least 16 bytes; writes in_len - 16 bytes. 0 or -1.
int aes_dec_r(const unsigned char* in, int in_len, const unsigned char* key, int key_len,
              unsigned char* out, int* out_len);

// Hex text (overwritten in place) to its NUL-terminated plain text in
// lpszBuffer of len bytes. True on success.
bool decrypt(char* lpszEncode, char* lpszBuffer, int len);

// Fills the buffer with unpredictable bytes. False when no random source
// could be read (the buffer is then not to be used).
bool fillrand(unsigned char* lpBuffer, int iLength);
