// The poll threads' settings: the count asked for, and real-time scheduling
// only when asked for (and where the system allows it).
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <cstdlib>
#include <thread>

#include "EngineTestSupport.h"

namespace {

using namespace enginetest;

// Threads of this process that run under SCHED_FIFO.
int CountFifoThreads() {
    int n = 0;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr)
        return -1;
    while (dirent* ent = readdir(dir)) {
        if (ent->d_name[0] != '.' && sched_getscheduler(atoi(ent->d_name)) == SCHED_FIFO)
            ++n;
    }
    closedir(dir);
    return n;
}

// Whether this process may give a thread real-time priority at all.
bool RealTimeAllowed() {
    bool bAllowed = false;
    std::thread probe([&] {
        sched_param param{};
        param.sched_priority = sched_get_priority_min(SCHED_FIFO);
        bAllowed = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    });
    probe.join();
    return bAllowed;
}

struct PollCase {
    uint64_t ulThreads;
    bool bRealTime;
};

class PollThreads : public ::testing::TestWithParam<PollCase> {};

TEST_P(PollThreads, TakeTheirCountAndScheduling) {
    const PollCase& c = GetParam();
    const int iFifoBefore = CountFifoThreads();
    TestProvider provider;
    provider.SetRealTimePolling(c.bRealTime);
    ASSERT_TRUE(provider.Initialize(0, 0, 20, 120, c.ulThreads, 0, 0));
    ASSERT_TRUE(WaitUntil(
        [&] { return provider.Engine()->GetThreadCount() == static_cast<int64_t>(c.ulThreads); }));
    const int iExpected = c.bRealTime && RealTimeAllowed() ? static_cast<int>(c.ulThreads) : 0;
    // Each thread sets its scheduling as it starts: time for all to have
    // started, so that a wrong policy shows in the normal case too.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(WaitUntil([&] { return CountFifoThreads() - iFifoBefore == iExpected; }))
        << CountFifoThreads() - iFifoBefore << " of " << iExpected;
}

INSTANTIATE_TEST_SUITE_P(Cases, PollThreads,
                         ::testing::Values(PollCase{3, true}, PollCase{2, false}),
                         [](const auto& info) {
                             return std::to_string(info.param.ulThreads) +
                                    (info.param.bRealTime ? "_realtime" : "_normal");
                         });

}  // namespace
