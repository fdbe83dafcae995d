/*
 * Keeps login tokens, one-use consume flags, online lists and markers, and verification codes in
 * one Redis pool, which is set up either from a fixed address or through sentinels. A successful
 * setup sets m_bReady, and the operations on stored keys test it through IsAvailable before
 * touching the pool. They then share one path: format the key, refuse it if it would be cut, hash
 * it with APHashRedis to choose the pool entry, and run the command. CreateLoginToken only
 * computes a token; storing it is a separate call to UpdateUserLoginToken.
 */
#include "QueueRedisServer.h"

#include <sys/time.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Common/log.h"
#include "Common/md5.h"
#include "Deserializer.h"
#include "RedisDefine.h"
#include "WireText.h"

namespace {

// Formats a key into szKey, a zero-filled buffer of REDIS_KEY_SIZE bytes;
// iLen gets its length. False, with one line, when the key does not fit: a
// cut key would name another key.
__attribute__((format(printf, 4, 0))) bool FormatKeyV(char (&szKey)[REDIS_KEY_SIZE], int& iLen,
                                                      const char* lpszModule,
                                                      const char* lpszFormat, va_list ap) {
    memset(szKey, 0, sizeof(szKey));
    iLen = vsnprintf(szKey, sizeof(szKey), lpszFormat, ap);
    // vsnprintf returns the length the whole text needs, not what it wrote, so a result equal to
    // the buffer size is already a cut key. With a 64-byte buffer, 63 characters fit beside the
    // terminator and 64 do not. After a false return iLen is not a usable key length.
    if (iLen < 0 || iLen >= (int)sizeof(szKey)) {
        __log(_ERROR, lpszModule, "key too long for format [%s]", lpszFormat);
        return false;
    }
    return true;
}

// Leaves the key in the caller's buffer, so a caller on a frequent path can pass it on as a view
// with iLen and allocate nothing. The caller's va_list handling stays here because FormatKeyV
// consumes ap but does not end it.
__attribute__((format(printf, 4, 5))) bool FormatKey(char (&szKey)[REDIS_KEY_SIZE], int& iLen,
                                                     const char* lpszModule, const char* lpszFormat,
                                                     ...) {
    va_list ap;
    va_start(ap, lpszFormat);
    const bool bOk = FormatKeyV(szKey, iLen, lpszModule, lpszFormat, ap);
    va_end(ap);
    return bOk;
}

// The same into a string.
__attribute__((format(printf, 3, 4))) bool FormatKey(std::string& strKey, const char* lpszModule,
                                                     const char* lpszFormat, ...) {
    char szKey[REDIS_KEY_SIZE];
    int iLen = 0;
    va_list ap;
    va_start(ap, lpszFormat);
    const bool bOk = FormatKeyV(szKey, iLen, lpszModule, lpszFormat, ap);
    va_end(ap);
    // On failure strKey keeps what it held before, so callers must test the result and not the
    // string.
    if (bOk)
        strKey.assign(szKey, (size_t)iLen);
    return bOk;
}

}  // namespace

// Hashes a zero-terminated key, mixing bytes at even and odd positions differently, so the order
// of the characters matters. For "a" the even step gives 97. For "ab" the odd step then turns 97
// into the complement of 198656, and the final mask leaves 2147284991. The arithmetic is unsigned,
// so shifts and wraparound are well defined. An empty key gives 0.
unsigned int APHashRedis(const char* lpszKey) {
    uint32_t h = 0;
    for (uint32_t i = 0; lpszKey[i] != '\0'; ++i) {
        // The byte as a signed char, sign-extended: keys with bytes above
        // 0x7F hash as the other servers hash them.
        uint32_t c =
            static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(lpszKey[i])));
        if ((i & 1) == 0) {
            h ^= (h << 7) ^ c ^ (h >> 3);
        } else {
            h ^= ~((h << 11) ^ c ^ (h >> 5));
        }
    }
    // Clearing the top bit keeps the result within 0 to 2147483647, so it stays non-negative even
    // if it is held as a signed int.
    return h & 0x7FFFFFFF;
}

QueueRedisServer::QueueRedisServer() : m_strTokenLabel(DEFAULT_TOKEN_LABEL) {}

QueueRedisServer::~QueueRedisServer() = default;

