#include "Epoll/IdleWake.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace {

// The futex word is the atomic's own storage: std::atomic<uint32_t> is a
// plain 32-bit word on this platform.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
static_assert(std::atomic<uint32_t>::is_always_lock_free);

uint32_t* Word(std::atomic<uint32_t>* lpState) {
    return reinterpret_cast<uint32_t*>(lpState);
}

}  // namespace

void IdleWake::Sleep(int64_t lTimeoutUs) {
    timespec tsTimeout;
    tsTimeout.tv_sec = static_cast<time_t>(lTimeoutUs / 1000000);
    tsTimeout.tv_nsec = static_cast<long>((lTimeoutUs % 1000000) * 1000);
    // Returns at once when a producer has already reset the word (EAGAIN),
    // on a wake-up, a signal or the time-out; the caller looks again in
    // every case.
    syscall(SYS_futex, Word(&m_uState), FUTEX_WAIT_PRIVATE, kSleeping, &tsTimeout, nullptr, 0);
    m_uState.store(kRunning, std::memory_order_relaxed);
}

void IdleWake::WakeSleeper() {
    syscall(SYS_futex, Word(&m_uState), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}
