// ServiceMetrics: the service's counters, gauges and histograms, and the
// Prometheus text endpoint that shows them ("metrics"/"addr"; off when the
// setting is absent). Every value is a plain atomic updated where the event
// happens; nothing on the worker's path takes a lock that another thread
// holds for long: the per-type request values are built once at start-up,
// the per-procedure database values are found through a per-thread cache
// (the shared table's lock is taken once per procedure and thread), and a
// scrape only reads atomics. The endpoint (prometheus-cpp's pull exposer,
// civetweb threads of its own) builds the text from them at each request.
// It serves /metrics and /healthz, nothing else; enough threads and a request
// time-out keep idle or slow clients from holding it.
//
// It knows nothing of the service above it: the service hands it the request
// types and a reader of the log worker's figures at start-up.
//
// Threading: SetRequestTypes, StartEndpoint, StopEndpoint, SetLogWorker and
// SetServiceState on the main thread; the recording calls on any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

class CIniFile;

// A request type with the name its series carry (a literal or a catalogue
// name: it stays valid for the process).
struct MetricsRequestType {
    uint16_t usType;
    const char* lpszName;
};

// The coin-change log worker's figures, read at each scrape.
struct CoinLogFigures {
    int iQueued = 0;        // records waiting in the memory queue
    int64_t llWritten = 0;  // written since the start
    int64_t llRefused = 0;  // refused because the queue was full
    int64_t llDropped = 0;  // given up (logged in full for replay)
    bool bSpool = false;    // the worker has a spool: the figures below are set
    int64_t llSpoolPendingRecords = 0;
    int64_t llSpoolPendingBytes = 0;
    int64_t llOldestPendingMs = 0;  // arrival of the oldest unwritten record, 0 when none
    int64_t llSpoolRejectedRecords = 0;
};

// Fills the figures; called on the endpoint's threads, under the metrics'
// own lock, so that clearing the reader waits for a scrape that uses it.
using CoinLogReader = std::function<void(CoinLogFigures& figures)>;

// One request lane's figures, read at each scrape.
struct LaneFigures {
    int64_t llWaiting = 0;  // requests queued on the lane or running there
    uint64_t ulRun = 0;     // requests run since the start
};
// Fills one entry per lane; called on the endpoint's threads under the
// metrics' own lock, so that clearing the reader waits for a scrape.
using LaneReader = std::function<void(std::vector<LaneFigures>& lanes)>;

// How the worker finished with a request.
enum class RequestOutcome : uint8_t {
    Handled,          // the handler ran, its backends answered, no refusal code
    Refused,          // refused by its length rule
    BusinessRefused,  // answered with a refusal code (a login or a bank move refused)
    Failed,           // a database call or a Redis command failed on the way
};

// What /healthz answers: 200 only while Ready and the game database is up.
enum class ServiceState : uint8_t { Starting, Ready, Stopping };

class ServiceMetrics {
public:
    static ServiceMetrics& Get();

    // Reads "metrics"/"addr": absent or empty leaves the endpoint off; "PORT"
    // listens on 127.0.0.1 (loopback only); "HOST:PORT" on that address.
    // False, after one _ERROR line, when the value is malformed or the
    // address cannot be bound: the service then does not start.
    bool StartEndpoint(CIniFile& cfg);
    // Stops the endpoint (waits for a scrape in progress). Idempotent.
    void StopEndpoint();
    // The port the endpoint listens on, 0 when it is off.
    int EndpointPort() const;

    // The request types with series of their own, before the endpoint
    // starts. The first call fixes them for the process; later calls are
    // ignored (a type's values go on across service objects).
    void SetRequestTypes(std::span<const MetricsRequestType> types);
    // The reader of the coin-change log worker whose figures are shown;
    // empty before the worker exists and after it may be gone.
    void SetLogWorker(CoinLogReader fnRead);
    // The reader of the request lanes' figures (network/lanes > 1); empty
    // without lanes and once they may be gone.
    void SetLanes(LaneReader fnRead);
    void SetServiceState(ServiceState eState);

    // The worker begins a request: what RequestRefusedByCode and failed
    // calls on this thread mark from now on belongs to it.
    void RequestBegins();
    // The request in hand (this thread's) answers with a refusal code.
    void RequestRefusedByCode();
    // The request in hand needed a backend that could not be used.
    void RequestFailed();
    // What /healthz answers (200 or 503) and why ("ready", "starting", ...).
    // Any thread.
    int Health(const char*& lpszWhy) const;
    // A request of a type given to SetRequestTypes, and the worker's time on it.
    // Handled becomes Failed or BusinessRefused when the request was marked
    // so since RequestBegins.
    void Request(uint16_t usType, RequestOutcome eOutcome, std::chrono::nanoseconds time);
    // A message of a type the service does not know (the connection closes).
    void UnknownType();
    // A peer refused by listen/allow.
    void PeerRefused();
    // One stored-procedure call (lpszName stays valid: a literal), its time
    // and whether it failed.
    void DbCall(const char* lpszName, std::chrono::nanoseconds time, bool bFailed);
    // A database connection opened again after its first open.
    void DbReconnect();
    // The database of a configuration section (lpszSection: a literal) is
    // open and answering (bUp), or down / not open.
    void DbState(const char* lpszSection, bool bUp);
    // The data source a database section now uses (queueserver_db_source).
    void DbSource(const char* lpszSection, const std::string& strDSN);
    // One Redis command and whether it failed (no reply or an error reply).
    void RedisCommand(bool bFailed);
    // A Redis node stopped answering (bDown) or answers again: called on
    // each change of what its last command, connect or heartbeat found.
    void RedisNodeState(bool bDown);
    // The Redis primary in use ("host:port"), shown as
    // queueserver_redis_primary{addr} 1.
    void RedisPrimary(const std::string& strAddr);

    struct Impl;

private:
    ServiceMetrics();
    ~ServiceMetrics();
    std::unique_ptr<Impl> m_lpImpl;
};

// Times one stored-procedure call on the stack: the destructor records the
// time, and a failure unless Finish(true) said otherwise.
class DbCallTimer {
public:
    explicit DbCallTimer(const char* lpszName)
        : m_lpszName(lpszName), m_start(std::chrono::steady_clock::now()) {}
    ~DbCallTimer() {
        ServiceMetrics::Get().DbCall(m_lpszName, std::chrono::steady_clock::now() - m_start,
                                     !m_bOk);
    }
    DbCallTimer(const DbCallTimer&) = delete;
    DbCallTimer& operator=(const DbCallTimer&) = delete;
    // Returns bOk, so that "return timer.Finish(bResult);" ends the call.
    bool Finish(bool bOk) {
        m_bOk = bOk;
        return bOk;
    }

private:
    const char* m_lpszName;
    std::chrono::steady_clock::time_point m_start;
    bool m_bOk = false;
};
