/*
 * Works out how many processors the process may really use and, from that, how many poll threads
 * to start. The reading half gathers the online count, the affinity mask and the tightest cgroup
 * CPU quota into one ProcessorLimit. The quota comes from matching the process's cgroup paths with
 * the mounted hierarchies and then climbing each directory tree to its mount point. The deciding
 * half is pure arithmetic on that struct and also builds the text that explains the choice.
 * Nothing is kept between calls, and a file that can't be read simply counts as no limit.
 */
#include "Epoll/ProcessorLimit.h"

#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace {

// Up to 4 KiB of a small file (a limit file, /proc/self/cgroup); empty when
// it cannot be read. /proc/self/mountinfo is read whole.
std::string ReadText(const std::string& strPath, size_t ulMax = 4096) {
    std::string strText;
    FILE* fp = fopen(strPath.c_str(), "re");
    if (fp == nullptr)
        return strText;
    char szBuffer[4096];
    size_t n;
    // The size is tested before each read, so a file that keeps yielding data still ends the loop
    // soon after ulMax.
    while (strText.size() < ulMax && (n = fread(szBuffer, 1, sizeof(szBuffer), fp)) > 0)
        strText.append(szBuffer, n);
    fclose(fp);
    return strText;
}

// Empty parts in the middle are kept ("a,,b" gives three), but empty text gives no parts at all,
// so callers check the size before indexing.
std::vector<std::string> Split(const std::string& strText, char cSeparator) {
    std::vector<std::string> vecParts;
    std::string strPart;
    std::istringstream in(strText);
    while (std::getline(in, strPart, cSeparator)) vecParts.push_back(strPart);
    return vecParts;
}

bool ParseInt(const std::string& strText, int64_t& lValue) {
    const char* lpszText = strText.c_str();
    char* lpEnd = nullptr;
    // strtoll stops at the first character that isn't a digit, so the newline ending a limit file
    // does no harm: "100000\n" gives 100000. Text without a leading number, such as an unreadable
    // file's empty text, gives false.
    lValue = strtoll(lpszText, &lpEnd, 10);
    return lpEnd != lpszText;
}

// One hierarchy the process belongs to: where it is mounted and the
// process's cgroup below the mount point.
struct Hierarchy {
    // Chooses the file format: cpu.max for version 2, the cpu.cfs_quota_us and cpu.cfs_period_us
    // pair for version 1.
    bool bVersion2;
    std::string strDir;    // the process's cgroup directory
    std::string strMount;  // the hierarchy's mount point
};

// The process's path in the mount: the cgroup path less the mount's root.
// False when the cgroup lies outside what is mounted there.
bool PathBelowMount(const std::string& strCgroup, const std::string& strMountRoot,
                    std::string& strBelow) {
    if (strMountRoot == "/") {
        strBelow = strCgroup;
        return true;
    }
    if (strCgroup.compare(0, strMountRoot.size(), strMountRoot) != 0)
        return false;
    // The prefix must end at a path component: with the root "/a", "/a/b" gives "/b", while "/ab"
    // is another cgroup and is rejected. A cgroup equal to the root gives an empty path.
    if (strCgroup.size() > strMountRoot.size() && strCgroup[strMountRoot.size()] != '/')
        return false;
    strBelow = strCgroup.substr(strMountRoot.size());
    return true;
}

