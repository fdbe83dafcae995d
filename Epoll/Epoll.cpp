#include "Epoll/Epoll.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "Common/Helpers.h"
#include "Common/log.h"
#include "Epoll/EngineCounters.h"
#include "Epoll/ProcessorLimit.h"
#include "Epoll/Thread.h"

namespace {

constexpr int kPollEvents = 1000;
constexpr uint32_t kReadEvents = EPOLLIN | EPOLLET | EPOLLONESHOT;

void SleepMs(int iMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(iMs));
}

bool SetNonBlocking(int s) {
    int iFlags = fcntl(s, F_GETFL, 0);
    return iFlags >= 0 && fcntl(s, F_SETFL, iFlags | O_NONBLOCK) == 0;
}

}  // namespace

void Epoll::SetNoDelay(int s) {
    // A request is often answered with several messages, each written as it
    // is queued: with Nagle's algorithm the second one waits for the peer's
    // delayed ACK (tens of milliseconds). Without the option the connection
    // still works, only slower, so a failure is no reason to drop it; one
    // line per engine says so.
    int iOn = 1;
    if (::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &iOn, sizeof(iOn)) == 0)
        return;
    const int iError = errno;
    if (!m_bNoDelayWarned.exchange(true)) {
        __log(_WARN, "Epoll::SetNoDelay",
              "setsockopt(TCP_NODELAY) failed, errno[%d], info[%s]; replies may be delayed", iError,
              strerror(iError));
    }
}

Epoll::Epoll() {
    // Writes to a peer that has gone fail with EPIPE instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);
}

Epoll::~Epoll() {
    Epoll::Shutdown();
}

uint64_t Epoll::GetConnectionCount() {
    std::lock_guard<std::recursive_mutex> lock(m_ContextLock);
    return m_ulConnectionCount;
}

bool Epoll::Initialize(uint64_t ulThreadCount, uint64_t ulContextInit, uint64_t ulReadBuffer) {
    if (m_bStart || !m_bShutdown)
        return m_bStart && !m_bShutdown;

    // The processors the process may run on, not every online one: in a
    // container limited to two, sixteen real-time pollers would only take
    // turns and keep the worker waiting.
    std::string strReason;
    bool bBeyondBound = false;
    const uint64_t ulThreads =
        ChoosePollThreads(ulThreadCount, ReadProcessorLimit(), strReason, bBeyondBound);
    __log(bBeyondBound ? _WARN : _DEBUG, "Epoll::Initialize", "poll threads[%llu]: %s",
          static_cast<unsigned long long>(ulThreads), strReason.c_str());

    m_iWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_iWakeFd < 0)
        return false;
    epoll_event evWake;
    memset(&evWake, 0, sizeof(evWake));
    evWake.events = EPOLLIN;
    evWake.data.ptr = nullptr;

    // The pools exist before the first poll thread can see an event.
    m_lpEpollContext = std::make_unique<EPOLLContextManager>(ulContextInit, this);
    m_lpEpollBuffer = std::make_unique<EPOLLBufferManager>(ulReadBuffer);
    m_iSpareFd = open("/dev/null", O_RDONLY | O_CLOEXEC);

    // Each poll thread waits on an epoll set of its own: threads sharing one
    // set spend their time contending for its lock. A set is kept only when
    // its thread runs and it has the wake-up, so that every registered socket
    // has a reader and every reader can be stopped.
    m_vecPolls.reserve(ulThreads);
    m_vecPollThreads.reserve(ulThreads);
    for (uint64_t i = 0; i < ulThreads; ++i) {
        int iPoll = epoll_create1(EPOLL_CLOEXEC);
        if (iPoll < 0)
            continue;
        if (epoll_ctl(iPoll, EPOLL_CTL_ADD, m_iWakeFd, &evWake) != 0) {
            close(iPoll);
            continue;
        }
        atomic_inc(&m_lThreadCount);
        std::thread thPoll;
        if (!StartThread(thPoll, [this, iPoll] { PollWait(iPoll); })) {
            atomic_dec(&m_lThreadCount);
            close(iPoll);
            continue;
        }
        m_vecPolls.push_back(iPoll);
        m_vecPollThreads.push_back(std::move(thPoll));
    }
    if (m_vecPolls.empty()) {
        m_lpEpollContext.reset();
        m_lpEpollBuffer.reset();
        if (m_iSpareFd >= 0)
            close(m_iSpareFd);
        m_iSpareFd = -1;
        close(m_iWakeFd);
        m_iWakeFd = -1;
        return false;
    }
    // The first set is the engine's: created sockets (listeners) live there.
    m_iPoll = m_vecPolls[0];
    m_bShutdown = false;
    m_bStart = true;
    return m_bStart && !m_bShutdown;
}

