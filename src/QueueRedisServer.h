// QueueRedisServer: the service's access to the state it shares with the
// platform's other servers through Redis: login tokens, one-shot consumption
// flags, game servers' online lists and users' online markers, and the
// verification codes of bank-password changes. Each operation formats its
// key, issues one to three commands, logs the outcome and returns a boolean.
//
// Threading: created (and its token label set) on the main thread before the
// service listens; StartRedisServer runs on the main thread once, possibly
// while the worker thread already calls operations. Until the pool is set up
// every operation answers false with a "Redis unavailable" line, without
// touching the pool; the atomic m_bReady publishes the pool to the other
// threads. The operations keep no state between calls (each builds its key
// and index on its stack) and the pool is safe to call from any thread, so
// the operations are too. Through sentinels, the watcher's thread moves the
// pool to a new primary (xRedisClient::SwitchPrimary); the destructor stops
// it first.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "RedisPool.h"
#include "RedisSentinel.h"
#include "SentinelWatcher.h"

// The AP string hash that selects a key's slice; h & 0x7FFFFFFF.
unsigned int APHashRedis(const char* lpszKey);

class QueueRedisServer {
public:
    enum { CACHE_TYPE_1 = 0, CACHE_TYPE_2 = 1, CACHE_TYPE_MAX = 2 };

    // Label mixed into every login token unless crypto/token_label is set.
    static constexpr const char* DEFAULT_TOKEN_LABEL = "QueueServer.LoginToken.Label";
    // Longest label accepted from the settings.
    static constexpr size_t MAX_TOKEN_LABEL = 127;

    QueueRedisServer();
    virtual ~QueueRedisServer();
    QueueRedisServer(const QueueRedisServer&) = delete;
    QueueRedisServer& operator=(const QueueRedisServer&) = delete;

    // Connections the pool keeps (default 8): at least one per thread that
    // may run commands at once, since a command finds a free one or fails.
    // Before StartRedisServer / StartRedisSentinel.
    void SetPoolSize(uint32_t uConnections) { m_uPoolSize = uConnections; }

    // Sets up the pool of connections to host:port (time-out in seconds,
    // AUTH with lpszPasswd when not empty). Returns false when the pool was
    // set up (even if Redis cannot be reached yet), true when its parameters
    // were refused. Once only; a second call changes nothing and returns false.
    bool StartRedisServer(const char* lpszHost, uint32_t uPort, const char* lpszPasswd,
                          int iTimeout);

    // StartRedisServer for Redis through Sentinel: the pool's node is the
    // primary that the sentinels of lpSettings name (asked in turn, and again
    // when the primary is lost or answers READONLY or LOADING), and a thread
    // follows "+switch-master" on one sentinel. Same results as
    // StartRedisServer; true also when a setting is unusable (no sentinel,
    // a master name with blanks).
    bool StartRedisSentinel(std::shared_ptr<const RedisSentinelSettings> lpSettings,
                            const char* lpszPasswd, int iTimeout);

    // Replaces the token label (a secret: never logged). False, keeping the
    // current label, for an empty or too long text. Before the store is
    // shared with other threads only.
    bool SetTokenLabel(const char* lpszLabel);

    // MD5 of "userid:<id>,<label>:<password>,time:<t>" and its NUL as 32
    // upper-case hex digits into lpszOut (at least 33 bytes). The password
    // is read up to its first NUL within uPasswdWidth bytes. Logs nothing.
    void CreateLoginToken(int iUserId, const char* szPasswd, size_t uPasswdWidth, char* lpszOut,
                          size_t uOutSize);

    // SETEX "LoginToken:<id>" for 21600 seconds. True when stored.
    bool UpdateUserLoginToken(int iUserId, const char* szToken);

    // GET "LoginToken:<id>" into lpszOut, at most uOutSize - 1 (and at most 254)
    // characters followed by a NUL. True when a token was found.
    bool SelectUserLoginToken(int iUserId, char* lpszOut, size_t uOutSize);

    // GET then DEL the flag (flag id read up to its first NUL within uWidth
    // bytes). True only when the flag existed with the value "0".
    bool CheckConsumeFlagIdReq(int iUserId, int iOpType, const char* szFagId, size_t uWidth);

    // Appends the user ids listed for the game server. True when the list was
    // read and mapped; false when the key is missing, cannot be read, or its
    // value is not a JSON object (nothing appended then).
    bool GetServerOnLineInfo(int iServerId, std::list<int>& lUserID);

    // DEL "OnLine:UserID:<id>". True when the marker was deleted.
    bool DelOnLineInfo(int iUserId);

    // Deletes the marker of every user listed for the game server, then the
    // server's list. List entries that are not 32-bit integers are skipped
    // with one line.
    void DelOnLineByServerID(int iServerId);

    // GET the user's verification code into strCode. True when read.
    bool GetVerificationCode(int iUserId, std::string& strCode);

    // DEL the user's verification code. True when deleted.
    bool DelVerificationCode(int iUserId);

    // True once the pool is set up.
    bool IsReady() const { return m_bReady.load(std::memory_order_acquire); }

private:
    // True when the pool is set up; otherwise one "Redis unavailable" line.
    bool IsAvailable(const char* lpszModule);

    enum { ONLINE_READ = 0, ONLINE_MISSING = 1, ONLINE_FAILED = 2 };
    // GetServerOnLineInfo, telling a missing key apart from other failures.
    // bUserIdsOnly: entries that are not 32-bit integers are skipped (one
    // line) instead of counting as 0.
    int ReadServerOnLineInfo(int iServerId, std::list<int>& lUserID, bool bUserIdsOnly);
    // The 32-bit integer entries of the list's "lUserID" array, in order.
    static void AppendUserIds(int iServerId, const std::string& strText, std::list<int>& lUserID);

    xRedisClient xRedis;
    uint32_t m_uPoolSize = 8;
    std::string m_strTokenLabel;
    std::atomic<bool> m_bReady{false};
    // Through sentinels only; declared last, so that it stops before the
    // pool it moves goes away.
    std::unique_ptr<SentinelWatcher> m_lpWatcher;
};
