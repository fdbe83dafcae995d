/*
 * Keeps one background thread subscribed to "+switch-master" on one sentinel at a time and hands
 * the announced primary to the callback. Run goes round the sentinel list; for each entry Watch
 * subscribes, asks the sentinel for its current view, and then stays in Follow until the
 * connection is lost or a stop is asked for. Follow waits in poll and leaves incoming data to
 * ReadMessages, which filters and parses it. Start and Stop share a stop flag and a wake-up pipe
 * with the thread, and the callback runs on that thread.
 */
#include "SentinelWatcher.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string_view>

#include "Common/log.h"

namespace {

constexpr int kPollStepMs = 1000;
constexpr auto kPingIdle = std::chrono::seconds(2);
constexpr auto kPingAnswer = std::chrono::seconds(1);
// Pause after a round in which no sentinel could be subscribed.
constexpr int kRoundPauseMs = 1000;

}  // namespace

SentinelWatcher::SentinelWatcher(std::shared_ptr<RedisSentinelLocator> lpLocator,
                                 OnPrimary fnOnPrimary)
    : m_lpLocator(std::move(lpLocator)), m_fnOnPrimary(std::move(fnOnPrimary)) {}

SentinelWatcher::~SentinelWatcher() {
    Stop();
}

bool SentinelWatcher::Start() {
    if (m_thread.joinable())
        return true;
    // The pipe must exist before the thread, which polls its read end without a lock.
    if (pipe2(m_fdWake, O_CLOEXEC | O_NONBLOCK) != 0) {
        __log(_ERROR, "SentinelWatcher", "pipe failed: %s; +switch-master is not followed",
              strerror(errno));
        return false;
    }
    m_bStop.store(false);
    m_thread = std::thread([this] { Run(); });
    return true;
}

void SentinelWatcher::Stop() {
    if (m_thread.joinable()) {
        // The flag is set before the byte is written, so a poll woken by the byte finds it set.
        // The byte is never read, so every later poll on the pipe returns at once too.
        m_bStop.store(true);
        const char c = 1;
        ssize_t n = write(m_fdWake[1], &c, 1);
        (void)n;
        // Join comes before the closing below, because the thread still polls the pipe. The
        // callback must therefore not call Stop: the thread would join itself.
        m_thread.join();
    }
    for (int& fd : m_fdWake) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
}

// True means stop. A byte in the pipe ends the pause early.
bool SentinelWatcher::Sleep(int iMs) {
    pollfd pfd{m_fdWake[0], POLLIN, 0};
    poll(&pfd, 1, iMs);
    return m_bStop.load();
}

// The list must not be empty. With three sentinels down, the first two failures move on at once;
// the third and each later one pause, until a subscription succeeds and resets the count.
void SentinelWatcher::Run() {
    const std::vector<RedisAddress>& vec = m_lpLocator->Settings().vecSentinels;
    size_t ulAt = 0;
    size_t ulFailedInRow = 0;
    std::vector<bool> vecFailing(vec.size(), false);
    while (!m_bStop.load()) {
        const bool bSubscribed = Watch(vec[ulAt], !vecFailing[ulAt]);
        vecFailing[ulAt] = !bSubscribed;
        if (m_bStop.load())
            break;
        ulAt = (ulAt + 1) % vec.size();
        ulFailedInRow = bSubscribed ? 0 : ulFailedInRow + 1;
        if (ulFailedInRow >= vec.size() && Sleep(kRoundPauseMs))
            break;
    }
}

namespace {

// Connected, authenticated and subscribed to "+switch-master" within the
// sentinel budget; null with strErr otherwise.
RedisContextPtr Subscribe(const RedisAddress& sentinel, const RedisSentinelSettings& settings,
                          std::string& strErr) {
    RedisContextPtr ctx =
        RedisOpenBefore(sentinel, settings.strPasswd, RedisClock::now() + kSentinelBudget, strErr);
    if (ctx == nullptr)
        return ctx;
    const char* argv[2] = {"SUBSCRIBE", "+switch-master"};
    // The lengths exclude the terminating null; 14 includes the plus sign.
    size_t argvlen[2] = {9, 14};
    RedisReplyPtr reply = RedisCall(ctx.get(), 2, argv, argvlen, strErr);
    if (reply != nullptr && reply->type != REDIS_REPLY_ARRAY) {
        strErr = "SUBSCRIBE refused";
        if (reply->type == REDIS_REPLY_ERROR)
            strErr.append(": ").append(reply->str, reply->len);
        reply.reset();
    }
    if (reply == nullptr)
        ctx.reset();
    return ctx;
}

// PING is allowed in the subscribed state; the sentinel answers ["pong", ""].
// The write of a few bytes is bounded by the context's time-out.
bool SendPing(redisContext* ctx) {
    // Written without waiting for the answer: a blocking command would take the next reply as its
    // own, and that could be a switch message. Follow picks the answer up as ordinary data.
    const char* argv[1] = {"PING"};
    size_t argvlen[1] = {4};
    int iDone = 0;
    return redisAppendCommandArgv(ctx, 1, argv, argvlen) == REDIS_OK &&
           redisBufferWrite(ctx, &iDone) == REDIS_OK;
}

}  // namespace

