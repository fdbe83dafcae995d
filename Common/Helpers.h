// Small helpers that several layers share: the form in which log lines name
// an object, the monotonic clock and the blank of the text readers. Common is
// the lowest library, so any layer may include this.
//
// All are pure (the clock readers read only the clock) and may be called from
// any thread.
#pragma once

#include <time.h>

#include <cstdint>

// The low 32 bits of an address, as the "%08x" of log lines shows a node or a
// connection.
inline unsigned Hex32(const void* p) {
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p));
}

// The monotonic clock: time since boot, unaffected by changes of the wall
// clock, in nanoseconds and in the coarser units of the same reading.
inline int64_t MonotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

inline int64_t MonotonicUs() {
    return MonotonicNs() / 1000;
}

inline int64_t MonotonicMs() {
    return MonotonicNs() / 1000000;
}

inline int64_t UptimeSeconds() {
    return MonotonicNs() / 1000000000;
}

// A blank between the words of a settings line: a space or a tab.
inline bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}
