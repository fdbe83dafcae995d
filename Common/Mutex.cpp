/*
 * Wraps a pthread mutex whose kind, plain or recursive, is fixed at construction.
 */
#include "Common/Mutex.h"

CMutex::CMutex(bool bRecursive) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, bRecursive ? PTHREAD_MUTEX_RECURSIVE : PTHREAD_MUTEX_DEFAULT);
    pthread_mutex_init(&m_mutex, &attr);
    // The attributes are read only during pthread_mutex_init, so destroying them does not affect
    // the mutex.
    pthread_mutexattr_destroy(&attr);
}

CMutex::~CMutex() {
    pthread_mutex_destroy(&m_mutex);
}

void CMutex::Lock() {
    pthread_mutex_lock(&m_mutex);
}

void CMutex::Unlock() {
    pthread_mutex_unlock(&m_mutex);
}

bool CMutex::TryLock() {
    return pthread_mutex_trylock(&m_mutex) == 0;
}
