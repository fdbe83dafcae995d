/*
 * Connects, sends and receives over a non-blocking socket, with poll() doing the waiting. Each
 * operation fixes its deadline once, so repeated waits share one time budget. Outgoing messages
 * get their header from FillHeader() and leave through SendRaw(); incoming bytes gather in
 * m_vPending through ReadAtLeast(), and Recv() cuts whole messages from its front. Connect() has
 * to succeed first, as sending and receiving fail while m_fd is -1.
 */
#include "FramedClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace qs_test {

namespace {

// Never negative, because poll() would take a negative time-out as waiting without end; 0 makes it
// look once and return.
int MillisLeft(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() < 0 ? 0 : (int)left.count();
}

}  // namespace

FramedClient::~FramedClient() {
    Close();
}

void FramedClient::Close() {
    if (m_fd >= 0)
        close(m_fd);
    // Marks the client as closed, so a second Close() or the destructor cannot close a descriptor
    // number that has since been reused.
    m_fd = -1;
    m_vPending.clear();
}

bool FramedClient::Connect(uint16_t port, const std::string& strHost,
                           std::chrono::milliseconds timeout) {
    // Drops the old connection and its unread bytes even if the new attempt fails.
    Close();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (inet_pton(AF_INET, strHost.c_str(), &addr.sin_addr) != 1)
        return false;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    int rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    if (rc != 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        auto deadline = std::chrono::steady_clock::now() + timeout;
        // Counts as failed until proven otherwise, which covers the time-out. A refused connect
        // makes the socket writable too, so only SO_ERROR tells the two apart.
        rc = -1;
        if (poll(&p, 1, MillisLeft(deadline)) == 1) {
            int iErr = 0;
            socklen_t len = sizeof(iErr);
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &iErr, &len) == 0 && iErr == 0)
                rc = 0;
        }
    }
    if (rc != 0) {
        close(fd);
        return false;
    }
    int one = 1;
    // Sends small messages at once instead of letting the kernel hold them back to join them.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    m_fd = fd;
    return true;
}

// Type 0x00D1 with length 300 (0x012C) and encode 0 gives the bytes 05 00 01 2C 03 00 00 D1.
void FramedClient::FillHeader(void* lpHeader, uint16_t type, uint16_t usLength, uint8_t encode) {
    uint8_t* p = static_cast<uint8_t*>(lpHeader);
    p[0] = 5;
    p[1] = encode;
    p[2] = (uint8_t)(usLength >> 8);
    p[3] = (uint8_t)(usLength & 0xFF);
    p[4] = 3;
    p[5] = 0;
    p[6] = (uint8_t)(type >> 8);
    p[7] = (uint8_t)(type & 0xFF);
}

bool FramedClient::SendRaw(const void* lpData, size_t lLength) {
    if (m_fd < 0)
        return false;
    const uint8_t* p = static_cast<const uint8_t*>(lpData);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (lLength > 0) {
        // MSG_NOSIGNAL turns a connection closed by the peer into an error here; otherwise SIGPIPE
        // could end the test process.
        ssize_t n = send(m_fd, p, lLength, MSG_NOSIGNAL);
        if (n > 0) {
            p += n;
            lLength -= (size_t)n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd pfd{m_fd, POLLOUT, 0};
            if (poll(&pfd, 1, MillisLeft(deadline)) != 1)
                return false;
            continue;
        }
        return false;
    }
    return true;
}

bool FramedClient::Send(uint16_t type, const void* lpMsg, size_t lLength, uint8_t encode) {
    if (lLength < 8 || lLength > 4096)
        return false;
    // The header goes into a copy, so the caller's message stays unchanged.
    std::vector<uint8_t> v(static_cast<const uint8_t*>(lpMsg),
                           static_cast<const uint8_t*>(lpMsg) + lLength);
    FillHeader(v.data(), type, (uint16_t)lLength, encode);
    return SendRaw(v.data(), v.size());
}

bool FramedClient::SendHeader(uint16_t type) {
    uint8_t header[8];
    FillHeader(header, type, 8);
    return SendRaw(header, sizeof(header));
}

int FramedClient::ReadAtLeast(size_t lWant, std::chrono::steady_clock::time_point deadline) {
    while (m_vPending.size() < lWant) {
        if (m_fd < 0)
            return -1;
        pollfd p{m_fd, POLLIN, 0};
        int rc = poll(&p, 1, MillisLeft(deadline));
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0)
            return -1;
        uint8_t buf[8192];
        ssize_t n = recv(m_fd, buf, sizeof(buf), 0);
        if (n > 0) {
            // May hold more than lWant: the start of the next message is kept for the next call.
            m_vPending.insert(m_vPending.end(), buf, buf + n);
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        // End of stream, or a reset by the peer.
        return 0;
    }
    return 1;
}

std::optional<FramedMessage> FramedClient::Recv(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    if (ReadAtLeast(8, deadline) != 1)
        return std::nullopt;
    size_t lLength = ((size_t)m_vPending[2] << 8) | m_vPending[3];
    // A length below 8 could not even cover the header. The bytes stay pending, so later calls
    // fail as well until Close().
    if (lLength < 8)
        return std::nullopt;
    // At the deadline a partial message stays in m_vPending, and the next Recv() goes on with it.
    if (ReadAtLeast(lLength, deadline) != 1)
        return std::nullopt;
    FramedMessage m;
    m.identity = m_vPending[0];
    m.encode = m_vPending[1];
    m.version = m_vPending[4];
    m.type = (uint16_t)(((uint16_t)m_vPending[6] << 8) | m_vPending[7]);
    m.bytes.assign(m_vPending.begin(), m_vPending.begin() + (std::ptrdiff_t)lLength);
    m_vPending.erase(m_vPending.begin(), m_vPending.begin() + (std::ptrdiff_t)lLength);
    return m;
}

bool FramedClient::WaitClosed(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    if (!m_vPending.empty())
        return false;
    int rc = ReadAtLeast(1, deadline);
    return rc == 0 && m_vPending.empty();
}

}  // namespace qs_test