void Epoll::Shutdown() {
    if (!m_bStart)
        return;
    m_bShutdown = true;
    CloseAllConnections();
    // Connections leave the live list only through FreeConnection, i.e. once
    // the upper layers have passed every close on and released them.
    while (GetConnectionCount() > 0) SleepMs(1);

    // Nobody reads the wake-up, so once written it stays readable (it is
    // registered level-triggered): every poll thread sees it at its next wait,
    // which is at once when idle, or after the events in hand, whose hooks
    // only queue work or free a connection.
    eventfd_write(m_iWakeFd, 1);
    for (std::thread& thPoll : m_vecPollThreads) thPoll.join();
    m_vecPollThreads.clear();
    FlushRefusalLines(true);
    for (int iPoll : m_vecPolls) close(iPoll);
    m_vecPolls.clear();
    m_iPoll = -1;
    close(m_iWakeFd);
    m_iWakeFd = -1;

    m_lpEpollContext.reset();
    m_lpEpollBuffer.reset();
    m_lpContextList = nullptr;
    if (m_iSpareFd >= 0)
        close(m_iSpareFd);
    m_iSpareFd = -1;
    m_bStart = false;
}

EPOLLContext* Epoll::Create(bool bBind, const char* lpszHost, uint16_t nPort,
                            uint64_t ulConnectTime, uint64_t ulMaxConnections, int family, int type,
                            int protocol) {
    uint64_t ulAddr = 0;
    if (lpszHost != nullptr) {
        ulAddr = dns2ip(lpszHost);
        if (ulAddr == ~0ULL)
            return nullptr;
    }
    sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_port = htons(nPort);
    addr.sin_addr.s_addr = static_cast<in_addr_t>(ulAddr);
    return Create(bBind, addr, ulConnectTime, ulMaxConnections, family, type, protocol);
}

