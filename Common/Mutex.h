// CMutex: a POSIX mutex, optionally recursive; CAutoLock: holds one for the
// lifetime of a scope. Both may be used from any thread.
#pragma once

#include <pthread.h>

class CMutex {
public:
    // bRecursive: the owning thread may lock again (and must unlock as often).
    explicit CMutex(bool bRecursive = false);
    ~CMutex();
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;

    void Lock();
    void Unlock();
    // True when the lock was taken without waiting.
    bool TryLock();

    pthread_mutex_t* Native() { return &m_mutex; }

private:
    pthread_mutex_t m_mutex;
};

class CAutoLock {
public:
    explicit CAutoLock(CMutex& mutex) : m_mutex(mutex) { m_mutex.Lock(); }
    ~CAutoLock() { m_mutex.Unlock(); }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

private:
    CMutex& m_mutex;
};
