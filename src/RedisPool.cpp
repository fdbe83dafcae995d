#include "RedisPool.h"

#include <hiredis/hiredis.h>
#include <poll.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

#include "BackendProbe.h"
#include "Common/log.h"
#include "ServiceMetrics.h"

namespace {

using Clock = std::chrono::steady_clock;

// Spacing of the probes while a node is down: the first at once, then
// doubling up to the bound. A probe runs on its own thread and costs the
// commands nothing, so the bound is short: a node that answers again is in
// use within about two seconds.
constexpr std::chrono::milliseconds kBackoffFirst{500};
constexpr std::chrono::milliseconds kBackoffMax{2000};
// Budget of one connect: TCP connect, AUTH and PING together. A stopped
// redis-server still accepts TCP (the kernel's backlog), so only a reply
// proves that it answers; the node's own time-out (seconds) is for commands.
constexpr std::chrono::milliseconds kConnectBudget{500};
// Spacing of the heartbeat: one bounded connect per node, so that the
// metrics show a node that stopped answering while no command was sent
// (a scrape every 15 s or more sees each change).
constexpr std::chrono::milliseconds kHeartbeat{2000};

struct ContextFree {
    void operator()(redisContext* c) const { redisFree(c); }
};
using ContextPtr = std::unique_ptr<redisContext, ContextFree>;

timeval ToTimeval(std::chrono::microseconds us) {
    if (us.count() < 1000)
        us = std::chrono::microseconds(1000);
    return timeval{static_cast<time_t>(us.count() / 1000000),
                   static_cast<suseconds_t>(us.count() % 1000000)};
}

// One command whose reply must be a status ("+OK", "+PONG"). The password
// never enters strErr.
bool StatusCommand(redisContext* c, int argc, const char** argv, const size_t* argvlen,
                   const char* lpszWhat, std::string& strErr) {
    auto* lpReply = static_cast<redisReply*>(redisCommandArgv(c, argc, argv, argvlen));
    if (lpReply == nullptr) {
        strErr = std::string(lpszWhat) + ": " + c->errstr;
        return false;
    }
    const bool bOk = lpReply->type == REDIS_REPLY_STATUS;
    if (!bOk) {
        strErr = std::string(lpszWhat) + " refused: ";
        if (lpReply->type == REDIS_REPLY_ERROR)
            strErr.append(lpReply->str, lpReply->len);
    }
    freeReplyObject(lpReply);
    return bOk;
}

// Opens a context to host:port within kConnectBudget: connect, AUTH when a
// password is set, PING; then sets the command time-out. Null, with the
// reason, when the node did not answer in time.
ContextPtr ConnectBounded(const std::string& strHost, uint32_t uPort, const std::string& strPasswd,
                          uint32_t uCommandTimeout, std::string& strErr) {
    using std::chrono::duration_cast;
    using std::chrono::microseconds;
    const Clock::time_point tpEnd = Clock::now() + kConnectBudget;
    ContextPtr ctx(redisConnectWithTimeout(strHost.c_str(), static_cast<int>(uPort),
                                           ToTimeval(kConnectBudget)));
    if (ctx == nullptr) {
        strErr = "out of memory";
        return nullptr;
    }
    if (ctx->err != 0) {
        strErr = ctx->errstr;
        return nullptr;
    }
    auto fnRest = [&] { return ToTimeval(duration_cast<microseconds>(tpEnd - Clock::now())); };
    if (!strPasswd.empty()) {
        if (redisSetTimeout(ctx.get(), fnRest()) != REDIS_OK) {
            strErr = ctx->errstr;
            return nullptr;
        }
        const char* argv[2] = {"AUTH", strPasswd.c_str()};
        size_t argvlen[2] = {4, strPasswd.size()};
        if (!StatusCommand(ctx.get(), 2, argv, argvlen, "AUTH", strErr))
            return nullptr;
    }
    if (redisSetTimeout(ctx.get(), fnRest()) != REDIS_OK) {
        strErr = ctx->errstr;
        return nullptr;
    }
    const char* argv[1] = {"PING"};
    size_t argvlen[1] = {4};
    if (!StatusCommand(ctx.get(), 1, argv, argvlen, "PING", strErr))
        return nullptr;
    timeval tv{static_cast<time_t>(uCommandTimeout), 0};
    if (redisSetTimeout(ctx.get(), tv) != REDIS_OK) {
        strErr = ctx->errstr;
        return nullptr;
    }
    return ctx;
}

// An idle connection has nothing to read: the server sends only replies. A
// readable, hung-up or failed socket means the server closed it (a restart,
// an idle time-out, CLIENT KILL), so it is replaced before it is used.
bool IdleConnectionAlive(const redisContext* c) {
    if (c == nullptr || c->err != 0 || c->fd < 0)
        return false;
    pollfd pfd{c->fd, POLLIN | POLLRDHUP, 0};
    int iRet = poll(&pfd, 1, 0);
    return iRet == 0;
}

}  // namespace

