#include "Epoll/EPOLLConnection.h"

#include <errno.h>
#include <net/if.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

#include "Common/Helpers.h"
#include "Common/log.h"
#include "Epoll/Epoll.h"
#include "Epoll/Thread.h"

EPOLLConnection::EPOLLConnection() : m_lpWsCarry(nullptr), m_usWebSocketStatus(0) {
    ClearFields();
}

EPOLLConnection::~EPOLLConnection() {
    // Returns only this class's buffer: a virtual DropCarries called from here would not reach a
    // derived class, which has to return its own in its own destructor.
    DropCarry(m_lpWsCarry);
    if (m_socket >= 0)
        close(m_socket);
}

void EPOLLConnection::ClearFields() {
    // The carry-over buffer has been given back (DropCarries) before this.
    m_lpWsCarry = nullptr;
    m_lWsCarryLen = 0;
    // The mark for "no descriptor" is -1, since 0 is a valid one that CloseSocket and the
    // destructor would close.
    m_socket = -1;
    m_ulAssociate = 0;
    m_ulConnectionCount = 0;
    m_lpulConnections = nullptr;
    m_ulMaxConnections = 0;
    m_bClosed = false;
    m_bRecvData = false;
    m_bAcceptClient = false;
    m_bBind = false;
    m_lProtocol = 0;
    memset(&m_addrLocal, 0, sizeof(m_addrLocal));
    memset(&m_addrRemote, 0, sizeof(m_addrRemote));
    m_lpPreContext = nullptr;
    m_lpNextContext = nullptr;
    m_lpNextFree = nullptr;
    m_lpEPOLLNet = nullptr;
    m_iPollFd = -1;
}

void EPOLLConnection::Initialize() {
    // Before the fields are cleared: the buffers go back to the pool of the
    // engine of the previous use.
    DropCarries();
    // The lock and the WebSocket status keep their values: the status was
    // cleared when the previous socket was closed.
    ClearFields();
}

EPOLLBufferManager* EPOLLConnection::CarryPool() {
    EPOLLBufferManager* lpPool =
        m_lpEPOLLNet != nullptr ? m_lpEPOLLNet->GetBufferManager() : nullptr;
    // Looked up afresh for taking and for giving back, so m_lpEPOLLNet must not change while a
    // buffer is held, or the buffer ends up in another pool.
    return lpPool != nullptr ? lpPool : &EPOLLBufferManager::Standalone();
}

bool EPOLLConnection::KeepCarry(EPOLLReadBuffer*& lpCarry, const char* lpBytes, int64_t lLength) {
    if (lLength <= 0) {
        DropCarry(lpCarry);
        return true;
    }
    if (lpCarry == nullptr) {
        lpCarry = CarryPool()->AllocateBuffer();
        if (lpCarry == nullptr) {
            // As for a read that finds no buffer: this peer is closed, not
            // the process.
            const uint64_t ulCloses =
                m_lpEPOLLNet != nullptr ? m_lpEPOLLNet->CountBufferLimitClose() : 0;
            __log(_WARN, "EPOLLConnection::KeepCarry",
                  "context[%08x], buffer memory limit [%llu bytes] reached, carry-over of %d "
                  "bytes refused, connection closed [%llu so far]",
                  Hex32(this), static_cast<unsigned long long>(BufferBudget::Process().GetLimit()),
                  static_cast<int>(lLength), static_cast<unsigned long long>(ulCloses));
            return false;
        }
    }
    if (lpBytes != lpCarry->szBuffer) {
        const int64_t lKept = lLength < EPOLL_READ_BUFFER_SIZE ? lLength : EPOLL_READ_BUFFER_SIZE;
        memmove(lpCarry->szBuffer, lpBytes, static_cast<size_t>(lKept));
    }
    return true;
}

void EPOLLConnection::DropCarry(EPOLLReadBuffer*& lpCarry) {
    if (lpCarry == nullptr)
        return;
    CarryPool()->ReleaseBuffer(lpCarry);
    lpCarry = nullptr;
}

void EPOLLConnection::DropCarries() {
    DropCarry(m_lpWsCarry);
    m_lWsCarryLen = 0;
}

void EPOLLConnection::Release() {
    delete this;
}

