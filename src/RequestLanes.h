// RequestLanes: N threads that run requests, each from a queue of its own,
// one request after another in the order they were given to it. The server
// worker gives each request to the lane of its user (so one user's requests
// run one after another, in arrival order) and takes the finished ones back
// to send their replies; a request that must run alone is run by the worker
// itself once every lane is idle (WaitIdle).
//
// A lane's queue holds at most kQueueBound requests: Submit waits while it
// is full, which passes a lane's back-pressure on to the engine's queue
// (every request of a lane ends within its backends' bounded waits). Each
// finished request is put on one list and fnFinished is called (the worker's
// wake-up); the worker takes the list with TakeFinished.
//
// Threading: Start, Stop on the main thread; Submit, WaitIdle, IsIdle,
// TakeFinished, NewTask, FreeTask on the server worker thread (Stop's wait
// for idle also from the stop's own thread); the run function on the lane
// threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "LaneTask.h"
#include "ServiceMetrics.h"

class RequestLanes {
public:
    static constexpr size_t kQueueBound = 4096;

    using RunFn = std::function<void(int iLane, LaneTask& task)>;

    RequestLanes() = default;
    ~RequestLanes();
    RequestLanes(const RequestLanes&) = delete;
    RequestLanes& operator=(const RequestLanes&) = delete;

    // Starts iLanes threads, each calling fnRun for its requests; fnFinished
    // is called after each request is on the finished list. False (logged)
    // when a thread cannot be started; the ones started are stopped.
    bool Start(int iLanes, RunFn fnRun, std::function<void()> fnFinished);
    int Count() const { return static_cast<int>(m_vecLanes.size()); }

    // The lane of a user id: the same lane for the same id.
    int LaneOf(int32_t iUserId) const;

    // Queues the task on lane iLane, waiting while that queue is full.
    void Submit(int iLane, LaneTask* lpTask);
    // True when no lane holds or runs a request (finished ones may still
    // wait to be taken).
    bool IsIdle() const { return m_llInFlight.load(std::memory_order_acquire) == 0; }
    // Waits until IsIdle, at most llBoundMs (< 0: until then); false at the
    // bound.
    bool WaitIdle(int64_t llBoundMs);
    bool HasFinished() const { return m_bHasFinished.load(std::memory_order_acquire); }
    // Appends the finished tasks, in the order they finished.
    void TakeFinished(std::vector<LaneTask*>& vecOut);

    // Per lane: requests queued or running, and requests run so far. Any
    // thread.
    void Figures(std::vector<LaneFigures>& vecOut) const;

    LaneTask* NewTask();
    void FreeTask(LaneTask* lpTask);

    // Ends the threads once their queues are done, waiting at most
    // llBoundMs for them. False when a lane was still running a request at
    // the bound: its thread is left to end on its own (the process then
    // ends without waiting for it).
    bool Stop(int64_t llBoundMs);

private:
    struct Lane {
        std::mutex mutex;
        std::condition_variable condWork;   // a task queued, or the stop
        std::condition_variable condSpace;  // a task taken off a full queue
        std::deque<LaneTask*> queTasks;
        std::atomic<size_t> atQueued{0};  // queTasks.size(), for the figures
        std::atomic<int> atRunning{0};    // 1 while the lane runs a request
        std::atomic<uint64_t> atRun{0};   // requests run
        bool bExit = false;
        std::thread thread;
        std::atomic<bool> bEnded{false};
    };
    void Run(int iLane);

    std::vector<std::unique_ptr<Lane>> m_vecLanes;
    RunFn m_fnRun;
    std::function<void()> m_fnFinished;
    std::atomic<int64_t> m_llInFlight{0};

    std::mutex m_mutIdle;
    std::condition_variable m_condIdle;

    std::mutex m_mutFinished;
    std::vector<LaneTask*> m_vecFinished;
    std::atomic<bool> m_bHasFinished{false};

    // Worker only: tasks ready for reuse.
    std::vector<LaneTask*> m_vecFree;
    bool m_bStopped = false;
};
