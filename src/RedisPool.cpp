#include "RedisPool.h"

#include <hiredis/hiredis.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string_view>

#include "BackendProbe.h"
#include "Common/Helpers.h"
#include "Common/log.h"
#include "Epoll/ProcessorLimit.h"
#include "IRedisPrimaryLocator.h"
#include "RedisConnect.h"
#include "ServiceMetrics.h"

namespace {

// The longest look for an answer before the blocking read, and the fewest
// usable processors with which the worker looks at all.
constexpr int64_t kAnswerSpinUs = 100;
constexpr uint64_t kSpinProcessors = 4;
constexpr uint32_t kRepaceCalls = 32;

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

using ContextPtr = RedisContextPtr;

// Opens a context to addr within kConnectBudget: connect, AUTH when a
// password is set, then PING; when bPrimary first ROLE (a node that the
// sentinels named must say it is the primary: a demoted primary still
// answers, as a replica; PING then refuses a primary still loading its data).
// Then sets the command time-out. Null, with the reason, when the node did
// not answer in time or is not the primary.
ContextPtr ConnectBounded(const RedisAddress& addr, const std::string& strPasswd,
                          uint32_t uCommandTimeout, bool bPrimary, std::string& strErr) {
    const Clock::time_point tpEnd = Clock::now() + kConnectBudget;
    ContextPtr ctx = RedisOpenBefore(addr, strPasswd, tpEnd, strErr);
    if (ctx == nullptr)
        return nullptr;
    if (bPrimary) {
        const char* argv[1] = {"ROLE"};
        size_t argvlen[1] = {4};
        RedisReplyPtr reply = RedisCall(ctx.get(), 1, argv, argvlen, strErr);
        if (reply == nullptr) {
            strErr = "ROLE: " + strErr;
            return nullptr;
        }
        // ["master", offset, replicas] on the primary.
        const bool bMaster =
            reply->type == REDIS_REPLY_ARRAY && reply->elements > 0 &&
            reply->element[0]->type == REDIS_REPLY_STRING &&
            std::string_view(reply->element[0]->str, reply->element[0]->len) == "master";
        if (!bMaster) {
            strErr = "not the primary (ROLE)";
            if (reply->type == REDIS_REPLY_ERROR)
                strErr = "ROLE refused: " + std::string(reply->str, reply->len);
            return nullptr;
        }
    }
    const char* argv[1] = {"PING"};
    size_t argvlen[1] = {4};
    RedisReplyPtr reply = RedisCall(ctx.get(), 1, argv, argvlen, strErr);
    if (reply == nullptr) {
        strErr = "PING: " + strErr;
        return nullptr;
    }
    if (reply->type != REDIS_REPLY_STATUS) {
        strErr = "PING refused";
        if (reply->type == REDIS_REPLY_ERROR)
            strErr.append(": ").append(reply->str, reply->len);
        return nullptr;
    }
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

// How often the answers on one connection came within the look, for
// SendAndAwaitAnswer: a share in 1/1024, smoothed over the last dozen or so
// looks.
struct AnswerPace {
    int32_t iQuickShare = 1024;
    uint32_t uCalls = 0;
};

// Sends what the context holds and then looks for the first byte of the
// answer without sleeping, for at most kAnswerSpinUs: an answer that comes
// within that (a near server) is read without the wake-up of a sleeping
// thread, which on a busy host costs the worker about as much again as the
// server's own work. A connection whose answers mostly take longer (a far
// or busy server) is looked at only every kRepaceCalls-th call, to notice
// when they become quick again. Everything else is left to hiredis's
// blocking read, bounded by the node's time-out. Only with processors to
// spare (kSpinProcessors).
void SendAndAwaitAnswer(redisContext* c, AnswerPace& pace) {
    static const bool bSpin = UsableProcessors(ReadProcessorLimit()) >= kSpinProcessors;
    if (!bSpin || c == nullptr || c->err != 0)
        return;
    if (pace.iQuickShare < 512 && ++pace.uCalls % kRepaceCalls != 0)
        return;
    int iDone = 0;
    if (redisBufferWrite(c, &iDone) != REDIS_OK || !iDone)
        return;
    const int64_t lEnd = MonotonicNs() + kAnswerSpinUs * 1000;
    char cPeek;
    for (unsigned uLook = 1;; ++uLook) {
        const ssize_t n = recv(c->fd, &cPeek, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n != -1 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            // Bytes, the end or an error: the read finds it at once.
            pace.iQuickShare += (1024 - pace.iQuickShare) / 16;
            return;
        }
        if (uLook % 4 == 0 && MonotonicNs() >= lEnd) {
            pace.iQuickShare -= pace.iQuickShare / 16 + 1;
            return;
        }
    }
}

}  // namespace

// RedisSlice: the connections to one node and the node's up/down state.
// With a locator (Redis through Sentinel) the node is whichever primary the
// locator names: its address changes with a failover, and each change adds
// one to a generation that every connection remembers from its open, so that
// each pooled connection is opened again, once, at the new address.
// Threading: Borrow, Return, SwitchPrimary and the state changes take
// m_mutex; a borrowed connection belongs to its borrower until Return.
class RedisSlice {
public:
    struct Conn {
        ContextPtr ctx;
        uint64_t ulGeneration = 0;  // the slice's generation when ctx was opened
        AnswerPace pace;            // of the commands on it, while borrowed
    };