// RedisSlice: the connections to one node and the node's up/down state.
// Threading: Borrow, Return and the state changes take m_mutex; a borrowed
// connection belongs to its borrower until Return.
class RedisSlice {
public:
    struct Conn {
        ContextPtr ctx;
    };

    explicit RedisSlice(const RedisNode& node)
        : m_strHost(node.host),
          m_uPort(node.port),
          m_strPasswd(node.passwd != nullptr ? node.passwd : ""),
          m_uTimeout(node.timeout),
          m_probe(kBackoffFirst, kBackoffMax),
          m_vecConns(node.poolsize) {
        for (Conn& conn : m_vecConns) m_vecFree.push_back(&conn);
    }

    ~RedisSlice() {
        // The password leaves memory with the pool (a probe still running
        // holds its own copy, wiped when it ends).
        explicit_bzero(m_strPasswd.data(), m_strPasswd.size());
    }

    // Opens the pool's connections. When the first one fails the node is
    // taken as down and the others are left for later use, so that start-up
    // waits for one connect budget at most.
    void Open() {
        std::string strErr;
        for (Conn& conn : m_vecConns) {
            if (!Connect(conn, strErr)) {
                std::lock_guard<std::mutex> lock(m_mutex);
                __log(_ERROR, "ConnectRedisCache", "redis connect ip:port[%s:%d] failed: %s",
                      m_strHost.c_str(), (int)m_uPort, strErr.c_str());
                m_probe.MarkDown();
                NoteAnswering(false);
                return;
            }
        }
    }

    // A free connection that is ready for a command, or null with the reason.
    // While the node is down it fails at once, unless a probe has just found
    // the node answering.
    Conn* Borrow(std::string& strErr) {
        Conn* lpConn = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_probe.IsDown() && !m_probe.ProbeSucceeded([this] { return MakeProbe(); })) {
                strErr = "get connection error: redis connection down";
                return nullptr;
            }
            if (m_vecFree.empty()) {
                strErr = "get connection error";
                return nullptr;
            }
            lpConn = m_vecFree.back();
            m_vecFree.pop_back();
            if (!m_probe.IsDown() && IdleConnectionAlive(lpConn->ctx.get()))
                return lpConn;
            lpConn->ctx.reset();
        }
        // Connect outside the lock: it may take up to the connect budget.
        bool bOk = Connect(*lpConn, strErr);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (bOk) {
            if (m_probe.MarkUp()) {
                __log(_WARN, "xRedisClient", "redis connection restored, ip:port[%s:%d]",
                      m_strHost.c_str(), (int)m_uPort);
            }
            NoteAnswering(true);
            return lpConn;
        }
        MarkDown(strErr);
        m_vecFree.push_back(lpConn);
        return nullptr;
    }

    // Gives the connection back. A connection whose command failed on the
    // link (the server closed it, or the reply did not come within the
    // node's time-out) is closed and the node is marked down at once: the
    // next commands fail without waiting until a probe finds it answering.
    void Return(Conn* lpConn) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (lpConn->ctx != nullptr && lpConn->ctx->err != 0) {
            MarkDown(lpConn->ctx->errstr);
            lpConn->ctx.reset();
        } else if (lpConn->ctx != nullptr) {
            NoteAnswering(true);
        }
        m_vecFree.push_back(lpConn);
    }

    // One heartbeat: a bounded connect (with PING) on a connection of its
    // own, closed again at once; its outcome is what the metrics show until
    // the next command or heartbeat. The pool's own state is left as it is.
    // Heartbeat thread; waits at most the connect budget.
    void Heartbeat() {
        std::string strHost, strPasswd, strErr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            strHost = m_strHost;
            strPasswd = m_strPasswd;
        }
        const bool bOk = ConnectBounded(strHost, m_uPort, strPasswd, m_uTimeout, strErr) != nullptr;
        explicit_bzero(strPasswd.data(), strPasswd.size());
        std::lock_guard<std::mutex> lock(m_mutex);
        NoteAnswering(bOk);
    }

