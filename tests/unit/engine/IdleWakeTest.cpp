// The worker's sleep and wake-up: no hand-over of work may wait for the
// sleep's time-out, wherever on the consumer's way to sleep the work is
// published.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "Epoll/IdleWake.h"

namespace {

// Far longer than the bound of one hand-over: a lost wake-up shows as a
// hand-over that waits for this, not as a slightly late one.
constexpr int64_t kConsumerSleepUs = 30 * 1000 * 1000;
constexpr auto kHandOverBound = std::chrono::seconds(5);
constexpr uint64_t kHandOvers = 20000;

// One item at a time from the test thread to a consumer that sleeps whenever
// it has nothing, as the engine's worker does. Before each item the producer
// waits a little longer (and now and then long enough for the consumer to be
// asleep in the kernel), so that the publications fall before, between and
// after the consumer's announcement, its last look and its sleep.
TEST(IdleWake, NoHandOverWaitsForTheSleepsTimeOut) {
    IdleWake wake;
    std::atomic<uint64_t> ulPublished{0};
    std::atomic<uint64_t> ulTaken{0};
    std::atomic<bool> bStop{false};
    std::thread consumer([&] {
        while (!bStop) {
            if (ulTaken < ulPublished) {
                ulTaken.fetch_add(1);
                continue;
            }
            wake.Prepare();
            if (ulTaken < ulPublished || bStop) {
                wake.Cancel();
                continue;
            }
            wake.Sleep(kConsumerSleepUs);
        }
    });

    uint64_t ulLate = 0;
    for (uint64_t i = 0; i < kHandOvers && ulLate == 0; ++i) {
        if (i % 97 == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        } else {
            for (uint64_t uPause = 0; uPause < (i % 61) * 8; ++uPause) __builtin_ia32_pause();
        }
        ulPublished.store(i + 1);
        wake.Wake();
        const auto deadline = std::chrono::steady_clock::now() + kHandOverBound;
        while (ulTaken.load() <= i) {
            if (std::chrono::steady_clock::now() > deadline) {
                ulLate = i + 1;
                break;
            }
            std::this_thread::yield();
        }
    }
    EXPECT_EQ(ulLate, 0u) << "hand-over " << ulLate << " waited for the time-out";

    bStop = true;
    wake.Wake();
    consumer.join();
}

// A Wake between the announcement and the sleep (the window the consumer's
// last look cannot close) makes the sleep return at once.
TEST(IdleWake, WakeBeforeTheSleepEndsItAtOnce) {
    IdleWake wake;
    wake.Prepare();
    wake.Wake();
    const auto start = std::chrono::steady_clock::now();
    wake.Sleep(kConsumerSleepUs);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kHandOverBound);
}

}  // namespace
