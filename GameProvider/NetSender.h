// NetSender: the send path. A reply is built into a pooled send buffer. When
// its connection's ring is empty (nothing queued, no write of the send thread
// in progress) the worker either writes it at once with one non-blocking
// send or hands it over to the send thread; what the socket does not take
// (all of it on would-block, the rest of a partial write) is appended to the
// ring, as is every reply while the ring is not empty. The send thread takes
// a reply to an empty ring (after the connection's first 4, which the worker
// writes itself) while it is awake and has written every ring handed over
// before, or when replies come at a steady pace (it then stays awake for
// about twice their gap, at most 300 us, with 4 usable processors or more),
// or when replies follow each other faster than the worker's own writes
// take: a write of the worker's own costs it about as much as waking the
// peer's reader, a hand-over costs it no system call. The send thread writes
// the rings on an epoll set of its own, with one vectored write per
// connection for the messages that wait. A connection is registered in that
// set with its first queued reply and armed only when a write would block,
// so that a reply handed over or written at once costs no epoll_ctl. A null
// slot in a ring is the release marker: the connection goes back to the
// engine only after everything queued before its close has been dealt with.
// A connection's ring is allocated when it first has to queue a message, and
// given back when the connection is released: one whose replies all went
// out at once never has one.
//
// The ring's limit (MAX_SEND_COUNT - 1) counts replies not yet written: the
// messages of the send thread's write in progress, which may already be on
// the wire while it has not yet taken them off the count, are left out
// (EPOLLBuffer::m_lSendInFlight), so that a peer that reads its replies as
// they come is never taken for one that does not read.
//
// On an upgraded (WebSocket) connection the reply's frame is built into its
// send buffer when it is queued, so every write is the same: raw bytes,
// non-blocking, partial writes resumed when the socket is writable. The
// oldest unwritten message of a connection may wait at most the send deadline;
// a connection past it is closed with one line.
//
// Threading: SendData, AllocMassData, Close and OnClosed are called on the
// server's worker thread (handlers and close notifications), which is the
// only writer of every ring and writes a socket itself only while its ring is
// empty (m_lSendCount 0); the send thread is the only reader of the rings and
// writes a socket only while its ring is not (it lets go of a ring when its
// own decrement brings the count to 0, and touches it no more). Initialize
// and the destructor are called from the controlling thread; the destructor
// stops the send thread and joins it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "GameProvider/INetSender.h"

class INetProvider;
class IGameProvider;
class EPOLLBuffer;
struct iovec;

class NetSender : public INetSender {
public:
    // A ring capacity of 0 means 100.
    NetSender(INetProvider* lpNetProvider, IGameProvider* lpGameProvider, uint64_t ulMaxSendCount);
    ~NetSender() override;

    // Creates the send epoll set with its wake-up and starts the send thread
    // (once each).
    bool Initialize() override;
    // Queues one message; false (connection closed) when it cannot be built
    // or queued.
    bool SendData(IPlayerNode* lpPlayerNode, uint16_t type, const char* buf, int64_t len,
                  uint8_t encode) override;
    tagSendBuffer* AllocMassData(uint64_t ulCount, uint16_t type, const char* buf, int64_t len,
                                 uint8_t encode) override;
    // Closes from this side; a second call does nothing more.
    void Close(IPlayerNode* lpPlayerNode) override;
    // The connection has closed: release it now, or once its queued sends are
    // done.
    void OnClosed(IPlayerNode* lpPlayerNode) override;

    // Builds one outgoing message (header + body, enciphered when encode is
    // not 0) into lpszEnBuffer of lLength bytes; len becomes the message
    // length. lpszEnBuffer, or null on failure.
    char* FillHeader(uint16_t type, const char* buf, int64_t& len, uint8_t encode,
                     char* lpszEnBuffer, int64_t lLength);

    // A closed connection whose peer takes no bytes for this long has the
    // rest of its ring dropped, so that it can be released.
    static constexpr int64_t kClosedStallMs = 2000;
    static constexpr int64_t kDefaultSendDeadlineMs = 10000;
    // Most messages of one ring written by one call of the send thread.
    static constexpr int64_t kWriteBatch = 32;

    // Longest wait of a connection's oldest unwritten message; a connection
    // past it is closed. Any thread (read by the send thread).
    void SetSendDeadline(int64_t lMilliseconds) { m_lSendDeadlineMs = lMilliseconds; }

    // Worker: how many more messages the connection's ring takes before a
    // reply would close it as a peer that does not read; INT64_MAX when the
    // ring is empty (it takes whatever comes, as always) and for a closed or
    // unknown connection (nothing waits: its sends fail at once). Only grows
    // meanwhile: the send thread empties the ring.
    int64_t SendRoom(IPlayerNode* lpPlayerNode);

    // Tests: a function the send thread calls right after each write of its
    // own, before the written messages leave the ring's count (where a send
    // thread that loses its processor leaves them counted); null for none.
    // Any thread.
    void SetAfterWriteHook(void (*fn)()) { m_fnAfterWrite.store(fn); }

