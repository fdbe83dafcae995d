// queue-cli spool: what a coin-change spool directory holds (records not yet
// written, the oldest one's age, segments, rejected records), read without
// disturbing the service that uses it; with --replay-rejected, the rejected
// records are handed back to the service, which writes them again (it takes
// the replay file in within a few seconds, or at its next start).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "Command.h"
#include "src/SpoolLog.h"

namespace {

const char kUsage[] =
    "spool --dir DIR [--replay-rejected]  show what a coin-change spool holds; queue its "
    "rejected records again";

int SpoolCommand(int argc, char** argv) {
    std::string strDir;
    bool bReplay = false;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--dir") == 0 && i + 1 < argc) {
            strDir = argv[++i];
        } else if (strcmp(argv[i], "--replay-rejected") == 0) {
            bReplay = true;
        } else {
            fprintf(stderr, "queue-cli spool: unknown option '%s'\nusage: queue-cli %s\n", argv[i],
                    kUsage);
            return 2;
        }
    }
    if (strDir.empty()) {
        fprintf(stderr, "queue-cli spool: --dir is required\nusage: queue-cli %s\n", kUsage);
        return 2;
    }
    if (bReplay) {
        std::string strError;
        const int64_t llMoved = SpoolLog::QueueRejectedForReplay(strDir, strError);
        if (llMoved < 0) {
            fprintf(stderr, "queue-cli spool: %s\n", strError.c_str());
            return 1;
        }
        printf("queued for replay %lld\n", static_cast<long long>(llMoved));
    }
    SpoolSummary sum;
    if (!SpoolLog::Summarize(strDir, sum)) {
        fprintf(stderr, "queue-cli spool: %s is not a spool directory\n", strDir.c_str());
        return 1;
    }
    const int64_t llNow = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    const double dAge = sum.llPendingRecords > 0 && llNow > sum.llOldestTimeMs
                            ? static_cast<double>(llNow - sum.llOldestTimeMs) / 1000.0
                            : 0.0;
    printf(
        "pending records %lld\npending bytes %lld\noldest pending age %.1f s\nsegments %lld\n"
        "rejected records %lld\n",
        static_cast<long long>(sum.llPendingRecords), static_cast<long long>(sum.llPendingBytes),
        dAge, static_cast<long long>(sum.llSegments), static_cast<long long>(sum.llRejected));
    return fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

QUEUE_CLI_COMMAND(spool, "spool", kUsage, SpoolCommand);