uint64_t EPOLLConnection::SetContextAssociate(uint64_t ulAssociate) {
    uint64_t ulPrevious = m_ulAssociate;
    m_ulAssociate = ulAssociate;
    return ulPrevious;
}

uint64_t EPOLLConnection::GetContextAssociate() {
    return m_ulAssociate;
}

sockaddr_in& EPOLLConnection::GetContextAddrIn(bool bLocal) {
    return bLocal ? m_addrLocal : m_addrRemote;
}

bool EPOLLConnection::RecvData() {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    // A repeated call returns true without a second EPOLL_CTL_ADD, which would fail with EEXIST.
    if (!m_bRecvData && !m_bClosed && m_lpEPOLLNet != nullptr) {
        epoll_event ev;
        memset(&ev, 0, sizeof(ev));
        // After one event the kernel stays silent about this socket until it is armed again, so
        // one arming wakes one poll thread only.
        ev.events = EPOLLIN | EPOLLET | EPOLLONESHOT;
        ev.data.ptr = this;
        // Kept for the whole use, because arming again must address the set that holds the socket.
        if (m_iPollFd < 0)
            m_iPollFd = m_lpEPOLLNet->GetPoll();
        // If this fails the flag stays false, and a later CloseContext closes and reports the
        // socket itself.
        m_bRecvData = epoll_ctl(m_iPollFd, EPOLL_CTL_ADD, m_socket, &ev) == 0;
    }
    return m_bRecvData;
}

