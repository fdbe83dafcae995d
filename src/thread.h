// Thread: a detached thread running the virtual Run of its owner.
//
// Threading: Start is called once, by the thread that owns the object; Run
// then executes on the new thread. The object must outlive Run: a thread is
// never joined, so its owner keeps the object for the rest of the process or
// learns from Run itself (see QueueLogThread) that it has returned.
#pragma once

#include <pthread.h>

class Thread {
public:
    Thread();
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts the thread: detached, system contention scope, the normal
    // (non-real-time) scheduling policy. True when it runs; false (after one
    // _ERROR line) when it could not be created or was started before.
    bool Start();
    bool IsStarted() const { return m_bStarted; }

protected:
    // The thread's body.
    virtual void Run() = 0;

private:
    static void* ThreadMain(void* lpParam);

    pthread_t thread_id{};
    pthread_attr_t m_attr{};
    bool m_bAttr = false;
    bool m_bStarted = false;
};
