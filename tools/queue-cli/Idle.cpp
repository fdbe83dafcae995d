// queue-cli idle: opens N connections to a server and leaves them idle, for
// measuring what an idle connection costs the server. Each connection first
// sends its greeting and waits for the answer:
//   the binary protocol: an optional registration (0x00A0 with --register
//            ID), then an optional request (--type, --body) whose one reply
//            is awaited;
//   --redis  AUTH with the password from $VAR (when set) and PING, awaiting
//            +PONG.
// Once every connection has its answer it prints "ready N" and holds them
// until SIGTERM, SIGINT or --hold seconds; a connection the server closes
// meanwhile makes the command fail.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CliTarget.h"
#include "Command.h"
#include "MsgCatalogue.h"
#include "RequestBytes.h"

namespace {

const char kUsage[] =
    "idle [--target HOST:PORT] -c N [--register ID] [--type HEX [--body HEX] [--raw]] "
    "[--redis [--password-env VAR]] [--hold SEC] [--timeout SEC]  open N connections, greet "
    "each, print \"ready N\" and hold them idle";

using Clock = std::chrono::steady_clock;

// What the command line asks for. A port or connection count of 0 means it was not given, which
// ParseOptions refuses.
struct IdleOptions {
    std::string host = "127.0.0.1";
    int iPort = 0;
    int iConnections = 0;
    bool bRegister = false;
    int32_t iServerID = 0;
    bool bRequest = false;
    uint16_t usType = 0;
    std::string body;
    bool bRedis = false;
    // The name of the variable, not the password. Greeting looks the value up.
    const char* lpszPasswordEnv = "QS_REDIS_PASSWORD";
    double dHold = 60;
    double dTimeout = 30;
};

// One socket with what it has received. epoll holds a pointer to this object, so the vector it
// lives in must not grow or move while the loop runs. An fd of -1 marks a connection that was
// never opened.
struct IdleConnection {
    int fd = -1;
    std::string in;
    bool bAnswered = false;
};

int Usage(const char* lpszMessage) {
    fprintf(stderr, "queue-cli idle: %s\nusage: queue-cli %s\n", lpszMessage, kUsage);
    return 2;
}

// The bytes every connection sends first.
std::string Greeting(const IdleOptions& opt) {
    if (opt.bRedis) {
        std::string s;
        const char* lpszPassword = getenv(opt.lpszPasswordEnv);
        if (lpszPassword != nullptr && *lpszPassword != 0) {
            const std::string pw = lpszPassword;
            // Each part is preceded by its length in bytes, so "abc" goes out as $3 and then abc.
            // A password with spaces or line breaks therefore needs no quoting.
            s = "*2\r\n$4\r\nAUTH\r\n$" + std::to_string(pw.size()) + "\r\n" + pw + "\r\n";
        }
        // PING comes last. Redis answers in order, so +PONG arrives only after AUTH has been dealt
        // with.
        return s + "*1\r\n$4\r\nPING\r\n";
    }
    std::string s;
    if (opt.bRegister) {
        std::string body(4, '\0');
        memcpy(body.data(), &opt.iServerID, 4);  // little-endian, as every body
        s = BuildRequest(0x00A0, body);
    }
    // The registration, if there is one, stays in front of the request in the same string. With
    // neither option the string is empty and OpenAll sends nothing.
    if (opt.bRequest)
        s += BuildRequest(opt.usType, opt.body);
    return s;
}

// Whether the bytes received so far hold the answer; sets bFailed when they
// hold a refusal instead.
bool Answered(const IdleOptions& opt, const std::string& in, bool& bFailed) {
    if (opt.bRedis) {
        // A Redis error reply begins with "-", and the expected +OK and +PONG contain none, so a
        // hyphen is taken as a refusal.
        bFailed = in.find("-") != std::string::npos;
        return in.find("+PONG\r\n") != std::string::npos;
    }
    // The length field can't be relied on until the 8 header bytes are there. Until then the
    // caller keeps collecting.
    if (in.size() < 8)
        return false;
    // Big-endian length of the whole message, header included: the bytes 01 10 give 256 + 16 =
    // 272, so the answer is complete at 272 received bytes. The casts keep bytes above 0x7F from
    // becoming negative.
    const size_t len = (static_cast<uint8_t>(in[2]) << 8) | static_cast<uint8_t>(in[3]);
    return in.size() >= len;
}

// Room for n more descriptors: raises the soft limit up to the hard one.
bool RaiseDescriptorLimit(int n) {
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    // The 64 extra leave room for the standard streams, the epoll and signal descriptors and
    // whatever else is open: 1000 connections ask for 1064.
    const rlim_t want = static_cast<rlim_t>(n) + 64;
    if (lim.rlim_cur >= want)
        return true;
    if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < want) {
        fprintf(stderr,
                "queue-cli idle: %d connections need %llu descriptors, the hard limit is %llu"
                " (raise it: ulimit -Hn)\n",
                n, static_cast<unsigned long long>(want),
                static_cast<unsigned long long>(lim.rlim_max));
        return false;
    }
    // Only the soft limit changes. The hard one is passed back as it was read, which needs no
    // privilege.
    lim.rlim_cur = want;
    return setrlimit(RLIMIT_NOFILE, &lim) == 0;
}

