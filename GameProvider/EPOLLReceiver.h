// EPOLLReceiver: the per-connection object the server layer works with.
//
// Threading: the fields stand in two groups, the worker's and the atomics
// that the poll threads share with it.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>

#include "Common/Helpers.h"
#include "Epoll/EPOLLConnection.h"

class IPlayerNode;

class EPOLLReceiver : public EPOLLConnection {
public:
    EPOLLReceiver() = default;
    void Initialize() override {
        EPOLLConnection::Initialize();
        m_lRecvTime = 0;
        m_lRecvCount = 0;
        m_bCallClosed = false;
        m_bDataSeen = false;
        m_bListed = false;
        m_bStreamStopped = false;
        m_bRecvLimitHit = false;
        m_lFramePartialMs = 0;
        m_lpPartialPrev = nullptr;
        m_lpPartialNext = nullptr;
        m_bPartialListed = false;
    }

    // The service's node of this connection (none for a plain receiver).
    virtual IPlayerNode* GetPlayerNode() { return nullptr; }
    // The send side's closed flag of the message object (false when none).
    virtual bool IsSendClosed() { return false; }
    // Worker only: true while the send thread has nothing of this connection
    // to write and none can be queued except by the caller (the worker), so
    // the worker may write to the socket itself (a WebSocket Pong).
    virtual bool IsSendIdle() { return false; }
    virtual void SetSendClosed(bool /*bClosed*/) {}
    // Worker: when the message layer's incomplete message began (monotonic
    // ms), 0 when it holds none.
    virtual int64_t MessagePartialMs() { return 0; }

    // Worker only.
    int64_t m_lRecvTime = 0;     // uptime seconds of the last activity
    bool m_bCallClosed = false;  // the close has been passed on
    bool m_bDataSeen = false;    // the first data event has been processed
    bool m_bListed = false;      // in the worker's client list, at m_itClient
    // WebSocket: the connection was closed because its bytes could no longer
    // be followed (refused request, Close frame, frame too long); later reads
    // are dropped, since they do not begin at a frame boundary.
    bool m_bStreamStopped = false;
    std::list<EPOLLReceiver*>::iterator m_itClient;
    // When the incomplete upgrade request or WebSocket frame in the
    // carry-over began (monotonic ms), 0 when there is none.
    int64_t m_lFramePartialMs = 0;
    // The server's list of connections that hold an incomplete message,
    // frame or request (EPOLLServer::CloseOverdueMessages).
    EPOLLReceiver* m_lpPartialPrev = nullptr;
    EPOLLReceiver* m_lpPartialNext = nullptr;
    bool m_bPartialListed = false;

    // Shared atomics: poll threads count and refuse reads, the worker takes
    // them.
    // Data events queued, not yet processed: +1 by a poll thread, -1 by the
    // worker.
    std::atomic<int64_t> m_lRecvCount{0};
    // Set by a poll thread: closed for having too many reads waiting (logged
    // once).
    std::atomic<bool> m_bRecvLimitHit{false};
};

// Worker: keeps lSinceMs, the start of the incomplete unit (message, frame or
// request) a carry-over holds, across one block of lAdded bytes that took the
// carry-over from lBefore to lAfter bytes. The block only added to the unit
// when it was appended whole (lAfter = lBefore + lAdded): the unit goes on
// and keeps its start. Otherwise what is left began in this block (now); with
// nothing left there is no unit. The clock is read only when a unit begins.
inline void TrackPartialStart(int64_t& lSinceMs, int64_t lBefore, int64_t lAfter, int64_t lAdded) {
    if (lAfter <= 0) {
        lSinceMs = 0;
    } else if (lSinceMs == 0 || lBefore <= 0 || lAfter != lBefore + lAdded) {
        const int64_t lNow = MonotonicMs();
        lSinceMs = lNow > 0 ? lNow : 1;
    }
}
