// The spool of the coin-change log worker, from section
// "qp_coin_interface_db": spool_dir, spool_fsync, spool_max_mb.
//
// Threading: main thread, during start-up (before the worker starts);
// ReadCoinLogFigures on any thread (the metrics endpoint's).
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Common/IniFile.h"
#include "Common/log.h"
#include "DeferredWrites.h"
#include "QueueLogThread.h"
#include "ServiceMetrics.h"
#include "ServiceStages.h"
#include "SpoolLog.h"

namespace {

constexpr int kDefaultFsyncMs = 1000;
constexpr int kDefaultMaxMb = 1024;
constexpr int kMaxFsyncMs = 60000;
constexpr int kMaxMaxMb = 1048576;

// "always" -> -1, a number of milliseconds 0 .. kMaxFsyncMs; false when the
// text is neither.
bool ParseFsync(const char* lpszValue, int& iMs) {
    if (strcmp(lpszValue, "always") == 0) {
        iMs = -1;
        return true;
    }
    char* lpEnd = nullptr;
    long lValue = strtol(lpszValue, &lpEnd, 10);
    if (lpEnd == lpszValue || *lpEnd != '\0' || lValue < 0 || lValue > kMaxFsyncMs)
        return false;
    iMs = static_cast<int>(lValue);
    return true;
}

}  // namespace

bool ReadSpoolFsync(CIniFile& cfg, int& iMs) {
    char szFsync[32] = {0};
    const int iFsync =
        cfg.GetValueStr("qp_coin_interface_db", "spool_fsync", szFsync, sizeof(szFsync));
    iMs = kDefaultFsyncMs;
    if (iFsync > 1 && (iFsync > (int)sizeof(szFsync) || !ParseFsync(szFsync, iMs))) {
        // A typo must not weaken (or slow down) the records' durability
        // unnoticed: the start is refused, as for any other bad value.
        __log(_ERROR, "CQueueServer::Start",
              "qp_coin_interface_db/spool_fsync[%s] is not \"always\" or 0 to %d ms, the service "
              "does not start !",
              iFsync > (int)sizeof(szFsync) ? "(too long)" : szFsync, kMaxFsyncMs);
        return false;
    }
    return true;
}

bool AttachLogSpool(QueueLogThread& worker, CIniFile& cfg) {
    const char* lpszSection = "qp_coin_interface_db";
    char szDir[512] = {0};
    int iDir = cfg.GetValueStr(lpszSection, "spool_dir", szDir, sizeof(szDir));
    if (iDir > (int)sizeof(szDir)) {
        __log(_ERROR, "CQueueServer::Start", "spool_dir is longer than %d characters !",
              (int)sizeof(szDir) - 1);
        return false;
    }
    if (iDir <= 1)
        strcpy(szDir, "spool");
    if (strcmp(szDir, "off") == 0) {
        __log(_WARN, "CQueueServer::Start",
              "spool_dir=off: coin-change records are held in memory only, a crash or a long log "
              "database outage loses them");
        return true;
    }

    SpoolOptions opts;
    // Relative to the program's directory, the working directory.
    opts.strDir = szDir;
    if (!ReadSpoolFsync(cfg, opts.iFsyncMs))
        return false;
    int iMaxMb = cfg.GetValueInt(lpszSection, "spool_max_mb", kDefaultMaxMb);
    if (iMaxMb < 1 || iMaxMb > kMaxMaxMb) {
        __log(_ERROR, "CQueueServer::Start", "spool_max_mb[%d] is not 1 to %d, using [%d]", iMaxMb,
              kMaxMaxMb, kDefaultMaxMb);
        iMaxMb = kDefaultMaxMb;
    }
    opts.llMaxBytes = static_cast<int64_t>(iMaxMb) << 20;
    // Eight segments to the capacity at least, 64 MiB at most: consumed space
    // is given back in steps of one segment.
    opts.llSegmentBytes = opts.llMaxBytes / 8 < (64LL << 20) ? opts.llMaxBytes / 8 : 64LL << 20;
    opts.uMaxRecord = QueueLogThread::kRecordSizeLimit;

    auto lpSpool = std::make_unique<SpoolLog>();
    if (lpSpool->Open(opts) != SPOOL_OPENED)
        return false;  // logged by Open
    __log(_DEBUG, "CQueueServer::Start",
          "spool [%s] opened, spool_fsync[%d], spool_max_mb[%d], [%lld] records pending",
          opts.strDir.c_str(), opts.iFsyncMs, iMaxMb,
          static_cast<long long>(lpSpool->PendingRecords()));
    worker.SetSpool(std::move(lpSpool));
    return true;
}

std::unique_ptr<DeferredWrites> OpenDeferredWrites(QueueLogThread& worker) {
    const SpoolLog* lpSpool = worker.GetSpool();
    if (lpSpool == nullptr)
        return nullptr;
    auto lpDeferred = std::make_unique<DeferredWrites>();
    const SpoolOptions& opts = lpSpool->Options();
    if (!lpDeferred->Open(opts.strDir, opts.iFsyncMs, opts.llMaxBytes)) {
        __log(_ERROR, "CQueueServer::Start",
              "requests without a reply cannot be deferred while a database is down");
        return nullptr;
    }
    return lpDeferred;
}

void ReadCoinLogFigures(QueueLogThread& worker, CoinLogFigures& figures) {
    figures.iQueued = worker.GetQueuedCount();
    figures.llWritten = worker.GetWrittenCount();
    figures.llRefused = worker.GetRefusedCount();
    figures.llDropped = worker.GetDroppedCount();
    const SpoolLog* lpSpool = worker.GetSpool();
    figures.bSpool = lpSpool != nullptr;
    if (lpSpool == nullptr)
        return;
    figures.llOldestPendingMs = worker.GetOldestPendingMs();
    figures.llSpoolPendingRecords = lpSpool->PendingRecords();
    figures.llSpoolPendingBytes = lpSpool->PendingBytes();
    figures.llSpoolRejectedRecords = lpSpool->RejectedRecords();
}
