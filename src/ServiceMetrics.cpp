#include "ServiceMetrics.h"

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
#include "MsgCatalogue.h"
#include "QueueLogThread.h"
#include "QueueServer.h"
#include "SpoolLog.h"

namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

constexpr std::memory_order kRelaxed = std::memory_order_relaxed;

// Upper bounds of the time buckets, in seconds: from 100 us (a cached call)
// to 10 s (a database call cut off by its time-out).
constexpr std::array<double, 14> kBounds{0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01,
                                         0.025,  0.05,    0.1,    0.25,  0.5,    1,     10};

// A histogram of atomics: one count per bucket (not cumulative) and the sum
// in nanoseconds, so that an observation is a few relaxed increments.
struct AtomicHistogram {
    std::array<std::atomic<uint64_t>, kBounds.size() + 1> counts{};
    std::atomic<uint64_t> ulSumNs{0};

    void Observe(std::chrono::nanoseconds time) {
        const double dSeconds = std::chrono::duration<double>(time).count();
        size_t i = 0;
        while (i < kBounds.size() && dSeconds > kBounds[i]) ++i;
        counts[i].fetch_add(1, kRelaxed);
        ulSumNs.fetch_add(static_cast<uint64_t>(time.count() > 0 ? time.count() : 0), kRelaxed);
    }

    ClientMetric::Histogram Read() const {
        ClientMetric::Histogram h;
        uint64_t ulCumulative = 0;
        for (size_t i = 0; i < kBounds.size(); ++i) {
            ulCumulative += counts[i].load(kRelaxed);
            h.bucket.push_back({ulCumulative, kBounds[i]});
        }
        ulCumulative += counts[kBounds.size()].load(kRelaxed);
        h.bucket.push_back({ulCumulative, std::numeric_limits<double>::infinity()});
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
    AtomicHistogram time;
};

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

struct ServiceMetrics::Impl : prometheus::Collectable {
    Impl() {
        for (const RequestRow& row : CQueueServer::RequestRows()) {
            RequestStats& stats = requests[row.usType];
            snprintf(stats.szType, sizeof(stats.szType), "0x%04x", row.usType);
            const MsgCatalogueEntry* lpEntry = MsgFindEntry(row.usType, MsgRole::Request);
            stats.lpszName = lpEntry != nullptr ? lpEntry->lpszName : row.lpszTypeName;
        }
    }

    std::vector<MetricFamily> Collect() const override;

    // Built once, never changed: looked up without a lock.
    std::unordered_map<uint16_t, RequestStats> requests;
    std::atomic<uint64_t> ulUnknownTypes{0};
    std::atomic<uint64_t> ulPeersRefused{0};
    std::atomic<uint64_t> ulDbReconnects{0};
    std::atomic<uint64_t> ulRedisCommands{0};
    std::atomic<uint64_t> ulRedisErrors{0};
    std::atomic<int64_t> lRedisNodesDown{0};

    // Per-procedure values, created on a procedure's first call.
    mutable std::mutex mtDb;
    std::map<std::string, std::unique_ptr<DbStats>> dbCalls;

    mutable std::mutex mtLogWorker;
    QueueLogThread* lpLogWorker = nullptr;

