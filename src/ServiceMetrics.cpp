/*
 * Counts what the service does and serves the figures over HTTP to Prometheus, with a health check
 * beside them. Recording methods add to atomics or to small maps under their own locks; a scrape
 * runs Collect on an HTTP thread, which gathers these values, the engine's counters and the
 * registered readers into metric families. Failures seen during a request are marked in
 * thread-local flags, so RequestBegins, the work and Request belong on one thread, in that order.
 * SetRequestTypes has to come before requests can be counted by type.
 */
#include "ServiceMetrics.h"

#include <CivetServer.h>
#include <civetweb.h>
#include <prometheus/collectable.h>
#include <prometheus/exposer.h>
#include <prometheus/metric_family.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "Common/IniFile.h"
#include "Common/log.h"
#include "Epoll/EngineCounters.h"
#include "ListenProbe.h"
#include "ProcessStats.h"
#include "ServiceVersion.h"

namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

// Enough for figures that stand alone: no reader infers one value from another. The pointer to the
// request map is published with release and acquire instead.
constexpr std::memory_order kRelaxed = std::memory_order_relaxed;

// Upper bounds of the time buckets, in seconds: from 100 us (a cached call)
// to beyond the longest read time-out of a database call (60 s when
// query_timeout is 0), so that a call cut off by its time-out lands in a
// bucket of its own rather than in +Inf.
constexpr std::array<double, 20> kBounds{0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01,
                                         0.025,  0.05,    0.1,    0.25,  0.5,    1,     2.5,
                                         5,      10,      20,     30,    60,     120};

// The civetweb server of the endpoint. Each scrape or health check takes a
// thread for its whole connection; without keep-alive a connection carries
// one request, and one that sends nothing is dropped after the request
// time-out (a scraper sends its request at once). So an idle client holds a
// thread for 1 s at most, and N idle ones hold a new scrape back by about
// N / 64 seconds (200 of them: 3 s); connects beyond the busy threads wait in
// the listen backlog instead of being refused.
constexpr const char* kHttpThreads = "64";
constexpr const char* kHttpRequestTimeoutMs = "1000";
constexpr const char* kHttpListenBacklog = "1024";

// Whether the request in hand on this thread (the worker's) was marked.
thread_local bool t_bRequestFailed = false;
// Like the flag above, set by the thread that runs the request and read by Request on the same
// thread; a mark set on another thread would not reach this request.
thread_local bool t_bRequestRefusedByCode = false;

// A histogram of atomics: one count per bucket (not cumulative) and the sum
// in nanoseconds, so that an observation is a few relaxed increments.
struct AtomicHistogram {
    // One slot more than there are bounds: 21 for 20, the last one for times above 120 s.
    std::array<std::atomic<uint64_t>, kBounds.size() + 1> counts{};
    std::atomic<uint64_t> ulSumNs{0};

    void Observe(std::chrono::nanoseconds time) {
        const double dSeconds = std::chrono::duration<double>(time).count();
        // Finds the first bound that is not below the time. 3 ms passes the first five bounds and
        // stops at index 5 (0.005); 200 s passes all 20 and lands in the extra slot.
        size_t i = 0;
        while (i < kBounds.size() && dSeconds > kBounds[i]) ++i;
        counts[i].fetch_add(1, kRelaxed);
        // A negative time adds nothing here; cast to unsigned it would add a huge number. It is
        // still counted above, in the first bucket.
        ulSumNs.fetch_add(static_cast<uint64_t>(time.count() > 0 ? time.count() : 0), kRelaxed);
    }

    // Turns the separate counts into the running totals Prometheus expects: slots holding 2, 3, 0
    // become 2, 5, 5. Observations may arrive during the read, so the sum can be slightly out of
    // step with the counts.
    ClientMetric::Histogram Read() const {
        ClientMetric::Histogram h;
        uint64_t ulCumulative = 0;
        for (size_t i = 0; i < kBounds.size(); ++i) {
            ulCumulative += counts[i].load(kRelaxed);
            h.bucket.push_back({ulCumulative, kBounds[i]});
        }
        ulCumulative += counts[kBounds.size()].load(kRelaxed);
        h.bucket.push_back({ulCumulative, std::numeric_limits<double>::infinity()});
        // Taken from the same loads as the buckets, so the total equals the +Inf bucket even while
        // other threads observe.
        h.sample_count = ulCumulative;
        h.sample_sum = static_cast<double>(ulSumNs.load(kRelaxed)) / 1e9;
        return h;
    }
};

struct RequestStats {
    char szType[8] = {};
    const char* lpszName = "";
    std::atomic<uint64_t> ulHandled{0};
    std::atomic<uint64_t> ulRefused{0};
    std::atomic<uint64_t> ulBusinessRefused{0};
    std::atomic<uint64_t> ulFailed{0};
    AtomicHistogram time;
};

struct DbSectionState {
    std::string strSection;
    std::atomic<int> iUp{0};
};

// A DbStats must neither move nor be freed: DbCall keeps raw pointers to it in per-thread caches.
// strName lets DbCall check that a cached pointer still belongs to the name it was given.
struct DbStats {
    std::string strName;
    std::atomic<uint64_t> ulFailures{0};
    AtomicHistogram time;
};

