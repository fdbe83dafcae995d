// IdleWake: the sleep of one consumer thread that runs while it has work, and
// its wake-up by the producers of that work, on one futex word.
//
// The consumer, having found no work, announces its sleep (Prepare), looks
// for work once more and then either stays awake (Cancel) or sleeps (Sleep),
// for at most a time-out. A producer calls Wake after it has published its
// work; Wake makes a system call only when the consumer has announced its
// sleep and no other producer has woken it already, so a running consumer
// costs its producers one load. No wake-up is lost: the announcement and the
// producer's publication are sequentially consistent, so either the consumer's
// second look finds the work or the producer sees the announcement, and the
// futex sleeps only while the word still says so.
//
// Threading: Prepare, Cancel and Sleep from the consumer thread only; Wake
// from any thread.
#pragma once

#include <atomic>
#include <cstdint>

class IdleWake {
public:
    // Consumer: about to sleep. The caller looks for work next, then calls
    // Cancel or Sleep.
    void Prepare() { m_uState.store(kSleeping, std::memory_order_seq_cst); }
    // Consumer: work was found after Prepare.
    void Cancel() { m_uState.store(kRunning, std::memory_order_relaxed); }
    // Consumer: sleeps until a Wake or for at most lTimeoutUs microseconds
    // (an early return is harmless: the caller looks for work again).
    void Sleep(int64_t lTimeoutUs);
    // Any thread, after publishing work: wakes the consumer if it sleeps or
    // is about to.
    void Wake() {
        if (m_uState.load(std::memory_order_seq_cst) == kSleeping &&
            m_uState.exchange(kRunning, std::memory_order_seq_cst) == kSleeping) {
            WakeSleeper();
        }
    }

private:
    static constexpr uint32_t kRunning = 0;
    static constexpr uint32_t kSleeping = 1;

    void WakeSleeper();

    std::atomic<uint32_t> m_uState{kRunning};
};