int ParseOptions(int argc, char** argv, IdleOptions& opt) {
    const char* lpszTarget = nullptr;
    bool bRaw = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--redis") {
            opt.bRedis = true;
            continue;
        }
        if (a == "--raw") {
            bRaw = true;
            continue;
        }
        if (i + 1 >= argc)
            return Usage("option without value");
        const char* v = argv[++i];
        if (a == "--target") {
            lpszTarget = v;
        } else if (a == "-c") {
            opt.iConnections = atoi(v);
        } else if (a == "--register") {
            opt.bRegister = true;
            opt.iServerID = static_cast<int32_t>(strtol(v, nullptr, 10));
        } else if (a == "--type") {
            opt.bRequest = true;
            opt.usType = static_cast<uint16_t>(strtoul(v, nullptr, 16));
        } else if (a == "--body") {
            if (!ParseHex(v, opt.body) || opt.body.size() > 4088)
                return Usage("--body wants at most 4088 bytes of hex");
        } else if (a == "--password-env") {
            opt.lpszPasswordEnv = v;
        } else if (a == "--hold") {
            opt.dHold = atof(v);
        } else if (a == "--timeout") {
            opt.dTimeout = atof(v);
        } else {
            return Usage("unknown option");
        }
    }
    // Redis has no default address here: the service's would be wrong.
    if (opt.bRedis && lpszTarget == nullptr)
        return Usage("--redis wants --target HOST:PORT of the Redis server");
    CliAddress target;
    std::string strError;
    if (!ResolveCliAddress(lpszTarget, "--target", "QS_TARGET", kDefaultTarget, target, strError)) {
        return Usage(strError.c_str());
    }
    opt.host = target.strHost;
    opt.iPort = target.iPort;
    if (opt.iConnections <= 0)
        return Usage("-c is required");
    if (opt.bRequest && !bRaw && MsgFindEntry(opt.usType, MsgRole::Request) == nullptr)
        return Usage("--type is not a request of the catalogue (queue-cli types); --raw sends it");
    if (opt.bRedis && (opt.bRegister || opt.bRequest))
        return Usage("--redis goes without --register and --type");
    if (opt.dHold <= 0 || opt.dTimeout <= 0)
        return Usage("--hold and --timeout want seconds above 0");
    return 0;
}

// Opens every connection and sends its greeting. False with the reason
// printed.
bool OpenAll(const IdleOptions& opt, const std::string& greeting,
             std::vector<IdleConnection>& conns, int ep) {
    addrinfo hints{};
    // IPv4 only, which is what makes the cast of the result to sockaddr_in valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(opt.host.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) {
        fprintf(stderr, "queue-cli idle: cannot resolve %s\n", opt.host.c_str());
        return false;
    }
    // The address is copied out before the list is freed. The name is resolved once and the first
    // result serves all connections.
    sockaddr_in addr = *reinterpret_cast<sockaddr_in*>(res->ai_addr);
    freeaddrinfo(res);
    addr.sin_port = htons(static_cast<uint16_t>(opt.iPort));
    // A blocking connect bounded by the send time-out, then non-blocking.
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(opt.dTimeout);
    // The fraction goes into microseconds: 2.5 seconds become 2 and 500000.
    tv.tv_usec = static_cast<suseconds_t>((opt.dTimeout - tv.tv_sec) * 1e6);
    for (size_t k = 0; k < conns.size(); ++k) {
        IdleConnection& c = conns[k];
        c.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (c.fd < 0) {
            fprintf(stderr, "queue-cli idle: socket %zu: %s\n", k + 1, strerror(errno));
            return false;
        }
        int iOn = 1;
        setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &iOn, sizeof(iOn));
        // Has to be set before connect to bound it, and it bounds the send of the greeting as
        // well.
        setsockopt(c.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
        if (connect(c.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
            fprintf(stderr, "queue-cli idle: connect %zu: %s\n", k + 1, strerror(errno));
            return false;
        }
        // MSG_NOSIGNAL turns a peer that has already closed into an error return, where SIGPIPE
        // would end the process. A greeting sent only in part counts as a failure too.
        if (!greeting.empty() && send(c.fd, greeting.data(), greeting.size(), MSG_NOSIGNAL) !=
                                     static_cast<ssize_t>(greeting.size())) {
            fprintf(stderr, "queue-cli idle: send %zu: %s\n", k + 1, strerror(errno));
            return false;
        }
        // Drain reads until nothing is left. On a blocking socket its last recv would stall the
        // whole event loop.
        fcntl(c.fd, F_SETFL, fcntl(c.fd, F_GETFL) | O_NONBLOCK);
        epoll_event ev{};
        // The events are level-triggered, so an answer that arrived before this registration is
        // still reported.
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.ptr = &c;
        epoll_ctl(ep, EPOLL_CTL_ADD, c.fd, &ev);
    }
    return true;
}