MetricFamily Family(const char* lpszName, const char* lpszHelp, MetricType eType) {
    MetricFamily family;
    family.name = lpszName;
    family.help = lpszHelp;
    family.type = eType;
    return family;
}

// Anything but a counter is written as a gauge, so histograms do not go through here: their
// callers fill metric.histogram themselves.
ClientMetric Value(MetricType eType, double dValue, std::vector<ClientMetric::Label> labels = {}) {
    ClientMetric metric;
    metric.label = std::move(labels);
    if (eType == MetricType::Counter) {
        metric.counter.value = dValue;
    } else {
        metric.gauge.value = dValue;
    }
    return metric;
}

MetricFamily Single(const char* lpszName, const char* lpszHelp, MetricType eType, double dValue) {
    MetricFamily family = Family(lpszName, lpszHelp, eType);
    family.metric.push_back(Value(eType, dValue));
    return family;
}

}  // namespace

using RequestStatsMap = std::unordered_map<uint16_t, RequestStats>;

// Each map that grows at run time, each reader and the primary's address has a mutex of its own.
// Collect takes them one after another, not nested, so a slow step of the scrape holds up just the
// writers of that step. The figures of one scrape are therefore not from a single instant.
struct ServiceMetrics::Impl : prometheus::Collectable {
    std::vector<MetricFamily> Collect() const override;
    // The steps of Collect, each adding its families to out in the order
    // the endpoint has always shown them.
    void CollectRequests(std::vector<MetricFamily>& out) const;
    void CollectDatabases(std::vector<MetricFamily>& out) const;
    static void CollectWorkerBacklog(std::vector<MetricFamily>& out);
    void CollectDbSources(std::vector<MetricFamily>& out) const;
    void CollectCoinLog(std::vector<MetricFamily>& out) const;
    void CollectLanes(std::vector<MetricFamily>& out) const;
    void CollectConnections(std::vector<MetricFamily>& out) const;
    void CollectRedis(std::vector<MetricFamily>& out) const;
    void CollectService(std::vector<MetricFamily>& out) const;
    static void CollectProcess(std::vector<MetricFamily>& out);

    // Built once by SetRequestTypes and published with release order, never
    // changed or freed after: looked up without a lock. Null before.
    std::unique_ptr<RequestStatsMap> lpOwnedRequests;  // main thread
    std::atomic<RequestStatsMap*> lpRequests{nullptr};
    RequestStats* FindRequest(uint16_t usType) const;

    std::atomic<uint64_t> ulUnknownTypes{0};
    std::atomic<uint64_t> ulPeersRefused{0};
    std::atomic<uint64_t> ulDbReconnects{0};
    std::atomic<uint64_t> ulRedisCommands{0};
    std::atomic<uint64_t> ulRedisErrors{0};
    std::atomic<int64_t> lRedisNodesDown{0};
    mutable std::mutex mtRedisPrimary;
    std::string strRedisPrimary;  // guarded by mtRedisPrimary; empty: not known yet

    // Per-procedure values, created on a procedure's first call.
    mutable std::mutex mtDb;
    std::map<std::string, std::unique_ptr<DbStats>> dbCalls;

    // Data sources seen per section, 1 for the one in use.
    mutable std::mutex mtSources;
    std::map<std::string, std::map<std::string, int>> sources;

    // Held while the reader runs, so that clearing it waits for a scrape.
    mutable std::mutex mtLogWorker;
    CoinLogReader fnReadLogWorker;  // guarded by mtLogWorker
    mutable std::mutex mtLanes;
    LaneReader fnReadLanes;  // guarded by mtLanes

    // Per-section database state, created on a section's first change.
    mutable std::mutex mtDbState;
    std::map<std::string, std::unique_ptr<DbSectionState>> dbState;
    // Starting until SetServiceState is called, so /healthz answers 503 before then.
    std::atomic<int> iServiceState{static_cast<int>(ServiceState::Starting)};

    // 200 while ready with the game database up, else 503, and the reason.
    int Health(const char*& lpszWhy) const;

    std::shared_ptr<Impl> self;  // the exposer holds a weak reference
    std::unique_ptr<prometheus::Exposer> exposer;
    int iPort = 0;
};

// Null before SetRequestTypes and for a type not in the map; Request then records nothing. The
// result stays good without a lock because the map is not changed after it is published.
RequestStats* ServiceMetrics::Impl::FindRequest(uint16_t usType) const {
    RequestStatsMap* lpMap = lpRequests.load(std::memory_order_acquire);
    if (lpMap == nullptr)
        return nullptr;
    auto it = lpMap->find(usType);
    return it == lpMap->end() ? nullptr : &it->second;
}

std::vector<MetricFamily> ServiceMetrics::Impl::Collect() const {
    std::vector<MetricFamily> out;
    CollectRequests(out);
    CollectDatabases(out);
    CollectWorkerBacklog(out);
    CollectDbSources(out);
    CollectCoinLog(out);
    CollectLanes(out);
    CollectConnections(out);
    CollectRedis(out);
    CollectService(out);
    CollectProcess(out);
    return out;
}

