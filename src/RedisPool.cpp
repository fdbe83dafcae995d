#include "RedisPool.h"

#include <hiredis/hiredis.h>
#include <poll.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

#include "Common/log.h"
#include "ServiceMetrics.h"

namespace {

using Clock = std::chrono::steady_clock;

// Spacing of reconnection attempts while a node is down.
constexpr std::chrono::milliseconds kBackoffFirst{500};
constexpr std::chrono::milliseconds kBackoffMax{16000};

struct ContextFree {
    void operator()(redisContext* c) const { redisFree(c); }
};
using ContextPtr = std::unique_ptr<redisContext, ContextFree>;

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
          m_vecConns(node.poolsize) {
        for (Conn& conn : m_vecConns) m_vecFree.push_back(&conn);
    }

    ~RedisSlice() {
        // The password leaves memory with the pool.
        explicit_bzero(m_strPasswd.data(), m_strPasswd.size());
    }

    // Opens the pool's connections. When the first one fails the node is
    // taken as down and the others are left for later use, so that start-up
    // waits for one connect time-out at most.
    void Open() {
        std::string strErr;
        for (Conn& conn : m_vecConns) {
            if (!Connect(conn, strErr)) {
                std::lock_guard<std::mutex> lock(m_mutex);
                __log(_ERROR, "ConnectRedisCache", "redis connect ip:port[%s:%d] failed: %s",
                      m_strHost.c_str(), (int)m_uPort, strErr.c_str());
                if (m_bUp)
                    ServiceMetrics::Get().RedisNodeState(true);
                m_bUp = false;
                ScheduleRetry();
                return;
            }
        }
    }

    // A free connection that is ready for a command, or null with the reason.
    Conn* Borrow(std::string& strErr) {
        Conn* lpConn = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_vecFree.empty()) {
                strErr = "get connection error";
                return nullptr;
            }
            lpConn = m_vecFree.back();
            m_vecFree.pop_back();
            if (IdleConnectionAlive(lpConn->ctx.get()))
                return lpConn;
            lpConn->ctx.reset();
            if (!m_bUp && Clock::now() < m_tpNextTry) {
                m_vecFree.push_back(lpConn);
                strErr = "get connection error: redis connection down";
                return nullptr;
            }
        }
        // Connect outside the lock: it may take up to the time-out.
        bool bOk = Connect(*lpConn, strErr);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (bOk) {
            if (!m_bUp) {
                __log(_WARN, "xRedisClient", "redis connection restored, ip:port[%s:%d]",
                      m_strHost.c_str(), (int)m_uPort);
                ServiceMetrics::Get().RedisNodeState(false);
            }
            m_bUp = true;
            m_msBackoff = kBackoffFirst;
            return lpConn;
        }
        MarkDown(strErr);
        ScheduleRetry();
        m_vecFree.push_back(lpConn);
        return nullptr;
    }

    // Gives the connection back; a connection whose command failed on the
    // link is closed first and the node counts as down (reopened at once on
    // the next use).
    void Return(Conn* lpConn) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (lpConn->ctx != nullptr && lpConn->ctx->err != 0) {
            MarkDown(lpConn->ctx->errstr);
            lpConn->ctx.reset();
            m_tpNextTry = Clock::now();
        }
        m_vecFree.push_back(lpConn);
    }

private:
    // Opens conn: connect with the time-out, the same time-out for replies,
    // AUTH when a password is set. The password never enters strErr.
    bool Connect(Conn& conn, std::string& strErr) {
        conn.ctx.reset();
        timeval tv{static_cast<time_t>(m_uTimeout), 0};
        ContextPtr ctx(redisConnectWithTimeout(m_strHost.c_str(), static_cast<int>(m_uPort), tv));
        if (ctx == nullptr) {
            strErr = "out of memory";
            return false;
        }
        if (ctx->err != 0) {
            strErr = ctx->errstr;
            return false;
        }
        if (redisSetTimeout(ctx.get(), tv) != REDIS_OK) {
            strErr = ctx->errstr;
            return false;
        }
        if (!m_strPasswd.empty()) {
            const char* argv[2] = {"AUTH", m_strPasswd.c_str()};
            size_t argvlen[2] = {4, m_strPasswd.size()};
            auto* lpReply = static_cast<redisReply*>(redisCommandArgv(ctx.get(), 2, argv, argvlen));
            if (lpReply == nullptr) {
                strErr = ctx->errstr;
                return false;
            }
            bool bOk = lpReply->type == REDIS_REPLY_STATUS;
            if (!bOk) {
                strErr = "AUTH refused: ";
                if (lpReply->type == REDIS_REPLY_ERROR)
                    strErr.append(lpReply->str, lpReply->len);
            }
            freeReplyObject(lpReply);
            if (!bOk)
                return false;
        }
        conn.ctx = std::move(ctx);
        return true;
    }

    // m_mutex held.
    void MarkDown(const std::string& strErr) {
        if (m_bUp) {
            __log(_ERROR, "xRedisClient", "redis connection lost, ip:port[%s:%d]: %s",
                  m_strHost.c_str(), (int)m_uPort, strErr.c_str());
            ServiceMetrics::Get().RedisNodeState(true);
        }
        m_bUp = false;
    }

    // m_mutex held.
    void ScheduleRetry() {
        m_tpNextTry = Clock::now() + m_msBackoff;
        m_msBackoff = std::min(m_msBackoff * 2, kBackoffMax);
    }

    const std::string m_strHost;
    const uint32_t m_uPort;
    std::string m_strPasswd;
    const uint32_t m_uTimeout;

    std::mutex m_mutex;
    std::vector<Conn> m_vecConns;
    std::vector<Conn*> m_vecFree;
    bool m_bUp = true;
    Clock::time_point m_tpNextTry{};
    std::chrono::milliseconds m_msBackoff = kBackoffFirst;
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
xRedisClient::~xRedisClient() = default;

bool xRedisClient::Init(uint32_t uTypeCount) {
    m_vecTypes.clear();
    m_vecTypes.resize(uTypeCount);
    return uTypeCount > 0;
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
    m_vecTypes[uType] = std::move(vecSlices);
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
    if (lpConn == nullptr)
        return nullptr;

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