    std::shared_ptr<Impl> self;  // the exposer holds a weak reference
    std::unique_ptr<prometheus::Exposer> exposer;
    int iPort = 0;
};

std::vector<MetricFamily> ServiceMetrics::Impl::Collect() const {
    std::vector<MetricFamily> out;
    MetricFamily requestsTotal =
        Family("queueserver_requests_total", "Requests taken by the worker, by type and outcome",
               MetricType::Counter);
    MetricFamily requestSeconds = Family("queueserver_request_seconds",
                                         "Worker time per request, by type", MetricType::Histogram);
    for (const auto& [usType, stats] : requests) {
        (void)usType;
        for (const auto& [lpszOutcome, lpCount] :
             {std::pair{"handled", &stats.ulHandled}, std::pair{"refused", &stats.ulRefused}}) {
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

    MetricFamily dbSeconds =
        Family("queueserver_db_call_seconds", "Stored-procedure call time, by procedure",
               MetricType::Histogram);
    MetricFamily dbFailures =
        Family("queueserver_db_call_failures_total",
               "Stored-procedure calls that failed, by procedure", MetricType::Counter);
    {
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

    {
        std::lock_guard<std::mutex> lock(mtLogWorker);
        if (lpLogWorker != nullptr) {
            out.push_back(Single("queueserver_coin_log_queue_depth",
                                 "Coin-change records waiting to be written", MetricType::Gauge,
                                 lpLogWorker->GetQueuedCount()));
            out.push_back(Single("queueserver_coin_log_written_total",
                                 "Coin-change records written", MetricType::Counter,
                                 static_cast<double>(lpLogWorker->GetWrittenCount())));
            out.push_back(Single("queueserver_coin_log_refused_total",
                                 "Coin-change records refused because the queue was full",
                                 MetricType::Counter,
                                 static_cast<double>(lpLogWorker->GetRefusedCount())));
            out.push_back(Single("queueserver_coin_log_unwritten_total",
                                 "Coin-change records given up (logged in full for replay)",
                                 MetricType::Counter,
                                 static_cast<double>(lpLogWorker->GetDroppedCount())));
            if (const SpoolLog* lpSpool = lpLogWorker->GetSpool()) {
                const int64_t llOldest = lpLogWorker->GetOldestPendingMs();
                const int64_t llNow = std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count();
                out.push_back(Single("queueserver_coin_spool_pending_records",
                                     "Coin-change records in the spool not yet written",
                                     MetricType::Gauge,
                                     static_cast<double>(lpSpool->PendingRecords())));
                out.push_back(Single("queueserver_coin_spool_pending_bytes",
                                     "Bytes of the spool's records not yet written",
                                     MetricType::Gauge,
                                     static_cast<double>(lpSpool->PendingBytes())));
                out.push_back(
                    Single("queueserver_coin_spool_oldest_pending_seconds",
                           "Age of the oldest coin-change record not yet written (0 when none)",
                           MetricType::Gauge,
                           llOldest > 0 && llNow > llOldest ? (llNow - llOldest) / 1000.0 : 0.0));
                out.push_back(Single("queueserver_coin_spool_rejected_records",
                                     "Records in the spool's rejected file", MetricType::Gauge,
                                     static_cast<double>(lpSpool->RejectedRecords())));
            }
        }
    }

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
    out.push_back(std::move(refused));
    out.push_back(Single("queueserver_send_ring_overflows_total",
                         "Replies refused because a connection's send ring was full",
                         MetricType::Counter,
                         static_cast<double>(g_engineCounters.ulSendRingOverflows.load(kRelaxed))));

    out.push_back(Single("queueserver_redis_commands_total", "Redis commands sent",
                         MetricType::Counter, static_cast<double>(ulRedisCommands.load(kRelaxed))));
    out.push_back(Single("queueserver_redis_errors_total",
                         "Redis commands without a reply or with an error reply",
                         MetricType::Counter, static_cast<double>(ulRedisErrors.load(kRelaxed))));
    out.push_back(Single("queueserver_redis_up", "1 when no Redis node is known to be down",
                         MetricType::Gauge, lRedisNodesDown.load(kRelaxed) > 0 ? 0 : 1));
    return out;
}

ServiceMetrics& ServiceMetrics::Get() {
    // Never destroyed: threads that still record while the process exits
    // find it in place.
    static ServiceMetrics* lpMetrics = new ServiceMetrics();
    return *lpMetrics;
}

ServiceMetrics::ServiceMetrics() : m_lpImpl(std::make_unique<Impl>()) {}
ServiceMetrics::~ServiceMetrics() = default;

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
    const size_t ulColon = strAddr.rfind(':');
    const std::string strPort =
        ulColon == std::string::npos ? strAddr : strAddr.substr(ulColon + 1);
    char* lpEnd = nullptr;
    const long lPort = strtol(strPort.c_str(), &lpEnd, 10);
    if (strPort.empty() || *lpEnd != '\0' || lPort < 1 || lPort > 65535 ||
        (ulColon != std::string::npos && ulColon == 0)) {
        __log(_ERROR, "Start", "metrics/addr [%s] is not PORT or HOST:PORT !", szAddr);
        return false;
    }
    if (ulColon == std::string::npos)
        strAddr = "127.0.0.1:" + strPort;
    try {
        m_lpImpl->exposer = std::make_unique<prometheus::Exposer>(strAddr, 1);
    } catch (const std::exception& e) {
        __log(_ERROR, "Start", "metrics/addr [%s] cannot be bound: %s !", strAddr.c_str(),
              e.what());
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

void ServiceMetrics::StopEndpoint() {
    m_lpImpl->exposer.reset();
    m_lpImpl->self.reset();
    m_lpImpl->iPort = 0;
}

int ServiceMetrics::EndpointPort() const {
    return m_lpImpl->iPort;
}

void ServiceMetrics::SetLogWorker(QueueLogThread* lpWorker) {
    std::lock_guard<std::mutex> lock(m_lpImpl->mtLogWorker);
    m_lpImpl->lpLogWorker = lpWorker;
}

void ServiceMetrics::Request(uint16_t usType, RequestOutcome eOutcome,
                             std::chrono::nanoseconds time) {
    auto it = m_lpImpl->requests.find(usType);
    if (it == m_lpImpl->requests.end())
        return;
    RequestStats& stats = it->second;
    (eOutcome == RequestOutcome::Handled ? stats.ulHandled : stats.ulRefused)
        .fetch_add(1, kRelaxed);
    stats.time.Observe(time);
}

void ServiceMetrics::UnknownType() {
    m_lpImpl->ulUnknownTypes.fetch_add(1, kRelaxed);
}

void ServiceMetrics::PeerRefused() {
    m_lpImpl->ulPeersRefused.fetch_add(1, kRelaxed);
}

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
        std::lock_guard<std::mutex> lock(m_lpImpl->mtDb);
        std::unique_ptr<DbStats>& lpOwned = m_lpImpl->dbCalls[lpszName];
        if (lpOwned == nullptr) {
            lpOwned = std::make_unique<DbStats>();
            lpOwned->strName = lpszName;
        }
        lpStats = lpOwned.get();
    }
    if (bFailed)
        lpStats->ulFailures.fetch_add(1, kRelaxed);
    lpStats->time.Observe(time);
}

void ServiceMetrics::DbReconnect() {
    m_lpImpl->ulDbReconnects.fetch_add(1, kRelaxed);
}

void ServiceMetrics::RedisCommand(bool bFailed) {
    m_lpImpl->ulRedisCommands.fetch_add(1, kRelaxed);
    if (bFailed)
        m_lpImpl->ulRedisErrors.fetch_add(1, kRelaxed);
}

void ServiceMetrics::RedisNodeState(bool bDown) {
    m_lpImpl->lRedisNodesDown.fetch_add(bDown ? 1 : -1, kRelaxed);
}
