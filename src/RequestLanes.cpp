#include "RequestLanes.h"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <system_error>

#include "Common/log.h"

namespace {

// Tasks kept for reuse at most; beyond, a finished task is freed.
constexpr size_t kFreeKept = 1024;

}  // namespace

RequestLanes::~RequestLanes() {
    // The owner stops the lanes first; this is the last resort of an owner
    // that did not.
    Stop(3000);
    for (LaneTask* lpTask : m_vecFree) delete lpTask;
    for (LaneTask* lpTask : m_vecFinished) delete lpTask;
}

bool RequestLanes::Start(int iLanes, RunFn fnRun, std::function<void()> fnFinished) {
    m_fnRun = std::move(fnRun);
    m_fnFinished = std::move(fnFinished);
    // Every lane exists before the first thread looks at its own.
    for (int i = 0; i < iLanes; ++i) m_vecLanes.push_back(std::make_unique<Lane>());
    for (int i = 0; i < iLanes; ++i) {
        Lane& lane = *m_vecLanes[static_cast<size_t>(i)];
        try {
            lane.thread = std::thread([this, i] { Run(i); });
        } catch (const std::system_error& err) {
            __log(_ERROR, "RequestLanes", "lane [%d] could not be started: %s", i, err.what());
            for (int j = i; j < iLanes; ++j) m_vecLanes[static_cast<size_t>(j)]->bEnded = true;
            Stop(3000);
            return false;
        }
        // Thread names hold 15 characters; lane numbers stay below 100.
        char szName[16];
        snprintf(szName, sizeof(szName), "qs-lane-%d", i % 100);
        pthread_setname_np(lane.thread.native_handle(), szName);
    }
    return true;
}

int RequestLanes::LaneOf(int32_t iUserId) const {
    // A multiplicative mix first: ids given out in steps (all even, all
    // ending in 0) still spread over the lanes.
    const uint64_t ulMixed =
        static_cast<uint64_t>(static_cast<uint32_t>(iUserId)) * 0x9E3779B97F4A7C15ULL;
    return static_cast<int>((ulMixed >> 32) % m_vecLanes.size());
}

void RequestLanes::Submit(int iLane, LaneTask* lpTask) {
    Lane& lane = *m_vecLanes[static_cast<size_t>(iLane)];
    m_llInFlight.fetch_add(1, std::memory_order_acq_rel);
    std::unique_lock<std::mutex> lock(lane.mutex);
    // Each request of the lane ends within its backends' bounded waits, so
    // room comes within a bounded time.
    lane.condSpace.wait(lock, [&] { return lane.queTasks.size() < kQueueBound || lane.bExit; });
    lane.queTasks.push_back(lpTask);
    lane.atQueued.store(lane.queTasks.size(), std::memory_order_release);
    const bool bWasEmpty = lane.queTasks.size() == 1;
    lock.unlock();
    if (bWasEmpty)
        lane.condWork.notify_one();
}

bool RequestLanes::WaitIdle(int64_t llBoundMs) {
    if (IsIdle())
        return true;
    std::unique_lock<std::mutex> lock(m_mutIdle);
    auto fnIdle = [&] { return IsIdle(); };
    if (llBoundMs < 0) {
        m_condIdle.wait(lock, fnIdle);
        return true;
    }
    return m_condIdle.wait_for(lock, std::chrono::milliseconds(llBoundMs), fnIdle);
}

void RequestLanes::TakeFinished(std::vector<LaneTask*>& vecOut) {
    std::lock_guard<std::mutex> lock(m_mutFinished);
    vecOut.insert(vecOut.end(), m_vecFinished.begin(), m_vecFinished.end());
    m_vecFinished.clear();
    m_bHasFinished.store(false, std::memory_order_release);
}

void RequestLanes::Figures(std::vector<LaneFigures>& vecOut) const {
    for (const auto& lpLane : m_vecLanes) {
        LaneFigures figures;
        figures.llWaiting = static_cast<int64_t>(lpLane->atQueued.load(std::memory_order_relaxed)) +
                            lpLane->atRunning.load(std::memory_order_relaxed);
        figures.ulRun = lpLane->atRun.load(std::memory_order_relaxed);
        vecOut.push_back(figures);
    }
}

LaneTask* RequestLanes::NewTask() {
    if (m_vecFree.empty())
        return new LaneTask();
    LaneTask* lpTask = m_vecFree.back();
    m_vecFree.pop_back();
    return lpTask;
}

void RequestLanes::FreeTask(LaneTask* lpTask) {
    if (lpTask == nullptr)
        return;
    if (m_vecFree.size() >= kFreeKept) {
        delete lpTask;
        return;
    }
    lpTask->Reset();
    m_vecFree.push_back(lpTask);
}

void RequestLanes::Run(int iLane) {
    Lane& lane = *m_vecLanes[static_cast<size_t>(iLane)];
    for (;;) {
        LaneTask* lpTask = nullptr;
        {
            std::unique_lock<std::mutex> lock(lane.mutex);
            lane.condWork.wait(lock, [&] { return !lane.queTasks.empty() || lane.bExit; });
            if (lane.queTasks.empty())
                break;  // the stop, with nothing left to run
            lpTask = lane.queTasks.front();
            lane.queTasks.pop_front();
            lane.atRunning.store(1, std::memory_order_relaxed);
            lane.atQueued.store(lane.queTasks.size(), std::memory_order_release);
            if (lane.queTasks.size() == kQueueBound - 1)
                lane.condSpace.notify_one();
        }
        m_fnRun(iLane, *lpTask);
        lane.atRunning.store(0, std::memory_order_relaxed);
        lane.atRun.fetch_add(1, std::memory_order_relaxed);
        {
            std::lock_guard<std::mutex> lock(m_mutFinished);
            m_vecFinished.push_back(lpTask);
            m_bHasFinished.store(true, std::memory_order_release);
        }
        if (m_llInFlight.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            // The lock orders the count's fall before a waiter's look.
            std::lock_guard<std::mutex> lock(m_mutIdle);
            m_condIdle.notify_all();
        }
        if (m_fnFinished)
            m_fnFinished();
    }
    lane.bEnded.store(true, std::memory_order_release);
}

bool RequestLanes::Stop(int64_t llBoundMs) {
    if (m_bStopped)
        return true;
    m_bStopped = true;
    for (auto& lpLane : m_vecLanes) {
        std::lock_guard<std::mutex> lock(lpLane->mutex);
        lpLane->bExit = true;
        lpLane->condWork.notify_all();
        lpLane->condSpace.notify_all();
    }
    const auto tpEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(llBoundMs);
    bool bAllEnded = true;
    for (auto& lpLane : m_vecLanes) {
        while (!lpLane->bEnded.load(std::memory_order_acquire) &&
               std::chrono::steady_clock::now() < tpEnd) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (!lpLane->thread.joinable())
            continue;
        if (lpLane->bEnded.load(std::memory_order_acquire)) {
            lpLane->thread.join();
        } else {
            // Still inside a request: it is left to end on its own, with the
            // lanes' state (never destroyed then: see the service's stop).
            bAllEnded = false;
            lpLane->thread.detach();
        }
    }
    return bAllEnded;
}
