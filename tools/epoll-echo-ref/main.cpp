// epoll-echo-ref PORT [HOST]: the floor a one-thread server reaches, for
// benchmarks beside queue-echo. One thread, one epoll loop, non-blocking
// sockets with TCP_NODELAY; it cuts the service's framing (identity byte 5,
// big-endian length of 8 to 4096 bytes at offset 2) and writes back every
// complete message unchanged, all the whole messages of one read in one
// send. A bad header closes the connection. Shares no code with the engine.
// Listens on HOST (default 127.0.0.1); stops on SIGTERM or SIGINT.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kHeaderSize = 8;
constexpr size_t kMaxMessage = 4096;
constexpr uint8_t kIdentity = 5;
// Unwritten bytes above which a connection is not read until they drain.
constexpr size_t kMaxPending = 256 * 1024;

struct EchoConnection {
    int m_fd = -1;
    std::string m_strCarry;         // the start of a message not yet complete
    std::string m_strPending;       // replies the socket did not take yet
    uint32_t m_uiEvents = EPOLLIN;  // what the epoll set watches for
};

// Length of the message that starts at lp (at least a header's bytes):
// 0 for a bad header.
size_t MessageLength(const uint8_t* lp) {
    const size_t ulLen = (static_cast<size_t>(lp[2]) << 8) | lp[3];
    if (lp[0] != kIdentity || ulLen < kHeaderSize || ulLen > kMaxMessage)
        return 0;
    return ulLen;
}

class EchoServer {
public:
    ~EchoServer() {
        for (EchoConnection* lpConn : m_connections) {
            if (lpConn != nullptr) {
                close(lpConn->m_fd);
                delete lpConn;
            }
        }
        if (m_iListen >= 0)
            close(m_iListen);
        if (m_iSignal >= 0)
            close(m_iSignal);
        if (m_iEpoll >= 0)
            close(m_iEpoll);
    }

    // Listens on host:port and sets up the loop. False with the reason
    // printed.
    bool Open(const char* lpszHost, int iPort) {
        m_iEpoll = epoll_create1(EPOLL_CLOEXEC);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGINT);
        sigprocmask(SIG_BLOCK, &set, nullptr);
        m_iSignal = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
        m_iListen = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (m_iEpoll < 0 || m_iSignal < 0 || m_iListen < 0) {
            perror("epoll-echo-ref: set-up");
            return false;
        }
        int iOn = 1;
        setsockopt(m_iListen, SOL_SOCKET, SO_REUSEADDR, &iOn, sizeof(iOn));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(iPort));
        if (inet_pton(AF_INET, lpszHost, &addr.sin_addr) != 1) {
            fprintf(stderr, "epoll-echo-ref: bad address '%s'\n", lpszHost);
            return false;
        }
        if (bind(m_iListen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
            listen(m_iListen, 4096) != 0) {
            perror("epoll-echo-ref: listen");
            return false;
        }
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.ptr = &m_iListen;
        epoll_ctl(m_iEpoll, EPOLL_CTL_ADD, m_iListen, &ev);
        ev.data.ptr = &m_iSignal;
        epoll_ctl(m_iEpoll, EPOLL_CTL_ADD, m_iSignal, &ev);
        return true;
    }

    // The loop; returns at SIGTERM or SIGINT.
    void Run() {
        std::vector<epoll_event> events(1024);
        for (;;) {
            const int n = epoll_wait(m_iEpoll, events.data(), static_cast<int>(events.size()), -1);
            if (n < 0 && errno != EINTR) {
                perror("epoll-echo-ref: epoll_wait");
                return;
            }
            for (int i = 0; i < n; ++i) {
                void* lp = events[i].data.ptr;
                if (lp == &m_iSignal)
                    return;
                if (lp == &m_iListen) {
                    Accept();
                    continue;
                }
                auto* lpConn = static_cast<EchoConnection*>(lp);
                bool bOpen = true;
                if (events[i].events & EPOLLOUT)
                    bOpen = Flush(*lpConn);
                if (bOpen && (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)))
                    bOpen = Read(*lpConn);
                if (!bOpen)
                    Drop(lpConn);
            }
        }
    }