private:
    // Opens conn within the connect budget (see ConnectBounded).
    bool Connect(Conn& conn, std::string& strErr) {
        conn.ctx = ConnectBounded(m_strHost, m_uPort, m_strPasswd, m_uTimeout, strErr);
        return conn.ctx != nullptr;
    }

    // m_mutex held. The probe: one bounded connect with copies of the
    // node's settings, closed again at once.
    BackendProbe::Check MakeProbe() const {
        auto lpPasswd = std::make_shared<std::string>(m_strPasswd);
        return [strHost = m_strHost, uPort = m_uPort, uTimeout = m_uTimeout, lpPasswd] {
            std::string strErr;
            const bool bOk = ConnectBounded(strHost, uPort, *lpPasswd, uTimeout, strErr) != nullptr;
            explicit_bzero(lpPasswd->data(), lpPasswd->size());
            return bOk;
        };
    }

    // m_mutex held. Idle connections stay in the list but are opened again
    // before their next use (see Borrow).
    void MarkDown(const std::string& strErr) {
        if (m_probe.MarkDown()) {
            __log(_ERROR, "xRedisClient",
                  "redis connection lost, ip:port[%s:%d]: %s; commands fail at once until a "
                  "probe connects",
                  m_strHost.c_str(), (int)m_uPort, strErr.c_str());
        }
        NoteAnswering(false);
    }

    // m_mutex held. Tells the metrics each change of whether the node
    // answered its last command, connect or heartbeat.
    void NoteAnswering(bool bAnswering) {
        if (bAnswering == m_bAnswering)
            return;
        m_bAnswering = bAnswering;
        ServiceMetrics::Get().RedisNodeState(!bAnswering);
    }

    const std::string m_strHost;
    const uint32_t m_uPort;
    std::string m_strPasswd;
    const uint32_t m_uTimeout;

    std::mutex m_mutex;
    BackendProbe m_probe;      // guarded by m_mutex
    bool m_bAnswering = true;  // guarded by m_mutex
    std::vector<Conn> m_vecConns;
    std::vector<Conn*> m_vecFree;
};

bool RedisDBIdx::CreateDBIndex(const char* key, HASHFUN fnHash, uint32_t uType) {
    m_lpSlice = nullptr;
    if (m_lpClient == nullptr || key == nullptr || fnHash == nullptr) {
        m_strErr = "invalid index arguments";
        return false;
    }
    m_lpSlice = m_lpClient->Slice(uType, fnHash(key));
    if (m_lpSlice == nullptr) {
        m_strErr = "no slice for the cache type";
        return false;
    }
    return true;
}

void xRedisClient::ReplyFree::operator()(void* lpReply) const {
    freeReplyObject(lpReply);
}

xRedisClient::xRedisClient() = default;

xRedisClient::~xRedisClient() {
    {
        std::lock_guard<std::mutex> lock(m_mtTypes);
        m_bStopHeartbeat = true;
    }
    m_cvHeartbeat.notify_all();
    if (m_thHeartbeat.joinable())
        m_thHeartbeat.join();
}

bool xRedisClient::Init(uint32_t uTypeCount) {
    std::lock_guard<std::mutex> lock(m_mtTypes);
    m_vecTypes.clear();
    m_vecTypes.resize(uTypeCount);
    return uTypeCount > 0;
}