    RedisSlice(const RedisNode& node, std::shared_ptr<IRedisPrimaryLocator> lpLocator)
        : m_lpLocator(std::move(lpLocator)),
          m_strPasswd(node.passwd != nullptr ? node.passwd : ""),
          m_uTimeout(node.timeout),
          m_probe(kBackoffFirst, kBackoffMax),
          m_vecConns(node.poolsize) {
        if (m_lpLocator == nullptr)
            m_addr = {node.host, node.port};
        for (Conn& conn : m_vecConns) m_vecFree.push_back(&conn);
    }

    ~RedisSlice() {
        // The password leaves memory with the pool (a probe still running
        // holds its own copy, wiped when it ends).
        explicit_bzero(m_strPasswd.data(), m_strPasswd.size());
    }

    // Opens the pool's connections. When the first one fails the node is
    // taken as down and the others are left for later use, so that start-up
    // waits for one connect budget at most (plus, through sentinels, one
    // question to each sentinel).
    void Open() {
        std::string strErr;
        if (m_lpLocator != nullptr) {
            RedisAddress addr;
            const bool bFound = m_lpLocator->Locate(addr, strErr);
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!bFound) {
                __log(_ERROR, "ConnectRedisCache", "no Redis primary found through %s: %s",
                      m_lpLocator->Describe().c_str(), strErr.c_str());
                m_probe.MarkDown();
                NoteAnswering(false);
                return;
            }
            m_addr = addr;
            __log(_DEBUG, "ConnectRedisCache", "Redis primary ip:port[%s] named by %s",
                  m_addr.Text().c_str(), m_lpLocator->Describe().c_str());
        }
        ServiceMetrics::Get().RedisPrimary(m_addr.Text());
        for (Conn& conn : m_vecConns) {
            if (!Connect(conn, m_addr, 0, strErr)) {
                std::lock_guard<std::mutex> lock(m_mutex);
                __log(_ERROR, "ConnectRedisCache", "redis connect ip:port[%s:%d] failed: %s",
                      m_addr.strHost.c_str(), (int)m_addr.uPort, strErr.c_str());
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
        RedisAddress addr;
        uint64_t ulGeneration = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_probe.IsDown()) {
                if (!m_probe.ProbeSucceeded([this] { return MakeProbe(); })) {
                    strErr = "get connection error: redis connection down";
                    return nullptr;
                }
                // A probe that started before the last switch may name the
                // old primary: only an answer of the current generation counts.
                if (m_lpProbeFound != nullptr && m_lpProbeFound->ulGeneration == m_ulGeneration &&
                    m_lpProbeFound->addr != m_addr && !m_lpProbeFound->addr.strHost.empty()) {
                    SwitchLocked(m_lpProbeFound->addr, "sentinels asked again");
                }
            }
            if (m_vecFree.empty()) {
                strErr = "get connection error";
                return nullptr;
            }
            lpConn = m_vecFree.back();
            m_vecFree.pop_back();
            if (!m_probe.IsDown() && lpConn->ulGeneration == m_ulGeneration &&
                IdleConnectionAlive(lpConn->ctx.get())) {
                return lpConn;
            }
            lpConn->ctx.reset();
            addr = m_addr;
            ulGeneration = m_ulGeneration;
        }
        // Connect outside the lock: it may take up to the connect budget.
        bool bOk = Connect(*lpConn, addr, ulGeneration, strErr);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (bOk) {
            if (m_probe.MarkUp()) {
                __log(_WARN, "xRedisClient", "redis connection restored, ip:port[%s:%d]",
                      addr.strHost.c_str(), (int)addr.uPort);
            }
            NoteAnswering(true);
            return lpConn;
        }
        MarkDown(addr, strErr);
        m_vecFree.push_back(lpConn);
        return nullptr;
    }