private:
    void Accept() {
        for (;;) {
            const int fd = accept4(m_iListen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0)
                return;  // EAGAIN, or out of descriptors: the next event tries again
            int iOn = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &iOn, sizeof(iOn));
            auto* lpConn = new EchoConnection;
            lpConn->m_fd = fd;
            if (static_cast<size_t>(fd) >= m_connections.size())
                m_connections.resize(fd + 1, nullptr);
            m_connections[fd] = lpConn;
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.ptr = lpConn;
            epoll_ctl(m_iEpoll, EPOLL_CTL_ADD, fd, &ev);
        }
    }

    // Reads what the socket holds, writes back every complete message.
    // False when the connection is to be closed.
    bool Read(EchoConnection& conn) {
        for (;;) {
            if (conn.m_strPending.size() > kMaxPending)
                return true;  // read again once the replies have drained
            const ssize_t r = recv(conn.m_fd, m_buf, sizeof(m_buf), 0);
            if (r == 0)
                return false;
            if (r < 0)
                return errno == EAGAIN || errno == EINTR;
            const uint8_t* lp = m_buf;
            size_t ulLen = static_cast<size_t>(r);
            std::string* lpJoined = nullptr;
            if (!conn.m_strCarry.empty()) {
                conn.m_strCarry.append(reinterpret_cast<const char*>(m_buf), ulLen);
                lpJoined = &conn.m_strCarry;
                lp = reinterpret_cast<const uint8_t*>(lpJoined->data());
                ulLen = lpJoined->size();
            }
            size_t ulWhole = 0;
            while (ulLen - ulWhole >= kHeaderSize) {
                const size_t ulMsg = MessageLength(lp + ulWhole);
                if (ulMsg == 0)
                    return false;
                if (ulLen - ulWhole < ulMsg)
                    break;
                ulWhole += ulMsg;
            }
            if (ulWhole > 0 && !Write(conn, lp, ulWhole))
                return false;
            std::string strRest(reinterpret_cast<const char*>(lp) + ulWhole, ulLen - ulWhole);
            conn.m_strCarry.swap(strRest);
            if (static_cast<size_t>(r) < sizeof(m_buf))
                return true;
        }
    }

    // Sends the bytes, or queues what the socket does not take. False on a
    // broken connection.
    bool Write(EchoConnection& conn, const uint8_t* lp, size_t ulLen) {
        if (conn.m_strPending.empty()) {
            const ssize_t n = send(conn.m_fd, lp, ulLen, MSG_NOSIGNAL);
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            const size_t ulSent = n > 0 ? static_cast<size_t>(n) : 0;
            if (ulSent == ulLen)
                return true;
            lp += ulSent;
            ulLen -= ulSent;
        }
        conn.m_strPending.append(reinterpret_cast<const char*>(lp), ulLen);
        return Watch(conn);
    }

    // Writes the queued replies. False on a broken connection.
    bool Flush(EchoConnection& conn) {
        while (!conn.m_strPending.empty()) {
            const ssize_t n =
                send(conn.m_fd, conn.m_strPending.data(), conn.m_strPending.size(), MSG_NOSIGNAL);
            if (n < 0)
                return errno == EAGAIN || errno == EINTR;
            conn.m_strPending.erase(0, static_cast<size_t>(n));
        }
        return Watch(conn) && Read(conn);
    }

    // Watches for writability while replies wait, and for input unless too
    // many wait. False when the epoll set refuses.
    bool Watch(EchoConnection& conn) {
        uint32_t uiEvents = 0;
        if (conn.m_strPending.size() <= kMaxPending)
            uiEvents |= EPOLLIN;
        if (!conn.m_strPending.empty())
            uiEvents |= EPOLLOUT;
        if (conn.m_uiEvents == uiEvents)
            return true;
        conn.m_uiEvents = uiEvents;
        epoll_event ev{};
        ev.events = uiEvents;
        ev.data.ptr = &conn;
        return epoll_ctl(m_iEpoll, EPOLL_CTL_MOD, conn.m_fd, &ev) == 0;
    }

    void Drop(EchoConnection* lpConn) {
        m_connections[lpConn->m_fd] = nullptr;
        close(lpConn->m_fd);  // also leaves the epoll set
        delete lpConn;
    }

    int m_iEpoll = -1;
    int m_iListen = -1;
    int m_iSignal = -1;
    std::vector<EchoConnection*> m_connections;  // by descriptor
    uint8_t m_buf[65536];
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: epoll-echo-ref PORT [HOST]\n");
        return 2;
    }
    const int iPort = atoi(argv[1]);
    const char* lpszHost = argc > 2 ? argv[2] : "127.0.0.1";
    if (iPort <= 0 || iPort > 65535) {
        fprintf(stderr, "epoll-echo-ref: bad port '%s'\n", argv[1]);
        return 2;
    }
    auto* lpServer = new EchoServer;
    if (!lpServer->Open(lpszHost, iPort)) {
        delete lpServer;
        return 1;
    }
    printf("epoll-echo-ref listening on %s:%d\n", lpszHost, iPort);
    fflush(stdout);
    lpServer->Run();
    delete lpServer;
    return 0;
}
