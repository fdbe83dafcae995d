#include "DeferredWrites.h"

#include <chrono>

#include "Common/log.h"
#include "SpoolLog.h"
#include "login_server_msg.h"
#include "queue_msg.h"
#include "server_queue_compete_msg.h"

namespace {

constexpr uint32_t kMaxMessage = 4096;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

DeferredWrites::DeferredWrites() : m_vecBuf(kMaxMessage + 64) {}

DeferredWrites::~DeferredWrites() = default;

bool DeferredWrites::Open(const std::string& strSpoolDir, int iFsyncMs, int64_t llMaxBytes) {
    SpoolOptions opts;
    opts.strDir = strSpoolDir + "/deferred";
    opts.iFsyncMs = iFsyncMs;
    opts.llMaxBytes = llMaxBytes;
    opts.llSegmentBytes = 16LL << 20;
    opts.uMaxRecord = kMaxMessage;
    auto lpSpool = std::make_unique<SpoolLog>();
    if (lpSpool->Open(opts) != SPOOL_OPENED)
        return false;
    if (lpSpool->PendingRecords() > 0) {
        __log(_WARN, "DeferredWrites::Open",
              "[%lld] requests without a reply deferred by the last run are run first",
              static_cast<long long>(lpSpool->PendingRecords()));
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lpSpool = std::move(lpSpool);
    NotePending();
    return true;
}

bool DeferredWrites::IsDeferrable(uint16_t usType) {
    switch (usType) {
        case GAME_USER_DISCONNECT:           // 0x00D5
        case USER_LEAVE_UPDATE_DATA:         // 0x00D4
        case USER_VESK_UPDATE_COIN_REQ:      // 0x00EB
        case GAME_END_UPDATE_USER_DATA_REQ:  // 0xD025
        case DB_UPDATE_USER_PROP_INFO:       // 0xD084
        case ERASE_CONTROL_FROM_DB:          // 0x5A42
        case GAME_CONTROL_WIN_OR_LOSE_LOG:   // 0x5A44
        case GAME_ROBOT_STATUS_CLEAR:        // 0xD08C
        case GAME_RESTART_STATUS_CLEAR:      // 0xD08D
        case COMPETE_USER_DATA_UPDATE:       // 0xC402
        case COMPETE_CLEAN_ONLINE_STATUS:    // 0xC403
            return true;
        default:
            return false;
    }
}

void DeferredWrites::NotePending() {
    m_llPending.store(m_lpSpool != nullptr ? m_lpSpool->PendingRecords() : 0,
                      std::memory_order_release);
}

bool DeferredWrites::HasPending() const {
    return m_llPending.load(std::memory_order_acquire) > 0;
}

int64_t DeferredWrites::Pending() const {
    return m_llPending.load(std::memory_order_acquire);
}

bool DeferredWrites::Defer(uint16_t usType, const char* lpMsg, int64_t llLen) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_lpSpool == nullptr || llLen <= 0 || llLen > kMaxMessage)
        return false;
    const bool bFirst = m_lpSpool->PendingRecords() == 0;
    if (m_lpSpool->Append(usType, SPOOL_KIND_DEFERRED, lpMsg, static_cast<uint32_t>(llLen),
                          NowMs()) < 0) {
        __log(_ERROR, "DeferredWrites::Defer",
              "request type[0x%04X] not sent and not deferred: the deferred-request spool is full",
              static_cast<unsigned>(usType));
        return false;
    }
    NotePending();
    if (bFirst) {
        m_llRunSinceStart = 0;
        m_tpNextTry = std::chrono::steady_clock::now() + kRetry;
        __log(_WARN, "DeferredWrites::Defer",
              "request type[0x%04X] not sent, its database is down: deferred, with every later "
              "request without a reply, until the database answers",
              static_cast<unsigned>(usType));
    }
    return true;
}

void DeferredWrites::RunPending(const std::function<bool(uint16_t, char*, int64_t)>& fnRun) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_lpSpool == nullptr || m_lpSpool->PendingRecords() <= 0 ||
        std::chrono::steady_clock::now() < m_tpNextTry)
        return;
    int64_t llPos = m_lpSpool->CheckpointPos();
    SpoolRecordHeader hdr;
    for (;;) {
        const int iRead = m_lpSpool->Read(llPos, hdr, m_vecBuf.data(), kMaxMessage);
        if (iRead == 0)
            break;
        if (iRead < 0) {
            m_lpSpool->Commit(llPos, 0);
            NotePending();
            continue;
        }
        if (!fnRun(hdr.usType, m_vecBuf.data(), hdr.uLength)) {
            m_tpNextTry = std::chrono::steady_clock::now() + kRetry;
            return;
        }
        m_lpSpool->Commit(llPos);
        NotePending();
        ++m_llRunSinceStart;
    }
    __log(_WARN, "DeferredWrites::RunPending",
          "the database answers again: [%lld] deferred requests run in arrival order",
          static_cast<long long>(m_llRunSinceStart));
    m_llRunSinceStart = 0;
}
