// Small shared routines of the engine: thread start, name look-up and the
// locked counters. All may be called from any thread.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <system_error>
#include <thread>
#include <utility>

// Starts a thread running __start_routine(__arg). With null attributes it uses
// its own: system contention scope, detached. A stack size of 0 means 1 MiB.
// Writes the thread id to __id when that is not null. 0 on success, else the
// pthread error. For threads that nobody waits for; the engine's own threads,
// which their owners stop and join, are started with StartThread.
int CreateThread(pthread_attr_t* __attr, size_t __stacksize, void* (*__start_routine)(void*),
                 void* __arg, pthread_t* __id);

// Starts a joinable thread running fn in th, which must not hold a thread.
// False when the system refuses the thread: a result, not an exception, like
// every failure of the engine. The owner joins th once it has told the thread
// to stop.
template <typename Fn>
bool StartThread(std::thread& th, Fn&& fn) {
    try {
        th = std::thread(std::forward<Fn>(fn));
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

// The IPv4 address (network order) of the first result of a name look-up of
// lpDnsName; all ones for a null name or a failed look-up.
uint64_t dns2ip(const char* lpDnsName);

// Locked +1 / -1 of a signed 64-bit counter; the new value.
inline int64_t atomic_inc(std::atomic<int64_t>* v) {
    return v->fetch_add(1) + 1;
}
inline int64_t atomic_dec(std::atomic<int64_t>* v) {
    return v->fetch_sub(1) - 1;
}
inline uint64_t atomic_inc(std::atomic<uint64_t>* v) {
    return v->fetch_add(1) + 1;
}
inline uint64_t atomic_dec(std::atomic<uint64_t>* v) {
    return v->fetch_sub(1) - 1;
}
