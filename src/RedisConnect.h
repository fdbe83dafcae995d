// Bounded hiredis connects shared by the Redis pool and the sentinel client:
// every step (TCP connect, AUTH, the first command) runs under one deadline,
// so a server that accepts TCP but never answers (a stopped process still has
// its kernel backlog) costs at most the budget.
//
// Threading: free functions on the caller's context; safe on any thread.
#pragma once

#include <hiredis/hiredis.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

struct RedisContextFree {
    void operator()(redisContext* c) const { redisFree(c); }
};
using RedisContextPtr = std::unique_ptr<redisContext, RedisContextFree>;

struct RedisReplyFree {
    void operator()(redisReply* r) const { freeReplyObject(r); }
};
using RedisReplyPtr = std::unique_ptr<redisReply, RedisReplyFree>;

using RedisClock = std::chrono::steady_clock;

// A Redis host and port.
struct RedisAddress {
    std::string strHost;
    uint32_t uPort = 0;

    std::string Text() const { return strHost + ":" + std::to_string(uPort); }
    bool operator==(const RedisAddress& other) const {
        return uPort == other.uPort && strHost == other.strHost;
    }
    bool operator!=(const RedisAddress& other) const { return !(*this == other); }
};

// Connects to addr and sends AUTH when strPasswd is set, both before tpEnd;
// the context's time-out is then what is left of it. Null, with the reason
// (never the password), when the server did not answer in time or refused.
RedisContextPtr RedisOpenBefore(const RedisAddress& addr, const std::string& strPasswd,
                                RedisClock::time_point tpEnd, std::string& strErr);

// Sets the context's time-out to what is left until tpEnd (at least 1 ms).
bool RedisTimeoutUntil(redisContext* c, RedisClock::time_point tpEnd, std::string& strErr);

// One command in argument form; null (the reason in strErr) when no reply
// came, in which case the context is broken.
RedisReplyPtr RedisCall(redisContext* c, int argc, const char** argv, const size_t* argvlen,
                        std::string& strErr);

// True when the error reply says that the server does not serve writes as
// the primary: READONLY (a replica), LOADING (loading its data set) or
// MASTERDOWN (a replica cut off from its primary).
bool RedisIsFailoverError(const redisReply* lpReply);
