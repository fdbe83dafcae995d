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

// Default of "crypto"/"aes_key_fill" (decimal 0 to 255 in the file).
constexpr unsigned char kAesKeyFillDefault = 0;
// Longest key setting: the AES-128 key has 16 bytes.
constexpr int kAesKeyMax = 16;

// Takes "crypto"/"aes_key" and "crypto"/"aes_key_fill" from cfg. False, after
// one _ERROR line, when the key is missing or longer than 16 characters, or
// the fill byte is not a decimal number from 0 to 255. Main thread, before
// any other thread uses the cipher.
bool aes_load_key(CIniFile& cfg);

// Sets the key and the fill byte directly (tools, tests). False, leaving the
// key empty, when lpszKey is null, empty or longer than 16 characters.
bool aes_set_key(const char* lpszKey, unsigned char cFill);

// Reads a fill byte setting: decimal 0 to 255 and nothing else.
bool aes_parse_fill(const char* lpszValue, unsigned char* lpFill);

// key and key_len are not used (the process-wide key is). out needs room for
// in_len + 16 bytes. 0 on success, -1 on failure (no key set, no random
// initial vector, or the block function failed).
int aes_enc_r(const unsigned char* in, int in_len, const unsigned char* key, int key_len,
              unsigned char* out, int* out_len);
// Input of at least 16 bytes; writes in_len - 16 bytes. 0 or -1.
int aes_dec_r(const unsigned char* in, int in_len, const unsigned char* key, int key_len,
              unsigned char* out, int* out_len);

// aes_enc_r with a given 16-byte initial vector instead of a random one, for
// reproducible cipher texts (tests of the format). Never use it to encipher
// real data: the vector must be fresh every time.
int aes_enc_iv(const unsigned char* iv, const unsigned char* in, int in_len, unsigned char* out,
               int* out_len);

// Hex text (overwritten in place) to its NUL-terminated plain text in
// lpszBuffer of len bytes. True on success; false for a null argument, an
// odd length, a text of less than one block, or a plain text that would not
// fit lpszBuffer with its NUL.
bool decrypt(char* lpszEncode, char* lpszBuffer, int len);

// Fills the buffer with unpredictable bytes from /dev/urandom, else from
// getrandom(2). False when neither could be read (the buffer is then not to
// be used).
bool fillrand(unsigned char* lpBuffer, int iLength);
