// queue-cli bench-redis: the reference beside the service's consumption-flag
// check. One hiredis connection runs, serially, what the check sends for a
// missing flag:
//   get      a GET of the key alone;
//   getdel   MULTI, GET, DEL and EXEC written at once and their four replies
//            read (the transaction the check sends);
//   flag     that transaction on the key the service's check of user --user,
//            operation --op and flag --flag forms (default 0, 0 and an empty
//            flag: the key an all-zero 0xD100 body checks), so that the loop
//            sends exactly the bytes the service sends to Redis for it;
// and prints calls per second and microseconds per call for each (--mode
// picks one; the default runs get and getdel). The
// password is read from an environment variable, never from the command
// line, and is not printed.
#include <hiredis/hiredis.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "Command.h"
#include "RedisDefine.h"

namespace {

const char kUsage[] =
    "bench-redis --port PORT [--host HOST] [--password-env VAR] [--count N] [--key KEY] "
    "[--mode get|getdel|flag] [--user ID --op N --flag TEXT]  time serial GETs and GET+DEL "
    "transactions of one key on one connection; flag: the consumption-flag check's transaction "
    "on its key (password from $VAR, default QS_REDIS_PASSWORD)";

struct ContextFree {
    void operator()(redisContext* c) const { redisFree(c); }
};
struct ReplyFree {
    void operator()(void* r) const { freeReplyObject(r); }
};
using ReplyPtr = std::unique_ptr<redisReply, ReplyFree>;

int Usage(const char* lpszMessage) {
    fprintf(stderr, "queue-cli bench-redis: %s\nusage: queue-cli %s\n", lpszMessage, kUsage);
    return 2;
}

// One GET; true when a reply (a value or nil) came.
bool Get(redisContext* c, const std::string& key) {
    const char* argv[] = {"GET", key.c_str()};
    const size_t len[] = {3, key.size()};
    ReplyPtr r(static_cast<redisReply*>(redisCommandArgv(c, 2, argv, len)));
    return r != nullptr && r->type != REDIS_REPLY_ERROR;
}

// MULTI, GET, DEL, EXEC in one write; true when EXEC answered its array.
bool GetDel(redisContext* c, const std::string& key) {
    const char* multi[] = {"MULTI"};
    const char* get[] = {"GET", key.c_str()};
    const char* del[] = {"DEL", key.c_str()};
    const char* exec[] = {"EXEC"};
    const size_t lenMulti[] = {5}, lenKey[] = {3, key.size()}, lenExec[] = {4};
    redisAppendCommandArgv(c, 1, multi, lenMulti);
    redisAppendCommandArgv(c, 2, get, lenKey);
    redisAppendCommandArgv(c, 2, del, lenKey);
    redisAppendCommandArgv(c, 1, exec, lenExec);
    bool bOk = true;
    for (int i = 0; i < 4; ++i) {
        void* lpReply = nullptr;
        if (redisGetReply(c, &lpReply) != REDIS_OK)
            return false;
        ReplyPtr r(static_cast<redisReply*>(lpReply));
        if (i == 3)
            bOk = r != nullptr && r->type == REDIS_REPLY_ARRAY;
    }
    return bOk;
}

template <class Fn>
bool Measure(const char* lpszName, long lCount, Fn fn) {
    const auto tStart = std::chrono::steady_clock::now();
    for (long i = 0; i < lCount; ++i) {
        if (!fn()) {
            fprintf(stderr, "queue-cli bench-redis: %s failed after %ld calls\n", lpszName, i);
            return false;
        }
    }
    const double dSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
    printf("%-8s calls %ld  %.0f calls/s  %.1f us/call\n", lpszName, lCount, lCount / dSeconds,
           dSeconds * 1e6 / lCount);
    return true;
}

using ContextPtr = std::unique_ptr<redisContext, ContextFree>;

struct Options {
    std::string strHost = "127.0.0.1";
    int iPort = 0;
    long lCount = 50000;
    std::string strKey = "redis:websocket:message:0:0:bench-missing-flag";
    std::string strMode;
    int iUser = 0, iOp = 0;
    std::string strFlag;
    const char* lpszPasswordEnv = "QS_REDIS_PASSWORD";
    std::string strFlagKey;  // mode flag: the key the check forms
};

// 0 when the option and its value are taken; otherwise Usage's status.
int TakeOption(const std::string& a, const char* v, Options& opt) {
    if (a == "--host") {
        opt.strHost = v;
    } else if (a == "--port") {
        opt.iPort = atoi(v);
    } else if (a == "--count") {
        opt.lCount = atol(v);
    } else if (a == "--key") {
        opt.strKey = v;
    } else if (a == "--password-env") {
        opt.lpszPasswordEnv = v;
    } else if (a == "--mode") {
        opt.strMode = v;
    } else if (a == "--user") {
        opt.iUser = atoi(v);
    } else if (a == "--op") {
        opt.iOp = atoi(v);
    } else if (a == "--flag") {
        opt.strFlag = v;
    } else {
        return Usage(("unknown option " + a).c_str());
    }
    return 0;
}

// 0 when the command line is sound; otherwise Usage's status.
int ParseOptions(int argc, char** argv, Options& opt) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (v == nullptr)
            return Usage(("missing value of " + a).c_str());
        ++i;
        const int iStatus = TakeOption(a, v, opt);
        if (iStatus != 0)
            return iStatus;
    }
    if (opt.iPort < 1 || opt.iPort > 65535)
        return Usage("--port wants 1 to 65535");
    if (opt.lCount < 1)
        return Usage("--count wants at least 1");
    if (!opt.strMode.empty() && opt.strMode != "get" && opt.strMode != "getdel" &&
        opt.strMode != "flag")
        return Usage("--mode wants get, getdel or flag");
    if (opt.strMode == "flag") {
        // The key as the check formats it (the flag id read up to its NUL
        // within its field's width).
        char szKey[REDIS_KEY_SIZE] = {0};
        const std::string strId = opt.strFlag.substr(0, CONSUME_FLAG_ID_WIDTH);
        const int iLen = snprintf(szKey, sizeof(szKey), REDIS_KEY_CONSUME_FLAG, opt.iUser, opt.iOp,
                                  strId.c_str());
        if (iLen < 0 || iLen >= static_cast<int>(sizeof(szKey)))
            return Usage("the flag key does not fit");
        opt.strFlagKey.assign(szKey, static_cast<size_t>(iLen));
    }
    return 0;
}

