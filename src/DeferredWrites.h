// DeferredWrites: requests that have no reply (a game end, a leave update, a
// prop change, a result booking, a control log, ...) whose calls could not
// be sent because their database was down. Their sender is never told of a
// failure, so instead of being dropped they are kept, with the time they
// arrived, in a spool of their own (SpoolLog in "<spool_dir>/deferred") and
// run again, in arrival order, before any later request, once the database
// answers. A request any of whose calls may have reached a server is never
// kept (at most once: its outcome is logged as unknown, as before).
//
// Threading: Open during start-up, before the first request; Defer and
// HasPending from any thread that runs requests (the worker, the request
// lanes); RunPending on the worker only, with the lanes idle. One lock
// guards the spool (fnRun runs under it and must not defer); HasPending and
// Pending read a count kept beside it, without the lock, on every request.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class SpoolLog;

class DeferredWrites {
public:
    DeferredWrites();
    ~DeferredWrites();

    // Opens "<strSpoolDir>/deferred" with the spool's sync policy and
    // capacity. False (logged) when it cannot be used.
    bool Open(const std::string& strSpoolDir, int iFsyncMs, int64_t llMaxBytes);

    // Whether requests of this type have no reply and may be kept.
    static bool IsDeferrable(uint16_t usType);

    bool HasPending() const;
    int64_t Pending() const;

    // Keeps one request (its whole message); false when the spool refuses it
    // (full: logged).
    bool Defer(uint16_t usType, const char* lpMsg, int64_t llLen);

    // Runs the kept requests in order through fnRun, which answers false when
    // the request's calls could again not be sent (it then stays first, and
    // the next attempt waits at least kRetry). Logs one line once all have
    // run.
    void RunPending(const std::function<bool(uint16_t, char*, int64_t)>& fnRun);

    static constexpr std::chrono::milliseconds kRetry{1000};

private:
    // The spool's pending records, set under m_mutex after each change.
    void NotePending();
    std::atomic<int64_t> m_llPending{0};
    mutable std::mutex m_mutex;
    std::unique_ptr<SpoolLog> m_lpSpool;
    std::vector<char> m_vecBuf;
    int64_t m_llRunSinceStart = 0;  // requests run since the deferring began
    std::chrono::steady_clock::time_point m_tpNextTry{};
};