// Connects the pool to one fixed address. The result is inverted compared with the operations
// below: true means the connection failed, false means it succeeded or that the store was already
// set up. A failed attempt leaves m_bReady unset, so the operations keep refusing and setup may be
// called again.
bool QueueRedisServer::StartRedisServer(const char* lpszHost, uint32_t uPort,
                                        const char* lpszPasswd, int iTimeout) {
    if (m_bReady.load(std::memory_order_acquire)) {
        // The pool may be in use: it is set up once and never replaced.
        __log(_ERROR, "StartRedisServer", "the Redis store is already set up");
        return false;
    }
    xRedis.Init(CACHE_TYPE_MAX);

    RedisNode node{};
    node.dbindex = 0;
    node.host = lpszHost != nullptr ? lpszHost : "";
    node.port = uPort;
    node.passwd = lpszPasswd != nullptr ? lpszPasswd : "";
    node.poolsize = m_uPoolSize;
    // A negative timeout becomes 0 here; cast directly, -1 would turn into 4294967295.
    node.timeout = iTimeout > 0 ? static_cast<uint32_t>(iTimeout) : 0;
    node.role = 0;
    __log(_DEBUG, "StartRedisServer",
          "dbindex[%u], host[%s], port[%u], poolsize[%u], timeout[%u], role[%u]", node.dbindex,
          node.host, node.port, node.poolsize, node.timeout, node.role);

    bool bOk = xRedis.ConnectRedisCache(&node, 1, CACHE_TYPE_1);
    // From here on the operations use the pool (the store is set up once).
    if (bOk)
        m_bReady.store(true, std::memory_order_release);
    if (!bOk) {
        __log(_ERROR, "StartRedisServer", "CRedisServer::Start ip:port[%s:%d] failed", node.host,
              (int)uPort);
    }
    __log(_DEBUG, "StartRedisServer", "CRedisServer::Start ip:port[%s:%d]", node.host, (int)uPort);
    return !bOk;
}

// Sets up the same pool, but lets the locator find the primary through the sentinels. As in
// StartRedisServer, true means failure and false means success or already set up. Missing
// settings, an empty sentinel list or an unusable master name fail before any locator is made.
bool QueueRedisServer::StartRedisSentinel(std::shared_ptr<const RedisSentinelSettings> lpSettings,
                                          const char* lpszPasswd, int iTimeout) {
    if (m_bReady.load(std::memory_order_acquire)) {
        __log(_ERROR, "StartRedisServer", "the Redis store is already set up");
        return false;
    }
    xRedis.Init(CACHE_TYPE_MAX);
    if (lpSettings == nullptr || lpSettings->vecSentinels.empty() ||
        !ValidSentinelMasterName(lpSettings->strMasterName)) {
        __log(_ERROR, "StartRedisServer",
              "CRedisServer::Start sentinels failed: no sentinel or "
              "no usable master name");
        return true;
    }
    auto lpLocator = std::make_shared<RedisSentinelLocator>(lpSettings);
    RedisNode node{};
    node.dbindex = 0;
    // Host and port stay blank because the address comes from lpLocator; this node carries only
    // the password, pool size and timeout.
    node.host = "";
    node.port = 0;
    node.passwd = lpszPasswd != nullptr ? lpszPasswd : "";
    node.poolsize = m_uPoolSize;
    node.timeout = iTimeout > 0 ? static_cast<uint32_t>(iTimeout) : 0;
    node.role = 0;
    __log(_DEBUG, "StartRedisServer", "dbindex[%u], %s, poolsize[%u], timeout[%u], role[%u]",
          node.dbindex, lpLocator->Describe().c_str(), node.poolsize, node.timeout, node.role);

    const bool bOk = xRedis.ConnectRedisPrimary(node, lpLocator, CACHE_TYPE_1);
    if (!bOk) {
        __log(_ERROR, "StartRedisServer", "CRedisServer::Start %s failed",
              lpLocator->Describe().c_str());
        return true;
    }
    m_bReady.store(true, std::memory_order_release);
    // Without the watcher the pool still follows a failover, when a command
    // finds the primary lost or read-only: the watcher only makes it sooner.
    m_lpWatcher = std::make_unique<SentinelWatcher>(
        lpLocator, [this](const RedisAddress& addr, const char* lpszHow) {
            xRedis.SwitchPrimary(CACHE_TYPE_1, addr, lpszHow);
        });
    m_lpWatcher->Start();
    __log(_DEBUG, "StartRedisServer", "CRedisServer::Start %s", lpLocator->Describe().c_str());
    return false;
}