// Reads what c's socket holds. False when the server closed it.
bool Drain(IdleConnection& c) {
    char buf[4096];
    for (;;) {
        const ssize_t r = recv(c.fd, buf, sizeof(buf), 0);
        if (r > 0) {
            c.in.append(buf, static_cast<size_t>(r));
            continue;
        }
        // An r of 0 is the server's orderly close, and errors such as a reset count as closed too.
        // After EINTR some data may remain, but epoll will report the socket again.
        return r < 0 && (errno == EAGAIN || errno == EINTR);
    }
}

// SIGTERM and SIGINT end the hold through a descriptor of the wait (its
// events carry a null pointer). The descriptor.
int WatchStopSignals(int ep) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    const int sfd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    epoll_event sev{};
    sev.events = EPOLLIN;
    sev.data.ptr = nullptr;
    epoll_ctl(ep, EPOLL_CTL_ADD, sfd, &sev);
    return sfd;
}

struct HoldState {
    size_t ulAnswered = 0;
    size_t ulClosed = 0;
    bool bStop = false;
    int iStatus = 0;
};

// The events of one wait: answers counted, refusals and closes end the run.
void OnEvents(const IdleOptions& opt, const epoll_event* lpEvents, int n, int ep, HoldState& st) {
    const bool bAwait = opt.bRedis || opt.bRequest;
    for (int i = 0; i < n; ++i) {
        if (lpEvents[i].data.ptr == nullptr) {
            st.bStop = true;  // a signal
            continue;
        }
        auto& c = *static_cast<IdleConnection*>(lpEvents[i].data.ptr);
        const bool bOpen = Drain(c);
        bool bFailed = false;
        if (!c.bAnswered && bAwait && Answered(opt, c.in, bFailed)) {
            c.bAnswered = true;
            ++st.ulAnswered;
        }
        if (bFailed) {
            fprintf(stderr, "queue-cli idle: the server refused: %.60s\n", c.in.c_str());
            st.iStatus = 1;
        }
        if (!bOpen) {
            ++st.ulClosed;
            epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
        }
    }
    if (st.ulClosed > 0) {
        fprintf(stderr, "queue-cli idle: the server closed %zu connections\n", st.ulClosed);
        st.iStatus = 1;
    }
}

Clock::duration Seconds(double dSeconds) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(dSeconds));
}

// Phase 1: the answers, within the time-out; phase 2: the hold.
void AwaitAndHold(const IdleOptions& opt, size_t nConns, int ep, HoldState& st) {
    std::vector<epoll_event> events(1024);
    const Clock::time_point answerBy = Clock::now() + Seconds(opt.dTimeout);
    Clock::time_point holdUntil{};
    bool bHolding = false;
    while (st.iStatus == 0 && !st.bStop) {
        const Clock::time_point now = Clock::now();
        if (!bHolding && st.ulAnswered == nConns) {
            printf("ready %d\n", opt.iConnections);
            fflush(stdout);
            bHolding = true;
            holdUntil = now + Seconds(opt.dHold);
        }
        const Clock::time_point until = bHolding ? holdUntil : answerBy;
        if (now >= until) {
            if (!bHolding) {
                fprintf(stderr, "queue-cli idle: %zu of %d connections unanswered after %.0f s\n",
                        nConns - st.ulAnswered, opt.iConnections, opt.dTimeout);
                st.iStatus = 1;
            }
            break;
        }
        const int iWaitMs = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1);
        const int n = epoll_wait(ep, events.data(), static_cast<int>(events.size()), iWaitMs);
        OnEvents(opt, events.data(), n, ep, st);
    }
}

int Run(int argc, char** argv) {
    IdleOptions opt;
    if (const int rc = ParseOptions(argc, argv, opt); rc != 0)
        return rc;
    if (!RaiseDescriptorLimit(opt.iConnections))
        return 1;
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    const int sfd = WatchStopSignals(ep);

    std::vector<IdleConnection> conns(static_cast<size_t>(opt.iConnections));
    HoldState st;
    if (!OpenAll(opt, Greeting(opt), conns, ep))
        st.iStatus = 1;
    st.ulAnswered = opt.bRedis || opt.bRequest ? 0 : conns.size();
    AwaitAndHold(opt, conns.size(), ep, st);
    for (IdleConnection& c : conns) {
        if (c.fd >= 0)
            close(c.fd);
    }
    close(ep);
    close(sfd);
    if (st.iStatus == 0) {
        printf("closed %d\n", opt.iConnections);
        fflush(stdout);
    }
    return st.iStatus;
}

}  // namespace

QUEUE_CLI_COMMAND(idle, "idle", kUsage, Run);