std::vector<Hierarchy> FindHierarchies(const std::string& strProcCgroup,
                                       const std::string& strMountInfo) {
    // The process's cgroup: of the unified hierarchy ("0::/path") and of the
    // v1 hierarchy that holds the cpu controller ("3:cpu,cpuacct:/path").
    std::string strUnified, strCpu;
    bool bUnified = false, bCpu = false;
    for (const std::string& strLine : Split(strProcCgroup, '\n')) {
        const size_t ulFirst = strLine.find(':');
        // Only the first two colons separate fields, so a colon inside the cgroup path stays part
        // of it.
        const size_t ulSecond =
            ulFirst == std::string::npos ? ulFirst : strLine.find(':', ulFirst + 1);
        if (ulSecond == std::string::npos)
            continue;
        const std::string strControllers = strLine.substr(ulFirst + 1, ulSecond - ulFirst - 1);
        const std::string strPath = strLine.substr(ulSecond + 1);
        if (strLine.compare(0, ulFirst, "0") == 0 && strControllers.empty()) {
            strUnified = strPath;
            bUnified = true;
        }
        // Whole names are compared, so "cpuset" or "cpuacct" alone doesn't pass for "cpu".
        for (const std::string& strName : Split(strControllers, ',')) {
            if (strName == "cpu") {
                strCpu = strPath;
                bCpu = true;
            }
        }
    }

    std::vector<Hierarchy> vecFound;
    for (const std::string& strLine : Split(strMountInfo, '\n')) {
        // "id parent major:minor root mount-point options [optional...] -
        // type source super-options"
        const std::vector<std::string> vecFields = Split(strLine, ' ');
        // The number of optional fields varies, so the type and super-options are located from the
        // "-". The bounds below guarantee that fields 3 and 4 lie before it and that three fields
        // follow it.
        size_t ulDash = 0;
        while (ulDash < vecFields.size() && vecFields[ulDash] != "-") ++ulDash;
        if (ulDash < 5 || ulDash + 4 > vecFields.size())
            continue;
        const std::string& strRoot = vecFields[3];
        const std::string& strMount = vecFields[4];
        const std::string& strType = vecFields[ulDash + 1];
        bool bVersion2 = false;
        const std::string* lpCgroup = nullptr;
        if (strType == "cgroup2" && bUnified) {
            bVersion2 = true;
            lpCgroup = &strUnified;
        } else if (strType == "cgroup" && bCpu) {
            // Each v1 mount names its controllers in the super-options; only the one carrying cpu
            // holds the quota files.
            for (const std::string& strOption : Split(vecFields[ulDash + 3], ',')) {
                if (strOption == "cpu")
                    lpCgroup = &strCpu;
            }
        }
        std::string strBelow;
        if (lpCgroup == nullptr || !PathBelowMount(*lpCgroup, strRoot, strBelow))
            continue;
        while (strBelow.size() > 1 && strBelow.back() == '/') strBelow.pop_back();
        // Joins the two without a doubled slash: "/sys/fs/cgroup" and "/app" give
        // "/sys/fs/cgroup/app", while "/" below gives the mount point itself.
        const std::string strDir = strBelow == "/"   ? strMount
                                   : strMount == "/" ? strBelow
                                                     : strMount + strBelow;
        vecFound.push_back({bVersion2, strDir, strMount});
    }
    return vecFound;
}

// The limit set in one cgroup directory, if any.
bool ReadLimitOf(const Hierarchy& h, const std::string& strRoot, const std::string& strDir,
                 int64_t& lQuotaUs, int64_t& lPeriodUs, std::string& strFile) {
    if (h.bVersion2) {
        // "max 100000" (none) or "200000 100000".
        strFile = strDir + "/cpu.max";
        const std::vector<std::string> vecParts = Split(ReadText(strRoot + strFile), ' ');
        return vecParts.size() >= 2 && vecParts[0] != "max" && ParseInt(vecParts[0], lQuotaUs) &&
               ParseInt(vecParts[1], lPeriodUs) && lQuotaUs > 0 && lPeriodUs > 0;
    }
    // cpu.cfs_quota_us is -1 when there is no limit.
    strFile = strDir + "/cpu.cfs_quota_us";
    // A quota of -1 parses but fails the test above zero, so the period file is then not read.
    return ParseInt(ReadText(strRoot + strFile), lQuotaUs) && lQuotaUs > 0 &&
           ParseInt(ReadText(strRoot + strDir + "/cpu.cfs_period_us"), lPeriodUs) && lPeriodUs > 0;
}

std::string Describe(const ProcessorLimit& limit) {
    std::string strText = std::to_string(limit.ulOnline) + " online, ";
    strText += limit.ulAffinity > 0 ? std::to_string(limit.ulAffinity) + " in the affinity mask"
                                    : "affinity mask unknown";
    if (limit.lQuotaUs > 0 && limit.lPeriodUs > 0) {
        // Rounded up as in UsableProcessors, so the logged figure agrees with the one used.
        const uint64_t ulQuota =
            static_cast<uint64_t>((limit.lQuotaUs + limit.lPeriodUs - 1) / limit.lPeriodUs);
        strText += ", cgroup " + limit.strQuotaFile + " " + std::to_string(limit.lQuotaUs) + "/" +
                   std::to_string(limit.lPeriodUs) + " allows " + std::to_string(ulQuota);
    } else {
        strText += ", no cgroup CPU limit";
    }
    return strText;
}

}  // namespace