void ServiceMetrics::Impl::CollectRequests(std::vector<MetricFamily>& out) const {
    MetricFamily requestsTotal =
        Family("queueserver_requests_total", "Requests taken by the worker, by type and outcome",
               MetricType::Counter);
    MetricFamily requestSeconds = Family("queueserver_request_seconds",
                                         "Worker time per request, by type", MetricType::Histogram);
    // Stands in for the map before SetRequestTypes: the counter family then carries the
    // unknown-type series alone, and the histogram family has no series.
    static const RequestStatsMap kNone;
    const RequestStatsMap* lpMap = lpRequests.load(std::memory_order_acquire);
    for (const auto& [usType, stats] : lpMap != nullptr ? *lpMap : kNone) {
        (void)usType;
        for (const auto& [lpszOutcome, lpCount] :
             {std::pair{"handled", &stats.ulHandled}, std::pair{"refused", &stats.ulRefused},
              std::pair{"business_refused", &stats.ulBusinessRefused},
              std::pair{"failed", &stats.ulFailed}}) {
            requestsTotal.metric.push_back(Value(
                MetricType::Counter, static_cast<double>(lpCount->load(kRelaxed)),
                {{"type", stats.szType}, {"name", stats.lpszName}, {"outcome", lpszOutcome}}));
        }
        ClientMetric histogram;
        histogram.label = {{"type", stats.szType}, {"name", stats.lpszName}};
        histogram.histogram = stats.time.Read();
        requestSeconds.metric.push_back(std::move(histogram));
    }
    // One series for every type the service does not know: their codes are
    // the peers' choice and would make series without bound.
    requestsTotal.metric.push_back(
        Value(MetricType::Counter, static_cast<double>(ulUnknownTypes.load(kRelaxed)),
              {{"type", "unknown"}, {"name", ""}, {"outcome", "closed"}}));
    out.push_back(std::move(requestsTotal));
    out.push_back(std::move(requestSeconds));
}

void ServiceMetrics::Impl::CollectDatabases(std::vector<MetricFamily>& out) const {
    MetricFamily dbSeconds =
        Family("queueserver_db_call_seconds", "Stored-procedure call time, by procedure",
               MetricType::Histogram);
    MetricFamily dbFailures =
        Family("queueserver_db_call_failures_total",
               "Stored-procedure calls that failed, by procedure", MetricType::Counter);
    {
        // DbCall wants this lock when a procedure is new to its thread; calls that hit the cache
        // go on during the scrape, as the values themselves are atomics.
        std::lock_guard<std::mutex> lock(mtDb);
        for (const auto& [strName, lpStats] : dbCalls) {
            ClientMetric histogram;
            histogram.label = {{"procedure", strName}};
            histogram.histogram = lpStats->time.Read();
            dbSeconds.metric.push_back(std::move(histogram));
            dbFailures.metric.push_back(
                Value(MetricType::Counter, static_cast<double>(lpStats->ulFailures.load(kRelaxed)),
                      {{"procedure", strName}}));
        }
    }
    out.push_back(std::move(dbSeconds));
    out.push_back(std::move(dbFailures));
    out.push_back(Single("queueserver_db_reconnects_total",
                         "Database connections opened again after a failure", MetricType::Counter,
                         static_cast<double>(ulDbReconnects.load(kRelaxed))));
    MetricFamily dbUp =
        Family("queueserver_db_up",
               "1 while the database of a section is open and not marked down, by section",
               MetricType::Gauge);
    {
        std::lock_guard<std::mutex> lock(mtDbState);
        for (const auto& [strSection, lpState] : dbState) {
            dbUp.metric.push_back(
                Value(MetricType::Gauge, lpState->iUp.load(kRelaxed), {{"section", strSection}}));
        }
    }
    out.push_back(std::move(dbUp));
}

void ServiceMetrics::Impl::CollectWorkerBacklog(std::vector<MetricFamily>& out) {
    long lWaiting = 0;
    int64_t llOldestNs = 0;
    {
        // The pointer is loaded and used within one hold of the lock, so code that takes the same
        // lock cannot exchange the queue in between. With no queue registered both figures stay 0.
        std::lock_guard<std::mutex> lock(g_workerQueueLock);
        if (IWorkerQueueProbe* lpQueue = g_engineCounters.lpWorkerQueue.load())
            lpQueue->Read(lWaiting, llOldestNs);
    }
    double dOldest = 0;
    // The stamp is in nanoseconds of the steady clock, so it is compared with that clock here.
    // Stamp 5,000,000,000 and now 5,500,000,000 give 0.5 s; a stamp not before now gives 0 rather
    // than a negative age.
    if (lWaiting > 0 && llOldestNs > 0) {
        const int64_t llNow = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count();
        dOldest = llNow > llOldestNs ? static_cast<double>(llNow - llOldestNs) / 1e9 : 0;
    }
    out.push_back(Single("queueserver_worker_backlog_events",
                         "Events (data, connects, closes) waiting for the worker",
                         MetricType::Gauge, static_cast<double>(lWaiting)));
    out.push_back(Single("queueserver_worker_backlog_oldest_seconds",
                         "Age of the oldest event waiting for the worker (0 when none waits)",
                         MetricType::Gauge, dOldest));
}

