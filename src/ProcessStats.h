// ProcessStats: figures of this process read from /proc at the moment of the
// call (the metrics read them at each scrape): CPU time, resident and
// virtual memory, open descriptors and their limit, start time.
//
// Threading: any thread; reads files only.
#pragma once

#include <cstdint>

struct ProcessStats {
    double dCpuSeconds = 0;        // user plus system time
    double dResidentBytes = 0;     // resident set size
    double dVirtualBytes = 0;      // virtual memory size
    double dOpenFds = 0;           // entries of /proc/self/fd
    double dMaxFds = 0;            // the soft limit of descriptors
    double dStartTimeSeconds = 0;  // start, seconds since the epoch

    // False when /proc/self/stat cannot be read (the figures stay 0).
    bool Read();
};