// The connection, authenticated when the variable holds a password, and
// answering a PING; nullptr, said on stderr, otherwise.
ContextPtr Connect(const Options& opt) {
    const timeval tv{5, 0};
    ContextPtr c(redisConnectWithTimeout(opt.strHost.c_str(), opt.iPort, tv));
    if (c == nullptr || c->err != 0) {
        fprintf(stderr, "queue-cli bench-redis: connect to %s:%d failed: %s\n", opt.strHost.c_str(),
                opt.iPort, c != nullptr ? c->errstr : "out of memory");
        return nullptr;
    }
    redisSetTimeout(c.get(), tv);
    const char* lpszPasswd = getenv(opt.lpszPasswordEnv);
    if (lpszPasswd != nullptr && *lpszPasswd != '\0') {
        const char* auth[] = {"AUTH", lpszPasswd};
        const size_t len[] = {4, strlen(lpszPasswd)};
        ReplyPtr r(static_cast<redisReply*>(redisCommandArgv(c.get(), 2, auth, len)));
        if (r == nullptr || r->type == REDIS_REPLY_ERROR) {
            fprintf(stderr, "queue-cli bench-redis: AUTH refused: %s\n",
                    r != nullptr ? r->str : c->errstr);
            return nullptr;
        }
    }
    // The server's own words for a refusal (NOAUTH without a password, a
    // wrong one) before any measuring.
    const char* ping[] = {"PING"};
    const size_t len[] = {4};
    ReplyPtr r(static_cast<redisReply*>(redisCommandArgv(c.get(), 1, ping, len)));
    if (r == nullptr || r->type == REDIS_REPLY_ERROR) {
        fprintf(stderr, "queue-cli bench-redis: %s:%d answers: %s%s\n", opt.strHost.c_str(),
                opt.iPort, r != nullptr ? r->str : c->errstr,
                r != nullptr && strncmp(r->str, "NOAUTH", 6) == 0
                    ? std::string(" (set $" + std::string(opt.lpszPasswordEnv) + ")").c_str()
                    : "");
        return nullptr;
    }
    return c;
}

int RunBenchRedis(int argc, char** argv) {
    Options opt;
    const int iStatus = ParseOptions(argc, argv, opt);
    if (iStatus != 0)
        return iStatus;
    const ContextPtr c = Connect(opt);
    if (c == nullptr)
        return 1;
    redisContext* ctx = c.get();
    const std::string& strMode = opt.strMode;
    if (strMode == "flag")
        return Measure("flag", opt.lCount, [&] { return GetDel(ctx, opt.strFlagKey); }) ? 0 : 1;
    if ((strMode.empty() || strMode == "get") &&
        !Measure("get", opt.lCount, [&] { return Get(ctx, opt.strKey); })) {
        return 1;
    }
    if ((strMode.empty() || strMode == "getdel") &&
        !Measure("getdel", opt.lCount, [&] { return GetDel(ctx, opt.strKey); })) {
        return 1;
    }
    return 0;
}

}  // namespace

QUEUE_CLI_COMMAND(bench_redis, "bench-redis", kUsage, RunBenchRedis);