void ServiceMetrics::Impl::CollectDbSources(std::vector<MetricFamily>& out) const {
    {
        MetricFamily source = Family("queueserver_db_source",
                                     "1 for the data source a database section uses, 0 for "
                                     "those it used before",
                                     MetricType::Gauge);
        std::lock_guard<std::mutex> lock(mtSources);
        for (const auto& [strSection, byDSN] : sources) {
            for (const auto& [strDSN, iInUse] : byDSN) {
                source.metric.push_back(
                    Value(MetricType::Gauge, iInUse, {{"section", strSection}, {"dsn", strDSN}}));
            }
        }
        // Left out altogether while no section has reported a source, unlike the families of
        // CollectDatabases, which are added even when empty.
        if (!source.metric.empty())
            out.push_back(std::move(source));
    }
}

void ServiceMetrics::Impl::CollectLanes(std::vector<MetricFamily>& out) const {
    std::vector<LaneFigures> vecLanes;
    {
        // The reader runs under the lock, so SetLanes cannot return while it is at work, and the
        // reader must not call SetLanes itself: the mutex is not recursive. Without a reader the
        // lane families are left out.
        std::lock_guard<std::mutex> lock(mtLanes);
        if (!fnReadLanes)
            return;
        fnReadLanes(vecLanes);
    }
    MetricFamily waiting =
        Family("queueserver_lane_requests_waiting",
               "Requests queued on a request lane or running there", MetricType::Gauge);
    MetricFamily run = Family("queueserver_lane_requests_total", "Requests a request lane has run",
                              MetricType::Counter);
    for (size_t i = 0; i < vecLanes.size(); ++i) {
        // The label is the position in the vector, so the reader has to list the lanes in the same
        // order at each scrape; otherwise the totals would jump between lanes.
        const std::string strLane = std::to_string(i);
        waiting.metric.push_back(Value(
            MetricType::Gauge, static_cast<double>(vecLanes[i].llWaiting), {{"lane", strLane}}));
        run.metric.push_back(Value(MetricType::Counter, static_cast<double>(vecLanes[i].ulRun),
                                   {{"lane", strLane}}));
    }
    out.push_back(std::move(waiting));
    out.push_back(std::move(run));
}

void ServiceMetrics::Impl::CollectCoinLog(std::vector<MetricFamily>& out) const {
    CoinLogFigures figures;
    {
        std::lock_guard<std::mutex> lock(mtLogWorker);
        if (!fnReadLogWorker)
            return;
        fnReadLogWorker(figures);
    }
    out.push_back(Single("queueserver_coin_log_queue_depth",
                         "Coin-change records waiting to be written", MetricType::Gauge,
                         figures.iQueued));
    out.push_back(Single("queueserver_coin_log_written_total", "Coin-change records written",
                         MetricType::Counter, static_cast<double>(figures.llWritten)));
    out.push_back(Single("queueserver_coin_log_refused_total",
                         "Coin-change records refused because the queue was full",
                         MetricType::Counter, static_cast<double>(figures.llRefused)));
    out.push_back(Single("queueserver_coin_log_unwritten_total",
                         "Coin-change records given up (logged in full for replay)",
                         MetricType::Counter, static_cast<double>(figures.llDropped)));
    // Without a spool its four families are absent rather than zero.
    if (!figures.bSpool)
        return;
    const int64_t llOldest = figures.llOldestPendingMs;
    // Wall-clock milliseconds, to match llOldestPendingMs, where the worker backlog uses the
    // steady clock. Oldest 10,000 and now 12,500 give 2.5 s; when the clock was set back behind
    // the record, the age shows as 0.
    const int64_t llNow = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    out.push_back(Single("queueserver_coin_spool_pending_records",
                         "Coin-change records in the spool not yet written", MetricType::Gauge,
                         static_cast<double>(figures.llSpoolPendingRecords)));
    out.push_back(Single("queueserver_coin_spool_pending_bytes",
                         "Bytes of the spool's records not yet written", MetricType::Gauge,
                         static_cast<double>(figures.llSpoolPendingBytes)));
    out.push_back(Single("queueserver_coin_spool_oldest_pending_seconds",
                         "Age of the oldest coin-change record not yet written (0 when none)",
                         MetricType::Gauge,
                         llOldest > 0 && llNow > llOldest ? (llNow - llOldest) / 1000.0 : 0.0));
    out.push_back(Single("queueserver_coin_spool_rejected_records",
                         "Records in the spool's rejected file", MetricType::Gauge,
                         static_cast<double>(figures.llSpoolRejectedRecords)));
}