EPOLLContext* Epoll::Create(bool bBind, const sockaddr_in& addr, uint64_t ulConnectTime,
                            uint64_t ulMaxConnections, int family, int type, int protocol) {
    if (!m_bStart || m_bShutdown)
        return nullptr;
    int s = socket(family, type | SOCK_CLOEXEC, protocol);
    if (s < 0)
        return nullptr;

    int iOn = 1;
    int iSize = 4096;
    if (::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &iOn, sizeof(iOn)) != 0 ||
        ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &iSize, sizeof(iSize)) != 0 ||
        ::setsockopt(s, SOL_SOCKET, SO_SNDBUF, &iSize, sizeof(iSize)) != 0) {
        close(s);
        return nullptr;
    }
    const sockaddr* lpAddr = reinterpret_cast<const sockaddr*>(&addr);
    if (bBind) {
        if (bind(s, lpAddr, sizeof(addr)) != 0 ||
            (protocol == IPPROTO_TCP && listen(s, 0x7fffffff) != 0)) {
            close(s);
            return nullptr;
        }
    } else if (protocol == IPPROTO_TCP) {
        if (ulConnectTime == 0) {
            if (connect(s, lpAddr, sizeof(addr)) != 0) {
                close(s);
                return nullptr;
            }
        } else {
            SetNonBlocking(s);
            int64_t lStart = MonotonicMs();
            int iError = 0;
            for (int iAttempt = 0;; ++iAttempt) {
                iError = connect(s, lpAddr, sizeof(addr)) == 0 ? EISCONN : errno;
                if (iError == EISCONN)
                    break;
                if (static_cast<uint64_t>(MonotonicMs() - lStart) >= ulConnectTime)
                    break;
                if (iAttempt > 0 && iError != EALREADY && iError != EINPROGRESS)
                    break;
                SleepMs(1);
            }
            if (iError != EISCONN) {
                close(s);
                return nullptr;
            }
        }
        SetNoDelay(s);
    }

    EPOLLConnection* lpContext = m_lpEpollContext->AllocateContext(s);
    if (lpContext == nullptr) {
        close(s);
        return nullptr;
    }
    lpContext->m_ulMaxConnections = ulMaxConnections;
    lpContext->m_iPollFd = m_iPoll;
    lpContext->m_bBind = bBind;
    lpContext->m_lProtocol = protocol;
    lpContext->m_addrRemote = addr;
    socklen_t len = sizeof(lpContext->m_addrLocal);
    getsockname(s, reinterpret_cast<sockaddr*>(&lpContext->m_addrLocal), &len);
    // A created socket is its own listener for counting.
    if (!AddAConnection(lpContext, lpContext))
        return nullptr;
    SetNonBlocking(s);
    return lpContext;
}

void Epoll::CloseAllConnections() {
    std::lock_guard<std::recursive_mutex> lock(m_ContextLock);
    EPOLLConnection* lpContext = m_lpContextList;
    while (lpContext != nullptr) {
        EPOLLConnection* lpNext = lpContext->m_lpNextContext;
        lpContext->CloseContext();
        lpContext = lpNext;
    }
}

void Epoll::CloseListeners() {
    std::lock_guard<std::recursive_mutex> lock(m_ContextLock);
    for (EPOLLConnection* lpContext = m_lpContextList; lpContext != nullptr;) {
        EPOLLConnection* lpNext = lpContext->m_lpNextContext;
        if (lpContext->m_bBind)
            lpContext->CloseContext();
        lpContext = lpNext;
    }
}

bool Epoll::AddAConnection(EPOLLConnection* lpContext, EPOLLConnection* lpListener) {
    if (lpContext == nullptr || lpListener == nullptr)
        return false;
    bool bAdd = true;
    bool bAtLimit = false;
    {
        std::lock_guard<std::recursive_mutex> lockList(m_ContextLock);
        if (!m_bShutdown) {
            std::lock_guard<std::recursive_mutex> lock(lpContext->m_Lock);
            if (lpListener->m_ulConnectionCount > lpListener->m_ulMaxConnections) {
                bAdd = false;
                OnMaxLimitConnection(lpContext, &lpContext->m_addrLocal, bAdd);
                bAtLimit = !bAdd;
            }
            if (bAdd) {
                lpContext->m_lpPreContext = nullptr;
                lpContext->m_lpNextContext = m_lpContextList;
                if (m_lpContextList != nullptr)
                    m_lpContextList->m_lpPreContext = lpContext;
                m_lpContextList = lpContext;
                ++m_ulConnectionCount;
                atomic_inc(&lpListener->m_ulConnectionCount);
                if (lpContext->m_bAcceptClient) {
                    g_engineCounters.ulAccepted.fetch_add(1, std::memory_order_relaxed);
                    g_engineCounters.lOpen.fetch_add(1, std::memory_order_relaxed);
                    OnConnectionEstablished(lpContext, &lpContext->m_addrLocal);
                    if (!lpContext->RecvData() && !lpContext->m_bClosed) {
                        // Reported closed here: nobody polls the socket, so a
                        // later CloseContext must not report it a second time.
                        lpContext->m_bClosed = true;
                        OnConnectionClosed(lpContext, true, &lpContext->m_addrLocal);
                    }
                }
                return true;
            }
        } else {
            bAdd = false;
        }
    }
    // Refused: the peer sees its connection closed; nobody above hears of it.
    lpContext->CloseSocket();
    m_lpEpollContext->ReleaseContext(lpContext);
    if (bAtLimit) {
        g_engineCounters.ulRefusedMaxConnection.fetch_add(1, std::memory_order_relaxed);
        m_logAtLimit.Note(lpListener->m_ulMaxConnections);
    }
    return false;
}