    // Gives the connection back. A connection whose command failed on the
    // link (the server closed it, or the reply did not come within the
    // node's time-out) is closed and the node is marked down at once: the
    // next commands fail without waiting until a probe finds it answering.
    // Through sentinels, a reply that says the node does not serve as the
    // primary (bNotPrimary: READONLY, LOADING, MASTERDOWN) does the same, and
    // the probe asks the sentinels again.
    void Return(Conn* lpConn, bool bNotPrimary) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (lpConn->ctx != nullptr && lpConn->ctx->err != 0) {
            MarkDown(m_addr, lpConn->ctx->errstr);
            lpConn->ctx.reset();
        } else if (bNotPrimary && m_lpLocator != nullptr) {
            MarkDown(m_addr, "it answers as no primary (READONLY, LOADING or MASTERDOWN)");
            lpConn->ctx.reset();
        } else if (lpConn->ctx != nullptr) {
            NoteAnswering(true);
        }
        m_vecFree.push_back(lpConn);
    }

    // The sentinels name addr as the primary. A new address moves every
    // connection there; a node marked down is taken as up again, so that the
    // next command connects to the new primary at once instead of waiting
    // for the probe's back-off (a connect that fails marks it down again).
    void SwitchPrimary(const RedisAddress& addr, const char* lpszHow) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_lpLocator == nullptr || addr == m_addr)
            return;
        SwitchLocked(addr, lpszHow);
        m_probe.MarkUp();
    }

    // One heartbeat: a bounded connect (with PING) on a connection of its
    // own, closed again at once; its outcome is what the metrics show until
    // the next command or heartbeat. The pool's own state is left as it is.
    // Heartbeat thread; waits at most the connect budget.
    void Heartbeat() {
        RedisAddress addr;
        std::string strPasswd, strErr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            addr = m_addr;
            strPasswd = m_strPasswd;
        }
        const bool bOk =
            !addr.strHost.empty() &&
            ConnectBounded(addr, strPasswd, m_uTimeout, m_lpLocator != nullptr, strErr) != nullptr;
        explicit_bzero(strPasswd.data(), strPasswd.size());
        std::lock_guard<std::mutex> lock(m_mutex);
        NoteAnswering(bOk);
    }

