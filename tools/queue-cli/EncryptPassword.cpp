// queue-cli encrypt-password: turns a database password read on standard
// input into the upper-case hexadecimal text that the service's decrypt()
// turns back into it, the value of a "pwd" setting. The password is never
// echoed: on a terminal, echo is off while it is typed.
#include <openssl/crypto.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "AesLib/aes.h"
#include "CliFiles.h"
#include "Command.h"
#include "Common/IniFile.h"
#include "Common/log.h"

namespace {

// The width of crypto/aes_key that every server sharing the key uses.
constexpr size_t kKeyWidth = 12;

// "pwd" is read into 128 bytes: at most 127 hex characters, so 63 cipher
// bytes and 47 password bytes.
constexpr int kPasswordMax = 47;

const char kUsage[] =
    "encrypt-password (--key KEY [--fill N] | --config PATH)  read a password on standard "
    "input, print the hex value for \"pwd\" (KEY: the 12 characters of crypto/aes_key; an empty "
    "password is refused)";

// These are the terminal settings as they were before echo went off. They sit at file scope
// because a signal handler gets no argument through which it could reach them.
termios g_savedTermios;
// True only between a successful switch to no echo and its undoing, so the saved settings are
// applied only once they have been filled in.
bool g_bEchoOff = false;

void RestoreEcho() {
    if (g_bEchoOff)
        tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTermios);
    g_bEchoOff = false;
}

// Puts the terminal back and ends the process from within a signal handler. tcsetattr and _exit
// may both be called there, while stdio and exit may not. The status follows the shell's custom:
// SIGINT, which is 2, gives 130.
void OnInterrupt(int iSignal) {
    if (g_bEchoOff)
        tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTermios);
    _exit(128 + iSignal);
}

// Reads one line (without its "\n" or "\r\n") into lpBuf. The length, or -1
// when it does not fit or cannot be read.
int ReadPassword(char* lpBuf, int iSize) {
    // With a pipe or a file as input there is no prompt and no terminal setting is touched.
    const bool bTerminal = isatty(STDIN_FILENO) == 1;
    if (bTerminal && tcgetattr(STDIN_FILENO, &g_savedTermios) == 0) {
        // The handlers go in before echo goes off, since the default action would end the process
        // and leave the user's shell without echo.
        signal(SIGINT, OnInterrupt);
        signal(SIGTERM, OnInterrupt);
        termios quiet = g_savedTermios;
        // Only ECHO is cleared. Line editing by the terminal stays on, so backspace works and the
        // bytes arrive once Enter is pressed.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        g_bEchoOff = tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
        fputs("Password: ", stderr);
    }

    int iLen = 0;
    bool bTooLong = false, bError = false;
    for (;;) {
        char c;
        // Reading single bytes past stdio leaves no copy of the password in a stream buffer and
        // takes nothing beyond the newline.
        ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0) {
            bError = true;
            break;
        }
        // End of input also ends the line, so piped text without a final newline is accepted, and
        // empty input gives length 0.
        if (n == 0 || c == '\n')
            break;
        if (iLen < iSize) {
            lpBuf[iLen++] = c;
        } else {
            // The rest of an overlong line is still read and dropped, so it isn't left in the
            // terminal for the shell to run. The caller gets -1, not a shortened password.
            bTooLong = true;
        }
    }
    if (bTerminal) {
        RestoreEcho();
        // The user's own Enter was not echoed, so the line is ended here.
        fputs("\n", stderr);
    }
    if (bError || bTooLong)
        return -1;
    if (iLen > 0 && lpBuf[iLen - 1] == '\r')
        --iLen;
    return iLen;
}

int Fail(const char* lpszMessage) {
    fprintf(stderr, "queue-cli encrypt-password: %s\n", lpszMessage);
    return 1;
}

int Usage(const char* lpszMessage) {
    fprintf(stderr, "queue-cli encrypt-password: %s\nusage: queue-cli %s\n", lpszMessage, kUsage);
    return 2;
}

int EncryptPassword(int argc, char** argv) {
    const char *lpszKey = nullptr, *lpszFill = nullptr, *lpszConfig = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char** lpTarget = strcmp(argv[i], "--key") == 0      ? &lpszKey
                                : strcmp(argv[i], "--fill") == 0   ? &lpszFill
                                : strcmp(argv[i], "--config") == 0 ? &lpszConfig
                                                                   : nullptr;
        if (lpTarget == nullptr)
            return Usage("unknown option");
        if (i + 1 >= argc)
            return Usage("option without its value");
        *lpTarget = argv[++i];
    }
    if ((lpszKey == nullptr) == (lpszConfig == nullptr)) {
        return Usage("give either --key or --config");
    }
    if (lpszConfig != nullptr && lpszFill != nullptr) {
        return Usage("--fill goes with --key; --config takes crypto/aes_key_fill");
    }

    if (lpszConfig != nullptr) {
        CIniFile cfg;
        std::string strError;
        if (!ReadableFile(lpszConfig, "the configuration file", strError))
            return Fail(strError.c_str());
        if (cfg.InitFile(lpszConfig) != 1)
            return Fail("cannot read the configuration file");
        // aes_load_key explains a refused key in one _ERROR line; show it.
        g_log.SetConsole(stderr);
        g_log.SetLevel(_ERROR);
        bool bOk = aes_load_key(cfg);
        g_log.SetLevel(-1);
        if (!bOk)
            return Fail("no usable key in the configuration file");
    } else {
        unsigned char cFill = kAesKeyFillDefault;
        if (lpszFill != nullptr && !aes_parse_fill(lpszFill, &cFill)) {
            return Fail("--fill must be a decimal number from 0 to 255");
        }
        if (strlen(lpszKey) != kKeyWidth) {
            fprintf(stderr,
                    "queue-cli encrypt-password: the key has %zu characters; crypto/aes_key has "
                    "%zu\n",
                    strlen(lpszKey), kKeyWidth);
            return 1;
        }
        if (!aes_set_key(lpszKey, cFill)) {
            return Fail("the key is refused by the cipher");
        }
    }

    char szPassword[kPasswordMax + 1];
    int iLen = ReadPassword(szPassword, kPasswordMax);
    if (iLen < 0) {
        OPENSSL_cleanse(szPassword, sizeof(szPassword));
        return Fail("cannot read the password, or it is longer than 47 bytes");
    }
    if (iLen == 0) {
        return Fail("the password is empty (nothing was read on standard input)");
    }
    if (memchr(szPassword, '\0', iLen) != nullptr) {
        OPENSSL_cleanse(szPassword, sizeof(szPassword));
        return Fail("the password contains a NUL byte");
    }

    unsigned char cipher[kPasswordMax + 16];
    int iCipher = 0;
    int rc =
        aes_enc_r(reinterpret_cast<unsigned char*>(szPassword), iLen, nullptr, 0, cipher, &iCipher);
    OPENSSL_cleanse(szPassword, sizeof(szPassword));
    if (rc != 0)
        return Fail("enciphering failed (no random source?)");

    for (int i = 0; i < iCipher; ++i) printf("%02X", cipher[i]);
    printf("\n");
    return fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

QUEUE_CLI_COMMAND(encrypt_password, "encrypt-password", kUsage, EncryptPassword);
