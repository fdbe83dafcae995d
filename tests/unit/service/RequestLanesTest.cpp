// The request lanes on their own, with a run function that records what ran
// where: one user's requests in the order given, spread over the lanes, and
// a stop that runs what is queued or gives up on a lane stuck past its
// bound.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "src/RequestLanes.h"

namespace {

TEST(RequestLanes, OneUsersRequestsRunInTheirOrderAndUsersSpreadOverTheLanes) {
    constexpr int kLanes = 4;
    constexpr int kUsers = 50;
    constexpr int kTasks = 4000;
    std::mutex mutex;
    std::map<int32_t, std::vector<uint64_t>> mapRan;  // user -> sequence numbers as they ran
    std::map<int32_t, std::set<int>> mapLanesOfUser;
    std::set<std::thread::id> setThreads;
    RequestLanes lanes;
    ASSERT_TRUE(lanes.Start(
        kLanes,
        [&](int iLane, LaneTask& task) {
            int32_t iUser = 0;
            memcpy(&iUser, task.vecMsg.data(), sizeof(iUser));
            std::lock_guard<std::mutex> lock(mutex);
            mapRan[iUser].push_back(task.ulSeq);
            mapLanesOfUser[iUser].insert(iLane);
            setThreads.insert(std::this_thread::get_id());
        },
        nullptr));
    for (int i = 0; i < kTasks; ++i) {
        const int32_t iUser = 1000 + (i * 7) % kUsers;
        LaneTask* lpTask = lanes.NewTask();
        lpTask->ulSeq = static_cast<uint64_t>(i);
        lpTask->vecMsg.assign(reinterpret_cast<const char*>(&iUser),
                              reinterpret_cast<const char*>(&iUser) + sizeof(iUser));
        lanes.Submit(lanes.LaneOf(iUser), lpTask);
    }
    ASSERT_TRUE(lanes.WaitIdle(30000));
    std::vector<LaneTask*> vecDone;
    lanes.TakeFinished(vecDone);
    EXPECT_EQ(vecDone.size(), static_cast<size_t>(kTasks));
    for (LaneTask* lpTask : vecDone) lanes.FreeTask(lpTask);
    EXPECT_FALSE(lanes.HasFinished());

    std::set<int> setLanesUsed;
    for (const auto& [iUser, vecSeq] : mapRan) {
        SCOPED_TRACE(iUser);
        for (size_t i = 1; i < vecSeq.size(); ++i) EXPECT_LT(vecSeq[i - 1], vecSeq[i]);
        ASSERT_EQ(mapLanesOfUser[iUser].size(), 1u) << "a user's requests ran on two lanes";
        setLanesUsed.insert(*mapLanesOfUser[iUser].begin());
    }
    EXPECT_EQ(mapRan.size(), static_cast<size_t>(kUsers));
    EXPECT_EQ(setLanesUsed.size(), static_cast<size_t>(kLanes)) << "50 users, not every lane";
    EXPECT_EQ(setThreads.size(), static_cast<size_t>(kLanes));
    EXPECT_TRUE(lanes.Stop(5000));
}

TEST(RequestLanes, StopRunsWhatIsQueuedFirst) {
    std::atomic<bool> bRelease{false};
    std::atomic<int> iRan{0};
    RequestLanes lanes;
    ASSERT_TRUE(lanes.Start(
        2,
        [&](int, LaneTask&) {
            while (!bRelease.load()) std::this_thread::yield();
            iRan.fetch_add(1);
        },
        nullptr));
    for (int i = 0; i < 100; ++i) lanes.Submit(i % 2, lanes.NewTask());
    EXPECT_FALSE(lanes.IsIdle());
    std::thread thRelease([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        bRelease.store(true);
    });
    EXPECT_TRUE(lanes.Stop(10000));
    thRelease.join();
    EXPECT_EQ(iRan.load(), 100);
    std::vector<LaneTask*> vecDone;
    lanes.TakeFinished(vecDone);
    EXPECT_EQ(vecDone.size(), 100u);
    for (LaneTask* lpTask : vecDone) lanes.FreeTask(lpTask);
}

TEST(RequestLanes, StopGivesUpOnALaneStuckPastItsBound) {
    // The stuck lane's thread is left running: the lanes object must outlive
    // it, as the service's does when it ends with _exit.
    static std::atomic<bool> s_bRelease{false};
    static std::atomic<bool> s_bLeft{false};
    // Held by a static: still reachable at the process's end, as intended.
    static RequestLanes* const lpLanes = new RequestLanes();
    ASSERT_TRUE(lpLanes->Start(
        1,
        [](int, LaneTask&) {
            while (!s_bRelease.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            s_bLeft.store(true);
        },
        nullptr));
    lpLanes->Submit(0, lpLanes->NewTask());
    EXPECT_FALSE(lpLanes->Stop(50));
    EXPECT_FALSE(lpLanes->WaitIdle(0));
    s_bRelease.store(true);
    EXPECT_TRUE(lpLanes->WaitIdle(10000));
    while (!s_bLeft.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace
