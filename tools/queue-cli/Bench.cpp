// queue-cli bench: drives a server of the binary protocol with N connections,
// each keeping D requests in flight, and reports requests per second and the
// round-trip latency percentiles. The connections are spread over a few
// client threads, each an epoll loop, so that the client is not what is
// measured.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "CliTarget.h"
#include "Command.h"
#include "MsgJson.h"
#include "Progress.h"
#include "RequestBytes.h"

namespace {

const char kUsage[] =
    "bench [--target HOST:PORT] [NAME | TYPE] [--json OBJECT] [--type HEX [--body HEX]] [--raw] "
    "[-c CONNECTIONS] [-d DEPTH] [-n REQUESTS | --duration SEC] [--replies N] [--threads T] "
    "[--users FIRST:COUNT]  measure requests/s and round-trip latency of one request, built by "
    "name with --json as send builds it or from a type and a hex body (answered once N replies "
    "have come, default 1); --users puts user FIRST + (connection number mod COUNT) in the "
    "body's first 4 bytes, where most requests carry their user id";

using Clock = std::chrono::steady_clock;

struct Options {
    std::string host = "127.0.0.1";
    int iPort = 0;
    int iConnections = 1;
    int iDepth = 1;
    int64_t lRequests = 100000;
    double dDuration = 0;  // seconds; 0 = count-bounded
    uint16_t usType = 0x0101;
    std::string body;
    int iReplies = 1;  // replies that answer one request (a game login sends several)
    int iThreads = 0;
    int iFirstUser = 0;  // --users: the first user id, and how many
    int iUserCount = 0;
};

struct Connection {
    int fd = -1;
    std::string request;                 // the request this connection sends
    std::string in;                      // received bytes not yet consumed
    std::deque<Clock::time_point> sent;  // send time of each request in flight
    int iPartial = 0;                    // replies received for the oldest request
};

// Requests still to be started (count mode) and the stop flag.
std::atomic<int64_t> g_lBudget{0};
std::atomic<bool> g_bStop{false};
// Requests answered so far by all workers, and workers finished, for the
// progress line.
std::atomic<int64_t> g_lAnswered{0};
std::atomic<int> g_iFinished{0};

// Claims the right to start one request. fetch_sub returns the value before the subtraction, so
// with a budget of 1 the first caller gets 1 and may send, the next gets 0 and may not. The
// counter may run below zero, which still reads as spent.
bool TakeBudget() {
    if (g_bStop)
        return false;
    return g_lBudget.fetch_sub(1) > 0;
}

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a write to a closed peer
// into an error return; otherwise SIGPIPE would end the whole process.
bool SendAll(int fd, const char* lpData, size_t len) {
    size_t sent = 0;
    while (sent < len) {
        ssize_t n = send(fd, lpData + sent, len - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            std::this_thread::yield();
        } else {
            return false;
        }
    }
    return true;
}

// Filled by one worker alone, hence no lock; RunBench reads it only after joining the threads.
struct WorkerResult {
    std::vector<uint32_t> latencies;  // nanoseconds
    int64_t lErrors = 0;
};

// Connects each of conns and adds it to the epoll set ep; a connection that
// fails counts as an error and stays closed (fd -1).
void ConnectAll(std::vector<Connection>& conns, const sockaddr_in& addr, int ep,
                WorkerResult& result) {
    for (Connection& c : conns) {
        c.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int iOn = 1;
        setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &iOn, sizeof(iOn));
        if (connect(c.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
            perror("bench: connect");
            ++result.lErrors;
            close(c.fd);
            c.fd = -1;
            continue;
        }
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.ptr = &c;
        epoll_ctl(ep, EPOLL_CTL_ADD, c.fd, &ev);
    }
}

// Sends up to n more requests on c while the budget lasts; the count sent.
size_t SendMore(Connection& c, int n, WorkerResult& result) {
    size_t nSent = 0;
    for (int k = 0; k < n && TakeBudget(); ++k) {
        c.sent.push_back(Clock::now());
        ++nSent;
        if (!SendAll(c.fd, c.request.data(), c.request.size()))
            ++result.lErrors;
    }
    return nSent;
}

// Consumes the whole replies in c.in received at now: every opt.iReplies of
// them answer the oldest request in flight. The requests answered.
int ConsumeReplies(Connection& c, const Options& opt, Clock::time_point now, WorkerResult& result,
                   size_t& inFlight) {
    size_t pos = 0;
    int iReplies = 0;
    while (c.in.size() - pos >= 8) {
        size_t len =
            (static_cast<uint8_t>(c.in[pos + 2]) << 8) | static_cast<uint8_t>(c.in[pos + 3]);
        if (len < 8)
            len = 8;
        if (c.in.size() - pos < len)
            break;
        pos += len;
        if (++c.iPartial < opt.iReplies)
            continue;
        c.iPartial = 0;
        if (!c.sent.empty()) {
            result.latencies.push_back(static_cast<uint32_t>(std::min<int64_t>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(now - c.sent.front()).count(),
                UINT32_MAX)));
            c.sent.pop_front();
            --inFlight;
            g_lAnswered.fetch_add(1, std::memory_order_relaxed);
        }
        ++iReplies;
    }
    c.in.erase(0, pos);
    return iReplies;
}