void ServiceMetrics::Impl::CollectConnections(std::vector<MetricFamily>& out) const {
    out.push_back(Single("queueserver_connections_open", "Accepted connections open",
                         MetricType::Gauge,
                         static_cast<double>(g_engineCounters.lOpen.load(kRelaxed))));
    out.push_back(Single("queueserver_connections_accepted_total", "Connections accepted",
                         MetricType::Counter,
                         static_cast<double>(g_engineCounters.ulAccepted.load(kRelaxed))));
    MetricFamily refused = Family("queueserver_connections_refused_total",
                                  "Connections refused, by reason", MetricType::Counter);
    refused.metric.push_back(Value(MetricType::Counter,
                                   static_cast<double>(ulPeersRefused.load(kRelaxed)),
                                   {{"reason", "allow"}}));
    refused.metric.push_back(
        Value(MetricType::Counter,
              static_cast<double>(g_engineCounters.ulRefusedMaxConnection.load(kRelaxed)),
              {{"reason", "maxconnection"}}));
    refused.metric.push_back(
        Value(MetricType::Counter,
              static_cast<double>(g_engineCounters.ulRefusedNoDescriptor.load(kRelaxed)),
              {{"reason", "descriptors"}}));
    out.push_back(std::move(refused));
    out.push_back(
        Single("queueserver_message_timeout_closes_total",
               "Connections closed because a message, WebSocket frame or upgrade request did not "
               "arrive whole within network/message_timeout",
               MetricType::Counter,
               static_cast<double>(g_engineCounters.ulMessageTimeoutCloses.load(kRelaxed))));
    MetricFamily closed =
        Family("queueserver_connections_closed_total",
               "Connections the service closed on its own, by reason", MetricType::Counter);
    // kCloseReasonNames and ulClosed run in parallel: a name's index picks its counter, so a new
    // reason needs its place in both, in the same order.
    for (size_t i = 0; i < kCloseReasonNames.size(); ++i) {
        closed.metric.push_back(Value(
            MetricType::Counter, static_cast<double>(g_engineCounters.ulClosed[i].load(kRelaxed)),
            {{"reason", kCloseReasonNames[i]}}));
    }
    // ulPeersRefused is shown here as well as in the refused family, and ulUnknownTypes here as
    // well as in queueserver_requests_total, so adding those families up counts the same event
    // twice.
    closed.metric.push_back(Value(MetricType::Counter,
                                  static_cast<double>(ulPeersRefused.load(kRelaxed)),
                                  {{"reason", "allow"}}));
    closed.metric.push_back(Value(MetricType::Counter,
                                  static_cast<double>(ulUnknownTypes.load(kRelaxed)),
                                  {{"reason", "unknown_type"}}));
    out.push_back(std::move(closed));
    out.push_back(Single("queueserver_send_ring_overflows_total",
                         "Replies refused because a connection's send ring was full",
                         MetricType::Counter,
                         static_cast<double>(g_engineCounters.ulSendRingOverflows.load(kRelaxed))));
}

void ServiceMetrics::Impl::CollectRedis(std::vector<MetricFamily>& out) const {
    out.push_back(Single("queueserver_redis_commands_total", "Redis commands sent",
                         MetricType::Counter, static_cast<double>(ulRedisCommands.load(kRelaxed))));
    out.push_back(Single("queueserver_redis_errors_total",
                         "Redis commands without a reply or with an error reply",
                         MetricType::Counter, static_cast<double>(ulRedisErrors.load(kRelaxed))));
    out.push_back(Single("queueserver_redis_up",
                         "1 while every Redis node answered its last command or heartbeat",
                         MetricType::Gauge, lRedisNodesDown.load(kRelaxed) > 0 ? 0 : 1));
    {
        std::lock_guard<std::mutex> lock(mtRedisPrimary);
        // The address is a label and the value is fixed at 1, so a failover ends one series and
        // starts another. The family is absent until RedisPrimary has been told an address.
        if (!strRedisPrimary.empty()) {
            MetricFamily primary =
                Family("queueserver_redis_primary", "The Redis primary in use, by address",
                       MetricType::Gauge);
            primary.metric.push_back(Value(MetricType::Gauge, 1, {{"addr", strRedisPrimary}}));
            out.push_back(std::move(primary));
        }
    }
}

void ServiceMetrics::Impl::CollectService(std::vector<MetricFamily>& out) const {
    MetricFamily buildInfo =
        Family("queueserver_build_info", "The service's version (always 1)", MetricType::Gauge);
    buildInfo.metric.push_back(Value(MetricType::Gauge, 1, {{"version", kServiceVersion}}));
    out.push_back(std::move(buildInfo));
    const char* lpszWhy = "";
    // Health is evaluated again at scrape time, by the rules of /healthz; its reason text is not
    // used here.
    out.push_back(Single("queueserver_ready",
                         "1 while /healthz answers 200 (started, not stopping, game database up)",
                         MetricType::Gauge, Health(lpszWhy) == 200 ? 1 : 0));
}

void ServiceMetrics::Impl::CollectProcess(std::vector<MetricFamily>& out) {
    // The process figures under the names that Prometheus clients use.
    ProcessStats proc;
    // When the figures cannot be read all six are left out, so a graph shows a gap instead of a
    // drop to zero.
    if (proc.Read()) {
        out.push_back(Single("process_cpu_seconds_total", "User and system CPU time",
                             MetricType::Counter, proc.dCpuSeconds));
        out.push_back(Single("process_resident_memory_bytes", "Resident memory size",
                             MetricType::Gauge, proc.dResidentBytes));
        out.push_back(Single("process_virtual_memory_bytes", "Virtual memory size",
                             MetricType::Gauge, proc.dVirtualBytes));
        out.push_back(
            Single("process_open_fds", "Open file descriptors", MetricType::Gauge, proc.dOpenFds));
        out.push_back(Single("process_max_fds", "Limit of open file descriptors", MetricType::Gauge,
                             proc.dMaxFds));
        out.push_back(Single("process_start_time_seconds",
                             "Start time of the process, seconds since the epoch",
                             MetricType::Gauge, proc.dStartTimeSeconds));
    }
}

