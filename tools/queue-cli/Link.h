// Link: a client TCP connection of queue-cli whose every wait (connect,
// send, receive) ends at a deadline, so that no subcommand waits without
// bound on a service that does not answer.
//
// One object per connection, used by one thread.
#pragma once

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

using Clock = std::chrono::steady_clock;

// A client connection whose every wait ends at a deadline.
class Link {
public:
    Link() = default;
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;
    ~Link() {
        if (m_fd >= 0)
            close(m_fd);
    }

    // Connects to host:port within the time-out. False with strError set.
    bool Connect(const std::string& strHost, int iPort, int iTimeoutMs, std::string& strError) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* lpRes = nullptr;
        if (getaddrinfo(strHost.c_str(), nullptr, &hints, &lpRes) != 0 || lpRes == nullptr) {
            strError = "cannot resolve " + strHost;
            return false;
        }
        sockaddr_in addr = *reinterpret_cast<sockaddr_in*>(lpRes->ai_addr);
        freeaddrinfo(lpRes);
        addr.sin_port = htons(static_cast<uint16_t>(iPort));

        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (m_fd < 0) {
            strError = std::string("socket: ") + strerror(errno);
            return false;
        }
        int iOn = 1;
        setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &iOn, sizeof(iOn));
        if (connect(m_fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 &&
            errno != EINPROGRESS) {
            strError =
                "connect to " + strHost + ":" + std::to_string(iPort) + ": " + strerror(errno);
            return false;
        }
        pollfd pfd{m_fd, POLLOUT, 0};
        int rc;
        while ((rc = poll(&pfd, 1, iTimeoutMs)) < 0 && errno == EINTR) {
        }
        int iErr = 0;
        socklen_t len = sizeof(iErr);
        if (rc == 0) {
            strError = "connect to " + strHost + ":" + std::to_string(iPort) + " timed out";
            return false;
        }
        if (rc < 0 || getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &iErr, &len) != 0 || iErr != 0) {
            strError = "connect to " + strHost + ":" + std::to_string(iPort) + ": " +
                       strerror(iErr != 0 ? iErr : errno);
            return false;
        }
        return true;
    }

    // Writes all bytes before the deadline.
    bool SendAll(const void* lpData, size_t ulLen, Clock::time_point deadline) {
        const char* lp = static_cast<const char*>(lpData);
        while (ulLen > 0) {
            ssize_t n = send(m_fd, lp, ulLen, MSG_NOSIGNAL);
            if (n > 0) {
                lp += n;
                ulLen -= static_cast<size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && errno == EAGAIN) {
                if (Wait(POLLOUT, deadline) <= 0)
                    return false;
            } else {
                return false;
            }
        }
        return true;
    }

    enum class Read { Data, Closed, TimedOut, Error };

    // Appends what arrives next to strIn, waiting until the deadline.
    Read Receive(std::string& strIn, Clock::time_point deadline) {
        for (;;) {
            char buf[8192];
            ssize_t n = recv(m_fd, buf, sizeof(buf), 0);
            if (n > 0) {
                strIn.append(buf, static_cast<size_t>(n));
                return Read::Data;
            }
            if (n == 0)
                return Read::Closed;
            if (errno == EINTR)
                continue;
            if (errno == ECONNRESET)
                return Read::Closed;
            if (errno != EAGAIN)
                return Read::Error;
            int rc = Wait(POLLIN, deadline);
            if (rc == 0)
                return Read::TimedOut;
            if (rc < 0)
                return Read::Error;
        }
    }

private:
    // poll for events until the deadline: > 0 ready, 0 timed out, < 0 error.
    int Wait(short events, Clock::time_point deadline) {
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return 0;
            pollfd pfd{m_fd, events, 0};
            int rc = poll(&pfd, 1, static_cast<int>(left.count()));
            if (rc < 0 && errno == EINTR)
                continue;
            return rc;
        }
    }

    int m_fd = -1;
};