private:
    // What a probe found: the primary it reached, for the generation at
    // which it started. Written by the probe's thread, read once the probe
    // has been joined (BackendProbe::ProbeSucceeded).
    struct ProbeFound {
        uint64_t ulGeneration = 0;
        RedisAddress addr;
    };

    // Opens conn to addr within the connect budget (see ConnectBounded).
    bool Connect(Conn& conn, const RedisAddress& addr, uint64_t ulGeneration, std::string& strErr) {
        conn.ctx = ConnectBounded(addr, m_strPasswd, m_uTimeout, m_lpLocator != nullptr, strErr);
        conn.ulGeneration = ulGeneration;
        return conn.ctx != nullptr;
    }

    // m_mutex held. The primary is now addr: one line with the old and the
    // new address, the metric, and a new generation.
    void SwitchLocked(const RedisAddress& addr, const char* lpszHow) {
        __log(_WARN, "xRedisClient", "redis primary changed from ip:port[%s] to ip:port[%s] (%s)",
              m_addr.strHost.empty() ? "none" : m_addr.Text().c_str(), addr.Text().c_str(),
              lpszHow);
        m_addr = addr;
        ++m_ulGeneration;
        ServiceMetrics::Get().RedisPrimary(m_addr.Text());
    }

    // m_mutex held. The probe: one bounded connect with copies of the
    // node's settings, closed again at once; through sentinels, the
    // sentinels are asked first and the node they name must be the primary.
    BackendProbe::Check MakeProbe() {
        auto lpPasswd = std::make_shared<std::string>(m_strPasswd);
        if (m_lpLocator == nullptr) {
            return [addr = m_addr, uTimeout = m_uTimeout, lpPasswd] {
                std::string strErr;
                const bool bOk =
                    ConnectBounded(addr, *lpPasswd, uTimeout, false, strErr) != nullptr;
                explicit_bzero(lpPasswd->data(), lpPasswd->size());
                return bOk;
            };
        }
        auto lpFound = std::make_shared<ProbeFound>();
        lpFound->ulGeneration = m_ulGeneration;
        m_lpProbeFound = lpFound;
        return [lpLocator = m_lpLocator, uTimeout = m_uTimeout, lpPasswd, lpFound] {
            std::string strErr;
            RedisAddress addr;
            const bool bOk = lpLocator->Locate(addr, strErr) &&
                             ConnectBounded(addr, *lpPasswd, uTimeout, true, strErr) != nullptr;
            explicit_bzero(lpPasswd->data(), lpPasswd->size());
            if (bOk)
                lpFound->addr = addr;
            return bOk;
        };
    }

    // m_mutex held. Idle connections stay in the list but are opened again
    // before their next use (see Borrow).
    void MarkDown(const RedisAddress& addr, const std::string& strErr) {
        if (m_probe.MarkDown()) {
            __log(_ERROR, "xRedisClient",
                  "redis connection lost, ip:port[%s:%d]: %s; commands fail at once until a "
                  "probe connects",
                  addr.strHost.c_str(), (int)addr.uPort, strErr.c_str());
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

    const std::shared_ptr<IRedisPrimaryLocator> m_lpLocator;  // null: a fixed node
    std::string m_strPasswd;
    const uint32_t m_uTimeout;

    std::mutex m_mutex;
    RedisAddress m_addr;                         // guarded by m_mutex
    uint64_t m_ulGeneration = 0;                 // guarded by m_mutex
    std::shared_ptr<ProbeFound> m_lpProbeFound;  // guarded by m_mutex
    BackendProbe m_probe;                        // guarded by m_mutex
    bool m_bAnswering = true;                    // guarded by m_mutex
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
        vecSlices[lpNodes[i].dbindex] = std::make_unique<RedisSlice>(lpNodes[i], nullptr);
    }
    for (auto& slice : vecSlices) slice->Open();
    std::lock_guard<std::mutex> lock(m_mtTypes);
    m_vecTypes[uType] = std::move(vecSlices);
    if (!m_thHeartbeat.joinable())
        m_thHeartbeat = std::thread([this] { HeartbeatLoop(); });
    return true;
}

bool xRedisClient::ConnectRedisPrimary(const RedisNode& node,
                                       std::shared_ptr<IRedisPrimaryLocator> lpLocator,
                                       uint32_t uType) {
    if (lpLocator == nullptr || uType >= m_vecTypes.size() || node.poolsize == 0 ||
        node.timeout == 0) {
        return false;
    }
    std::vector<std::unique_ptr<RedisSlice>> vecSlices;
    vecSlices.push_back(std::make_unique<RedisSlice>(node, std::move(lpLocator)));
    vecSlices.front()->Open();
    m_vecTypes[uType] = std::move(vecSlices);
    return true;
}

void xRedisClient::SwitchPrimary(uint32_t uType, const RedisAddress& addr, const char* lpszHow) {
    if (uType >= m_vecTypes.size())
        return;
    for (auto& slice : m_vecTypes[uType]) slice->SwitchPrimary(addr, lpszHow);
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
    redisContext* c = lpConn->ctx.get();
    ReplyPtr reply;
    if (redisAppendCommandArgv(c, argc, argv, argvlen) == REDIS_OK) {
        SendAndAwaitAnswer(c, lpConn->pace);
        void* lpReply = nullptr;
        if (redisGetReply(c, &lpReply) == REDIS_OK)
            reply.reset(static_cast<redisReply*>(lpReply));
    }
    if (reply == nullptr)
        idx.m_strErr = lpConn->ctx->errstr;
    ServiceMetrics::Get().RedisCommand(reply == nullptr || reply->type == REDIS_REPLY_ERROR);
    idx.m_lpSlice->Return(lpConn, RedisIsFailoverError(reply.get()));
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

bool xRedisClient::getdel(RedisDBIdx& idx, std::string_view key, std::string& value) {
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
    SendAndAwaitAnswer(c, lpConn->pace);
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
    bool bNotPrimary = false;
    for (const ReplyPtr& reply : replies) bNotPrimary |= RedisIsFailoverError(reply.get());
    idx.m_lpSlice->Return(lpConn, bNotPrimary);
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