int ServiceMetrics::Impl::Health(const char*& lpszWhy) const {
    // The service state is looked at first: while stopping, the answer is "stopping" even if the
    // database is down too.
    switch (static_cast<ServiceState>(iServiceState.load(kRelaxed))) {
        case ServiceState::Starting:
            lpszWhy = "starting";
            return 503;
        case ServiceState::Stopping:
            lpszWhy = "stopping";
            return 503;
        case ServiceState::Ready:
            break;
    }
    std::lock_guard<std::mutex> lock(mtDbState);
    auto it = dbState.find("qp_game_user_db");
    // A section that has not reported yet counts as down, so Ready alone does not give 200:
    // DbState must also have been called with true for this section. Other sections do not affect
    // the answer.
    if (it == dbState.end() || it->second->iUp.load(kRelaxed) == 0) {
        lpszWhy = "game database down";
        return 503;
    }
    lpszWhy = "ready";
    return 200;
}

namespace {

// civetweb calls it for every request before its handlers: /metrics goes on
// to the exposer's handler, /healthz is answered here, anything else is 404.
// Runs on a civetweb thread; touches atomics and the state map's lock only.
int BeginRequest(mg_connection* lpConn) {
    const mg_request_info* lpInfo = mg_get_request_info(lpConn);
    const char* lpszUri =
        lpInfo != nullptr && lpInfo->local_uri != nullptr ? lpInfo->local_uri : "";
    // 0 tells civetweb to go on to its handlers; any other value tells it that the request has
    // been answered here.
    if (strcmp(lpszUri, "/metrics") == 0)
        return 0;
    if (strcmp(lpszUri, "/healthz") == 0) {
        const char* lpszWhy = "";
        const int iStatus = ServiceMetrics::Get().Health(lpszWhy);
        // The length counts the reason and its line feed: "ready" gives 6. lpszWhy points at a
        // literal, so it needs no copy.
        mg_printf(lpConn,
                  "HTTP/1.1 %d %s\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n"
                  "Connection: close\r\n\r\n%s\n",
                  iStatus, iStatus == 200 ? "OK" : "Service Unavailable",
                  static_cast<int>(strlen(lpszWhy)) + 1, lpszWhy);
        return iStatus;
    }
    static const char kNotFound[] = "only /metrics and /healthz\n";
    mg_printf(lpConn,
              "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n"
              "Connection: close\r\n\r\n%s",
              static_cast<int>(sizeof(kNotFound) - 1), kNotFound);
    return 404;
}

// civetweb's own error lines would go to standard error in its format.
int LogMessage(const mg_connection*, const char* lpszMessage) {
    __log(_ALL, "ServiceMetrics", "http: %s", lpszMessage != nullptr ? lpszMessage : "");
    // Non-zero tells civetweb that the message has been dealt with, which keeps it from writing
    // the line itself.
    return 1;
}

}  // namespace

ServiceMetrics& ServiceMetrics::Get() {
    // Never destroyed: threads that still record while the process exits
    // find it in place.
    static ServiceMetrics* lpMetrics = new ServiceMetrics();
    return *lpMetrics;
}

ServiceMetrics::ServiceMetrics() : m_lpImpl(std::make_unique<Impl>()) {}
// Defaulted here, where Impl is complete: unique_ptr needs the full type to delete it.
ServiceMetrics::~ServiceMetrics() = default;

// Reads metrics/addr, checks it, starts the HTTP server and then registers Impl as the source of
// the figures. True also when the address is not set, with no server started; false, with a log
// line, for a bad address or one that cannot be bound.
bool ServiceMetrics::StartEndpoint(CIniFile& cfg) {
    char szAddr[64] = {};
    const int iLen = cfg.GetValueStr("metrics", "addr", szAddr, sizeof(szAddr));
    if (iLen == 0 || szAddr[0] == '\0')
        return true;  // off
    if (iLen > static_cast<int>(sizeof(szAddr))) {
        __log(_ERROR, "Start", "metrics/addr is longer than %d characters !",
              static_cast<int>(sizeof(szAddr)) - 1);
        return false;
    }
    // A port alone listens on loopback: the endpoint is open to whoever can
    // reach it, so a wider address must be asked for.
    std::string strAddr = szAddr;
    // The last colon splits off the port, so a bracketed IPv6 host keeps its own colons:
    // "[::1]:9100" gives port 9100.
    const size_t ulColon = strAddr.rfind(':');
    const std::string strPort =
        ulColon == std::string::npos ? strAddr : strAddr.substr(ulColon + 1);
    char* lpEnd = nullptr;
    const long lPort = strtol(strPort.c_str(), &lpEnd, 10);
    // Refuses "host:" (no digits), "9100x" (text left over), "0" and "70000" (out of range) and
    // ":9100" (no host). A number too big for long comes back as LONG_MAX and fails the range
    // check too.
    if (strPort.empty() || *lpEnd != '\0' || lPort < 1 || lPort > 65535 ||
        (ulColon != std::string::npos && ulColon == 0)) {
        __log(_ERROR, "Start", "metrics/addr [%s] is not PORT or HOST:PORT !", szAddr);
        return false;
    }
    if (ulColon == std::string::npos)
        strAddr = "127.0.0.1:" + strPort;
    static CivetCallbacks callbacks = [] {
        CivetCallbacks c;  // its constructor clears every callback
        c.begin_request = BeginRequest;
        c.log_message = LogMessage;
        return c;
    }();
    try {
        m_lpImpl->exposer = std::make_unique<prometheus::Exposer>(
            std::vector<std::string>{"listening_ports", strAddr, "num_threads", kHttpThreads,
                                     "request_timeout_ms", kHttpRequestTimeoutMs,
                                     "enable_keep_alive", "no", "listen_backlog",
                                     kHttpListenBacklog},
            &callbacks);
    } catch (const std::exception& e) {
        __log(_ERROR, "Start", "metrics/addr [%s] cannot be bound: %s !", strAddr.c_str(),
              e.what());
        // The probe supplies an errno for the log; 0 means that the address could be bound this
        // time, and the log then says so instead of naming an error.
        const int iErr = ListenProbeErrno(strAddr);
        __log(_ERROR, "Start",
              "metrics endpoint [%s] cannot listen: errno[%d] %s, the service does not start !",
              strAddr.c_str(), iErr, iErr != 0 ? strerror(iErr) : "(the address binds now)");
        return false;
    }
    // The exposer keeps a weak reference: an owner that never frees it.
    m_lpImpl->self = std::shared_ptr<Impl>(m_lpImpl.get(), [](Impl*) {});
    m_lpImpl->exposer->RegisterCollectable(m_lpImpl->self);
    const std::vector<int> vPorts = m_lpImpl->exposer->GetListeningPorts();
    m_lpImpl->iPort = vPorts.empty() ? 0 : vPorts.front();
    __log(_DEBUG, "Start", "metrics on http://%s/metrics", strAddr.c_str());
    return true;
}