void Epoll::FreeConnection(EPOLLContext* lpBase) {
    EPOLLConnection* lpContext = dynamic_cast<EPOLLConnection*>(lpBase);
    if (lpContext == nullptr)
        return;
    lpContext->CloseSocket();
    std::lock_guard<std::recursive_mutex> lock(m_ContextLock);
    // A connection that is not in the live list has been freed already; a
    // second release would put it twice in the pool.
    if (lpContext->m_lpPreContext == nullptr && m_lpContextList != lpContext)
        return;
    if (lpContext->m_lpPreContext != nullptr) {
        lpContext->m_lpPreContext->m_lpNextContext = lpContext->m_lpNextContext;
    } else {
        m_lpContextList = lpContext->m_lpNextContext;
    }
    if (lpContext->m_lpNextContext != nullptr) {
        lpContext->m_lpNextContext->m_lpPreContext = lpContext->m_lpPreContext;
    }
    lpContext->m_lpPreContext = nullptr;
    lpContext->m_lpNextContext = nullptr;
    --m_ulConnectionCount;
    // Read before the object goes back: the pool may hand it out at once.
    std::atomic<uint64_t>* lpulConnections = lpContext->m_lpulConnections;
    lpContext->m_lpulConnections = nullptr;
    if (lpulConnections != nullptr) {
        atomic_dec(lpulConnections);
        g_engineCounters.lOpen.fetch_sub(1, std::memory_order_relaxed);
    }
    m_lpEpollContext->ReleaseContext(lpContext);
}

EPOLLConnection* Epoll::CreateConnectionObject() {
    EPOLLContext* lpContext = OnCreateConnection();
    EPOLLConnection* lpConnection = dynamic_cast<EPOLLConnection*>(lpContext);
    if (lpConnection == nullptr && lpContext != nullptr)
        lpContext->Release();
    return lpConnection;
}

void Epoll::OnConnectionClosed(EPOLLContext* lpContext, bool /*bClosed*/, sockaddr_in* /*addr*/) {
    FreeConnection(lpContext);
}

void Epoll::OnReadCompleted(EPOLLContext* /*lpContext*/, EPOLLReadBuffer* lpBuffer,
                            int64_t /*lLength*/, sockaddr_in* /*from*/) {
    m_lpEpollBuffer->ReleaseBuffer(lpBuffer);
}

EPOLLContext* Epoll::OnCreateConnection() {
    return new EPOLLConnection;
}

void Epoll::OnMaxLimitConnection(EPOLLContext* /*lpContext*/, sockaddr_in* /*from*/,
                                 bool& /*bAdd*/) {}

void Epoll::OnConnectionEstablished(EPOLLContext* /*lpContext*/, sockaddr_in* /*from*/) {}

bool Epoll::OnAcceptConnection(EPOLLContext* /*lpContext*/, const sockaddr_in& /*from*/) {
    return true;
}

int Epoll::NextPoll() {
    return m_vecPolls[m_ulNextPoll.fetch_add(1) % m_vecPolls.size()];
}