int64_t EPOLLConnection::WriteBlocking(const void* buf, int64_t len, const sockaddr_in* to) {
    const char* lpData = static_cast<const char*>(buf);
    int64_t lSent = 0;
    const int64_t lTimeout =
        m_lpEPOLLNet != nullptr ? static_cast<int64_t>(m_lpEPOLLNet->GetWriteTimeout()) : 2000;
    // The whole write has one deadline: a peer that takes a few bytes now and
    // then would otherwise hold the writing thread for as long as it likes.
    const int64_t lDeadline = MonotonicMs() + lTimeout;
    while (lSent < len) {
        // MSG_NOSIGNAL turns a write to a broken connection into an EPIPE error; SIGPIPE would end
        // the process by default.
        ssize_t n = sendto(m_socket, lpData + lSent, len - lSent, MSG_NOSIGNAL,
                           reinterpret_cast<const sockaddr*>(to), to ? sizeof(sockaddr_in) : 0);
        if (n > 0) {
            lSent += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        // The peer does not take the bytes. Wait for room, but not for ever:
        // a closed connection or one past the deadline is given up and
        // closed, so that no thread is held by a stuck or slow peer.
        if (m_bClosed) {
            errno = EPIPE;
            return -1;
        }
        const int64_t lLeft = lDeadline - MonotonicMs();
        if (lLeft <= 0) {
            CloseContext();
            // Set after CloseContext, whose system calls may overwrite errno.
            errno = ETIMEDOUT;
            return -1;
        }
        pollfd pfd{m_socket, POLLOUT, 0};
        // Sleeps at most 10 ms at a time, so that a close by another thread is noticed soon; with
        // 3 ms left it sleeps 3.
        poll(&pfd, 1, static_cast<int>(lLeft < 10 ? lLeft : 10));
    }
    return len;
}

int64_t EPOLLConnection::WriteSome(const void* buf, int64_t len) {
    return sendto(m_socket, buf, len, MSG_NOSIGNAL, nullptr, 0);
}

int64_t EPOLLConnection::SendData(const void* buf, int64_t len, bool block, const sockaddr_in* to) {
    // Comes before the test of block, since raw bytes between frames would make the stream
    // unreadable for the peer. During the handshake the status is 1 and bytes still go out raw.
    if (m_usWebSocketStatus == WEBSOCKET_STATUS_UPGRADED)
        return SendWebSocketFrame(buf, len, to);
    if (!block) {
        return sendto(m_socket, buf, len, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(to),
                      to ? sizeof(sockaddr_in) : 0);
    }
    return WriteBlocking(buf, len, to);
}

int64_t EPOLLConnection::SendData(const void* buf, int64_t len, bool /*block*/,
                                  const char* lpszToHost, uint16_t nPort) {
    sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_port = htons(nPort);
    // Stored as returned, so dns2ip has to deliver network byte order, as htons does for the port.
    addr.sin_addr.s_addr = static_cast<in_addr_t>(dns2ip(lpszToHost));
    return SendData(buf, len, true, &addr);
}

int64_t EPOLLConnection::SendWebSocketData(const void* buf, int64_t len, int64_t datalen,
                                           bool block, const sockaddr_in* to) {
    if (!block) {
        return sendto(m_socket, buf, len, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(to),
                      to ? sizeof(sockaddr_in) : 0);
    }
    // The caller counts payload, not frame bytes: a 5-byte payload in a 7-byte frame gives 5.
    return WriteBlocking(buf, len, to) == len ? datalen : -1;
}

void EPOLLConnection::Shutdown(int64_t how) {
    ::shutdown(m_socket, static_cast<int>(how));
}

void EPOLLConnection::CloseContext() {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    // Makes a second close do nothing, so the report below is made once.
    if (m_bClosed)
        return;
    // The mark also ends a WriteBlocking that is waiting for room in another thread.
    m_bClosed = true;
    ::shutdown(m_socket, SHUT_RD);
    if (!m_bRecvData) {
        // Nobody polls this socket: close it and report the close here.
        CloseSocket();
        // The descriptor is already -1 here, so the engine's handler can no longer use the socket.
        if (m_lpEPOLLNet != nullptr)
            m_lpEPOLLNet->OnConnectionClosed(this, true, &m_addrLocal);
    }
}

void EPOLLConnection::CloseSocket() {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    // Closing twice could hit a number the system has since given to another connection.
    if (m_socket == -1)
        return;
    close(m_socket);
    m_socket = -1;
    // Set here as well for closes that do not come through CloseContext; a CloseContext after this
    // returns at once.
    m_bClosed = true;
    m_usWebSocketStatus = 0;
}

int64_t EPOLLConnection::setsockopt(int level, int optname, const void* optval, socklen_t optlen) {
    // Without the leading :: the method would call itself.
    return ::setsockopt(m_socket, level, optname, optval, optlen);
}

int64_t EPOLLConnection::getsockopt(int level, int optname, void* optval, socklen_t* optlen) {
    return ::getsockopt(m_socket, level, optname, optval, optlen);
}

// Times are in seconds: with 60, 10 and 3, a vanished peer is detected after about 60 + 3 * 10 =
// 90 seconds of silence. Stops at the first option that fails; those set before it stay in force.
int64_t EPOLLConnection::SetKeepAlive(int onoff, int keepalivetime, int keepaliveinterval,
                                      int keepcount) {
    int64_t lResult = setsockopt(SOL_SOCKET, SO_KEEPALIVE, &onoff, sizeof(onoff));
    if (lResult != 0)
        return lResult;
    lResult = setsockopt(IPPROTO_TCP, TCP_KEEPIDLE, &keepalivetime, sizeof(keepalivetime));
    if (lResult != 0)
        return lResult;
    lResult = setsockopt(IPPROTO_TCP, TCP_KEEPINTVL, &keepaliveinterval, sizeof(keepaliveinterval));
    if (lResult != 0)
        return lResult;
    return setsockopt(IPPROTO_TCP, TCP_KEEPCNT, &keepcount, sizeof(keepcount));
}

int64_t EPOLLConnection::SetCustomHeader() {
    int iOn = 1;
    // On a raw socket the sender now supplies the IP header with each packet.
    return setsockopt(IPPROTO_IP, IP_HDRINCL, &iOn, sizeof(iOn));
}

int64_t EPOLLConnection::SetRecvAll(const char* ifrn_name) {
    if (ifrn_name == nullptr)
        return -1;
    ifreq ifr;
    memset(&ifr, 0, sizeof(ifr));
    strncpy(ifr.ifr_name, ifrn_name, IFNAMSIZ - 1);
    // Read first because SIOCSIFFLAGS replaces the whole set: writing IFF_PROMISC alone would
    // clear the other flags, IFF_UP among them. The change applies to the interface, not just this
    // socket, and outlasts it; it needs CAP_NET_ADMIN.
    if (ioctl(m_socket, SIOCGIFFLAGS, &ifr) != 0)
        return -1;
    ifr.ifr_flags |= IFF_PROMISC;
    return ioctl(m_socket, SIOCSIFFLAGS, &ifr);
}