void RunWorker(const Options& opt, const sockaddr_in& addr, int iConnections, int iFirstConn,
               const std::string& request, WorkerResult& result) {
    std::vector<Connection> conns(iConnections);
    for (int k = 0; k < iConnections; ++k) {
        Connection& c = conns[static_cast<size_t>(k)];
        c.request = request;
        if (opt.iUserCount > 0 && c.request.size() >= 12) {
            const int32_t iUser = opt.iFirstUser + (iFirstConn + k) % opt.iUserCount;
            memcpy(c.request.data() + 8, &iUser, sizeof(iUser));  // little-endian, as sent
        }
    }
    int ep = epoll_create1(EPOLL_CLOEXEC);
    ConnectAll(conns, addr, ep, result);
    // Prime every connection with its depth of requests.
    size_t inFlight = 0;
    for (Connection& c : conns) {
        if (c.fd >= 0)
            inFlight += SendMore(c, opt.iDepth, result);
    }
    std::vector<epoll_event> events(256);
    char buf[65536];
    while (inFlight > 0) {
        int n = epoll_wait(ep, events.data(), static_cast<int>(events.size()), 2000);
        if (n == 0) {
            fprintf(stderr, "bench: no reply for 2 s, %zu requests lost\n", inFlight);
            result.lErrors += static_cast<int64_t>(inFlight);
            break;
        }
        for (int i = 0; i < n; ++i) {
            Connection& c = *static_cast<Connection*>(events[i].data.ptr);
            ssize_t r = recv(c.fd, buf, sizeof(buf), 0);
            if (r <= 0) {
                if (r < 0 && errno == EAGAIN)
                    continue;
                fprintf(stderr, "bench: connection closed by the server\n");
                result.lErrors += static_cast<int64_t>(c.sent.size());
                inFlight -= c.sent.size();
                c.sent.clear();
                epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
                continue;
            }
            const Clock::time_point now = Clock::now();
            c.in.append(buf, r);
            const int iReplies = ConsumeReplies(c, opt, now, result, inFlight);
            inFlight += SendMore(c, iReplies, result);
        }
    }
    for (Connection& c : conns) {
        if (c.fd >= 0)
            close(c.fd);
    }
    close(ep);
}

// Picks the nearest rank without interpolation and turns nanoseconds into microseconds. The input
// must be sorted in ascending order. For 1000 samples and p 0.99, 0.99 * 999 + 0.5 is 989.51, so
// index 989 is taken.
double Percentile(const std::vector<uint32_t>& sorted, double p) {
    if (sorted.empty())
        return 0;
    size_t idx = static_cast<size_t>(p * (sorted.size() - 1) + 0.5);
    return sorted[std::min(idx, sorted.size() - 1)] / 1000.0;
}

// What the command line gives besides the options themselves.
struct BenchArgs {
    Options opt;
    const char* lpszTarget = nullptr;
    const char* lpszWhat = nullptr;
    const char* lpszJson = nullptr;
    bool bRaw = false;
    bool bTypeGiven = false;
    bool bBodyGiven = false;
};

