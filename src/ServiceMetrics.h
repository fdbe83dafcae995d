// ServiceMetrics: the service's counters, gauges and histograms, and the
// Prometheus text endpoint that shows them ("metrics"/"addr"; off when the
// setting is absent). Every value is a plain atomic updated where the event
// happens; nothing on the worker's path takes a lock that another thread
// holds for long: the per-type request values are built once at start-up,
// the per-procedure database values are found through a per-thread cache
// (the shared table's lock is taken once per procedure and thread), and a
// scrape only reads atomics. The endpoint (prometheus-cpp's pull exposer,
// civetweb threads of its own) builds the text from them at each request.
//
// Threading: StartEndpoint, StopEndpoint and SetLogWorker on the main thread;
// the recording calls on any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

class CIniFile;
class QueueLogThread;

// How the worker finished with a request.
enum class RequestOutcome : uint8_t {
    Handled,  // the handler ran (its reply may still report an error)
    Refused,  // refused by its length rule
};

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

    // The coin-change log worker whose queue is shown; null before it
    // exists and after it may be gone.
    void SetLogWorker(QueueLogThread* lpWorker);

    // A request of a type of the request table, and the worker's time on it.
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
    // The data source a database section now uses (queueserver_db_source).
    void DbSource(const char* lpszSection, const std::string& strDSN);
    // One Redis command and whether it failed (no reply or an error reply).
    void RedisCommand(bool bFailed);
    // A Redis node went down (bDown) or came back.
    void RedisNodeState(bool bDown);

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