// The exposer goes first: destroying it stops the HTTP server, so no scrape is running when self
// is dropped. Recording goes on as before, and a call without a running endpoint changes nothing.
void ServiceMetrics::StopEndpoint() {
    m_lpImpl->exposer.reset();
    m_lpImpl->self.reset();
    m_lpImpl->iPort = 0;
}

int ServiceMetrics::EndpointPort() const {
    return m_lpImpl->iPort;
}

// Fills the whole map before another thread can see it, then publishes it once. A second call is
// ignored, because FindRequest hands out pointers into the map without a lock. The names are kept
// as pointers, so their texts must stay valid for as long as scrapes can run.
void ServiceMetrics::SetRequestTypes(std::span<const MetricsRequestType> types) {
    if (m_lpImpl->lpOwnedRequests != nullptr)
        return;
    auto lpMap = std::make_unique<RequestStatsMap>();
    for (const MetricsRequestType& type : types) {
        RequestStats& stats = (*lpMap)[type.usType];
        // Type 0x1f becomes "0x001f": six characters and the terminator fit into the 8 bytes.
        snprintf(stats.szType, sizeof(stats.szType), "0x%04x", type.usType);
        stats.lpszName = type.lpszName;
    }
    m_lpImpl->lpOwnedRequests = std::move(lpMap);
    // Release makes the filled map visible to a thread that loads the pointer with acquire, so
    // this has to be the last step.
    m_lpImpl->lpRequests.store(m_lpImpl->lpOwnedRequests.get(), std::memory_order_release);
}

// Takes the lock a scrape holds while it runs the reader. When a call with an empty function
// returns, the old reader is not running and will not be called again, so what it refers to may
// then be destroyed.
void ServiceMetrics::SetLogWorker(CoinLogReader fnRead) {
    std::lock_guard<std::mutex> lock(m_lpImpl->mtLogWorker);
    m_lpImpl->fnReadLogWorker = std::move(fnRead);
}

void ServiceMetrics::SetLanes(LaneReader fnRead) {
    std::lock_guard<std::mutex> lock(m_lpImpl->mtLanes);
    m_lpImpl->fnReadLanes = std::move(fnRead);
}

void ServiceMetrics::SetServiceState(ServiceState eState) {
    m_lpImpl->iServiceState.store(static_cast<int>(eState), kRelaxed);
}

int ServiceMetrics::Health(const char*& lpszWhy) const {
    return m_lpImpl->Health(lpszWhy);
}

// Wipes marks left by calls between requests, such as a failed database call on the same thread;
// without it the next request could be counted as failed because of them.
void ServiceMetrics::RequestBegins() {
    t_bRequestFailed = false;
    t_bRequestRefusedByCode = false;
}

void ServiceMetrics::RequestRefusedByCode() {
    t_bRequestRefusedByCode = true;
}

void ServiceMetrics::RequestFailed() {
    t_bRequestFailed = true;
}

