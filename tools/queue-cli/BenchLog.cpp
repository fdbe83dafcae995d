// queue-cli bench-log: the reference of the coin-change log's rate, and the
// records for measuring the service's own.
//   --config PATH --count N [--user ID]
//       a serial loop of N bank-coin records through the log writer
//       (DBInsertLog::game_bankcoin_update, the log worker's own call) on one
//       connection; prints "serial N records R records/s".
//   --spool DIR --count N [--user ID]
//       appends N such records to the spool directory DIR (of a service that
//       is not running), which the service writes first when it starts.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "AesLib/aes.h"
#include "Command.h"
#include "Common/IniFile.h"
#include "mysql_log_msg.h"
#include "src/DBInsertLog.h"
#include "src/SpoolLog.h"

namespace {

const char kUsage[] =
    "bench-log (--config PATH | --spool DIR) [--count N] [--user ID]  serial coin-change "
    "records through the log writer, or records left in a spool";

int Usage(const char* lpszWhy) {
    fprintf(stderr, "queue-cli bench-log: %s\nusage: queue-cli %s\n", lpszWhy, kUsage);
    return 2;
}

BankCoinUpdateLog Record(int32_t iUserID) {
    BankCoinUpdateLog rec;
    memset(&rec, 0, sizeof(rec));
    rec.iUserID = iUserID;
    rec.iGameID = 1;
    rec.llFirstBankCoin = 1000;
    rec.llRdBankCoin = -1;
    rec.llRdMoney = 1;
    return rec;
}

int Run(int argc, char** argv) {
    const char* lpszConfig = nullptr;
    const char* lpszSpool = nullptr;
    long lCount = 10000;
    int32_t iUserID = 1;
    for (int i = 1; i < argc; ++i) {
        if (i + 1 >= argc)
            return Usage("option without value");
        if (strcmp(argv[i], "--config") == 0) {
            lpszConfig = argv[++i];
        } else if (strcmp(argv[i], "--spool") == 0) {
            lpszSpool = argv[++i];
        } else if (strcmp(argv[i], "--count") == 0) {
            lCount = strtol(argv[++i], nullptr, 10);
        } else if (strcmp(argv[i], "--user") == 0) {
            iUserID = static_cast<int32_t>(strtol(argv[++i], nullptr, 10));
        } else {
            return Usage("unknown option");
        }
    }
    if ((lpszConfig == nullptr) == (lpszSpool == nullptr))
        return Usage("one of --config and --spool is required");
    if (lCount <= 0)
        return Usage("--count must be above 0");
    const BankCoinUpdateLog rec = Record(iUserID);
    if (lpszSpool != nullptr) {
        SpoolOptions opts;
        opts.strDir = lpszSpool;
        opts.iFsyncMs = 0;
        SpoolLog spool;
        if (spool.Open(opts) != SPOOL_OPENED)
            return 1;
        for (long i = 0; i < lCount; ++i) {
            if (spool.Append(TYPE_BANK_COIN_UPDATE, SPOOL_KIND_COIN, &rec, sizeof(rec), 1) < 0) {
                fprintf(stderr, "queue-cli bench-log: the spool refused record %ld\n", i + 1);
                return 1;
            }
        }
        printf("spooled %ld records\n", lCount);
        return 0;
    }
    if (g_cfg.InitFile(lpszConfig) != 1) {
        fprintf(stderr, "queue-cli bench-log: cannot read %s\n", lpszConfig);
        return 1;
    }
    if (!aes_load_key(g_cfg))
        return 1;
    DBInsertLog db;
    if (!db.Connect(false)) {
        fprintf(stderr, "queue-cli bench-log: qp_coin_interface_db does not open\n");
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < lCount; ++i) {
        if (db.game_bankcoin_update(rec) != LOG_WRITTEN) {
            fprintf(stderr, "queue-cli bench-log: record %ld not written\n", i + 1);
            return 1;
        }
    }
    const double dSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printf("serial %ld records %.0f records/s\n", lCount, lCount / dSeconds);
    return 0;
}

}  // namespace

QUEUE_CLI_COMMAND(bench_log, "bench-log", kUsage, Run);
