#include "GameProvider/EPOLLServer.h"

#include <arpa/inet.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include "Common/Helpers.h"
#include "Common/log.h"
#include "Epoll/EngineCounters.h"
#include "Epoll/Thread.h"
#include "GameProvider/EPOLLReceiver.h"
#include "GameProvider/IGameProvider.h"
#include "GameProvider/INetMessager.h"
#include "GameProvider/WebSocketHandshake.h"

namespace {

// How long the worker looks for work after a pass that had some, before it
// sleeps. Measured with one connection that sends its next request as soon as
// the reply is in (a loopback round trip is about 40 us here): with no spin,
// 10 or 25 us the gap is rarely covered and the median round trip is 1.3 to
// 1.7 times as long; 50, 100 and 200 us gave the same figures within the
// noise, so the shortest of them. Many connections keep the queue from
// emptying, so the spin makes no difference to them; an idle worker does not
// spin.
constexpr int kSpinUs = 50;
// Longest sleep of the idle worker: the timer and the sweeps run at least
// this often.
constexpr int64_t kIdleWaitUs = 1000;
// Bytes of deleted buffers worth a trim of the allocator's heaps.
constexpr uint64_t kTrimThreshold = 1ULL << 20;

}  // namespace

EPOLLServer::EPOLLServer(IGameProvider* lpGameProvider, INetMessager* lpNetMessager,
                         uint64_t ulMaxRecvCount)
    : m_lpNode(NodeManager<DataBuffer*>::CreateInstance(1, 0)),
      m_lpFactory(NodeFactory<DataBuffer>::CreateInstance()),
      m_ulMaxRecvCount(ulMaxRecvCount == 0 ? 100 : static_cast<int64_t>(ulMaxRecvCount)),
      m_lpNetMessager(lpNetMessager),
      m_lpGameProvider(lpGameProvider) {
    std::lock_guard<std::mutex> lock(g_workerQueueLock);
    g_engineCounters.lpWorkerQueue.store(&m_queueProbe);
}

void EPOLLServer::QueueProbe::Read(long& lWaiting, int64_t& llOldestQueuedNs) {
    llOldestQueuedNs = 0;
    lWaiting = m_server.m_lpNode->VisitFront(
        [&](DataBuffer* const& lpNode) { llOldestQueuedNs = lpNode->llQueuedNs; });
    if (lWaiting < 0)
        lWaiting = 0;
}

EPOLLServer::~EPOLLServer() {
    {
        std::lock_guard<std::mutex> lock(g_workerQueueLock);
        IWorkerQueueProbe* lpMine = &m_queueProbe;
        g_engineCounters.lpWorkerQueue.compare_exchange_strong(lpMine, nullptr);
    }
    // Every connection is closed and released while the worker still runs.
    Epoll::Shutdown();
    if (m_thWorker.joinable()) {
        // The worker looks at m_bExit after each node, and at least every
        // millisecond while idle (its longest wait for a node): the
        // notification only saves that millisecond.
        m_bExit = true;
        m_Wake.Wake();
        m_thWorker.join();
    }
    DataBuffer* lpNode = nullptr;
    while (m_lpNode->GetNode(&lpNode, 1) > 0) m_lpFactory->FreeNode(lpNode);
    m_lpNode.reset();
    m_lpFactory.reset();
    __log(_ALL, "EPOLLServer::~EPOLLServer", "~EPOLLServer has been done !");
}

bool EPOLLServer::Initialize(uint64_t ulThreadCount, uint64_t ulContextInit,
                             uint64_t ulReadBuffer) {
    return Epoll::Initialize(ulThreadCount, ulContextInit, ulReadBuffer);
}

bool EPOLLServer::Initialize(uint64_t ulInterval, uint64_t ulTimeout, uint64_t ulNetThreadCount,
                             uint64_t ulContextInit, uint64_t ulReadBuffer) {
    m_ulInterval = ulInterval;
    m_ulTimeout = ulTimeout;
    if (!m_thWorker.joinable())
        StartThread(m_thWorker, [this] { DoNetMsg(); });
    return m_thWorker.joinable() &&
           Epoll::Initialize(ulNetThreadCount, ulContextInit, ulReadBuffer);
}

