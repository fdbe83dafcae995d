// SentinelWatcher: a thread of its own subscribed to "+switch-master" on one
// sentinel, so that a failover moves the pool as soon as the sentinels have
// promoted a replica, before a command has to fail on the old primary.
//
// The thread takes the sentinels in turn: connect, AUTH and SUBSCRIBE within
// the sentinel budget, then waits for messages with poll() in steps of at
// most 1 s. A sentinel that sends nothing is pinged every 2 s and dropped
// when no answer comes within 1 s, so a hung sentinel costs at most 3 s of
// inattention. After each subscription it asks that sentinel for the primary
// once, for a switch announced while it was not listening. Stop wakes the
// thread through a pipe: it ends at once, or within two sentinel budgets
// when it is connecting.
//
// Threading: Start and Stop on one thread (the owner's); the callback runs on
// the watcher's thread and must be safe to call from there.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RedisSentinel.h"

struct redisContext;

class SentinelWatcher {
public:
    // The primary the sentinels now name, and where the news came from.
    using OnPrimary = std::function<void(const RedisAddress& addr, const char* lpszHow)>;

    SentinelWatcher(std::shared_ptr<RedisSentinelLocator> lpLocator, OnPrimary fnOnPrimary);
    ~SentinelWatcher();
    SentinelWatcher(const SentinelWatcher&) = delete;
    SentinelWatcher& operator=(const SentinelWatcher&) = delete;

    // Starts the thread. False, with one line, when it cannot be started.
    bool Start();
    // Ends the thread and waits for it (bounded, see above). Idempotent.
    void Stop();

private:
    void Run();
    // Follows one sentinel's messages until it is lost or Stop; false when
    // it could not be subscribed (logged when bLogFailure).
    bool Watch(const RedisAddress& sentinel, bool bLogFailure);
    // Polls the subscribed ctx, pinging it when idle, until Stop or the
    // sentinel is lost: the reason it was lost (empty on Stop).
    std::string Follow(redisContext* ctx, const std::string& strMasterName);
    // Reads what arrived and reports each switch of strMasterName; false
    // when the link broke.
    bool ReadMessages(redisContext* ctx, const std::string& strMasterName);
    // Waits up to ms or until Stop; true when stopping.
    bool Sleep(int iMs);

    const std::shared_ptr<RedisSentinelLocator> m_lpLocator;
    const OnPrimary m_fnOnPrimary;
    int m_fdWake[2] = {-1, -1};  // Stop writes, the thread polls the read end
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};
