// xRedisClient: a small pool of synchronous hiredis connections, grouped by
// cache type and, within a type, by slice (one Redis node each). A command
// borrows one connection of its slice for the whole round trip and gives it
// back after the reply; when none is free it fails at once, without waiting.
//
// Connections that fail are reopened on a later use: a broken context is
// closed and replaced by a bounded connect (TCP connect, AUTH when the node
// has a password, and PING, within half a second together: a stopped
// redis-server still accepts TCP, so only a reply shows that it answers).
// The node's time-out bounds each command's reply. A command that fails on
// the link (a time-out included) marks the node down at once: later
// commands fail without waiting, while a probe (the same bounded connect) on
// a helper thread checks the node at most once per back-off interval (at
// once, then doubling up to 2 s); the first command after a good probe
// reconnects. One log line marks each change between up and down.
// A heartbeat thread checks each node every few seconds with the same
// bounded connect, for the metrics only (queueserver_redis_up follows the
// last command, connect or heartbeat).

// Through Sentinel (ConnectRedisPrimary) a slice's node is the primary that
// a locator names: it is asked at start, by the probe while the node is
// down, and told by SwitchPrimary; every connect checks with ROLE that the
// node is the primary, and a READONLY, LOADING or MASTERDOWN reply counts as
// a lost node. A change of address adds one to the slice's generation, and
// each pooled connection of an older generation is opened again before its
// next use.

// Every command is sent in hiredis's argument form, so a key or value is one
// argument whatever bytes it holds.
//
// A write to a connection that the server has just closed raises SIGPIPE: the
// process ignores it (the network engine does so at start-up).
//
// Threading: Init and ConnectRedisCache (or ConnectRedisPrimary) run once on
// the main thread before any command; SwitchPrimary may be called from any
// thread after them. Commands may then be called from any thread: each slice guards its
// free list and its up/down state with a mutex, and a borrowed connection is
// used by its borrower alone.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// One Redis node of a slice.
struct RedisNode {
    uint32_t dbindex;    // slice index within its cache type
    const char* host;    // host name or address
    uint32_t port;       // TCP port
    const char* passwd;  // AUTH password; empty or null means no AUTH
    uint32_t poolsize;   // connections kept to the node
    uint32_t timeout;    // connect and command time-out, seconds
    uint32_t role;       // 0 = master (the only role used)
};

typedef unsigned int (*HASHFUN)(const char*);

class xRedisClient;
class RedisSlice;
class IRedisPrimaryLocator;
struct RedisAddress;

// RedisDBIdx: the index of one command: which slice its key goes to, and the
// text of the last failure. Built on the caller's stack for each command.
class RedisDBIdx {
public:
    explicit RedisDBIdx(xRedisClient* lpClient) : m_lpClient(lpClient) {}

    // Selects the slice of key in cache type uType as hash(key) modulo the
    // slice count. False when the cache type has no slices.
    bool CreateDBIndex(const char* key, HASHFUN fnHash, uint32_t uType);

    const char* GetErrInfo() const { return m_strErr.c_str(); }
    void SetErrInfo(const char* lpszErr) { m_strErr = lpszErr != nullptr ? lpszErr : ""; }

private:
    friend class xRedisClient;
    xRedisClient* m_lpClient;
    RedisSlice* m_lpSlice = nullptr;
    std::string m_strErr;
};

class xRedisClient {
public:
    xRedisClient();
    ~xRedisClient();
    xRedisClient(const xRedisClient&) = delete;
    xRedisClient& operator=(const xRedisClient&) = delete;

    // Prepares uTypeCount cache types without slices (drops any earlier ones).
    bool Init(uint32_t uTypeCount);

    // Gives cache type uType uHashBase slices, one node each from lpNodes
    // (node i serves slice lpNodes[i].dbindex), and opens the nodes'
    // connections. True when the parameters are accepted (host set, port 1 to
    // 65535, pool size and time-out above 0, slice indexes in range); a node
    // that cannot be reached is still accepted and reopened on later use.
    bool ConnectRedisCache(const RedisNode* lpNodes, uint32_t uHashBase, uint32_t uType);

    // Gives cache type uType one slice whose node is the primary that
    // lpLocator names (node.host and node.port are not used): asked at once,
    // and again whenever the node is lost or answers as no primary; every
    // connect checks with ROLE that the node is the primary. True when the
    // parameters are accepted (pool size and time-out above 0); a primary
    // that cannot be found yet is looked for on later use.
    bool ConnectRedisPrimary(const RedisNode& node, std::shared_ptr<IRedisPrimaryLocator> lpLocator,
                             uint32_t uType);

    // The primary of cache type uType is now addr (lpszHow says who told,
    // for the log line). Any thread.
    void SwitchPrimary(uint32_t uType, const RedisAddress& addr, const char* lpszHow);

    // GET: true, with the value, when the reply is a string; false for a
    // missing key, an error reply or no connection.
    bool get(RedisDBIdx& idx, const std::string& key, std::string& value);
    // SETEX: true when the reply is the status OK.
    bool setex(RedisDBIdx& idx, const std::string& key, int iSeconds, const std::string& value);
    // DEL: true only when the reply is the integer 1.
    bool del(RedisDBIdx& idx, const std::string& key);
    // EXISTS: true only when the reply is the integer 1.
    bool exists(RedisDBIdx& idx, const std::string& key);
    // GET and DEL of one key in one MULTI/EXEC transaction, sent in one
    // write: no other client's command runs between them, so only one of two
    // concurrent callers can see the value. True, with the value, when the
    // key held a string (it is deleted then); false for a missing key, an
    // error reply or no connection.
    bool getdel(RedisDBIdx& idx, std::string_view key, std::string& value);

private:
    friend class RedisDBIdx;
    struct ReplyFree {
        void operator()(void* lpReply) const;
    };
    using ReplyPtr = std::unique_ptr<struct redisReply, ReplyFree>;

    // One command on a borrowed connection of the index's slice; null (and the
    // reason on idx) when no reply came.
    ReplyPtr Command(RedisDBIdx& idx, std::initializer_list<std::string_view> args);
    RedisSlice* Slice(uint32_t uType, unsigned int uHash);
    // The heartbeat thread: every few seconds each node's bounded check.
    void HeartbeatLoop();

    std::vector<std::vector<std::unique_ptr<RedisSlice>>> m_vecTypes;
    // Guards m_vecTypes against the heartbeat thread (commands read it
    // without a lock: it is fixed before the first command).
    std::mutex m_mtTypes;
    std::condition_variable m_cvHeartbeat;
    bool m_bStopHeartbeat = false;  // guarded by m_mtTypes
    std::thread m_thHeartbeat;
};