// 0 when the arguments are read and checked, else the exit code (after the
// line saying why).
int ParseBenchArgs(int argc, char** argv, BenchArgs& args) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--target" && (v = next())) {
            args.lpszTarget = v;
        } else if (a == "--json" && (v = next())) {
            args.lpszJson = v;
        } else if (a == "--raw") {
            args.bRaw = true;
        } else if (!a.empty() && a[0] != '-' && args.lpszWhat == nullptr) {
            args.lpszWhat = argv[i];
        } else if (a == "--replies" && (v = next())) {
            args.opt.iReplies = atoi(v);
            if (args.opt.iReplies < 1) {
                fprintf(stderr, "bench: --replies wants a count of at least 1\n");
                return 2;
            }
        } else if (a == "-c" && (v = next())) {
            args.opt.iConnections = atoi(v);
        } else if (a == "-d" && (v = next())) {
            args.opt.iDepth = atoi(v);
        } else if (a == "-n" && (v = next())) {
            args.opt.lRequests = atoll(v);
        } else if (a == "--duration" && (v = next())) {
            args.opt.dDuration = atof(v);
        } else if (a == "--type" && (v = next())) {
            char* lpEnd = nullptr;
            const unsigned long ulType = strtoul(v, &lpEnd, 16);
            if (*v == '\0' || *lpEnd != '\0' || ulType > 0xFFFF) {
                fprintf(stderr, "bench: --type wants a hex type code (0x0000 to 0xFFFF)\n");
                return 2;
            }
            args.opt.usType = static_cast<uint16_t>(ulType);
            args.bTypeGiven = true;
        } else if (a == "--body" && (v = next())) {
            if (!ParseHex(v, args.opt.body) || args.opt.body.size() > 4088) {
                fprintf(stderr, "bench: --body wants at most 4088 bytes of hex\n");
                return 2;
            }
            args.bBodyGiven = true;
        } else if (a == "--threads" && (v = next())) {
            args.opt.iThreads = atoi(v);
        } else if (a == "--users" && (v = next())) {
            if (sscanf(v, "%d:%d", &args.opt.iFirstUser, &args.opt.iUserCount) != 2 ||
                args.opt.iUserCount < 1) {
                fprintf(stderr, "bench: --users wants FIRST:COUNT with a count of at least 1\n");
                return 2;
            }
        } else {
            fprintf(stderr, "usage: queue-cli %s\n", kUsage);
            return 2;
        }
    }
    CliAddress target;
    std::string strError;
    if (!ResolveCliAddress(args.lpszTarget, "--target", "QS_TARGET", kDefaultTarget, target,
                           strError)) {
        fprintf(stderr, "bench: %s\n", strError.c_str());
        return 2;
    }
    args.opt.host = target.strHost;
    args.opt.iPort = target.iPort;
    if (args.opt.iConnections <= 0 || args.opt.iDepth <= 0 || args.opt.lRequests <= 0) {
        fprintf(stderr, "usage: queue-cli %s\n", kUsage);
        return 2;
    }
    return 0;
}

// The request: by name (or code) with fields as send takes them, or a type
// with a hex body. A type the catalogue does not know goes out only with
// --raw. 0 or the exit code.
int BuildBenchRequest(BenchArgs& args, std::string& request) {
    std::string strError;
    if (args.lpszWhat != nullptr) {
        if (args.bTypeGiven || args.bBodyGiven) {
            fprintf(stderr, "bench: give the request by NAME [--json] or by --type [--body]\n");
            return 2;
        }
        const MsgCatalogueEntry* lpEntry =
            MsgJsonFindRequest(args.lpszWhat, args.opt.usType, strError);
        if (lpEntry == nullptr && !strError.empty()) {
            fprintf(stderr, "bench: %s\n", strError.c_str());
            return 2;
        }
        if (lpEntry == nullptr && !args.bRaw) {
            fprintf(stderr,
                    "bench: type 0x%04x is not in the catalogue as a request (queue-cli types "
                    "lists them); --raw sends it anyway as a bare header\n",
                    args.opt.usType);
            return 2;
        }
        std::vector<unsigned char> vMsg;
        if (!MsgJsonBuild(lpEntry, args.opt.usType, args.lpszJson != nullptr ? args.lpszJson : "{}",
                          vMsg, strError)) {
            fprintf(stderr, "bench: %s\n", strError.c_str());
            return 2;
        }
        request.assign(vMsg.begin(), vMsg.end());
    } else {
        if (args.lpszJson != nullptr) {
            fprintf(stderr, "bench: --json goes with a request NAME\n");
            return 2;
        }
        if (MsgFindEntry(args.opt.usType, MsgRole::Request) == nullptr && !args.bRaw) {
            fprintf(stderr,
                    "bench: type 0x%04x is not in the catalogue as a request (queue-cli types "
                    "lists them); --raw sends it anyway\n",
                    args.opt.usType);
            return 2;
        }
        request = BuildRequest(args.opt.usType, args.opt.body);
    }
    return 0;
}