// Gate for every operation that touches the pool. It reports only that setup once succeeded, not
// that Redis answers now, so callers still have to check the result of each command. lpszModule
// only labels the log line.
bool QueueRedisServer::IsAvailable(const char* lpszModule) {
    if (m_bReady.load(std::memory_order_acquire))
        return true;
    __log(_ERROR, lpszModule, "Redis unavailable: the store is not set up");
    return false;
}

// Replaces the label that goes into the input of CreateLoginToken. A null, empty or too long label
// is refused and the current one stays. strnlen looks at no more than MAX_TOKEN_LABEL + 1 bytes,
// enough to tell a label of the maximum length from a longer one.
bool QueueRedisServer::SetTokenLabel(const char* lpszLabel) {
    if (lpszLabel == nullptr || lpszLabel[0] == '\0' ||
        strnlen(lpszLabel, MAX_TOKEN_LABEL + 1) > MAX_TOKEN_LABEL) {
        return false;
    }
    m_strTokenLabel = lpszLabel;
    return true;
}

// Builds a text from the user id, label, password and current time, and writes its MD5 to lpszOut.
// The output is emptied first, so a caller sees an empty string if formatting fails. The time is
// part of the input, so the same user and password normally give a different token at each call,
// and a token can be checked only against the stored copy.
void QueueRedisServer::CreateLoginToken(int iUserId, const char* szPasswd, size_t uPasswdWidth,
                                        char* lpszOut, size_t uOutSize) {
    if (lpszOut == nullptr || uOutSize == 0)
        return;
    lpszOut[0] = '\0';

    timeval tv{};
    gettimeofday(&tv, nullptr);
    // Seconds times 1000 plus the microseconds as they are (not divided by
    // 1000): the token input keeps the form it has always had.
    unsigned long t = (unsigned long)tv.tv_sec * 1000UL + (unsigned long)tv.tv_usec;

    // The length bounds the %.*s below, so the password needs no terminator within its
    // uPasswdWidth bytes. A null password counts as empty.
    int iPasswdLen = szPasswd != nullptr ? (int)WireTextLen(szPasswd, uPasswdWidth) : 0;
    char szInput[REDIS_KEY_SIZE] = {0};
    int iLen =
        snprintf(szInput, sizeof(szInput), "userid:%d,%s:%.*s,time:%lu", iUserId,
                 m_strTokenLabel.c_str(), iPasswdLen, szPasswd != nullptr ? szPasswd : "", t);
    if (iLen < 0)
        return;
    // Measured again because snprintf returns the untruncated length, which may exceed the buffer.
    // The length passed on is one more, so the terminating zero is part of the hashed input;
    // leaving it out would change every token.
    size_t uLen = strlen(szInput);
    md5_str(szInput, uLen + 1, lpszOut, uOutSize);
    // The input holds the password: do not leave it on the stack.
    explicit_bzero(szInput, sizeof(szInput));
}

bool QueueRedisServer::UpdateUserLoginToken(int iUserId, const char* szToken) {
    if (!IsAvailable("UpdateUserLoginToken"))
        return false;
    std::string strKey;
    if (!FormatKey(strKey, "UpdateUserLoginToken", REDIS_KEY_LOGIN_TOKEN, iUserId))
        return false;
    RedisDBIdx dbi(&xRedis);
    dbi.CreateDBIndex(strKey.c_str(), APHashRedis, CACHE_TYPE_1);
    // Value and expiry are set in one command, so a token cannot be left without a lifetime. A new
    // token replaces the user's previous one and restarts the expiry; a null token is stored as an
    // empty string.
    bool bOk = xRedis.setex(dbi, strKey, LOGIN_TOKEN_EXPIRE, szToken != nullptr ? szToken : "");
    if (bOk) {
        __log(_DEBUG, "UpdateUserLoginToken", "userid : %d token update sucess!", iUserId);
    } else {
        __log(_ERROR, "UpdateUserLoginToken", "userid : %d token update failed!", iUserId);
    }
    return bOk;
}

