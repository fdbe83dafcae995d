/*
 * Opens a hiredis connection in steps that share one end time: connect, then AUTH if a password is
 * given, with the time-out cut to the remaining time after each. Failures return null or false
 * with the reason in strErr, and the owning pointers free the context on each early return. The
 * failover check stands apart and reads only the reply.
 */
#include "RedisConnect.h"

#include <sys/time.h>

#include <string_view>

namespace {

timeval Remaining(RedisClock::time_point tpEnd) {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(tpEnd - RedisClock::now());
    // A passed deadline gives zero or less, and a zero socket time-out means no limit, hence the 1
    // ms floor. 2,500,000 us becomes 2 s and 500,000 us.
    if (us.count() < 1000)
        us = std::chrono::microseconds(1000);
    return timeval{static_cast<time_t>(us.count() / 1000000),
                   static_cast<suseconds_t>(us.count() % 1000000)};
}

}  // namespace

bool RedisTimeoutUntil(redisContext* c, RedisClock::time_point tpEnd, std::string& strErr) {
    if (redisSetTimeout(c, Remaining(tpEnd)) == REDIS_OK)
        return true;
    strErr = c->errstr;
    return false;
}

RedisReplyPtr RedisCall(redisContext* c, int argc, const char** argv, const size_t* argvlen,
                        std::string& strErr) {
    RedisReplyPtr reply(static_cast<redisReply*>(redisCommandArgv(c, argc, argv, argvlen)));
    if (reply == nullptr)
        strErr = c->errstr;
    return reply;
}

RedisContextPtr RedisOpenBefore(const RedisAddress& addr, const std::string& strPasswd,
                                RedisClock::time_point tpEnd, std::string& strErr) {
    RedisContextPtr ctx(redisConnectWithTimeout(addr.strHost.c_str(), static_cast<int>(addr.uPort),
                                                Remaining(tpEnd)));
    if (ctx == nullptr) {
        strErr = "out of memory";
        return nullptr;
    }
    if (ctx->err != 0) {
        strErr = ctx->errstr;
        return nullptr;
    }
    // The time-out holds per socket operation, so it is set anew: of 500 ms with 200 spent
    // connecting, AUTH gets 300.
    if (!RedisTimeoutUntil(ctx.get(), tpEnd, strErr))
        return nullptr;
    if (strPasswd.empty())
        return ctx;
    const char* argv[2] = {"AUTH", strPasswd.c_str()};
    // Explicit lengths let the password hold spaces or zero bytes.
    size_t argvlen[2] = {4, strPasswd.size()};
    RedisReplyPtr reply = RedisCall(ctx.get(), 2, argv, argvlen, strErr);
    if (reply == nullptr) {
        strErr = "AUTH: " + strErr;
        return nullptr;
    }
    if (reply->type != REDIS_REPLY_STATUS) {
        // The server's text names the cause (WRONGPASS, ...), never the
        // password itself.
        strErr = "AUTH refused: ";
        if (reply->type == REDIS_REPLY_ERROR)
            strErr.append(reply->str, reply->len);
        return nullptr;
    }
    if (!RedisTimeoutUntil(ctx.get(), tpEnd, strErr))
        return nullptr;
    return ctx;
}

bool RedisIsFailoverError(const redisReply* lpReply) {
    if (lpReply == nullptr || lpReply->type != REDIS_REPLY_ERROR || lpReply->str == nullptr)
        return false;
    const std::string_view text(lpReply->str, lpReply->len);
    for (std::string_view prefix : {"READONLY", "LOADING", "MASTERDOWN"}) {
        // substr stops at the end of a text shorter than the prefix, which then simply does not
        // match.
        if (text.substr(0, prefix.size()) == prefix)
            return true;
    }
    return false;
}
