// The poll threads' settings: the count asked for, and real-time scheduling
// only when asked for (and where the system allows it); the default count
// follows the processors the process may run on (affinity mask, cgroup CPU
// limit), not the online ones.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "EngineTestSupport.h"
#include "Epoll/ProcessorLimit.h"

namespace {

using namespace enginetest;

// Threads of this process that run under SCHED_FIFO.
int CountFifoThreads() {
    int n = 0;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr)
        return -1;
    while (dirent* ent = readdir(dir)) {
        if (ent->d_name[0] != '.' && sched_getscheduler(atoi(ent->d_name)) == SCHED_FIFO)
            ++n;
    }
    closedir(dir);
    return n;
}

// Whether this process may give a thread real-time priority at all.
bool RealTimeAllowed() {
    bool bAllowed = false;
    std::thread probe([&] {
        sched_param param{};
        param.sched_priority = sched_get_priority_min(SCHED_FIFO);
        bAllowed = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    });
    probe.join();
    return bAllowed;
}

struct PollCase {
    uint64_t ulThreads;
    bool bRealTime;
};

class PollThreads : public ::testing::TestWithParam<PollCase> {};

TEST_P(PollThreads, TakeTheirCountAndScheduling) {
    const PollCase& c = GetParam();
    const int iFifoBefore = CountFifoThreads();
    TestProvider provider;
    provider.SetRealTimePolling(c.bRealTime);
    ASSERT_TRUE(provider.Initialize(0, 0, 20, 120, c.ulThreads, 0, 0));
    ASSERT_TRUE(WaitUntil(
        [&] { return provider.Engine()->GetThreadCount() == static_cast<int64_t>(c.ulThreads); }));
    const int iExpected = c.bRealTime && RealTimeAllowed() ? static_cast<int>(c.ulThreads) : 0;
    // Each thread sets its scheduling as it starts: time for all to have
    // started, so that a wrong policy shows in the normal case too.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(WaitUntil([&] { return CountFifoThreads() - iFifoBefore == iExpected; }))
        << CountFifoThreads() - iFifoBefore << " of " << iExpected;
}

INSTANTIATE_TEST_SUITE_P(Cases, PollThreads,
                         ::testing::Values(PollCase{3, true}, PollCase{2, false}),
                         [](const auto& info) {
                             return std::to_string(info.param.ulThreads) +
                                    (info.param.bRealTime ? "_realtime" : "_normal");
                         });

struct CountCase {
    const char* lpszName;
    uint64_t ulAsked;
    ProcessorLimit limit;
    uint64_t ulExpected;
    bool bBeyondBound;
};

ProcessorLimit Limit(uint64_t ulOnline, uint64_t ulAffinity, int64_t lQuota = -1,
                     int64_t lPeriod = 0) {
    ProcessorLimit limit;
    limit.ulOnline = ulOnline;
    limit.ulAffinity = ulAffinity;
    limit.lQuotaUs = lQuota;
    limit.lPeriodUs = lPeriod;
    limit.strQuotaFile = "cpu.max";
    return limit;
}

void PrintTo(const CountCase& c, std::ostream* os) {
    *os << c.lpszName;
}

class PollThreadCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(PollThreadCount, FollowsTheUsableProcessors) {
    const CountCase& c = GetParam();
    std::string strReason;
    bool bBeyond = false;
    EXPECT_EQ(ChoosePollThreads(c.ulAsked, c.limit, strReason, bBeyond), c.ulExpected) << strReason;
    EXPECT_EQ(bBeyond, c.bBeyondBound) << strReason;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PollThreadCount,
    ::testing::Values(
        CountCase{"AllOnline", 0, Limit(16, 16), 16, false},
        CountCase{"AffinityOfTwo", 0, Limit(16, 2), 2, false},
        CountCase{"AffinityUnknown", 0, Limit(8, 0), 8, false},
        CountCase{"QuotaOfTwo", 0, Limit(16, 16, 200000, 100000), 2, false},
        CountCase{"QuotaRoundedUp", 0, Limit(16, 16, 150000, 100000), 2, false},
        CountCase{"HalfAProcessorStillOne", 0, Limit(16, 16, 50000, 100000), 1, false},
        CountCase{"SmallerOfAffinityAndQuota", 0, Limit(16, 3, 800000, 100000), 3, false},
        CountCase{"QuotaAboveOnline", 0, Limit(4, 4, 800000, 100000), 4, false},
        CountCase{"AskedWithinTheBound", 6, Limit(16, 2), 6, false},
        CountCase{"AskedBeyondTheBound", 7, Limit(16, 2), 2, true},
        CountCase{"AskedBeyondTheBoundOfTheQuota", 7, Limit(16, 16, 200000, 100000), 2, true},
        CountCase{"AskedFewer", 3, Limit(16, 16), 3, false}),
    [](const auto& info) { return std::string(info.param.lpszName); });

// Control-group layouts, written under a directory of the test's own: the
// process's /proc/self/cgroup and /proc/self/mountinfo texts and the limit
// files.
struct CgroupCase {
    const char* lpszName;
    const char* lpszProcCgroup;
    const char* lpszMountInfo;
    std::vector<std::pair<std::string, std::string>> files;  // path, content
    int64_t lQuota;                                          // -1: no limit found
    int64_t lPeriod;
};