void Epoll::PollWait(int iPoll) {
    // Reading should keep up with the peers; a refusal is of no consequence.
    // On a host with few processors the real-time threads can keep the
    // worker and the send thread waiting, hence the choice.
    if (m_bRealTimePolling) {
        sched_param param;
        memset(&param, 0, sizeof(param));
        param.sched_priority = sched_get_priority_max(SCHED_FIFO);
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    }

    std::vector<epoll_event> vecEvents(kPollEvents);
    epoll_event* lpEvents = vecEvents.data();
    bool bExit = false;
    while (!bExit) {
        int n = epoll_wait(iPoll, lpEvents, kPollEvents, -1);
        if (n <= 0)
            continue;
        for (int i = 0; i < n; ++i) {
            EPOLLConnection* lpContext = static_cast<EPOLLConnection*>(lpEvents[i].data.ptr);
            if (lpContext == nullptr) {
                // The wake-up: Shutdown has released every connection.
                bExit = true;
                continue;
            }
            // The same record is the template for re-arming.
            lpEvents[i].events = kReadEvents;
            if (lpContext->m_bBind && lpContext->m_lProtocol == IPPROTO_TCP) {
                AcceptAll(lpContext, lpEvents[i]);
            } else {
                DrainConnection(lpContext, lpEvents[i]);
            }
        }
    }
    atomic_dec(&m_lThreadCount);
}