// Returns whether the token could be read, whether or not it was copied out: a null or zero-sized
// output still gives true. On failure lpszOut is left untouched.
bool QueueRedisServer::SelectUserLoginToken(int iUserId, char* lpszOut, size_t uOutSize) {
    if (!IsAvailable("SelectUserLoginToken"))
        return false;
    std::string strKey;
    if (!FormatKey(strKey, "SelectUserLoginToken", REDIS_KEY_LOGIN_TOKEN, iUserId))
        return false;
    RedisDBIdx dbi(&xRedis);
    dbi.CreateDBIndex(strKey.c_str(), APHashRedis, CACHE_TYPE_1);
    std::string strValue;
    bool bOk = xRedis.get(dbi, strKey, strValue);
    if (bOk) {
        __log(_DEBUG, "SelectUserLoginToken", "userid : %d token exist!", iUserId);
        if (lpszOut != nullptr && uOutSize > 0) {
            // The smallest limit wins, always leaving room for the terminator. With a 32-character
            // token and a 33-byte output all 32 are copied; with a 16-byte output only 15 are, and
            // the result is still true.
            size_t uCopy = std::min({strValue.size(), (size_t)REDIS_KEY_SIZE - 1, uOutSize - 1});
            memcpy(lpszOut, strValue.data(), uCopy);
            lpszOut[uCopy] = '\0';
        }
    } else {
        __log(_WARN, "SelectUserLoginToken", "userid : %d token not exist!", iUserId);
    }
    return bOk;
}

// Returns true only for a flag that existed and held exactly "0". Any other value returns false,
// yet the flag is gone by then, so a repeated check cannot succeed unless the flag is written
// again.
bool QueueRedisServer::CheckConsumeFlagIdReq(int iUserId, int iOpType, const char* szFagId,
                                             size_t uWidth) {
    if (!IsAvailable("CheckConsumeFlagIdReq"))
        return false;
    // The flag id and the key on the stack: the check runs on every
    // consumption and needs no allocation of its own. An id that does not
    // fit the buffer makes a key too long, refused as such.
    char szFlag[REDIS_KEY_SIZE] = {0};
    if (szFagId != nullptr) {
        const std::string_view flag = WireTextView(szFagId, uWidth);
        // The copy stops one byte short of the zero-filled buffer, so szFlag is terminated even
        // when the id fills its whole field without a terminator.
        memcpy(szFlag, flag.data(), std::min(flag.size(), sizeof(szFlag) - 1));
    }
    char szKey[REDIS_KEY_SIZE];
    int iKeyLen = 0;
    if (!FormatKey(szKey, iKeyLen, "CheckConsumeFlagIdReq", REDIS_KEY_CONSUME_FLAG, iUserId,
                   iOpType, szFlag)) {
        return false;
    }
    RedisDBIdx dbi(&xRedis);
    dbi.CreateDBIndex(szKey, APHashRedis, CACHE_TYPE_1);
    // A flag is consumed by its first check, whatever it holds. GET and DEL
    // run as one transaction: of two checks of one flag at the same moment,
    // only one can read it.
    std::string strValue;
    if (!xRedis.getdel(dbi, std::string_view(szKey, (size_t)iKeyLen), strValue)) {
        __log(_ERROR, "CheckConsumeFlagIdReq", "userid : %d token CheckConsumeFlagIdReq failed!",
              iUserId);
        return false;
    }
    if (strValue == "0") {
        __log(_DEBUG, "CheckConsumeFlagIdReq",
              "userid : %d, iOpType : %d, szFagId : %s CheckConsumeFlagIdReq sucess!", iUserId,
              iOpType, szFlag);
        return true;
    }
    __log(_ERROR, "CheckConsumeFlagIdReq",
          "userid : %d, iOpType : %d, szFagId : %s, strValue : %s CheckConsumeFlagIdReq sucess!",
          iUserId, iOpType, szFlag, strValue.c_str());
    return false;
}

// Appends to lUserID without clearing it. A missing list and a failed read both give false; a
// caller that must tell them apart needs ReadServerOnLineInfo.
bool QueueRedisServer::GetServerOnLineInfo(int iServerId, std::list<int>& lUserID) {
    return ReadServerOnLineInfo(iServerId, lUserID, false) == ONLINE_READ;
}

