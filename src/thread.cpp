#include "thread.h"

#include <cstring>

#include "Common/log.h"

Thread::Thread() {
    m_bAttr = pthread_attr_init(&m_attr) == 0;
}

Thread::~Thread() {
    if (m_bAttr) {
        pthread_attr_destroy(&m_attr);
    }
}

bool Thread::Start() {
    if (m_bStarted) {
        __log(_ERROR, "Thread::Start", "thread already started");
        return false;
    }
    if (!m_bAttr) {
        __log(_ERROR, "Thread::Start", "pthread_attr_init() failed");
        return false;
    }
    pthread_attr_setdetachstate(&m_attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setscope(&m_attr, PTHREAD_SCOPE_SYSTEM);
    pthread_attr_setinheritsched(&m_attr, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&m_attr, SCHED_OTHER);
    sched_param param{};
    pthread_attr_setschedparam(&m_attr, &param);
    int iErr = pthread_create(&thread_id, &m_attr, &Thread::ThreadMain, this);
    if (iErr != 0) {
        __log(_ERROR, "Thread::Start", "pthread_create() failed, errno[%d], info[%s]", iErr,
              std::strerror(iErr));
        return false;
    }
    m_bStarted = true;
    return true;
}

void* Thread::ThreadMain(void* lpParam) {
    // No asynchronous cancellation: the body holds locks and runs driver
    // calls, which a cancel at an arbitrary instruction would leave broken.
    // Stopping is cooperative (the owner's Run watches its own flags).
    static_cast<Thread*>(lpParam)->Run();
    return nullptr;
}