int Epoll::AcceptOne(int iListen, sockaddr_in* lpAddr) {
    for (;;) {
        socklen_t len = sizeof(*lpAddr);
        int s = accept4(iListen, reinterpret_cast<sockaddr*>(lpAddr), &len,
                        SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (s >= 0)
            return s;
        int iError = errno;
        if (iError == EINTR || iError == ECONNABORTED || iError == EPROTO)
            continue;
        if (iError == EMFILE || iError == ENFILE) {
            // Out of descriptors: take the pending connection with the spare
            // descriptor and close it, so the listener neither dies nor spins.
            // A spare lost earlier (another thread took the freed descriptor)
            // is taken again when a descriptor has come back.
            std::lock_guard<std::recursive_mutex> lock(m_ContextLock);
            if (m_iSpareFd < 0)
                m_iSpareFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (m_iSpareFd >= 0) {
                close(m_iSpareFd);
                int t = accept(iListen, nullptr, nullptr);
                int iAcceptError = errno;
                if (t >= 0) {
                    close(t);
                    g_engineCounters.ulRefusedNoDescriptor.fetch_add(1, std::memory_order_relaxed);
                    m_logNoDescriptor.Note();
                }
                m_iSpareFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
                if (t >= 0)
                    continue;
                if (iAcceptError != EMFILE && iAcceptError != ENFILE) {
                    errno = EAGAIN;
                    return -1;
                }
            }
            // No descriptor at all: the caller pauses before re-arming.
            errno = EMFILE;
            return -1;
        }
        errno = iError;
        return -1;
    }
}

void Epoll::AcceptAll(EPOLLConnection* lpListener, epoll_event& ev) {
    {
        // The spare comes back first once descriptors are free again, so
        // that the next shortage sheds pending connections.
        std::lock_guard<std::recursive_mutex> lock(m_ContextLock);
        if (m_iSpareFd < 0)
            m_iSpareFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    int iError = 0;
    for (;;) {
        sockaddr_in addr;
        memset(&addr, 0, sizeof(addr));
        int s = AcceptOne(lpListener->m_socket, &addr);
        if (s < 0) {
            iError = errno;
            break;
        }
        SetNoDelay(s);
        if (m_bOutOfFds.load(std::memory_order_relaxed) && m_bOutOfFds.exchange(false))
            __log(_WARN, "Epoll::AcceptAll", "descriptors are available again, accepting");
        EPOLLConnection* lpContext = m_lpEpollContext->AllocateContext(s);
        if (lpContext == nullptr) {
            close(s);
            continue;
        }
        socklen_t len = sizeof(lpContext->m_addrRemote);
        getpeername(s, reinterpret_cast<sockaddr*>(&lpContext->m_addrRemote), &len);
        lpContext->m_addrLocal = addr;
        lpContext->m_lProtocol = IPPROTO_TCP;
        lpContext->m_lpulConnections = &lpListener->m_ulConnectionCount;
        lpContext->m_bAcceptClient = true;
        lpContext->m_iPollFd = NextPoll();
        if (!OnAcceptConnection(lpContext, lpContext->m_addrRemote)) {
            // Refused before anything is counted, read or reported.
            lpContext->CloseSocket();
            m_lpEpollContext->ReleaseContext(lpContext);
            continue;
        }
        AddAConnection(lpContext, lpListener);
    }
    if (iError == EMFILE) {
        // Out of descriptors with no spare to shed with: the pending
        // connections wait in the backlog. Re-arming at once would raise the
        // event again at once, so this thread pauses first (holding no lock).
        if (!m_bOutOfFds.exchange(true))
            __log(_WARN, "Epoll::AcceptAll",
                  "out of descriptors, pending connections wait until one is free");
        SleepMs(10);
        iError = EAGAIN;
    }
    if ((iError == EAGAIN || iError == EWOULDBLOCK) && !lpListener->m_bClosed) {
        if (epoll_ctl(lpListener->m_iPollFd, EPOLL_CTL_MOD, lpListener->m_socket, &ev) != 0) {
            OnConnectionClosed(lpListener, true, &lpListener->m_addrLocal);
        }
    } else {
        OnConnectionClosed(lpListener, lpListener->m_bClosed, &lpListener->m_addrLocal);
    }
}

void Epoll::DrainConnection(EPOLLConnection* lpContext, epoll_event& ev) {
    std::lock_guard<std::recursive_mutex> lock(lpContext->m_Lock);
    const bool bStream = lpContext->m_lProtocol == IPPROTO_TCP;
    sockaddr_in addrFrom = lpContext->m_addrRemote;
    bool bWouldBlock = false;
    for (;;) {
        EPOLLReadBuffer* lpBuffer = m_lpEpollBuffer->AllocateBuffer();
        if (lpBuffer == nullptr) {
            // The pooled buffers have reached their cap: this peer, whose
            // bytes would need one more, is closed, not the process.
            const uint64_t ulCloses = CountBufferLimitClose();
            __log(_WARN, "Epoll::DrainConnection",
                  "context[%08x], buffer memory limit [%llu bytes] reached, connection closed "
                  "[%llu so far]",
                  Hex32(lpContext),
                  static_cast<unsigned long long>(BufferBudget::Process().GetLimit()),
                  static_cast<unsigned long long>(ulCloses));
            lpContext->CloseContext();
            break;
        }
        ssize_t n;
        if (bStream) {
            n = recv(lpContext->m_socket, lpBuffer->szBuffer, EPOLL_READ_BUFFER_SIZE, 0);
        } else {
            socklen_t len = sizeof(addrFrom);
            n = recvfrom(lpContext->m_socket, lpBuffer->szBuffer, EPOLL_READ_BUFFER_SIZE, 0,
                         reinterpret_cast<sockaddr*>(&addrFrom), &len);
        }
        if (n > 0) {
            OnReadCompleted(lpContext, lpBuffer, n, &addrFrom);
            // A short read of a stream has emptied the socket: re-arming polls
            // the socket again, so more data (or the end) still raises an event.
            if (bStream && n < EPOLL_READ_BUFFER_SIZE) {
                bWouldBlock = true;
                break;
            }
            continue;
        }
        int iError = errno;
        m_lpEpollBuffer->ReleaseBuffer(lpBuffer);
        if (n < 0 && iError == EINTR)
            continue;
        bWouldBlock = n < 0 && (iError == EAGAIN || iError == EWOULDBLOCK);
        break;
    }
    if (bWouldBlock && !lpContext->m_bClosed) {
        if (epoll_ctl(lpContext->m_iPollFd, EPOLL_CTL_MOD, lpContext->m_socket, &ev) != 0) {
            OnConnectionClosed(lpContext, true, &lpContext->m_addrLocal);
        }
    } else {
        OnConnectionClosed(lpContext, lpContext->m_bClosed, &lpContext->m_addrLocal);
    }
}
