// EPOLLBuffer: the message layer's per-connection object: the carry-over of
// an incomplete message and the connection's send ring.
//
// The fields stand in groups by the thread that owns them. The ring has one
// writer, the worker, and one reader, the send thread; they hand over through
// m_lSendCount: the worker fills a slot before it increments the count, the
// send thread reads slots only while the count is above 0. Initialize (by the
// thread that takes the object from the pool, before any other sees it)
// clears every group for the next connection. The flags of the layers below
// are described with their fields (EPOLLReceiver, EPOLLConnection).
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

    // Most messages one write of the send thread takes from the ring: the
    // ring's room beyond the limit, 8 bytes a slot for every connection that
    // ever queued (a burst of replies to idle connections gives each one).
    static constexpr int64_t kWriteBatch = 32;
    // Slots of the ring: the limit of unwritten replies, plus room for the
    // messages of a write in progress, which the send thread takes off the
    // count only after its write returned (see m_lSendInFlight), plus the
    // release marker.
    int64_t RingSlots() const { return m_ulMaxSendCount + kWriteBatch; }
    // Worker: makes sure the send ring exists; false when it cannot be
    // allocated.
    bool EnsureSendRing();
    // Whoever releases the connection, once neither thread uses the ring any
    // more (nothing queued): gives it back.
    void DropSendRing() { m_lpSendBuffer.reset(); }

    // Fixed at construction; read by every thread.
    IPlayerNode* m_lpPlayerNode = nullptr;
    int64_t m_ulMaxSendCount;  // limit of unwritten replies (MAX_SEND_COUNT)

    // Worker only: the message carry-over and how the stream ended.
    // Bytes of an incomplete message, in a pooled buffer held only while
    // there are some (EPOLLConnection::KeepCarry); null otherwise.
    EPOLLReadBuffer* m_lpMsgCarry = nullptr;
    int64_t m_lMsgCarryLen = 0;  // bytes held in m_lpMsgCarry
    // When the message in the carry-over began (monotonic ms), 0 when none.
    int64_t m_lMsgPartialMs = 0;
    bool m_bFrameError = false;  // the stream could not be cut: closed
    bool m_bCloseAsked = false;  // closed by this side (NetSender::Close): deliver no more

    // Worker only: the ring's writing end.
    // Registered with the send epoll set, from the first queued message on.
    bool m_bSendData = false;
    // Replies to an empty ring so far, counted up to kDirectReplies
    // (NetSender.cpp): the first ones the worker writes itself.
    uint32_t m_uEmptyRingReplies = 0;
    // The ring, RingSlots() slots; a null slot is the release marker.
    // Allocated when the connection first has to queue a message
    // (EnsureSendRing), so a connection whose replies all went out at once
    // has none; given back when the connection is released (DropSendRing).
    std::unique_ptr<tagSendBuffer*[]> m_lpSendBuffer;
    int64_t m_lTailPos = 0;  // slot the next message goes into

    // Send thread, while m_lSendCount is above 0: the ring's reading end. At 0
    // the worker's own write may set m_lSendPos before it hands the ring over.
    int64_t m_lCurrentPos = 0;    // slot being written
    int64_t m_lSendPos = 0;       // bytes of the current message already written
    int64_t m_lStallTime = 0;     // ms since a write last made progress, 0 when it does
    bool m_bDeadlineHit = false;  // closed past the send deadline

    // Shared atomics.
    // No more sends accepted: set by the worker (Close, the close
    // notification; false again at established) and by the main thread at
    // start-up; read by the send thread.
    std::atomic<bool> m_bSendClosed{false};
    // Ring entries the send thread has not yet taken off: the hand-over.
    // The messages of a write lag behind it: they leave the count only once
    // the write has returned, a moment in which the peer may already have
    // read them and sent its next requests.
    std::atomic<int64_t> m_lSendCount{0};
    // Messages of the send thread's write in progress, which may be out on
    // the wire while still counted: set by the send thread before each write
    // and cleared after the count has been lowered (while it holds the
    // ring); cleared by the worker when it finds the ring empty (then its
    // own). The worker reads it before the count, so that the difference
    // never counts a written message as waiting: the full-ring check is
    // about replies not yet written.
    std::atomic<int64_t> m_lSendInFlight{0};
};
