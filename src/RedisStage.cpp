/*
 * Reads the Redis settings, hands them to a newly created QueueRedisServer and turns the outcome
 * into 0 or 1. The password is settled first, so a bad one returns before a store exists and
 * leaves lpStore alone. The store is then published to the caller before it is started, so a
 * result of 1 can still come with a store in lpStore.
 */
#include "RedisStage.h"

#include <cstdio>
#include <cstring>

#include "AesLib/aes.h"
#include "Common/IniFile.h"
#include "Common/log.h"
#include "QueueRedisServer.h"

namespace {

// Buffers for the password settings: the encrypted form is hex text of the
// password plus 16 bytes.
constexpr int kPasswdSize = 128;
// 128 + 16 = 144 bytes make 288 hex digits; the last byte holds the terminator, 289 in all.
constexpr int kPasswdEncSize = 2 * (kPasswdSize + 16) + 1;

// Reads the Redis password into szPasswd: "szPasswdEnc" (hex text of the
// AES routines, like the database passwords) wins over the plain "szPasswd".
// False, with one line, when a value is too long or cannot be deciphered.
// The password itself is never logged.
bool ReadRedisPassword(CIniFile& cfg, char (&szPasswd)[kPasswdSize]) {
    memset(szPasswd, 0, sizeof(szPasswd));
    char szEnc[kPasswdEncSize] = {0};
    int iEnc = cfg.GetValueStr("Redis", "szPasswdEnc", szEnc, sizeof(szEnc));
    int iPlain = cfg.GetValueStr("Redis", "szPasswd", nullptr, 0);
    if (iEnc > (int)sizeof(szEnc)) {
        __log(_ERROR, "StartRedisServer", "Redis/szPasswdEnc is too long");
        return false;
    }
    // The count includes the terminator, so 1 is an empty value and falls through to the plain
    // setting.
    if (iEnc > 1) {
        if (iPlain > 0) {
            __log(_WARN, "StartRedisServer",
                  "Redis/szPasswdEnc is set: Redis/szPasswd is ignored, remove it");
        }
        bool bOk = decrypt(szEnc, szPasswd, sizeof(szPasswd));
        explicit_bzero(szEnc, sizeof(szEnc));
        if (!bOk) {
            // A failed decrypt may have written part of its output; the caller gets an empty
            // buffer instead.
            memset(szPasswd, 0, sizeof(szPasswd));
            __log(_ERROR, "StartRedisServer", "decrypt() error ! (Redis/szPasswdEnc)");
            return false;
        }
        return true;
    }
    // 127 characters plus the terminator count as 128 and still fit.
    if (iPlain > (int)sizeof(szPasswd)) {
        __log(_ERROR, "StartRedisServer", "Redis/szPasswd is too long (at most %d characters)",
              kPasswdSize - 1);
        return false;
    }
    if (iPlain > 0)
        cfg.GetValueStr("Redis", "szPasswd", szPasswd, sizeof(szPasswd));
    return true;
}

}  // namespace

int64_t StartRedisStage(CIniFile& cfg, QueueRedisServer*& lpStore) {
    char szServer[32] = {0};
    char szHost[32] = {0};
    int iPort = 0;
    cfg.GetValueStr("Redis", "redis_server", szServer, sizeof(szServer));
    if (sscanf(szServer, "%31[^:]:%d", szHost, &iPort) < 1)
        szHost[0] = '\0';
    int iTimeout = cfg.GetValueInt("Redis", "timeout", 30);
    if (iTimeout <= 0) {
        __log(_WARN, "StartRedisServer", "Redis/timeout[%d] is not above 0: 30 seconds used",
              iTimeout);
        iTimeout = 30;
    }
    int iQueSize = cfg.GetValueInt("Redis", "msgque_size", 200);

    char szPasswd[kPasswdSize];
    if (!ReadRedisPassword(cfg, szPasswd)) {
        __log(_ERROR, "StartRedisServer", "CRedisServer::Start ip:port[%s:%d] failed", szHost,
              iPort);
        return 1;
    }

    auto* lpNew = new QueueRedisServer();
    char szLabel[QueueRedisServer::MAX_TOKEN_LABEL + 1] = {0};
    int iLabel = cfg.GetValueStr("crypto", "token_label", szLabel, sizeof(szLabel));
    // A count of 0 skips SetTokenLabel and gives no warning.
    if (iLabel > (int)sizeof(szLabel) || (iLabel > 0 && !lpNew->SetTokenLabel(szLabel))) {
        __log(_WARN, "StartRedisServer",
              "crypto/token_label is empty or longer than %d characters: built-in label used",
              (int)QueueRedisServer::MAX_TOKEN_LABEL);
    }
    explicit_bzero(szLabel, sizeof(szLabel));

    lpStore = lpNew;
    // A negative port becomes 0 here instead of wrapping to a huge unsigned number.
    uint32_t uPort = iPort > 0 ? static_cast<uint32_t>(iPort) : 0;
    // StartRedisServer returns true on refusal, hence the inverted name.
    bool bRefused = lpNew->StartRedisServer(szHost, uPort, szPasswd, iTimeout);
    explicit_bzero(szPasswd, sizeof(szPasswd));
    int64_t iResult = bRefused ? 1 : 0;
    __log(_DEBUG, "StartRedisServer",
          "Create RedisThread Success, que_size[%d], ip[%s], port[%d], timeout[%d], result[%lld]",
          iQueSize, szHost, iPort, iTimeout, (long long)iResult);
    return iResult;
}