// Reads a server's online list in one of two ways: the ids as deserialize mapped them, or, with
// bUserIdsOnly, only entries that AppendUserIds accepts as integers. The second way serves
// deletion, where a wrongly converted id would remove another user's marker. Nothing is appended
// unless the result is ONLINE_READ.
int QueueRedisServer::ReadServerOnLineInfo(int iServerId, std::list<int>& lUserID,
                                           bool bUserIdsOnly) {
    if (!IsAvailable("GetServerOnLineInfo"))
        return ONLINE_FAILED;
    std::string strKey;
    if (!FormatKey(strKey, "GetServerOnLineInfo", REDIS_KEY_SERVER_ONLINE, iServerId)) {
        return ONLINE_FAILED;
    }
    RedisDBIdx dbi(&xRedis);
    dbi.CreateDBIndex(strKey.c_str(), APHashRedis, CACHE_TYPE_1);
    // Asked before the read so that an absent key gives ONLINE_MISSING rather than ONLINE_FAILED;
    // DelOnLineByServerID uses the difference to avoid a second log line.
    if (!xRedis.exists(dbi, strKey)) {
        __log(_ERROR, "GetServerOnLineInfo", "key: %s 不存在", strKey.c_str());
        return ONLINE_MISSING;
    }
    std::string strValue;
    if (!xRedis.get(dbi, strKey, strValue)) {
        __log(_ERROR, "GetServerOnLineInfo", "serverid: %d get failed!", iServerId);
        return ONLINE_FAILED;
    }
    __log(_DEBUG, "GetServerOnLineInfo", "serverid: %d query sucess!", iServerId);

    // Another server wrote the value: one that is not a JSON object adds
    // nobody and is reported, never trusted in part.
    game_online_server_info_t info;
    std::string strErr;
    // Copied before deserialize receives strValue, so AppendUserIds parses the text as Redis
    // returned it. The other mode does not need the text and skips the copy.
    const std::string strText = bUserIdsOnly ? strValue : std::string();
    if (!rapidjson::deserialize(info, strValue, strErr)) {
        __log(_ERROR, "GetServerOnLineInfo", "serverid: %d online list not mapped: %s", iServerId,
              strErr.c_str());
        return ONLINE_FAILED;
    }
    if (!bUserIdsOnly) {
        lUserID.insert(lUserID.end(), info.lUserID.begin(), info.lUserID.end());
        return ONLINE_READ;
    }
    AppendUserIds(iServerId, strText, lUserID);
    return ONLINE_READ;
}

void QueueRedisServer::AppendUserIds(int iServerId, const std::string& strText,
                                     std::list<int>& lUserID) {
    // Only entries that are user ids count: an entry that is no JSON integer
    // within 32 bits (a text, a fraction, a larger number) names nobody and
    // must not become user 0 or a truncated id, whose marker would go.
    rapidjson::Document doc;
    // Parsing stops after the first complete JSON value, so text behind the object is not an
    // error.
    doc.Parse<rapidjson::kParseStopWhenDoneFlag>(strText.data(), strText.size());
    if (doc.HasParseError() || !doc.IsObject())
        return;
    // Compared as const iterators: with C++20 reversed comparisons clang finds
    // RapidJSON 1.1's MemberIterator == MemberIterator ambiguous.
    const rapidjson::Value& root = doc;
    const auto it = root.FindMember("lUserID");
    if (it == root.MemberEnd() || !it->value.IsArray())
        return;
    int iSkipped = 0;
    for (const auto& entry : it->value.GetArray()) {
        // For [7, "8", 2.5, 3000000000] only 7 is added and three entries are counted as skipped.
        if (entry.IsInt()) {
            lUserID.push_back(entry.GetInt());
        } else {
            ++iSkipped;
        }
    }
    if (iSkipped > 0) {
        __log(_WARN, "DelOnLineByServerID",
              "serverid: %d online list has %d entries that are not 32-bit user ids, skipped",
              iServerId, iSkipped);
    }
}

