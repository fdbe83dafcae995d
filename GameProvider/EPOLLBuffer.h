// EPOLLBuffer: the message layer's per-connection object: the carry-over of
// an incomplete message and the connection's send ring.
//
// Threading: the carry-over (m_lpMsgCarry, m_lMsgCarryLen, m_bFrameError)
// belongs to the worker. The ring has one writer, the worker (m_lTailPos, the
// slots, m_bSendData), and one reader, the send thread (m_lCurrentPos,
// m_lSendPos, m_lStallTime, m_bDeadlineHit); they hand over through the
// atomic m_lSendCount.
//
// The flags of the whole object, layer by layer. Each layer's fields have
// names of their own; Initialize clears them all for the next connection.
//
// | Flag                   | Layer        | Written by             | Transition              |
// |------------------------|--------------|------------------------|-------------------------|
// | m_bClosed (closed)     | core         | CloseContext from any  | false -> true: this     |
// |                        |              | thread, CloseSocket    | side closes the socket  |
// | m_bRecvData (recv-data)| core         | RecvData: poll thread  | false -> true: in a     |
// |                        |              | or main thread         | poll thread's epoll set |
// | m_bCallClosed          | receiver     | worker                 | false -> true: the      |
// | (call-closed)          |              | (CloseConnections)     | close was passed on     |
// | m_bStreamStopped       | receiver     | worker (WebSocket)     | false -> true: frames   |
// | (stream-stopped)       |              |                        | can no longer be read   |
// | m_bDataSeen, m_bListed | receiver     | worker                 | first data; in the list |
// | m_bSendClosed          | message      | worker (Close, OnClosed| false -> true when this |
// | (send-closed)          | (this class) | and the server's own   | side closes or the close|
// |                        |              | closes; main thread at | is reported; false again|
// |                        |              | start-up); read by the | at established          |
// |                        |              | send thread            |                         |
// | m_bSendData            | message      | worker (AddData)       | false -> true at the    |
// | (send-data)            |              |                        | first queued message    |
// | m_bFrameError          | message      | worker (messager)      | false -> true: the      |
// | (frame-error)          |              |                        | stream cannot be cut    |
// | m_bCloseAsked          | message      | worker (NetSender::    | false -> true: a handler|
// | (close-asked)          |              | Close)                 | closed it; nothing more |
// |                        |              |                        | of it is delivered      |
// | m_bRecvLimitHit        | receiver     | a poll thread          | false -> true: closed   |
// |                        |              | (OnReadCompleted)      | for too many reads      |
// | m_bDeadlineHit         | message      | send thread            | false -> true: closed   |
// |                        |              | (CheckStalled)         | past the send deadline  |
//
// The core's m_bClosed is about the socket (shut for reading, then reported
// closed by its poll thread); m_bSendClosed only stops new sends from being
// queued. Close sets it before it closes the socket; the close notification
// sets it whoever closed first.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "GameProvider/EPOLLReceiver.h"
#include "GameProvider/MsgHeader.h"

class IPlayerNode;
struct tagSendBuffer;

class EPOLLBuffer : public EPOLLReceiver {
public:
    EPOLLBuffer(IPlayerNode* lpPlayerNode, uint64_t ulMaxSendCount);
    ~EPOLLBuffer() override;

    void Initialize() override;
    void Release() override;
    // The message carry-over's buffer, then the core's.
    void DropCarries() override;

    IPlayerNode* GetPlayerNode() override { return m_lpPlayerNode; }
    bool IsSendClosed() override { return m_bSendClosed; }
    bool IsSendIdle() override {
        return !m_bSendClosed && m_lSendCount.load(std::memory_order_acquire) == 0;
    }
    void SetSendClosed(bool bClosed) override { m_bSendClosed = bClosed; }
    int64_t MessagePartialMs() override { return m_lMsgPartialMs; }

    // Worker: makes sure the send ring exists; false when it cannot be
    // allocated.
    bool EnsureSendRing();
    // Whoever releases the connection, once neither thread uses the ring any
    // more (nothing queued): gives it back.
    void DropSendRing() { m_lpSendBuffer.reset(); }

    // Bytes of an incomplete message, in a pooled buffer held only while
    // there are some (EPOLLConnection::KeepCarry); null otherwise.
    EPOLLReadBuffer* m_lpMsgCarry = nullptr;
    int64_t m_lMsgCarryLen = 0;  // bytes held in m_lpMsgCarry
    // When the message in the carry-over began (monotonic ms), 0 when none.
    int64_t m_lMsgPartialMs = 0;
    bool m_bSendData = false;                // registered with the send epoll set
    std::atomic<bool> m_bSendClosed{false};  // no more sends accepted
    // The ring, m_ulMaxSendCount slots; a null slot is the release marker.
    // Allocated by the worker when the connection first has to queue a
    // message (EnsureSendRing), so a connection whose replies all went out at
    // once has none; given back when the connection is released
    // (DropSendRing). The send thread reads it only while m_lSendCount is
    // above 0, and the worker allocates it before it increments the count.
    std::unique_ptr<tagSendBuffer*[]> m_lpSendBuffer;
    int64_t m_lCurrentPos = 0;
    int64_t m_lTailPos = 0;
    int64_t m_lSendPos = 0;
    std::atomic<int64_t> m_lSendCount{0};
    IPlayerNode* m_lpPlayerNode = nullptr;

    int64_t m_ulMaxSendCount;     // ring capacity
    bool m_bFrameError = false;   // a framing error closed the connection
    bool m_bCloseAsked = false;   // worker: closed by this side (NetSender::Close)
    int64_t m_lStallTime = 0;     // send thread: ms since a write last made progress
    bool m_bDeadlineHit = false;  // send thread: closed past the send deadline
};