void xRedisClient::HeartbeatLoop() {
    std::unique_lock<std::mutex> lock(m_mtTypes);
    while (!m_cvHeartbeat.wait_for(lock, kHeartbeat, [this] { return m_bStopHeartbeat; })) {
        // The slices are not replaced while commands may run; the lock only
        // keeps a later ConnectRedisCache from changing the list under the
        // loop.
        for (auto& vecSlices : m_vecTypes) {
            for (auto& lpSlice : vecSlices) lpSlice->Heartbeat();
        }
    }
}

bool xRedisClient::ConnectRedisCache(const RedisNode* lpNodes, uint32_t uHashBase, uint32_t uType) {
    if (lpNodes == nullptr || uHashBase == 0 || uType >= m_vecTypes.size())
        return false;
    for (uint32_t i = 0; i < uHashBase; ++i) {
        const RedisNode& node = lpNodes[i];
        if (node.host == nullptr || node.host[0] == '\0' || node.port == 0 || node.port > 65535 ||
            node.poolsize == 0 || node.timeout == 0 || node.dbindex >= uHashBase) {
            return false;
        }
    }
    std::vector<std::unique_ptr<RedisSlice>> vecSlices(uHashBase);
    for (uint32_t i = 0; i < uHashBase; ++i) {
        if (vecSlices[lpNodes[i].dbindex] != nullptr)
            return false;  // two nodes, one slice
        vecSlices[lpNodes[i].dbindex] = std::make_unique<RedisSlice>(lpNodes[i]);
    }
    for (auto& slice : vecSlices) slice->Open();
    std::lock_guard<std::mutex> lock(m_mtTypes);
    m_vecTypes[uType] = std::move(vecSlices);
    if (!m_thHeartbeat.joinable())
        m_thHeartbeat = std::thread([this] { HeartbeatLoop(); });
    return true;
}

RedisSlice* xRedisClient::Slice(uint32_t uType, unsigned int uHash) {
    if (uType >= m_vecTypes.size() || m_vecTypes[uType].empty())
        return nullptr;
    auto& vecSlices = m_vecTypes[uType];
    return vecSlices[uHash % vecSlices.size()].get();
}

xRedisClient::ReplyPtr xRedisClient::Command(RedisDBIdx& idx,
                                             std::initializer_list<std::string_view> args) {
    if (idx.m_lpSlice == nullptr || idx.m_lpClient != this) {
        idx.m_strErr = "no slice selected";
        return nullptr;
    }
    RedisSlice::Conn* lpConn = idx.m_lpSlice->Borrow(idx.m_strErr);
    if (lpConn == nullptr) {
        ServiceMetrics::Get().RequestFailed();
        return nullptr;
    }

    const char* argv[4];
    size_t argvlen[4];
    int argc = 0;
    for (std::string_view arg : args) {
        if (argc == 4)
            break;
        argv[argc] = arg.data();
        argvlen[argc] = arg.size();
        ++argc;
    }
    ReplyPtr reply(
        static_cast<redisReply*>(redisCommandArgv(lpConn->ctx.get(), argc, argv, argvlen)));
    if (reply == nullptr)
        idx.m_strErr = lpConn->ctx->errstr;
    ServiceMetrics::Get().RedisCommand(reply == nullptr || reply->type == REDIS_REPLY_ERROR);
    idx.m_lpSlice->Return(lpConn);
    return reply;
}

bool xRedisClient::get(RedisDBIdx& idx, const std::string& key, std::string& value) {
    ReplyPtr reply = Command(idx, {"GET", key});
    if (reply == nullptr)
        return false;
    if (reply->type == REDIS_REPLY_STRING) {
        value.assign(reply->str, reply->len);
        return true;
    }
    if (reply->type == REDIS_REPLY_ERROR) {
        idx.m_strErr.assign(reply->str, reply->len);
    } else {
        idx.m_strErr = "no value";
    }
    return false;
}