    // Connections closed by the send path's limits, since construction.
    uint64_t GetSendLimitCloses() const { return m_ulSendLimitCloses; }      // full ring
    uint64_t GetDeadlineCloses() const { return m_ulDeadlineCloses; }        // send deadline
    uint64_t GetBufferLimitCloses() const { return m_ulBufferLimitCloses; }  // memory cap

private:
    // The send thread's loop, until m_bExit.
    void OnSend();
    void SendRing(EPOLLBuffer* lpBuffer);
    // Worker, ring empty: one non-blocking send of the whole message.
    // Written: sent and its buffer returned; Queue: its unwritten rest (or
    // all of it) is to be queued; Failed: a hard error, nothing was written
    // and the buffer is still the caller's, who drops it and closes.
    enum class DirectWrite { Written, Queue, Failed };
    DirectWrite WriteNow(EPOLLBuffer* lpBuffer, tagSendBuffer* lpData);
    // Worker: gives a ring that has just become non-empty to the send
    // thread, waking it only when it sleeps.
    void HandOver(EPOLLBuffer* lpBuffer);
    // Send thread: the vectors of the ring's next messages (at most lCount
    // and kWriteBatch, none past the release marker); their number.
    int64_t GatherRing(EPOLLBuffer* lpBuffer, int64_t lCount, iovec* lpIov) const;
    // Send thread: lWritten bytes of the gathered messages went out; those
    // written whole leave the ring (the current one may be left in part).
    // The number that left.
    int64_t ConsumeWritten(EPOLLBuffer* lpBuffer, int64_t lWritten);
    bool AddData(IPlayerNode* lpPlayerNode, tagSendBuffer* lpData);
    // Worker, the steps of AddData. The connection's buffer while it still
    // takes messages; nullptr, logged, otherwise.
    EPOLLBuffer* OpenBufferOf(IPlayerNode* lpPlayerNode);
    // The ring is full (lCount entries): counts and logs the close.
    void CountSendLimitClose(IPlayerNode* lpPlayerNode, int64_t lCount);
    // Ring empty: hands the message to the send thread or writes it now.
    // Taken: handed over or written; Queue: it (or its rest) is for
    // QueueAndArm; Failed: the caller drops it and closes.
    enum class EmptyRing { Taken, Queue, Failed };
    EmptyRing SendOnEmptyRing(EPOLLBuffer* lpBuffer, tagSendBuffer* lpData);
    // Queues the message; arms the connection when the ring was empty.
    bool QueueAndArm(IPlayerNode* lpPlayerNode, EPOLLBuffer* lpBuffer, tagSendBuffer* lpData);
    // Worker: the message into the ring's next slot (the count is the
    // caller's), the ring allocated first if the connection has none yet.
    // False, logged, when it cannot be allocated.
    bool PutInRing(EPOLLBuffer* lpBuffer, tagSendBuffer* lpData);
    // Gives the connection, and its ring, back to the engine.
    void Release(EPOLLBuffer* lpBuffer);
    // One-shot registration of the connection with the send epoll set; with
    // bOrClosed it also fires once the socket's reading side has ended.
    bool Arm(EPOLLBuffer* lpBuffer, int iOp, bool bOrClosed = false);
    void ReleaseBuffer(tagSendBuffer* lpData);
    // Worker: puts the WebSocket frame header in front of the message.
    static void FrameForWebSocket(tagSendBuffer* lpData);
    void CheckStalled();
    void Unstall(EPOLLBuffer* lpBuffer);
    EPOLLBuffer* BufferOf(IPlayerNode* lpPlayerNode, const char* lpszModule,
                          const char* lpszNoNode);

    INetProvider* m_lpNetProvider;
    IGameProvider* m_lpGameProvider;
    int64_t m_ulMaxSendCount;
    // The send thread: started by Initialize, stopped (m_bExit and the
    // wake-up) and joined by the destructor.
    std::thread m_thSend;
    std::atomic<bool> m_bExit{false};
    int m_iSendPoll = -1;
    // An eventfd in the send set with no connection as its data; written
    // once, by the destructor.
    int m_iWakeFd = -1;
    // Worker to send thread: rings that became non-empty while their
    // registration is disarmed; the send thread takes the list each pass.
    std::mutex m_HandOverLock;
    std::vector<EPOLLBuffer*> m_vecHandOver;
    // Set with the list's first entry, cleared when the send thread takes it.
    std::atomic<bool> m_bHandOverWaiting{false};
    // Rings handed over and not yet written by the send thread.
    std::atomic<int64_t> m_lHandOverPending{0};
    // Set by the send thread before it sleeps, cleared when it wakes.
    std::atomic<bool> m_bSendAsleep{false};
    // Worker: monotonic ns of the last reply to an empty ring, and the
    // smoothed time a write of its own takes.
    int64_t m_lLastReplyNs = 0;
    int64_t m_lWriteCostNs = 0;
    // Fewest usable processors with which the send thread stays awake
    // between replies that come at a steady pace (twice their gap, at most
    // 300 us); with fewer it looks again only briefly after work, and takes
    // only the replies that find it awake.
    static constexpr uint64_t kSteadySpinProcessors = 4;
    // Set by Initialize before the send thread starts; read by both threads.
    bool m_bSteadySpin = true;
    // Worker: the smoothed gap between two replies to empty rings, ns.
    int64_t m_lReplyGapNs = 4 * 300 * 1000;
    // Send thread: connections waiting for writability after a short write.
    std::vector<EPOLLBuffer*> m_vecStalled;
    std::atomic<int64_t> m_lSendDeadlineMs{kDefaultSendDeadlineMs};
    // Worker: the last AllocMassData failed because the budget refused a
    // new send buffer.
    bool m_bNoBufferMemory = false;
    std::atomic<void (*)()> m_fnAfterWrite{nullptr};
    std::atomic<uint64_t> m_ulSendLimitCloses{0};
    std::atomic<uint64_t> m_ulDeadlineCloses{0};
    std::atomic<uint64_t> m_ulBufferLimitCloses{0};
};
