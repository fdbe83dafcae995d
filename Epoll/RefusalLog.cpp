#include "Epoll/RefusalLog.h"

#include <cstdio>

#include "Common/Helpers.h"
#include "Common/log.h"

namespace {

constexpr int64_t kLineIntervalMs = 1000;

}  // namespace

void RefusalLog::Note(uint64_t ulDetail) {
    m_ulDetail.store(ulDetail, std::memory_order_relaxed);
    m_ulTotal.fetch_add(1, std::memory_order_relaxed);
    m_ulPending.fetch_add(1, std::memory_order_relaxed);
    WriteIfDue(MonotonicMs(), false);
}

void RefusalLog::Flush(bool bForce) {
    if (m_ulPending.load(std::memory_order_relaxed) == 0)
        return;
    WriteIfDue(MonotonicMs(), bForce);
}

void RefusalLog::WriteIfDue(int64_t lNowMs, bool bForce) {
    int64_t lLast = m_lLastLineMs.load(std::memory_order_relaxed);
    // One thread wins the second; the others' refusals wait in the count.
    if ((!bForce && lNowMs - lLast < kLineIntervalMs) ||
        !m_lLastLineMs.compare_exchange_strong(lLast, lNowMs, std::memory_order_relaxed)) {
        return;
    }
    const uint64_t ulCount = m_ulPending.exchange(0, std::memory_order_relaxed);
    if (ulCount == 0)
        return;
    char szDetail[32] = {0};
    if (m_bDetail) {
        snprintf(szDetail, sizeof(szDetail), " [%llu]",
                 static_cast<unsigned long long>(m_ulDetail.load(std::memory_order_relaxed)));
    }
    __log(_WARN, m_lpszModule, "connections refused %s%s: %llu since the last line [%llu so far]",
          m_lpszReason, szDetail, static_cast<unsigned long long>(ulCount),
          static_cast<unsigned long long>(m_ulTotal.load(std::memory_order_relaxed)));
}
