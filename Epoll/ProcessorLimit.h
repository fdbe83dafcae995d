// ProcessorLimit: the processors this process may actually run on, as the
// default number of poll threads follows them: the online processors, cut to
// the calling thread's affinity mask (taskset, a cpuset) and to the CPU
// bandwidth of its control groups (a container's CPU limit: cgroup v2
// cpu.max, cgroup v1 cpu.cfs_quota_us / cpu.cfs_period_us), whichever is the
// smallest. Read once at start; a file that cannot be read is no limit.
//
// Threading: stateless functions, any thread.
#pragma once

#include <cstdint>
#include <string>

struct ProcessorLimit {
    uint64_t ulOnline = 1;    // online processors
    uint64_t ulAffinity = 0;  // processors in the affinity mask; 0: unknown
    // The strictest CPU bandwidth limit of the control groups: lQuotaUs of
    // processor time in every lPeriodUs. lQuotaUs < 0: none.
    int64_t lQuotaUs = -1;
    int64_t lPeriodUs = 0;
    std::string strQuotaFile;  // the file the limit came from, for the log line
};

// The processors usable at once: the online ones, no more than the affinity
// mask holds, no more than the quota rounded up; at least 1.
uint64_t UsableProcessors(const ProcessorLimit& limit);

// The poll threads for a count asked for: the asked count when it is
// between 1 and 2 x (usable + 1), else one per usable processor. The reason,
// for the start-up line, goes to strReason; bBeyondBound is set when a count
// was asked for and not taken.
uint64_t ChoosePollThreads(uint64_t ulAsked, const ProcessorLimit& limit, std::string& strReason,
                           bool& bBeyondBound);

// The strictest CPU bandwidth limit along the process's control groups, from
// its /proc/self/cgroup and /proc/self/mountinfo texts; the limit files are
// read under strRoot (empty for the real file system; a test passes a
// directory of its own). Every cgroup from the process's own up to its
// hierarchy's mount point counts. False when no limit is set.
bool ReadCgroupCpuQuota(const std::string& strProcCgroup, const std::string& strMountInfo,
                        const std::string& strRoot, int64_t& lQuotaUs, int64_t& lPeriodUs,
                        std::string& strQuotaFile);

// The limit of the calling thread (its affinity mask, which threads it
// starts inherit) and of the process's control groups.
ProcessorLimit ReadProcessorLimit();