void EPOLLServer::Shutdown() {
    Epoll::Shutdown();
    // Let the worker finish a pass that may have started before the engine
    // stopped, so that no timer call is in flight when the caller goes on to
    // destroy the provider.
    if (m_thWorker.joinable()) {
        const uint64_t ulTarget = m_ulPasses + 2;
        const int64_t lDeadline = MonotonicMs() + 1000;
        while (m_ulPasses < ulTarget && MonotonicMs() < lDeadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
}

bool EPOLLServer::DrainInput(int64_t llBoundMs, int64_t llQuietMs) {
    if (!m_bStart || m_bShutdown)
        return true;
    CloseListeners();
    const int64_t llStart = MonotonicMs();
    uint64_t ulSeen = m_ulQueuedNodes.load(std::memory_order_relaxed);
    int64_t llQuietSince = llStart;
    for (;;) {
        const int64_t llNow = MonotonicMs();
        const uint64_t ulQueued = m_ulQueuedNodes.load(std::memory_order_relaxed);
        if (ulQueued != ulSeen) {
            ulSeen = ulQueued;
            llQuietSince = llNow;
        } else if (m_ulDoneNodes.load(std::memory_order_acquire) == ulQueued &&
                   llNow - llQuietSince >= llQuietMs) {
            // Nothing new for the quiet time and the worker has handled it
            // all (its replies are with the send thread).
            return true;
        }
        if (llNow - llStart >= llBoundMs)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

EPOLLContext* EPOLLServer::Create(bool bBind, const char* lpszHost, uint16_t nPort,
                                  uint64_t ulConnectTime, uint64_t ulMaxConnections, int family,
                                  int type, int protocol) {
    if (!m_thWorker.joinable())
        return nullptr;
    return Epoll::Create(bBind, lpszHost, nPort, ulConnectTime, ulMaxConnections, family, type,
                         protocol);
}

EPOLLContext* EPOLLServer::Create(bool bBind, const sockaddr_in& addr, uint64_t ulConnectTime,
                                  uint64_t ulMaxConnections, int family, int type, int protocol) {
    if (!m_thWorker.joinable())
        return nullptr;
    return Epoll::Create(bBind, addr, ulConnectTime, ulMaxConnections, family, type, protocol);
}

void EPOLLServer::ReleaseContext(EPOLLContext* lpContext) {
    if (lpContext == nullptr)
        return;
    FreeConnection(lpContext);
}

EPOLLContext* EPOLLServer::OnCreateConnection() {
    if (m_lpNetMessager != nullptr)
        return m_lpNetMessager->OnCreateContext();
    return new EPOLLReceiver;
}

void EPOLLServer::QueueNode(EPOLLReceiver* lpContext, EPOLLReadBuffer* lpBuffer, int64_t lLength) {
    DataBuffer* lpNode = m_lpFactory->CreateNode();
    lpNode->lpContext = lpContext;
    lpNode->buffer = lpBuffer;
    lpNode->lLength = lLength;
    lpNode->llQueuedNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count();
    m_ulQueuedNodes.fetch_add(1, std::memory_order_relaxed);
    m_lpNode->SetNode(&lpNode, 1);
    m_Wake.Wake();
}

void EPOLLServer::OnConnectionEstablished(EPOLLContext* lpContext, sockaddr_in* /*from*/) {
    QueueNode(static_cast<EPOLLReceiver*>(lpContext), nullptr, DATA_ESTABLISHED);
}

void EPOLLServer::OnConnectionClosed(EPOLLContext* lpContext, bool bClosed, sockaddr_in* /*addr*/) {
    QueueNode(static_cast<EPOLLReceiver*>(lpContext), nullptr,
              bClosed ? DATA_CLOSED_LOCAL : DATA_CLOSED_PEER);
}

void EPOLLServer::OnReadCompleted(EPOLLContext* lpBase, EPOLLReadBuffer* lpBuffer, int64_t lLength,
                                  sockaddr_in* /*from*/) {
    EPOLLReceiver* lpContext = static_cast<EPOLLReceiver*>(lpBase);
    const int64_t lCount = atomic_inc(&lpContext->m_lRecvCount);
    if (lCount < m_ulMaxRecvCount) {
        QueueNode(lpContext, lpBuffer, lLength);
        return;
    }
    // The worker is that far behind this peer (it sends faster than it is
    // served): drop the read and close. One line per connection, however many
    // reads were already on their way.
    if (!lpContext->m_bRecvLimitHit.exchange(true)) {
        g_engineCounters.Closed(CloseReason::RecvLimit);
        const uint64_t ulCloses = m_ulRecvLimitCloses.fetch_add(1) + 1;
        __log(_WARN, "EPOLLServer::OnReadCompleted",
              "node[%08x], m_lMaxRecvCount[%d] <= m_lRecvCount[%d], connection closed "
              "[%llu so far]",
              Hex32(lpContext->GetPlayerNode()), static_cast<int>(m_ulMaxRecvCount),
              static_cast<int>(lCount), static_cast<unsigned long long>(ulCloses));
    }
    m_lpEpollBuffer->ReleaseBuffer(lpBuffer);
    lpContext->CloseContext();
}

bool EPOLLServer::OnAcceptConnection(EPOLLContext* /*lpContext*/, const sockaddr_in& from) {
    return m_lpGameProvider == nullptr || m_lpGameProvider->OnAcceptPeer(from);
}

void EPOLLServer::WaitForNode(bool bSpin) {
    // A request usually follows its reply within a round trip: look again for
    // a short while before sleeping, which saves the wake-up on a busy
    // connection.
    if (bSpin) {
        const auto spinEnd = std::chrono::steady_clock::now() + std::chrono::microseconds(kSpinUs);
        // The clock is read only now and then: on some machines reading it
        // costs more than a look at the queue.
        for (unsigned uLook = 1;; ++uLook) {
            if (m_lpNode->GetNode(nullptr, 0) > 0 || m_bWakeAsked.load(std::memory_order_relaxed))
                return;
            __builtin_ia32_pause();
            if (uLook % 16 == 0 && std::chrono::steady_clock::now() >= spinEnd)
                break;
        }
    }
    // The sleep is announced before the last look, so that a node queued
    // in between either is seen here or wakes the sleep.
    m_Wake.Prepare();
    if (m_lpNode->GetNode(nullptr, 0) > 0 || m_bExit ||
        m_bWakeAsked.load(std::memory_order_seq_cst)) {
        m_Wake.Cancel();
        return;
    }
    m_Wake.Sleep(kIdleWaitUs);
}

void EPOLLServer::DoNetMsg() {
    int64_t lLastSweep = UptimeSeconds();
    int64_t lLastTrim = lLastSweep;
    long lCount = 0;
    bool bBusy = false;  // the previous pass handled a node
    while (!m_bExit) {
        // A pass asked for by WakeWorker is this one: its timer call sees
        // whatever was published before the ask.
        const bool bAsked = m_bWakeAsked.exchange(false, std::memory_order_acq_rel);
        DataBuffer* lpNode = nullptr;
        const long lTaken = m_lpNode->GetNode(&lpNode, 1);
        if (lTaken > 0 && lpNode != nullptr) {
            if (lpNode->lpContext != nullptr)
                ProcessNode(lpNode, lCount);
            m_lpFactory->FreeNode(lpNode);
            m_ulDoneNodes.fetch_add(1, std::memory_order_release);
        }
        // No timer calls once the engine has stopped: the provider may be on
        // its way out.
        if (m_lpNetMessager != nullptr && m_bStart)
            m_lpNetMessager->OnTimer(time(nullptr));

        const int64_t lNow = UptimeSeconds();
        const bool bShutdown = IsShutdown();
        if (lNow != lLastTrim) {
            // Once a second: the memory of buffers that the pools deleted
            // after a burst goes back to the system; refusals not yet logged
            // are; connections whose message has been incomplete too long
            // are closed.
            BufferBudget::Process().ReturnFreed(kTrimThreshold);
            FlushRefusalLines();
            if (m_lpPartialHead != nullptr && !bShutdown)
                CloseOverdueMessages(MonotonicMs());
            lLastTrim = lNow;
        }
        if (!m_lpClientList.empty() &&
            ((m_ulInterval != ~0ULL && static_cast<uint64_t>(lNow - lLastSweep) >= m_ulInterval) ||
             bShutdown)) {
            Sweep(lNow);
            lLastSweep = UptimeSeconds();
        }
        // Only right after work is it worth looking again before sleeping.
        if (lTaken == 0 && !bAsked)
            WaitForNode(bBusy);
        bBusy = lTaken > 0 || bAsked;
        ++m_ulPasses;
    }
}

void EPOLLServer::Sweep(int64_t lNow) {
    const bool bShutdown = IsShutdown();
    for (EPOLLReceiver* lpContext : m_lpClientList) {
        if (!bShutdown && static_cast<uint64_t>(lNow - lpContext->m_lRecvTime) < m_ulTimeout) {
            continue;
        }
        if (!bShutdown && !lpContext->IsClosed()) {
            g_engineCounters.Closed(CloseReason::Idle);
            __log(_ALL, "EPOLLServer::DoNetMsg", "node[%08x] context[%08x], timeout[%d, %d]",
                  Hex32(lpContext->GetPlayerNode()), Hex32(lpContext),
                  static_cast<int>(m_ulInterval), static_cast<int>(m_ulTimeout));
        }
        lpContext->Shutdown(SHUT_WR);
        lpContext->CloseContext();
    }
}

void EPOLLServer::ProcessNode(DataBuffer* lpNode, long& lCount) {
    EPOLLReceiver* lpContext = lpNode->lpContext;
    if (lpNode->lLength < 0) {
        __log(_ALL, "DoNetMsg",
              "count[%d] length[%d] node[%08x] context[%08x] shutdown[%d] isclosed[%d] "
              "bclosed[%d] websocket status[%d] 11111111...",
              static_cast<int>(lCount), static_cast<int>(lpNode->lLength),
              Hex32(lpContext->GetPlayerNode()), Hex32(lpContext), IsShutdown() ? 1 : 0,
              lpContext->IsClosed() ? 1 : 0, lpContext->IsSendClosed() ? 1 : 0,
              static_cast<int>(lpContext->GetWebStocketStatus()));
        CloseConnections(lpContext, lCount, lpNode->lLength);
        return;
    }
    if (lpNode->lLength == DATA_ESTABLISHED) {
        if (m_ulInterval != ~0ULL) {
            m_lpClientList.push_back(lpContext);
            lpContext->m_itClient = std::prev(m_lpClientList.end());
            lpContext->m_bListed = true;
            ++lCount;
            lpContext->m_lRecvTime = UptimeSeconds();
        }
        lpContext->SetSendClosed(false);
        char szAddr[INET_ADDRSTRLEN] = {0};
        const sockaddr_in& addr = lpContext->GetContextAddrIn(false);
        inet_ntop(AF_INET, &addr.sin_addr, szAddr, sizeof(szAddr));
        __log(_ALL, "EPOLLServer::DoNetMsg",
              "node[%08x], context[%08x] %s:%d connected......... [%d]",
              Hex32(lpContext->GetPlayerNode()), Hex32(lpContext), szAddr,
              static_cast<int>(ntohs(addr.sin_port)), static_cast<int>(lCount));
        return;
    }

    lpContext->m_lRecvTime = UptimeSeconds();
    const int64_t lWsCarried = lpContext->m_lWsCarryLen;
    if (lpContext->GetWebStocketStatus() != 0) {  // upgrade under way or done
        OnWebSocketData(lpNode, lCount);
    } else if (!lpContext->m_bDataSeen &&
               IsUpgradeRequest(lpNode->buffer->szBuffer, lpNode->lLength)) {
        HandShark(lpNode, lCount);
    } else {
        OnPlainData(lpNode);
    }
    lpContext->m_bDataSeen = true;
    TrackPartial(lpContext, lWsCarried, lpNode->lLength);
    atomic_dec(&lpContext->m_lRecvCount);
    m_lpEpollBuffer->ReleaseBuffer(lpNode->buffer);
    lpNode->buffer = nullptr;
}

void EPOLLServer::OnPlainData(DataBuffer* lpNode) {
    EPOLLReceiver* lpContext = lpNode->lpContext;
    // Reads that were already waiting when the connection was given up.
    if (lpContext->m_bStreamStopped)
        return;
    if (m_lpNetMessager != nullptr) {
        m_lpNetMessager->OnReadCompleted(lpContext, lpNode->buffer->szBuffer, lpNode->lLength);
    }
    lpContext->m_lWsCarryLen = 0;
}

bool EPOLLServer::IsUpgradeRequest(const char* lpData, int64_t lLength) {
    // A binary message begins with its identity byte, never with a letter, so
    // an HTTP request line cannot be mistaken for one.
    return ScanHttpRequestStart(lpData, static_cast<size_t>(lLength)) != HTTP_START_NONE;
}

void EPOLLServer::CloseFromWorker(EPOLLReceiver* lpContext) {
    lpContext->SetSendClosed(true);
    lpContext->CloseContext();
}

void EPOLLServer::CloseConnections(EPOLLReceiver* lpContext, long& lCount, int64_t lLength) {
    if (lpContext == nullptr || lpContext->m_bCallClosed)
        return;
    if (m_ulInterval != ~0ULL) {
        if (!lpContext->IsAcceptClient()) {
            __log(_ALL, "EPOLLServer::CloseConnections", " node[%08x] context[%08x] not accept",
                  Hex32(lpContext->GetPlayerNode()), Hex32(lpContext));
        }
        if (lpContext->m_bListed) {
            m_lpClientList.erase(lpContext->m_itClient);
            lpContext->m_bListed = false;
        }
        --lCount;
        __log(_ALL, "EPOLLServer::CloseConnections",
              "node[%08x] context[%08x], closed... [%d],lpContext->IsClosed()=%d",
              Hex32(lpContext->GetPlayerNode()), Hex32(lpContext), static_cast<int>(lCount),
              lpContext->IsSendClosed() ? 1 : 0);
    }
    // Before the hand-over: the release below may give the object to a poll
    // thread at once.
    UnlistPartial(lpContext);
    lpContext->m_bCallClosed = true;
    if (m_lpNetMessager != nullptr) {
        m_lpNetMessager->OnConnectionClosed(lpContext, lLength == DATA_CLOSED_LOCAL);
    } else {
        __log(_ALL, "EPOLLServer::CloseConnections", "release node[%08x] context[%08x]",
              Hex32(lpContext->GetPlayerNode()), Hex32(lpContext));
        ReleaseContext(lpContext);
    }
}