bool ResolveHost(const Options& opt, sockaddr_in& addr) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(opt.host.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) {
        fprintf(stderr, "bench: cannot resolve %s\n", opt.host.c_str());
        return false;
    }
    addr = *reinterpret_cast<sockaddr_in*>(res->ai_addr);
    freeaddrinfo(res);
    addr.sin_port = htons(static_cast<uint16_t>(opt.iPort));
    return true;
}

// Runs iThreads workers sharing the connections; the main thread ends a
// timed run and shows the progress meanwhile. The seconds the run took.
double RunWorkers(const Options& opt, const sockaddr_in& addr, const std::string& request,
                  int iThreads, std::vector<WorkerResult>& results) {
    g_lBudget = opt.dDuration > 0 ? INT64_MAX / 2 : opt.lRequests;

    std::vector<std::thread> threads;
    const Clock::time_point start = Clock::now();
    int iFirstConn = 0;
    for (int t = 0; t < iThreads; ++t) {
        int iShare = opt.iConnections / iThreads + (t < opt.iConnections % iThreads ? 1 : 0);
        threads.emplace_back([&, iShare, iFirstConn, t] {
            RunWorker(opt, addr, iShare, iFirstConn, request, results[t]);
            ++g_iFinished;
        });
        iFirstConn += iShare;
    }
    ProgressLine progress("bench", "requests");
    while (g_iFinished < iThreads) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (opt.dDuration > 0 && !g_bStop &&
            std::chrono::duration<double>(Clock::now() - start).count() >= opt.dDuration) {
            g_bStop = true;
        }
        progress.Tick(g_lAnswered.load(std::memory_order_relaxed));
    }
    for (auto& th : threads) th.join();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int RunBench(int argc, char** argv) {
    BenchArgs args;
    if (const int iExit = ParseBenchArgs(argc, argv, args); iExit != 0)
        return iExit;
    std::string request;
    if (const int iExit = BuildBenchRequest(args, request); iExit != 0)
        return iExit;
    const Options& opt = args.opt;
    sockaddr_in addr{};
    if (!ResolveHost(opt, addr))
        return 1;
    int iThreads = opt.iThreads > 0 ? opt.iThreads : std::min(opt.iConnections, 4);
    iThreads = std::min(iThreads, opt.iConnections);
    std::vector<WorkerResult> results(iThreads);
    const double dSeconds = RunWorkers(opt, addr, request, iThreads, results);

    std::vector<uint32_t> all;
    int64_t lErrors = 0;
    for (auto& r : results) {
        all.insert(all.end(), r.latencies.begin(), r.latencies.end());
        lErrors += r.lErrors;
    }
    std::sort(all.begin(), all.end());
    printf("target %s:%d  connections %d  depth %d  threads %d  type 0x%04x  body %zu bytes\n",
           opt.host.c_str(), opt.iPort, opt.iConnections, opt.iDepth, iThreads, opt.usType,
           request.size() - 8);
    printf("requests %zu  errors %lld  seconds %.3f  requests/s %.0f\n", all.size(),
           static_cast<long long>(lErrors), dSeconds, all.size() / dSeconds);
    printf("latency us  p50 %.1f  p99 %.1f  p999 %.1f  max %.1f\n", Percentile(all, 0.50),
           Percentile(all, 0.99), Percentile(all, 0.999), all.empty() ? 0.0 : all.back() / 1000.0);
    return lErrors == 0 ? 0 : 1;
}

}  // namespace

QUEUE_CLI_COMMAND(bench, "bench", kUsage, RunBench);