// The marks refine Handled alone, and a failure beats a refusal by code; another outcome given by
// the caller stays as it is. A request whose database call failed and whose reply also carried a
// refusal code is thus counted as failed.
void ServiceMetrics::Request(uint16_t usType, RequestOutcome eOutcome,
                             std::chrono::nanoseconds time) {
    if (eOutcome == RequestOutcome::Handled) {
        if (t_bRequestFailed)
            eOutcome = RequestOutcome::Failed;
        else if (t_bRequestRefusedByCode)
            eOutcome = RequestOutcome::BusinessRefused;
    }
    // Clears the marks after they were used and before the early return, so that they do not pass
    // to the next request even when this type is not in the map.
    RequestBegins();
    RequestStats* lpStats = m_lpImpl->FindRequest(usType);
    if (lpStats == nullptr)
        return;
    RequestStats& stats = *lpStats;
    switch (eOutcome) {
        case RequestOutcome::Handled:
            stats.ulHandled.fetch_add(1, kRelaxed);
            break;
        case RequestOutcome::Refused:
            stats.ulRefused.fetch_add(1, kRelaxed);
            break;
        case RequestOutcome::BusinessRefused:
            stats.ulBusinessRefused.fetch_add(1, kRelaxed);
            break;
        case RequestOutcome::Failed:
            stats.ulFailed.fetch_add(1, kRelaxed);
            break;
    }
    stats.time.Observe(time);
}

void ServiceMetrics::UnknownType() {
    m_lpImpl->ulUnknownTypes.fetch_add(1, kRelaxed);
}

void ServiceMetrics::PeerRefused() {
    m_lpImpl->ulPeersRefused.fetch_add(1, kRelaxed);
}

// Finds the procedure's values, creating them on its first call, then counts and times the call. A
// null name is ignored altogether, so a failure reported with it does not mark the request.
void ServiceMetrics::DbCall(const char* lpszName, std::chrono::nanoseconds time, bool bFailed) {
    if (lpszName == nullptr)
        return;
    // Call sites name their procedure with a literal: its address finds the
    // values without the shared lock after the first call on this thread.
    thread_local std::unordered_map<const char*, DbStats*> cache;
    DbStats*& lpStats = cache[lpszName];
    // A name that is not a literal may come back at the same address with
    // other text: the cached values are checked by name.
    if (lpStats == nullptr || lpStats->strName != lpszName) {
        // mtDb guards the map, not the values. Two threads that meet a new procedure together get
        // the same DbStats, as the second one finds lpOwned filled.
        std::lock_guard<std::mutex> lock(m_lpImpl->mtDb);
        std::unique_ptr<DbStats>& lpOwned = m_lpImpl->dbCalls[lpszName];
        if (lpOwned == nullptr) {
            lpOwned = std::make_unique<DbStats>();
            lpOwned->strName = lpszName;
        }
        // Stays valid outside the lock: entries are not removed from dbCalls, and the unique_ptr
        // keeps the object in one place.
        lpStats = lpOwned.get();
    }
    if (bFailed) {
        lpStats->ulFailures.fetch_add(1, kRelaxed);
        // Marks the request in hand on this thread, so Request counts it as failed even when the
        // handler carries on and the caller reports Handled.
        t_bRequestFailed = true;
    }
    lpStats->time.Observe(time);
}

// Records a section's state for queueserver_db_up and, for the section that Health looks up, for
// /healthz. The entry is created whichever state comes first, so a database that is down from the
// start shows as 0 instead of missing.
void ServiceMetrics::DbState(const char* lpszSection, bool bUp) {
    if (lpszSection == nullptr)
        return;
    std::lock_guard<std::mutex> lock(m_lpImpl->mtDbState);
    std::unique_ptr<DbSectionState>& lpState = m_lpImpl->dbState[lpszSection];
    if (lpState == nullptr) {
        lpState = std::make_unique<DbSectionState>();
        lpState->strSection = lpszSection;
    }
    lpState->iUp.store(bUp ? 1 : 0, kRelaxed);
}

// Sets the section's known sources to 0 and then the given one to 1, under one lock, so a scrape
// does not catch the section with two sources in use or none. After A and then B the section shows
// A 0 and B 1; a further call with A swaps them.
void ServiceMetrics::DbSource(const char* lpszSection, const std::string& strDSN) {
    std::lock_guard<std::mutex> lock(m_lpImpl->mtSources);
    std::map<std::string, int>& byDSN = m_lpImpl->sources[lpszSection];
    for (auto& [strName, iInUse] : byDSN) {
        (void)strName;
        iInUse = 0;
    }
    byDSN[strDSN] = 1;
}

void ServiceMetrics::DbReconnect() {
    m_lpImpl->ulDbReconnects.fetch_add(1, kRelaxed);
}

void ServiceMetrics::RedisCommand(bool bFailed) {
    m_lpImpl->ulRedisCommands.fetch_add(1, kRelaxed);
    if (bFailed) {
        m_lpImpl->ulRedisErrors.fetch_add(1, kRelaxed);
        t_bRequestFailed = true;
    }
}

// Expects changes, not repeated states: a node reported down twice needs two ups, and an up
// without a down before it takes the count to -1, so that the next down gives 0 and still shows as
// up.
void ServiceMetrics::RedisNodeState(bool bDown) {
    m_lpImpl->lRedisNodesDown.fetch_add(bDown ? 1 : -1, kRelaxed);
}

// Assigned under the lock because a scrape may be reading the string on an HTTP thread, and an
// assignment can free the text it is reading.
void ServiceMetrics::RedisPrimary(const std::string& strAddr) {
    std::lock_guard<std::mutex> lock(m_lpImpl->mtRedisPrimary);
    m_lpImpl->strRedisPrimary = strAddr;
}
