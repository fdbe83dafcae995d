// BackendProbe: the up/down state of one backend (a database connection or a
// Redis node) and the check that ends a down state without making its user
// wait.
//
// A backend that timed out or could not be reached is marked down; its user
// then fails each request at once instead of waiting for the backend again.
// Meanwhile a check (a bounded connect plus a ping, built by the user) runs
// on a helper thread, at most once per back-off interval (the first one at
// once, then spaced by an interval that doubles up to a bound). Once a check
// has succeeded, ProbeSucceeded tells the user, who reopens its own
// connection (a fast connect now that the backend answers) and marks it up.
// So a hung backend costs its user the one call that found it hung, never
// the checks.
//
// Threading: every method is called by the owning thread, or under the
// owner's lock; the check runs alone on the helper thread and must touch
// nothing of the owner's (it gets copies of what it needs).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

class BackendProbe {
public:
    using Clock = std::chrono::steady_clock;
    // True when the backend answered. Runs on the helper thread.
    using Check = std::function<bool()>;

    BackendProbe(std::chrono::milliseconds msFirst, std::chrono::milliseconds msMax);
    // Waits for a check still running: bounded by the check's own time-outs.
    ~BackendProbe();
    BackendProbe(const BackendProbe&) = delete;
    BackendProbe& operator=(const BackendProbe&) = delete;

    bool IsDown() const { return m_bDown; }

    // Marks the backend down. True when it was up (the caller logs the
    // change); the first check may then start at once. A backend already
    // down keeps its back-off (a reopen that failed right after a good
    // check does not restart it).
    bool MarkDown();

    // Marks the backend up and resets the back-off. True when it was down.
    bool MarkUp();

    // While down: true once a check has succeeded since the last call (the
    // caller reopens and then calls MarkUp, or MarkDown when the reopen
    // fails). Otherwise starts a check built by fnMake (called here, on the
    // caller's thread) when none runs and the interval has passed, and
    // returns false. Never waits for a check. False while up.
    bool ProbeSucceeded(const std::function<Check()>& fnMake);

    // For an object that outlives the process's end: joins a finished check
    // and lets a running one go on detached (it touches only this object),
    // so that no thread is left unjoined at exit and nothing waits for it.
    void Release();

private:
    enum : int { kIdle, kRunning, kSucceeded, kFailed };

    // Joins a finished check; returns its outcome (kIdle when none ran).
    int CollectFinished();

    const std::chrono::milliseconds m_msFirst;
    const std::chrono::milliseconds m_msMax;
    bool m_bDown = false;
    std::chrono::milliseconds m_msBackoff;
    Clock::time_point m_tpNextCheck{};
    std::thread m_thCheck;
    std::atomic<int> m_iCheckState{kIdle};
};
