/*
 * Takes CPU, memory and start time from one line of /proc/self/stat, then counts descriptors and
 * asks for their limit. The kernel reports ticks and pages, which sysconf's figures turn into
 * seconds and bytes. Only a missing or unparsable stat line makes the read fail; a descriptor
 * figure that cannot be had becomes 0.
 */
#include "ProcessStats.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The system's boot time (seconds since the epoch), "btime" of /proc/stat.
double BootTime() {
    std::ifstream in("/proc/stat");
    for (std::string strLine; std::getline(in, strLine);) {
        if (strLine.compare(0, 6, "btime ") == 0)
            return atof(strLine.c_str() + 6);
    }
    // Without a btime line the start time counts from boot instead of the epoch.
    return 0;
}

}  // namespace

bool ProcessStats::Read() {
    std::ifstream in("/proc/self/stat");
    std::string strStat;
    if (!std::getline(in, strStat))
        return false;
    // The command name in parentheses may hold blanks: the fields after it
    // start behind the last ')'. Field 3 (state) is the first of them.
    const size_t ulParen = strStat.rfind(')');
    if (ulParen == std::string::npos)
        return false;
    // Skips the parenthesis and the blank after it, so the first token is field 3.
    std::istringstream fields(strStat.substr(ulParen + 2));
    std::string strField;
    unsigned long long ullUtime = 0, ullStime = 0, ullStart = 0, ullVsize = 0;
    long long llRss = 0;
    // Fields 14, 15 and 22 are in clock ticks, 23 in bytes and 24 in pages; nothing after 24 is
    // needed.
    for (int iField = 3; fields >> strField; ++iField) {
        if (iField == 14)
            ullUtime = strtoull(strField.c_str(), nullptr, 10);
        else if (iField == 15)
            ullStime = strtoull(strField.c_str(), nullptr, 10);
        else if (iField == 22)
            ullStart = strtoull(strField.c_str(), nullptr, 10);
        else if (iField == 23)
            ullVsize = strtoull(strField.c_str(), nullptr, 10);
        else if (iField == 24) {
            llRss = strtoll(strField.c_str(), nullptr, 10);
            break;
        }
    }
    const double dTicks = static_cast<double>(sysconf(_SC_CLK_TCK));
    const double dPage = static_cast<double>(sysconf(_SC_PAGESIZE));
    dCpuSeconds = static_cast<double>(ullUtime + ullStime) / dTicks;
    // Field 22 counts from boot: with 100 ticks per second, 250 ticks put the start 2.5 seconds
    // after the boot time.
    dStartTimeSeconds = BootTime() + static_cast<double>(ullStart) / dTicks;
    dVirtualBytes = static_cast<double>(ullVsize);
    dResidentBytes = static_cast<double>(llRss) * dPage;

    // The directory's own descriptor is not counted.
    dOpenFds = 0;
    if (DIR* lpDir = opendir("/proc/self/fd")) {
        long lCount = 0;
        while (const dirent* lpEntry = readdir(lpDir)) {
            if (lpEntry->d_name[0] != '.')
                ++lCount;
        }
        closedir(lpDir);
        // With five numbered entries, one of them opendir's own, the figure is 4.
        dOpenFds = static_cast<double>(lCount > 0 ? lCount - 1 : 0);
    }
    rlimit lim{};
    dMaxFds = getrlimit(RLIMIT_NOFILE, &lim) == 0 ? static_cast<double>(lim.rlim_cur) : 0;
    return true;
}
