// Incomplete messages: a peer that sends a message (or a WebSocket frame, or
// an upgrade request) a byte now and then keeps its connection past the idle
// time-out, and its partial bytes hold a pooled buffer: enough such peers
// would use up the buffer budget and shut newcomers out. Each must therefore
// arrive whole within the message time-out of its first byte.
//
// The layers stamp when the unit in their carry-over began
// (TrackPartialStart: the message layer for messages, the server for frames
// and requests). After each data node the worker lists a connection that
// holds one; once a second it walks the list, drops those whose carry-over
// has emptied and closes those past the time-out. A connection without a
// partial unit is never looked at, and a read costs no clock read unless it
// starts a unit.
//
// Threading: worker thread only; the list and the stamps belong to it.
#include <arpa/inet.h>

#include "Common/Helpers.h"
#include "Common/log.h"
#include "Epoll/EngineCounters.h"
#include "GameProvider/EPOLLReceiver.h"
#include "GameProvider/EPOLLServer.h"

namespace {

// Lines of one check naming a closed connection each; the rest of a check
// share one line, so that a crowd of dripping peers cannot flood the log.
constexpr int kOverdueLinesPerCheck = 5;

// The earlier of two stamps, 0 meaning none.
int64_t Earlier(int64_t a, int64_t b) {
    if (a == 0)
        return b;
    if (b == 0)
        return a;
    return a < b ? a : b;
}

}  // namespace

void EPOLLServer::TrackPartial(EPOLLReceiver* lpContext, int64_t lWsCarried, int64_t lLength) {
    TrackPartialStart(lpContext->m_lFramePartialMs, lWsCarried, lpContext->m_lWsCarryLen, lLength);
    if (lpContext->m_bPartialListed)
        return;
    if (lpContext->m_lFramePartialMs == 0 && lpContext->MessagePartialMs() == 0)
        return;
    lpContext->m_lpPartialPrev = nullptr;
    lpContext->m_lpPartialNext = m_lpPartialHead;
    if (m_lpPartialHead != nullptr)
        m_lpPartialHead->m_lpPartialPrev = lpContext;
    m_lpPartialHead = lpContext;
    lpContext->m_bPartialListed = true;
}

void EPOLLServer::UnlistPartial(EPOLLReceiver* lpContext) {
    if (!lpContext->m_bPartialListed)
        return;
    if (lpContext->m_lpPartialPrev != nullptr) {
        lpContext->m_lpPartialPrev->m_lpPartialNext = lpContext->m_lpPartialNext;
    } else {
        m_lpPartialHead = lpContext->m_lpPartialNext;
    }
    if (lpContext->m_lpPartialNext != nullptr)
        lpContext->m_lpPartialNext->m_lpPartialPrev = lpContext->m_lpPartialPrev;
    lpContext->m_lpPartialPrev = nullptr;
    lpContext->m_lpPartialNext = nullptr;
    lpContext->m_bPartialListed = false;
}

void EPOLLServer::CloseOverdueMessages(int64_t lNowMs) {
    const int64_t lTimeoutMs = m_lMessageTimeoutMs.load(std::memory_order_relaxed);
    int iLines = 0;
    uint64_t ulUnnamed = 0;
    EPOLLReceiver* lpNext = nullptr;
    for (EPOLLReceiver* lpContext = m_lpPartialHead; lpContext != nullptr; lpContext = lpNext) {
        lpNext = lpContext->m_lpPartialNext;
        const int64_t lMessageMs = lpContext->MessagePartialMs();
        const int64_t lSinceMs = Earlier(lpContext->m_lFramePartialMs, lMessageMs);
        if (lSinceMs == 0 || lpContext->m_bStreamStopped) {
            UnlistPartial(lpContext);  // whole again, or already given up
            continue;
        }
        // Reads still waiting for the worker may complete the unit: they
        // arrived in time, however long the worker took to get to them.
        if (lNowMs - lSinceMs < lTimeoutMs || lpContext->m_lRecvCount.load() > 0)
            continue;
        UnlistPartial(lpContext);
        const uint64_t ulCloses = m_ulMessageTimeoutCloses.fetch_add(1) + 1;
        g_engineCounters.ulMessageTimeoutCloses.fetch_add(1, std::memory_order_relaxed);
        if (iLines < kOverdueLinesPerCheck) {
            ++iLines;
            const char* lpszUnit = lpContext->GetWebStocketStatus() == WEBSOCKET_STATUS_HANDSHAKE
                                       ? "upgrade request"
                                   : lSinceMs != lMessageMs ? "WebSocket frame"
                                                            : "message";
            char szAddr[INET_ADDRSTRLEN] = {0};
            const sockaddr_in& addr = lpContext->GetContextAddrIn(false);
            inet_ntop(AF_INET, &addr.sin_addr, szAddr, sizeof(szAddr));
            __log(_WARN, "EPOLLServer::DoNetMsg",
                  "node[%08x] context[%08x] %s:%d, %s incomplete for %lld ms (message_timeout "
                  "%lld ms), connection closed [%llu so far]",
                  Hex32(lpContext->GetPlayerNode()), Hex32(lpContext), szAddr,
                  static_cast<int>(ntohs(addr.sin_port)), lpszUnit,
                  static_cast<long long>(lNowMs - lSinceMs), static_cast<long long>(lTimeoutMs),
                  static_cast<unsigned long long>(ulCloses));
        } else {
            ++ulUnnamed;
        }
        // Nothing more of it is read: bytes still on their way could
        // complete a message after the decision to close.
        lpContext->m_bStreamStopped = true;
        CloseFromWorker(lpContext);
    }
    if (ulUnnamed > 0) {
        __log(_WARN, "EPOLLServer::DoNetMsg",
              "%llu more connections closed with a message, frame or upgrade request incomplete "
              "past message_timeout %lld ms [%llu so far]",
              static_cast<unsigned long long>(ulUnnamed), static_cast<long long>(lTimeoutMs),
              static_cast<unsigned long long>(m_ulMessageTimeoutCloses.load()));
    }
}