// Deletes one user's online marker. False covers an absent marker as well as a failed delete, so
// it does not by itself mean that the marker is still there.
bool QueueRedisServer::DelOnLineInfo(int iUserId) {
    if (!IsAvailable("DelOnLineInfo"))
        return false;
    std::string strKey;
    if (!FormatKey(strKey, "DelOnLineInfo", REDIS_KEY_USER_ONLINE, iUserId))
        return false;
    RedisDBIdx dbi(&xRedis);
    dbi.CreateDBIndex(strKey.c_str(), APHashRedis, CACHE_TYPE_1);
    if (!xRedis.exists(dbi, strKey)) {
        __log(_ERROR, "DelOnLineInfo", "key: %s 不存在", strKey.c_str());
        return false;
    }
    __log(_DEBUG, "DelOnLineInfo", "userid: %d del onlineinfo sucess!", iUserId);
    if (!xRedis.del(dbi, strKey)) {
        __log(_ERROR, "DelOnLineInfo", "userid: %d del onlineinfo failed!", iUserId);
        return false;
    }
    return true;
}

// Clears the markers of the users on a server's list, then the list itself. The order matters: the
// list is the only source of the ids here, so deleting it first would leave the markers with
// nothing to find them by.
void QueueRedisServer::DelOnLineByServerID(int iServerId) {
    if (!IsAvailable("DelOnLineByServerID"))
        return;
    std::list<int> lUserID;
    int iRead = ReadServerOnLineInfo(iServerId, lUserID, true);
    // Results are ignored so that one absent marker does not stop the rest. If the read failed the
    // list is empty and this loop does nothing, but the list's key is still deleted below.
    for (int iUserId : lUserID) DelOnLineInfo(iUserId);

    std::string strKey;
    if (!FormatKey(strKey, "DelOnLineByServerID", REDIS_KEY_SERVER_ONLINE, iServerId))
        return;
    RedisDBIdx dbi(&xRedis);
    dbi.CreateDBIndex(strKey.c_str(), APHashRedis, CACHE_TYPE_1);
    if (!xRedis.exists(dbi, strKey)) {
        // A missing list is reported once, by the read above.
        if (iRead != ONLINE_MISSING) {
            __log(_ERROR, "DelOnLineByServerID", "key: %s 不存在", strKey.c_str());
        }
        return;
    }
    __log(_DEBUG, "DelOnLineByServerID", "serverid: %d del server onlineinfo sucess!", iServerId);
    if (!xRedis.del(dbi, strKey)) {
        __log(_ERROR, "DelOnLineByServerID", "serverid: %d del server onlineinfo failed!",
              iServerId);
    }
}

// Reading leaves the code in Redis; it is removed by a separate call to DelVerificationCode.
// strCode is assigned only on success, and the log line names the user but not the code.
bool QueueRedisServer::GetVerificationCode(int iUserId, std::string& strCode) {
    if (!IsAvailable("GetVerificationCode"))
        return false;
    std::string strKey;
    if (!FormatKey(strKey, "GetVerificationCode", REDIS_KEY_VERIFY_CODE, iUserId))
        return false;
    RedisDBIdx dbi(&xRedis);
    dbi.CreateDBIndex(strKey.c_str(), APHashRedis, CACHE_TYPE_1);
    if (!xRedis.exists(dbi, strKey)) {
        __log(_ERROR, "GetVerificationCode", "key: %s 不存在", strKey.c_str());
        return false;
    }
    std::string strValue;
    if (!xRedis.get(dbi, strKey, strValue)) {
        __log(_ERROR, "GetVerificationCode", "userid: %d get failed!", iUserId);
        return false;
    }
    __log(_DEBUG, "GetVerificationCode", "userid: %d Verification Code read!", iUserId);
    strCode = std::move(strValue);
    return true;
}

// Returns true only when the key was present and the delete succeeded, so a second call for the
// same code gives false.
bool QueueRedisServer::DelVerificationCode(int iUserId) {
    if (!IsAvailable("DelVerificationCode"))
        return false;
    std::string strKey;
    if (!FormatKey(strKey, "DelVerificationCode", REDIS_KEY_VERIFY_CODE, iUserId))
        return false;
    RedisDBIdx dbi(&xRedis);
    dbi.CreateDBIndex(strKey.c_str(), APHashRedis, CACHE_TYPE_1);
    if (!xRedis.exists(dbi, strKey)) {
        __log(_ERROR, "DelVerificationCode", "key: %s 不存在", strKey.c_str());
        return false;
    }
    __log(_DEBUG, "DelVerificationCode", "userid: %d del Verification Code!", iUserId);
    if (!xRedis.del(dbi, strKey)) {
        __log(_ERROR, "DelVerificationCode", "userid: %d del Verification Code!", iUserId);
        return false;
    }
    return true;
}