const char kMountV2[] = "30 23 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n";
const char kMountHybrid[] =
    "22 21 0:20 / /sys/fs/cgroup ro - tmpfs tmpfs ro,mode=755\n"
    "26 22 0:24 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n"
    "27 22 0:25 /docker/abc /sys/fs/cgroup/cpu,cpuacct rw - cgroup cgroup rw,cpu,cpuacct\n"
    "28 22 0:26 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n";

void PrintTo(const CgroupCase& c, std::ostream* os) {
    *os << c.lpszName;
}

class CgroupQuota : public ::testing::TestWithParam<CgroupCase> {};

TEST_P(CgroupQuota, IsTheStrictestAlongThePath) {
    const CgroupCase& c = GetParam();
    char szRoot[] = "/tmp/qs_cgroup_XXXXXX";
    ASSERT_NE(mkdtemp(szRoot), nullptr);
    const std::string strRoot = szRoot;
    for (const auto& [strPath, strContent] : c.files) {
        const std::filesystem::path full = strRoot + strPath;
        std::filesystem::create_directories(full.parent_path());
        std::ofstream(full) << strContent;
    }
    int64_t lQuota = -1, lPeriod = 0;
    std::string strFile;
    const bool bFound =
        ReadCgroupCpuQuota(c.lpszProcCgroup, c.lpszMountInfo, strRoot, lQuota, lPeriod, strFile);
    EXPECT_EQ(bFound, c.lQuota >= 0);
    if (c.lQuota >= 0) {
        EXPECT_EQ(lQuota, c.lQuota) << strFile;
        EXPECT_EQ(lPeriod, c.lPeriod) << strFile;
    }
    std::filesystem::remove_all(strRoot);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CgroupQuota,
    ::testing::Values(
        // A container's own cgroup seen at the mount point (cgroup namespace).
        CgroupCase{"V2Container",
                   "0::/\n",
                   kMountV2,
                   {{"/sys/fs/cgroup/cpu.max", "200000 100000\n"}},
                   200000,
                   100000},
        CgroupCase{
            "V2NoLimit", "0::/\n", kMountV2, {{"/sys/fs/cgroup/cpu.max", "max 100000\n"}}, -1, 0},
        // The parent's limit binds the child that has none of its own.
        CgroupCase{"V2ParentStricter",
                   "0::/system.slice/qs.service\n",
                   kMountV2,
                   {{"/sys/fs/cgroup/system.slice/qs.service/cpu.max", "max 100000\n"},
                    {"/sys/fs/cgroup/system.slice/cpu.max", "150000 100000\n"}},
                   150000,
                   100000},
        CgroupCase{"V2ChildStricter",
                   "0::/a/b\n",
                   kMountV2,
                   {{"/sys/fs/cgroup/a/b/cpu.max", "50000 100000\n"},
                    {"/sys/fs/cgroup/a/cpu.max", "400000 100000\n"}},
                   50000,
                   100000},
        // v1 cpu controller mounted at the container's cgroup (root
        // /docker/abc), the unified hierarchy without controllers.
        CgroupCase{"V1Quota",
                   "12:memory:/docker/abc\n4:cpu,cpuacct:/docker/abc\n0::/docker/abc\n",
                   kMountHybrid,
                   {{"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "300000\n"},
                    {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
                   300000,
                   100000},
        CgroupCase{"V1Unlimited",
                   "4:cpu,cpuacct:/docker/abc\n0::/docker/abc\n",
                   kMountHybrid,
                   {{"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
                    {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
                   -1,
                   0},
        CgroupCase{"NoCgroupMounted", "0::/\n", "", {}, -1, 0},
        // A cgroup outside the mounted root is not the process's to read.
        CgroupCase{"CgroupOutsideTheMount",
                   "4:cpu,cpuacct:/other\n",
                   kMountHybrid,
                   {{"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "100000\n"},
                    {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
                   -1,
                   0}),
    [](const auto& info) { return std::string(info.param.lpszName); });

TEST(PollThreadCount, AThreadPinnedToOneProcessorStartsOnePoller) {
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    int iFirst = 0;
    while (!CPU_ISSET(iFirst, &allowed)) ++iFirst;
    LogCapture log(_DEBUG);
    int64_t lThreads = -1;
    // The engine starts from a thread that may run on one processor only, as
    // under "taskset -c N"; its poll threads inherit the mask.
    std::thread starter([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(iFirst, &one);
        if (sched_setaffinity(0, sizeof(one), &one) != 0)
            return;
        TestProvider provider;
        provider.SetRealTimePolling(false);
        if (provider.Initialize(0, 0, 20, 120, 0, 0, 0))
            lThreads = provider.Engine()->GetThreadCount();
    });
    starter.join();
    EXPECT_EQ(lThreads, 1);
    const std::vector<std::string> vecLines = log.Lines("poll threads[");
    ASSERT_EQ(vecLines.size(), 1u);
    EXPECT_NE(vecLines[0].find("poll threads[1]: one per usable processor"), std::string::npos)
        << vecLines[0];
    EXPECT_NE(vecLines[0].find("1 in the affinity mask"), std::string::npos) << vecLines[0];
}

}  // namespace