// The smallest of the known limits, never below 1. With 8 online, 4 in the mask and a quota of
// 150000/100000, the quota rounds up to (150000 + 99999) / 100000 = 2, and 2 is returned.
uint64_t UsableProcessors(const ProcessorLimit& limit) {
    uint64_t ulUsable = limit.ulOnline > 0 ? limit.ulOnline : 1;
    if (limit.ulAffinity > 0 && limit.ulAffinity < ulUsable)
        ulUsable = limit.ulAffinity;
    if (limit.lQuotaUs > 0 && limit.lPeriodUs > 0) {
        // A fraction of a processor still needs a thread to run on.
        const uint64_t ulQuota =
            static_cast<uint64_t>((limit.lQuotaUs + limit.lPeriodUs - 1) / limit.lPeriodUs);
        if (ulQuota < ulUsable)
            ulUsable = ulQuota;
    }
    return ulUsable > 0 ? ulUsable : 1;
}

uint64_t ChoosePollThreads(uint64_t ulAsked, const ProcessorLimit& limit, std::string& strReason,
                           bool& bBeyondBound) {
    const uint64_t ulUsable = UsableProcessors(limit);
    bBeyondBound = false;
    // Zero means no preference and takes the default without setting bBeyondBound. With 4 usable
    // the bound is 10: asking for 10 gives 10, asking for 11 gives 4 and sets the flag.
    if (ulAsked != 0 && ulAsked <= 2 * (ulUsable + 1)) {
        strReason = "as asked (at most 2 x (" + std::to_string(ulUsable) + " usable + 1); " +
                    Describe(limit) + ")";
        return ulAsked;
    }
    strReason = "one per usable processor (" + Describe(limit) + ")";
    if (ulAsked != 0) {
        bBeyondBound = true;
        strReason = std::to_string(ulAsked) + " asked is more than 2 x (" +
                    std::to_string(ulUsable) + " usable + 1): " + strReason;
    }
    return ulUsable;
}

// The outputs are written only when a limit is found. strRoot is put before the paths being read
// but doesn't appear in strQuotaFile.
bool ReadCgroupCpuQuota(const std::string& strProcCgroup, const std::string& strMountInfo,
                        const std::string& strRoot, int64_t& lQuotaUs, int64_t& lPeriodUs,
                        std::string& strQuotaFile) {
    bool bFound = false;
    for (const Hierarchy& h : FindHierarchies(strProcCgroup, strMountInfo)) {
        // A parent's limit binds its children too: every level counts, up to
        // the mount point.
        std::string strDir = h.strDir;
        for (;;) {
            // Locals, because ReadLimitOf may write its outputs even when it returns false, which
            // would spoil the best limit so far. Ratios are compared since periods can differ:
            // 50000/50000 is tighter than 200000/100000.
            int64_t lQuota = 0, lPeriod = 0;
            std::string strFile;
            if (ReadLimitOf(h, strRoot, strDir, lQuota, lPeriod, strFile) &&
                (!bFound || static_cast<double>(lQuota) / static_cast<double>(lPeriod) <
                                static_cast<double>(lQuotaUs) / static_cast<double>(lPeriodUs))) {
                lQuotaUs = lQuota;
                lPeriodUs = lPeriod;
                strQuotaFile = strFile;
                bFound = true;
            }
            // Tested after the read, so the mount point's own directory is examined too.
            // "/sys/fs/cgroup/a/b" is followed by "/sys/fs/cgroup/a", then "/sys/fs/cgroup", and
            // the loop ends.
            if (strDir.size() <= h.strMount.size())
                break;
            // Below the mount point, so a '/' follows the mount's own path.
            strDir.resize(strDir.rfind('/'));
            // Needed for a hierarchy mounted at "/": cutting "/a" at its slash leaves an empty
            // string, which becomes "/" again.
            if (strDir.size() < h.strMount.size())
                strDir = h.strMount;
        }
    }
    return bFound;
}

ProcessorLimit ReadProcessorLimit() {
    ProcessorLimit limit;
    const long lOnline = sysconf(_SC_NPROCESSORS_ONLN);
    limit.ulOnline = lOnline > 0 ? static_cast<uint64_t>(lOnline) : 1;
    cpu_set_t set;
    CPU_ZERO(&set);
    // Process id 0 means the calling thread, so the mask is that of whichever thread calls this.
    // On failure ulAffinity keeps its initial value.
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        limit.ulAffinity = static_cast<uint64_t>(CPU_COUNT(&set));
    int64_t lQuota = 0, lPeriod = 0;
    std::string strFile;
    // The larger bound is for mountinfo, which can outgrow 4 KiB on a host with many mounts; a cut
    // there could lose the cgroup lines.
    if (ReadCgroupCpuQuota(ReadText("/proc/self/cgroup"), ReadText("/proc/self/mountinfo", 1 << 20),
                           "", lQuota, lPeriod, strFile)) {
        limit.lQuotaUs = lQuota;
        limit.lPeriodUs = lPeriod;
        limit.strQuotaFile = strFile;
    }
    return limit;
}