bool xRedisClient::getdel(RedisDBIdx& idx, const std::string& key, std::string& value) {
    if (idx.m_lpSlice == nullptr || idx.m_lpClient != this) {
        idx.m_strErr = "no slice selected";
        return false;
    }
    RedisSlice::Conn* lpConn = idx.m_lpSlice->Borrow(idx.m_strErr);
    if (lpConn == nullptr) {
        ServiceMetrics::Get().RequestFailed();
        return false;
    }
    redisContext* c = lpConn->ctx.get();
    const char* argvMulti[] = {"MULTI"};
    const char* argvGet[] = {"GET", key.data()};
    const char* argvDel[] = {"DEL", key.data()};
    const char* argvExec[] = {"EXEC"};
    const size_t lenMulti[] = {5};
    const size_t lenKey[] = {3, key.size()};
    const size_t lenExec[] = {4};
    redisAppendCommandArgv(c, 1, argvMulti, lenMulti);
    redisAppendCommandArgv(c, 2, argvGet, lenKey);
    redisAppendCommandArgv(c, 2, argvDel, lenKey);
    redisAppendCommandArgv(c, 1, argvExec, lenExec);
    // Every reply is read, so that the connection stays in step; a failed
    // read leaves the context broken and the slice replaces it.
    ReplyPtr replies[4];
    bool bRead = true;
    for (ReplyPtr& reply : replies) {
        void* lpReply = nullptr;
        if (redisGetReply(c, &lpReply) != REDIS_OK) {
            bRead = false;
            break;
        }
        reply.reset(static_cast<redisReply*>(lpReply));
    }
    if (!bRead)
        idx.m_strErr = c->errstr;
    idx.m_lpSlice->Return(lpConn);
    if (!bRead)
        return false;

    const redisReply* lpExec = replies[3].get();
    if (lpExec == nullptr || lpExec->type != REDIS_REPLY_ARRAY || lpExec->elements != 2) {
        // MULTI or a queued command was refused (NOAUTH, ...): EXEC aborted.
        const redisReply* lpErr = lpExec;
        for (const ReplyPtr& reply : replies) {
            if (reply != nullptr && reply->type == REDIS_REPLY_ERROR) {
                lpErr = reply.get();
                break;
            }
        }
        if (lpErr != nullptr && lpErr->type == REDIS_REPLY_ERROR) {
            idx.m_strErr.assign(lpErr->str, lpErr->len);
        } else {
            idx.m_strErr = "transaction not run";
        }
        return false;
    }
    const redisReply* lpGet = lpExec->element[0];
    if (lpGet != nullptr && lpGet->type == REDIS_REPLY_STRING) {
        value.assign(lpGet->str, lpGet->len);
        return true;
    }
    if (lpGet != nullptr && lpGet->type == REDIS_REPLY_ERROR) {
        idx.m_strErr.assign(lpGet->str, lpGet->len);
    } else {
        idx.m_strErr = "no value";
    }
    return false;
}

bool xRedisClient::setex(RedisDBIdx& idx, const std::string& key, int iSeconds,
                         const std::string& value) {
    std::string strSeconds = std::to_string(iSeconds);
    ReplyPtr reply = Command(idx, {"SETEX", key, strSeconds, value});
    if (reply == nullptr)
        return false;
    if (reply->type == REDIS_REPLY_STATUS && std::string_view(reply->str, reply->len) == "OK") {
        return true;
    }
    if (reply->type == REDIS_REPLY_ERROR)
        idx.m_strErr.assign(reply->str, reply->len);
    return false;
}

bool xRedisClient::del(RedisDBIdx& idx, const std::string& key) {
    ReplyPtr reply = Command(idx, {"DEL", key});
    if (reply == nullptr)
        return false;
    if (reply->type == REDIS_REPLY_ERROR)
        idx.m_strErr.assign(reply->str, reply->len);
    return reply->type == REDIS_REPLY_INTEGER && reply->integer == 1;
}

bool xRedisClient::exists(RedisDBIdx& idx, const std::string& key) {
    ReplyPtr reply = Command(idx, {"EXISTS", key});
    if (reply == nullptr)
        return false;
    if (reply->type == REDIS_REPLY_ERROR)
        idx.m_strErr.assign(reply->str, reply->len);
    return reply->type == REDIS_REPLY_INTEGER && reply->integer == 1;
}