bool SentinelWatcher::ReadMessages(redisContext* ctx, const std::string& strMasterName) {
    if (redisBufferRead(ctx) != REDIS_OK)
        return false;
    void* lpReply = nullptr;
    // One read can bring several messages or part of one. Complete ones are handled here; a
    // partial one stays in the reader until the next read.
    while (redisGetReplyFromReader(ctx, &lpReply) == REDIS_OK && lpReply != nullptr) {
        RedisReplyPtr reply(static_cast<redisReply*>(lpReply));
        lpReply = nullptr;
        // ["message", "+switch-master", "<name> <old ip> <old port> <new ip> <new port>"]
        if (reply->type != REDIS_REPLY_ARRAY || reply->elements != 3 ||
            reply->element[0]->type != REDIS_REPLY_STRING ||
            reply->element[2]->type != REDIS_REPLY_STRING ||
            std::string_view(reply->element[0]->str, reply->element[0]->len) != "message") {
            continue;  // the answer to a ping, or another kind of message
        }
        std::istringstream in(std::string(reply->element[2]->str, reply->element[2]->len));
        std::string strName, strOldHost, strNewHost;
        uint32_t uOldPort = 0, uNewPort = 0;
        // For master "mymaster", "mymaster hostA 6379 hostB 6380" yields hostB and 6380. Missing
        // fields, another master's name or a new port outside 1 to 65535 skip the message, and the
        // connection is kept.
        if (!(in >> strName >> strOldHost >> uOldPort >> strNewHost >> uNewPort) ||
            strName != strMasterName || uNewPort == 0 || uNewPort > 65535) {
            continue;
        }
        m_fnOnPrimary({strNewHost, uNewPort}, "+switch-master");
    }
    // The loop also ends on a malformed reply, which sets err and makes Follow give up the
    // connection.
    return ctx->err == 0;
}

std::string SentinelWatcher::Follow(redisContext* ctx, const std::string& strMasterName) {
    RedisClock::time_point tpLastData = RedisClock::now();
    bool bPingSent = false;
    while (!m_bStop.load()) {
        pollfd pfd[2] = {{ctx->fd, POLLIN, 0}, {m_fdWake[0], POLLIN, 0}};
        const int iRet = poll(pfd, 2, kPollStepMs);
        if (m_bStop.load())
            break;
        const RedisClock::time_point tpNow = RedisClock::now();
        // A hang-up or error also goes to the read, which fails and supplies the reason.
        if (iRet > 0 && (pfd[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            if (!ReadMessages(ctx, strMasterName))
                return ctx->errstr;
            tpLastData = tpNow;
            bPingSent = false;
            continue;
        }
        // Both limits count from the last data, not from the ping: a ping goes out after more than
        // 2 s of silence, and the sentinel counts as lost after more than 3 s. As poll wakes in
        // steps of up to 1 s, either can come about a step later.
        if (bPingSent && tpNow - tpLastData > kPingIdle + kPingAnswer)
            return "no answer to PING";
        if (!bPingSent && tpNow - tpLastData > kPingIdle) {
            if (!SendPing(ctx))
                return ctx->errstr;
            bPingSent = true;
        }
    }
    return std::string();
}

// Returns whether the subscription succeeded, even if the connection was lost afterwards; Run
// counts only false as a failure.
bool SentinelWatcher::Watch(const RedisAddress& sentinel, bool bLogFailure) {
    const RedisSentinelSettings& settings = m_lpLocator->Settings();
    std::string strErr;
    RedisContextPtr ctx = Subscribe(sentinel, settings, strErr);
    if (ctx == nullptr) {
        // Once per sentinel until it has been subscribed again: a sentinel
        // that stays away does not fill the log.
        if (bLogFailure) {
            __log(_WARN, "SentinelWatcher", "sentinel %s cannot be subscribed: %s",
                  sentinel.Text().c_str(), strErr.c_str());
        }
        return false;
    }
    __log(_DEBUG, "SentinelWatcher", "following +switch-master of master_name[%s] on sentinel %s",
          settings.strMasterName.c_str(), sentinel.Text().c_str());

    // A switch announced while nobody listened: this sentinel's view, asked
    // on a connection of its own (one budget, so Stop stays prompt).
    RedisAddress addr;
    // Asked after subscribing, so a switch that follows the answer is already waiting on ctx for
    // Follow. In the reverse order, one falling between the two steps would be missed. A failed
    // question is ignored, and the callback may be given a primary it already knows.
    if (AskSentinel(sentinel, settings, addr, strErr))
        m_fnOnPrimary(addr, "sentinel");

    const std::string strLost = Follow(ctx.get(), settings.strMasterName);
    if (!m_bStop.load()) {
        __log(_WARN, "SentinelWatcher", "sentinel %s lost: %s; trying the next one",
              sentinel.Text().c_str(), strLost.c_str());
    }
    return true;
}
