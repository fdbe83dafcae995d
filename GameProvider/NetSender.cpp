#include "GameProvider/NetSender.h"

#include <errno.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Common/Helpers.h"
#include "Common/log.h"
#include "Epoll/BufferBudget.h"
#include "Epoll/EngineCounters.h"
#include "Epoll/ProcessorLimit.h"
#include "Epoll/Thread.h"
#include "Epoll/WebSocketFrame.h"
#include "GameProvider/EPOLLBuffer.h"
#include "GameProvider/IGameProvider.h"
#include "GameProvider/INetProvider.h"
#include "GameProvider/MsgHeader.h"
#include "GameProvider/SendBuffer.h"

NodeRecycle<tagSendBuffer> g_SendFactory(SEND_BUFFER_KEEP, &BufferBudget::Process());

namespace {

constexpr int kSendEvents = 1000;
// Writable, edge-triggered, one-shot (0xC0000004).
constexpr uint32_t kSendArm = EPOLLOUT | EPOLLET | EPOLLONESHOT;
static_assert(kSendArm == 0xC0000004u, "send registration value");
// A reply is usually followed by the next one within a round trip: after
// work the send thread looks again at least kSpinUs before it sleeps in the
// kernel. While work comes at a steady pace it looks for twice the usual gap,
// when that is at most kSpinMaxUs: a hand-over that finds it awake costs the
// worker no wake-up (which on a virtual machine costs about as much as the
// write it hands over).
constexpr int64_t kSpinUs = 50;
constexpr int64_t kSpinMaxUs = 300;
// Replies whose smoothed gap is at most this keep the send thread awake
// (twice the gap is its spin): the worker hands them over even when it has
// to wake it first. Gaps count up to kGapCapNs, so that one long pause does
// not take many replies to forget.
constexpr int64_t kSteadyGapNs = kSpinMaxUs * 1000 / 2;
constexpr int64_t kGapCapNs = 4 * kSpinMaxUs * 1000;
// Replies to an empty ring that a connection gets from the worker's own
// write before the send thread takes them over.
constexpr uint32_t kDirectReplies = 4;

}  // namespace

NetSender::NetSender(INetProvider* lpNetProvider, IGameProvider* lpGameProvider,
                     uint64_t ulMaxSendCount)
    : m_lpNetProvider(lpNetProvider),
      m_lpGameProvider(lpGameProvider),
      m_ulMaxSendCount(ulMaxSendCount == 0 ? 100 : static_cast<int64_t>(ulMaxSendCount)) {}

NetSender::~NetSender() {
    if (m_thSend.joinable()) {
        // The wake-up stays readable (level-triggered, never read): the send
        // thread sees it at its next wait, at once when idle, and leaves. A
        // pass of its loop is bounded: it makes only non-blocking writes (a
        // WebSocket frame was built into its send buffer when it was queued).
        m_bExit = true;
        eventfd_write(m_iWakeFd, 1);
        m_thSend.join();
    }
    if (m_iWakeFd >= 0)
        close(m_iWakeFd);
    m_iWakeFd = -1;
    if (m_iSendPoll >= 0)
        close(m_iSendPoll);
    m_iSendPoll = -1;
}

bool NetSender::Initialize() {
    if (m_iSendPoll < 0)
        m_iSendPoll = epoll_create1(EPOLL_CLOEXEC);
    if (m_iSendPoll < 0) {
        m_iSendPoll = -1;
        return false;
    }
    if (m_iWakeFd < 0) {
        // Registered now, so that stopping needs no new descriptor.
        int iWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        epoll_event ev;
        memset(&ev, 0, sizeof(ev));
        ev.events = EPOLLIN;
        ev.data.ptr = nullptr;
        if (iWake < 0 || epoll_ctl(m_iSendPoll, EPOLL_CTL_ADD, iWake, &ev) != 0) {
            if (iWake >= 0)
                close(iWake);
            return false;
        }
        m_iWakeFd = iWake;
    }
    if (!m_thSend.joinable()) {
        // A send thread that stays awake under a steady load takes most of a
        // processor: worth it only where the worker, the poll threads and
        // the peers' readers still have processors of their own.
        m_bSteadySpin = UsableProcessors(ReadProcessorLimit()) >= kSteadySpinProcessors;
        StartThread(m_thSend, [this] { OnSend(); });
    }
    return m_thSend.joinable();
}

char* NetSender::FillHeader(uint16_t type, const char* buf, int64_t& len, uint8_t encode,
                            char* lpszEnBuffer, int64_t lLength) {
    if (lpszEnBuffer == nullptr || lLength < HEADER_SIZE)
        return nullptr;
    if (buf == nullptr || len <= 0) {
        len = HEADER_SIZE;
    } else if (encode != ENCODE_NONE) {
        if (len < HEADER_SIZE)
            return nullptr;
        if (len > HEADER_SIZE) {
            // The facade refuses a body whose cipher text would not fit.
            int64_t lEncoded =
                m_lpGameProvider == nullptr
                    ? -1
                    : m_lpGameProvider->Encode(buf + HEADER_SIZE, len - HEADER_SIZE, encode,
                                               lpszEnBuffer + HEADER_SIZE, lLength - HEADER_SIZE);
            if (lEncoded < 0 || lEncoded > lLength - HEADER_SIZE) {
                __log(_ALL, "NetSender::FillHeader", "Encode Error ! (%s), (type = %x)",
                      m_lpGameProvider ? m_lpGameProvider->GetEncodeName(encode) : "Unknown",
                      static_cast<unsigned>(type));
                return nullptr;
            }
            len = lEncoded + HEADER_SIZE;
        }
    } else {
        if (len > BUFFER_SIZE || len > lLength)
            return nullptr;
        memcpy(lpszEnBuffer, buf, len);
        // Shorter than a header: the header alone (it replaces those bytes).
        if (len < HEADER_SIZE)
            len = HEADER_SIZE;
    }
    lpszEnBuffer[offsetof(tagMsgHeader, identity)] = static_cast<char>(IDENTIFY_VER);
    lpszEnBuffer[offsetof(tagMsgHeader, encode)] = static_cast<char>(encode);
    lpszEnBuffer[offsetof(tagMsgHeader, length)] = static_cast<char>((len >> 8) & 0xFF);
    lpszEnBuffer[offsetof(tagMsgHeader, length) + 1] = static_cast<char>(len & 0xFF);
    lpszEnBuffer[offsetof(tagMsgHeader, version)] = static_cast<char>(MESSAGE_VER);
    lpszEnBuffer[offsetof(tagMsgHeader, reserve)] = 0;
    lpszEnBuffer[offsetof(tagMsgHeader, type)] = static_cast<char>((type >> 8) & 0xFF);
    lpszEnBuffer[offsetof(tagMsgHeader, type) + 1] = static_cast<char>(type & 0xFF);
    return lpszEnBuffer;
}

tagSendBuffer* NetSender::AllocMassData(uint64_t ulCount, uint16_t type, const char* buf,
                                        int64_t len, uint8_t encode) {
    if (ulCount == 0) {
        __log(_ALL, "NetSender::AllocMassData", "type[%x], ulCount = 0, error",
              static_cast<unsigned>(type));
        return nullptr;
    }
    tagSendBuffer* lpData = g_SendFactory.CreateNode();
    m_bNoBufferMemory = lpData == nullptr;
    if (lpData == nullptr) {
        __log(_ALL, "NetSender::AllocMassData", "type[%x], buffer memory limit reached",
              static_cast<unsigned>(type));
        return nullptr;
    }
    int64_t lLength = len;
    if (FillHeader(type, buf, lLength, encode, lpData->szSendBuffer, SEND_BUFFER) == nullptr) {
        __log(_ALL, "NetSender::AllocMassData", "type[%x], FillHeader() error",
              static_cast<unsigned>(type));
        g_SendFactory.FreeNode(lpData);
        return nullptr;
    }
    lpData->ulLength = static_cast<uint64_t>(lLength);
    lpData->ulReferenceCount = ulCount;
    lpData->lQueueTime = MonotonicMs();
    return lpData;
}

void NetSender::FrameForWebSocket(tagSendBuffer* lpData) {
    // The message moves behind the frame header (2 bytes up to 125 bytes,
    // else 4: a message is at most 4096 bytes); the room of the buffer has
    // space for it. The send thread then writes the frame like any message.
    uint8_t szHeader[WS_MAX_REPLY_HEADER];
    const int iHeader = BuildWebSocketFrameHeader(lpData->ulLength, szHeader);
    memmove(lpData->szSendBuffer + iHeader, lpData->szSendBuffer, lpData->ulLength);
    memcpy(lpData->szSendBuffer, szHeader, static_cast<size_t>(iHeader));
    lpData->ulLength += static_cast<uint64_t>(iHeader);
}

bool NetSender::SendData(IPlayerNode* lpPlayerNode, uint16_t type, const char* buf, int64_t len,
                         uint8_t encode) {
    tagSendBuffer* lpData = AllocMassData(1, type, buf, len, encode);
    if (lpData == nullptr) {
        __log(_ALL, "NetSender::SendData",
              "node[%08x], type[%x], lpData = NULL, AllocMassData() error", Hex32(lpPlayerNode),
              static_cast<unsigned>(type));
        EPOLLBuffer* lpBuffer = BufferOf(lpPlayerNode, "NetSender::SendData", "");
        const BufferBudget& budget = BufferBudget::Process();
        if (m_bNoBufferMemory && lpBuffer != nullptr && !lpBuffer->m_bSendClosed) {
            // The pooled buffers have reached their cap: this peer, whose
            // reply would need one more, is closed, not the process.
            g_engineCounters.Closed(CloseReason::BufferCap);
            const uint64_t ulCloses = m_ulBufferLimitCloses.fetch_add(1) + 1;
            __log(_WARN, "NetSender::SendData",
                  "node[%08x], type[%x], buffer memory limit [%llu bytes] reached, connection "
                  "closed [%llu so far]",
                  Hex32(lpPlayerNode), static_cast<unsigned>(type),
                  static_cast<unsigned long long>(budget.GetLimit()),
                  static_cast<unsigned long long>(ulCloses));
        }
        Close(lpPlayerNode);
        return false;
    }
    EPOLLBuffer* lpBuffer = BufferOf(lpPlayerNode, "NetSender::SendData", "");
    // Worker thread, which alone upgrades connections: the status is current.
    if (lpBuffer != nullptr && lpBuffer->GetWebStocketStatus() == WEBSOCKET_STATUS_UPGRADED)
        FrameForWebSocket(lpData);
    if (!AddData(lpPlayerNode, lpData)) {
        __log(_ALL, "NetSender::SendData", "node[%08x], type[%x], AddData() error",
              Hex32(lpPlayerNode), static_cast<unsigned>(type));
        Close(lpPlayerNode);
        g_SendFactory.FreeNode(lpData);
        return false;
    }
    return true;
}

EPOLLBuffer* NetSender::BufferOf(IPlayerNode* lpPlayerNode, const char* lpszModule,
                                 const char* lpszNoNode) {
    if (lpPlayerNode == nullptr) {
        __log(_ALL, lpszModule, lpszNoNode, 0u);
        return nullptr;
    }
    EPOLLContext* lpContext = nullptr;
    lpPlayerNode->GetContext(&lpContext);
    EPOLLBuffer* lpBuffer = dynamic_cast<EPOLLBuffer*>(lpContext);
    if (lpBuffer == nullptr) {
        __log(_ALL, lpszModule, "node[%08x], lpContext = NULL", Hex32(lpPlayerNode));
    }
    return lpBuffer;
}

int64_t NetSender::SendRoom(IPlayerNode* lpPlayerNode) {
    EPOLLContext* lpContext = nullptr;
    if (lpPlayerNode != nullptr)
        lpPlayerNode->GetContext(&lpContext);
    auto* lpBuffer = dynamic_cast<EPOLLBuffer*>(lpContext);
    if (lpBuffer == nullptr || lpBuffer->m_bSendClosed)
        return INT64_MAX;  // nothing waits: its sends fail at once
    // The whole count, the messages of a write in progress included: those
    // leave soon, so the room is never more than the check of AddData finds.
    const int64_t lCount = lpBuffer->m_lSendCount.load(std::memory_order_seq_cst);
    // An empty ring takes whatever comes, as it always has.
    return lCount == 0 ? INT64_MAX : std::max<int64_t>(m_ulMaxSendCount - 1 - lCount, 0);
}

bool NetSender::Arm(EPOLLBuffer* lpBuffer, int iOp, bool bOrClosed) {
    epoll_event ev;
    memset(&ev, 0, sizeof(ev));
    ev.events = bOrClosed ? kSendArm | EPOLLRDHUP : kSendArm;
    ev.data.ptr = lpBuffer;
    return epoll_ctl(m_iSendPoll, iOp, lpBuffer->GetSocket(), &ev) == 0;
}

bool NetSender::AddData(IPlayerNode* lpPlayerNode, tagSendBuffer* lpData) {
    EPOLLBuffer* lpBuffer = OpenBufferOf(lpPlayerNode);
    if (lpBuffer == nullptr)
        return false;
    // The messages of the send thread's write in progress are read first:
    // whatever the count is then, it holds no more written messages than
    // those (the send thread lowers the count before it clears them).
    const int64_t lInFlight = lpBuffer->m_lSendInFlight.load(std::memory_order_seq_cst);
    const int64_t lCount = lpBuffer->m_lSendCount.load(std::memory_order_seq_cst);
    if (lCount - lInFlight >= m_ulMaxSendCount - 1) {
        CountSendLimitClose(lpPlayerNode, lCount - lInFlight);
        return false;
    }
    if (lCount == 0) {
        // The send thread has let go of the ring: its last write's figure
        // is the worker's to clear.
        lpBuffer->m_lSendInFlight.store(0, std::memory_order_relaxed);
        const EmptyRing eSent = SendOnEmptyRing(lpBuffer, lpData);
        if (eSent != EmptyRing::Queue)
            return eSent == EmptyRing::Taken;
        // Busy but never registered: registered below, once per connection.
    }
    return QueueAndArm(lpPlayerNode, lpBuffer, lpData);
}

EPOLLBuffer* NetSender::OpenBufferOf(IPlayerNode* lpPlayerNode) {
    if (lpPlayerNode == nullptr) {
        __log(_ALL, "NetSender::AddData", "lpPlayerNode = NULL");
        return nullptr;
    }
    EPOLLBuffer* lpBuffer = BufferOf(lpPlayerNode, "NetSender::AddData", "");
    if (lpBuffer == nullptr)
        return nullptr;
    if (lpBuffer->m_bSendClosed) {
        __log(_ALL, "NetSender::AddData", "node[%08x], has been closed", Hex32(lpPlayerNode));
        return nullptr;
    }
    return lpBuffer;
}

void NetSender::CountSendLimitClose(IPlayerNode* lpPlayerNode, int64_t lCount) {
    // The peer does not take its replies as fast as it asks for them. The
    // caller closes the connection, after which nothing more is queued
    // for it, so this is one line per connection.
    g_engineCounters.ulSendRingOverflows.fetch_add(1, std::memory_order_relaxed);
    const uint64_t ulCloses = m_ulSendLimitCloses.fetch_add(1) + 1;
    __log(_WARN, "NetSender::AddData",
          "node[%08x], m_lMaxSendCount - 1 [%ld] <= send count[%ld], connection closed "
          "[%llu so far]",
          Hex32(lpPlayerNode), static_cast<long>(m_ulMaxSendCount - 1), static_cast<long>(lCount),
          static_cast<unsigned long long>(ulCloses));
}

NetSender::EmptyRing NetSender::SendOnEmptyRing(EPOLLBuffer* lpBuffer, tagSendBuffer* lpData) {
    // The ring is empty: nothing queued, and no write of the send thread
    // in progress (it lets go of a ring at 0). A write of the worker's own
    // costs it about as much as waking the peer's reader, so the send
    // thread takes the write whenever that is cheaper for the worker:
    //  - the send thread is awake and has written every ring handed over
    //    so far: the hand-over is a slot, a count and a list entry, no
    //    system call. While it is still at an earlier one the worker writes
    //    itself, so that the two share the writes when replies come faster
    //    than one thread writes them;
    //  - replies come at a steady pace (the smoothed gap between them is at
    //    most half the send thread's longest spin): the send thread is woken
    //    once, and then stays awake from one reply to the next (OnSend);
    //  - replies follow each other faster than the worker's own writes take
    //    (several requests in one read): the worker is the limit, and the
    //    send thread writes in parallel.
    // Otherwise (replies far apart, the send thread asleep) the worker
    // writes it itself, sparing the wake-up; what the socket does not take
    // is queued by the caller.
    const int64_t lNow = MonotonicNs();
    if (m_lLastReplyNs != 0)
        m_lReplyGapNs += (std::min(lNow - m_lLastReplyNs, kGapCapNs) - m_lReplyGapNs) / 8;
    // A connection's first few replies the worker writes itself (when it is
    // not the limit): one that is answered once or twice and then stays idle
    // (a burst of greetings) is given no ring, which it would keep until it
    // closes.
    const bool bSettled = lpBuffer->m_uEmptyRingReplies >= kDirectReplies;
    if (!bSettled)
        ++lpBuffer->m_uEmptyRingReplies;
    const bool bAwake = !m_bSendAsleep.load(std::memory_order_relaxed);
    const bool bBusy = lNow - m_lLastReplyNs < m_lWriteCostNs ||
                       (bSettled && m_lHandOverPending.load(std::memory_order_relaxed) == 0 &&
                        (bAwake || (m_bSteadySpin && m_lReplyGapNs <= kSteadyGapNs)));
    m_lLastReplyNs = lNow;
    if (bBusy && lpBuffer->m_bSendData) {
        // Registered before, and disarmed now (a ring at 0 has no event
        // pending): the list hands it over, without an epoll_ctl.
        if (!PutInRing(lpBuffer, lpData))
            return EmptyRing::Failed;
        atomic_inc(&lpBuffer->m_lSendCount);
        HandOver(lpBuffer);
        return EmptyRing::Taken;
    }
    if (bBusy)
        return EmptyRing::Queue;
    const DirectWrite eWrite = WriteNow(lpBuffer, lpData);
    // What a write costs the worker, smoothed over the last few.
    const int64_t lEnd = MonotonicNs();
    m_lWriteCostNs += (lEnd - lNow - m_lWriteCostNs) / 8;
    m_lLastReplyNs = lEnd;
    if (eWrite == DirectWrite::Written)
        return EmptyRing::Taken;
    if (eWrite == DirectWrite::Failed)
        return EmptyRing::Failed;  // the caller drops the message and closes
    return EmptyRing::Queue;
}

bool NetSender::QueueAndArm(IPlayerNode* lpPlayerNode, EPOLLBuffer* lpBuffer,
                            tagSendBuffer* lpData) {
    if (!PutInRing(lpBuffer, lpData))
        return false;
    if (atomic_inc(&lpBuffer->m_lSendCount) == 1) {
        // The ring was empty, so nobody is writing it: arm the connection.
        // The socket may have no room now (the last write filled it): should
        // the peer never read, the registration still fires once the
        // connection closes (its reading side ends), so that the send thread
        // meets the ring, finds it stalled and lets it run out to its release
        // marker instead of holding the connection for ever.
        bool bArmed = Arm(lpBuffer, lpBuffer->m_bSendData ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, true);
        if (bArmed)
            lpBuffer->m_bSendData = true;
        if (!bArmed) {
            __log(_ALL, "NetSender::AddData", "node[%08x], epoll_ctl() error", Hex32(lpPlayerNode));
            lpBuffer->m_lTailPos =
                (lpBuffer->m_lTailPos + lpBuffer->RingSlots() - 1) % lpBuffer->RingSlots();
            lpBuffer->m_lSendCount = 0;
            return false;
        }
    }
    return true;
}

bool NetSender::PutInRing(EPOLLBuffer* lpBuffer, tagSendBuffer* lpData) {
    if (!lpBuffer->EnsureSendRing()) {
        // As a full ring: the caller drops the message and closes, after
        // which nothing more is queued, so one line per connection.
        __log(_WARN, "NetSender::AddData",
              "node[%08x], send ring allocation failed, connection closed",
              Hex32(lpBuffer->m_lpPlayerNode));
        return false;
    }
    lpBuffer->m_lpSendBuffer[lpBuffer->m_lTailPos] = lpData;
    lpBuffer->m_lTailPos = (lpBuffer->m_lTailPos + 1) % lpBuffer->RingSlots();
    return true;
}

void NetSender::Release(EPOLLBuffer* lpBuffer) {
    // Nothing is queued and neither thread looks at the ring again: it goes
    // back, so that a pooled object holds none.
    lpBuffer->DropSendRing();
    m_lpNetProvider->ReleaseContext(lpBuffer);
}

void NetSender::Close(IPlayerNode* lpPlayerNode) {
    if (lpPlayerNode == nullptr) {
        __log(_ALL, "NetSender::Close", "node[%08x], NULL == lpPlayerNode", 0u);
        return;
    }
    EPOLLContext* lpContext = nullptr;
    lpPlayerNode->GetContext(&lpContext);
    EPOLLBuffer* lpBuffer = dynamic_cast<EPOLLBuffer*>(lpContext);
    if (lpBuffer == nullptr) {
        __log(_ALL, "NetSender::Close", "node[%08x], NULL == lpContext", Hex32(lpPlayerNode));
        return;
    }
    __log(_ALL, "NetSender::Close", "node[%08x], m_bClosed[%d]", Hex32(lpPlayerNode),
          lpBuffer->m_bSendClosed ? 1 : 0);
    // The messages of the same read that follow the one whose handler closed
    // the connection are not run (EPOLLMessager::OnReadCompleted).
    lpBuffer->m_bCloseAsked = true;
    if (!lpBuffer->m_bSendClosed) {
        lpBuffer->m_bSendClosed = true;
        lpBuffer->CloseContext();
    }
}

void NetSender::OnClosed(IPlayerNode* lpPlayerNode) {
    EPOLLBuffer* lpBuffer =
        BufferOf(lpPlayerNode, "NetSender::OnClose", "node[%08x], lpPlayerNode = NULL");
    if (lpBuffer == nullptr)
        return;
    lpBuffer->m_bSendClosed = true;
    // A registered connection has its ring (allocated before it was armed).
    if (!lpBuffer->m_bSendData || lpBuffer->m_lpSendBuffer == nullptr) {
        __log(_ALL, "NetSender::OnClosed", "release node[%08x]", Hex32(lpPlayerNode));
        Release(lpBuffer);
        return;
    }
    __log(_ALL, "NetSender::OnClosed", "node[%08x],lpBuffer->m_bClosed=%d,[%08x]",
          Hex32(lpPlayerNode), lpBuffer->m_bSendClosed ? 1 : 0, Hex32(&lpBuffer->m_bSendClosed));
    lpBuffer->m_lpSendBuffer[lpBuffer->m_lTailPos] = nullptr;
    lpBuffer->m_lTailPos = (lpBuffer->m_lTailPos + 1) % lpBuffer->RingSlots();
    if (atomic_inc(&lpBuffer->m_lSendCount) == 1) {
        // Nothing was queued before the marker, so the send thread has let go
        // of this connection: release it here rather than waiting for the
        // socket to become writable, which a stuck peer may never allow.
        lpBuffer->m_lTailPos =
            (lpBuffer->m_lTailPos + lpBuffer->RingSlots() - 1) % lpBuffer->RingSlots();
        lpBuffer->m_lSendCount = 0;
        epoll_ctl(m_iSendPoll, EPOLL_CTL_DEL, lpBuffer->GetSocket(), nullptr);
        __log(_ALL, "NetSender::OnClosed", "release node[%08x]", Hex32(lpPlayerNode));
        Release(lpBuffer);
    }
}

void NetSender::ReleaseBuffer(tagSendBuffer* lpData) {
    if (lpData != nullptr && lpData->ulReferenceCount.fetch_sub(1) == 1) {
        g_SendFactory.FreeNode(lpData);
    }
}

void NetSender::Unstall(EPOLLBuffer* lpBuffer) {
    auto it = std::find(m_vecStalled.begin(), m_vecStalled.end(), lpBuffer);
    if (it != m_vecStalled.end())
        m_vecStalled.erase(it);
}

void NetSender::CheckStalled() {
    const int64_t lNow = MonotonicMs();
    const int64_t lDeadline = m_lSendDeadlineMs.load(std::memory_order_relaxed);
    for (auto it = m_vecStalled.begin(); it != m_vecStalled.end();) {
        EPOLLBuffer* lpBuffer = *it;
        // A stalled ring has entries (count above 0): its current slot is
        // filled, with a message or the release marker.
        const tagSendBuffer* lpCurrent = lpBuffer->m_lpSendBuffer[lpBuffer->m_lCurrentPos];
        // A connection closing already has its own, shorter bound below.
        if (lpCurrent != nullptr && !lpBuffer->m_bDeadlineHit && !lpBuffer->m_bSendClosed &&
            lNow - lpCurrent->lQueueTime >= lDeadline) {
            // The oldest pending message has waited past the deadline: the
            // peer reads too slowly (or not at all) to be served. Closed like
            // a failed write: the shut write side makes the socket writable,
            // its armed registration fires, the writes fail and the ring runs
            // out to the release marker that the close notification adds.
            lpBuffer->m_bDeadlineHit = true;
            g_engineCounters.Closed(CloseReason::SendDeadline);
            const uint64_t ulCloses = m_ulDeadlineCloses.fetch_add(1) + 1;
            __log(_WARN, "NetSender::OnSend",
                  "node[%08x], output pending for more than %lld ms (send_deadline), %ld "
                  "messages unwritten, connection closed [%llu so far]",
                  Hex32(lpBuffer->m_lpPlayerNode), static_cast<long long>(lDeadline),
                  static_cast<long>(lpBuffer->m_lSendCount.load()),
                  static_cast<unsigned long long>(ulCloses));
            lpBuffer->Shutdown(SHUT_WR);
            lpBuffer->CloseContext();
            it = m_vecStalled.erase(it);
            continue;
        }
        if (lpBuffer->m_bSendClosed && lNow - lpBuffer->m_lStallTime >= kClosedStallMs) {
            // Shutting the write side makes the socket writable: its armed
            // registration fires, the writes fail and the ring runs out to its
            // release marker.
            lpBuffer->Shutdown(SHUT_WR);
            it = m_vecStalled.erase(it);
        } else {
            ++it;
        }
    }
}

void NetSender::HandOver(EPOLLBuffer* lpBuffer) {
    {
        std::lock_guard<std::mutex> lock(m_HandOverLock);
        m_vecHandOver.push_back(lpBuffer);
        m_bHandOverWaiting.store(true, std::memory_order_release);
    }
    m_lHandOverPending.fetch_add(1, std::memory_order_relaxed);
    // The send thread sets the flag before it looks at the list a last time
    // and sleeps: either it sees this ring there, or this sees the flag.
    if (m_bSendAsleep.load())
        eventfd_write(m_iWakeFd, 1);
}

NetSender::DirectWrite NetSender::WriteNow(EPOLLBuffer* lpBuffer, tagSendBuffer* lpData) {
    const int64_t lLength = static_cast<int64_t>(lpData->ulLength);
    int64_t lWritten;
    do {
        // Never waits: the worker must not be held by a peer's window.
        lWritten = send(lpBuffer->GetSocket(), lpData->szSendBuffer, static_cast<size_t>(lLength),
                        MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (lWritten < 0 && errno == EINTR);
    if (lWritten == lLength) {
        ReleaseBuffer(lpData);
        return DirectWrite::Written;
    }
    if (lWritten > 0) {
        // The send thread writes the rest when the socket has room again.
        lpData->ulLength -= static_cast<uint64_t>(lWritten);
        lpBuffer->m_lSendPos = lWritten;
        return DirectWrite::Queue;
    }
    if (lWritten < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return DirectWrite::Queue;
    // A hard error (or a socket already closed): nothing of the message went
    // out, so it is a failed send, not a written one.
    lpBuffer->Shutdown(SHUT_WR);
    return DirectWrite::Failed;
}

int64_t NetSender::GatherRing(EPOLLBuffer* lpBuffer, int64_t lCount, iovec* lpIov) const {
    int64_t lPos = lpBuffer->m_lCurrentPos;
    const int64_t lMax = std::min<int64_t>(lCount, kWriteBatch);
    int64_t n = 0;
    for (; n < lMax; ++n) {
        tagSendBuffer* lpData = lpBuffer->m_lpSendBuffer[lPos];
        if (lpData == nullptr)
            break;
        // The current message may be written in part already.
        lpIov[n].iov_base = lpData->szSendBuffer + (n == 0 ? lpBuffer->m_lSendPos : 0);
        lpIov[n].iov_len = static_cast<size_t>(lpData->ulLength);
        lPos = (lPos + 1) % lpBuffer->RingSlots();
    }
    return n;
}

int64_t NetSender::ConsumeWritten(EPOLLBuffer* lpBuffer, int64_t lWritten) {
    int64_t lDone = 0;
    while (lWritten > 0) {
        tagSendBuffer* lpData = lpBuffer->m_lpSendBuffer[lpBuffer->m_lCurrentPos];
        const int64_t lLeft = static_cast<int64_t>(lpData->ulLength);
        if (lWritten < lLeft) {
            lpData->ulLength -= static_cast<uint64_t>(lWritten);
            lpBuffer->m_lSendPos += lWritten;
            break;
        }
        lWritten -= lLeft;
        ReleaseBuffer(lpData);
        lpBuffer->m_lCurrentPos = (lpBuffer->m_lCurrentPos + 1) % lpBuffer->RingSlots();
        lpBuffer->m_lSendPos = 0;
        ++lDone;
    }
    lpBuffer->m_lStallTime = 0;
    return lDone;
}

void NetSender::SendRing(EPOLLBuffer* lpBuffer) {
    // Pairs with the producer's increment: the slots it filled are visible.
    int64_t lCount = lpBuffer->m_lSendCount.load(std::memory_order_acquire);
    if (lCount <= 0)
        return;
    int iTestBug = 0;
    static_assert(kWriteBatch <= EPOLLBuffer::kWriteBatch, "the ring has room for one write");
    iovec szIov[kWriteBatch];
    for (;;) {
        if (iTestBug > 5000) {
            // One busy ring must not hold up the others: come back to it after
            // the rest of this batch.
            __log(_ALL, "NetSender::OnSend", "iTestBug > 5000");
            if (!Arm(lpBuffer, EPOLL_CTL_MOD)) {
                __log(_ALL, "NetSender::OnSend", "epoll_ctl(1) error");
                lpBuffer->Shutdown(SHUT_WR);
                lpBuffer->CloseContext();
                iTestBug = 0;
                continue;
            }
            return;
        }
        // The messages queued ahead of the release marker go out in one call.
        const int64_t lIov = GatherRing(lpBuffer, lCount, szIov);
        if (lIov == 0) {
            __log(_ALL, "NetSender::OnSend", "release node[%08x]", Hex32(lpBuffer->m_lpPlayerNode));
            epoll_ctl(m_iSendPoll, EPOLL_CTL_DEL, lpBuffer->GetSocket(), nullptr);
            Release(lpBuffer);
            return;
        }
        msghdr msg;
        memset(&msg, 0, sizeof(msg));
        msg.msg_iov = szIov;
        msg.msg_iovlen = static_cast<size_t>(lIov);
        // Before the write: once it is out, the peer may read it and ask
        // again before the count below has been lowered.
        lpBuffer->m_lSendInFlight.store(lIov, std::memory_order_seq_cst);
        // Raw bytes: on an upgraded connection each buffer holds its whole
        // frame already.
        const int64_t lWritten = sendmsg(lpBuffer->GetSocket(), &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (void (*fnAfterWrite)() = m_fnAfterWrite.load(std::memory_order_relaxed))
            fnAfterWrite();
        int64_t lDone = 0;
        if (lWritten > 0) {
            lDone = ConsumeWritten(lpBuffer, lWritten);
            if (lDone == 0)
                continue;  // a part of the current message: write again
        } else if (lWritten < 0 && errno == EINTR) {
            continue;
        } else if (lWritten < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            lpBuffer->m_lSendInFlight.store(0, std::memory_order_seq_cst);  // nothing went out
            if (Arm(lpBuffer, EPOLL_CTL_MOD)) {
                if (lpBuffer->m_lStallTime == 0)
                    lpBuffer->m_lStallTime = MonotonicMs();
                m_vecStalled.push_back(lpBuffer);
                return;
            }
            // Nothing would ever wake this ring again: close it, so that the
            // writes below fail and the ring runs out.
            __log(_ALL, "NetSender::OnSend", "epoll_ctl(1) error");
            lpBuffer->Shutdown(SHUT_WR);
            lpBuffer->CloseContext();
            continue;
        } else {
            // A hard error: drop the current message, close, and let the rest
            // of the ring fail the same way up to the release marker.
            ReleaseBuffer(lpBuffer->m_lpSendBuffer[lpBuffer->m_lCurrentPos]);
            lpBuffer->m_lCurrentPos = (lpBuffer->m_lCurrentPos + 1) % lpBuffer->RingSlots();
            lpBuffer->m_lSendPos = 0;
            lpBuffer->Shutdown(SHUT_WR);
            lpBuffer->CloseContext();
            lDone = 1;
        }
        iTestBug += static_cast<int>(lDone);
        // The new count also makes the entries queued meanwhile visible. At
        // 0 the ring is the worker's again (it clears the in-flight figure);
        // above, the written messages have left the count, so the figure
        // goes too.
        lCount = lpBuffer->m_lSendCount.fetch_sub(lDone) - lDone;
        if (lCount <= 0)
            return;
        lpBuffer->m_lSendInFlight.store(0, std::memory_order_seq_cst);
    }
}

void NetSender::OnSend() {
    std::vector<epoll_event> vecEvents(kSendEvents);
    epoll_event* lpEvents = vecEvents.data();
    std::vector<EPOLLBuffer*> vecTaken;
    int64_t lSpinUntil = 0;           // after work, look again without sleeping until then
    int64_t lLastWorkUs = 0;          // when work was last found
    int64_t lGapUs = 4 * kSpinMaxUs;  // the smoothed time between two finds
    for (;;) {
        int iTimeout = m_vecStalled.empty() ? -1 : 100;
        if (lSpinUntil != 0)
            iTimeout = 0;
        if (iTimeout != 0) {
            // From here on a hand-over writes the wake-up; one made before
            // is in the list.
            m_bSendAsleep.store(true);
            std::lock_guard<std::mutex> lock(m_HandOverLock);
            if (m_bExit || !m_vecHandOver.empty())
                iTimeout = 0;
        }
        const int n = epoll_wait(m_iSendPoll, lpEvents, kSendEvents, iTimeout);
        m_bSendAsleep.store(false, std::memory_order_relaxed);
        if (m_bExit)
            break;
        // The flag spares the spinning thread the worker's lock while
        // nothing was handed over (it changes under the lock, which the look
        // before a sleep takes).
        if (m_bHandOverWaiting.load(std::memory_order_acquire)) {
            std::lock_guard<std::mutex> lock(m_HandOverLock);
            vecTaken.swap(m_vecHandOver);
            m_bHandOverWaiting.store(false, std::memory_order_relaxed);
        }
        if (n > 0 || !vecTaken.empty()) {
            const int64_t lNowUs = MonotonicUs();
            if (lLastWorkUs != 0)
                lGapUs += (std::min(lNowUs - lLastWorkUs, 4 * kSpinMaxUs) - lGapUs) / 8;
            lLastWorkUs = lNowUs;
            lSpinUntil =
                lNowUs + (m_bSteadySpin && 2 * lGapUs <= kSpinMaxUs ? std::max(kSpinUs, 2 * lGapUs)
                                                                    : kSpinUs);
        } else if (lSpinUntil != 0 && MonotonicUs() >= lSpinUntil) {
            lSpinUntil = 0;
        }
        for (int i = 0; i < n; ++i) {
            EPOLLBuffer* lpBuffer = static_cast<EPOLLBuffer*>(lpEvents[i].data.ptr);
            if (lpBuffer == nullptr) {
                eventfd_t ulWakes;
                eventfd_read(m_iWakeFd, &ulWakes);
                continue;
            }
            Unstall(lpBuffer);
            SendRing(lpBuffer);
        }
        // Rings handed over by the worker: not armed, not stalled.
        for (EPOLLBuffer* lpBuffer : vecTaken) {
            SendRing(lpBuffer);
            m_lHandOverPending.fetch_sub(1, std::memory_order_relaxed);
        }
        vecTaken.clear();
        if (!m_vecStalled.empty())
            CheckStalled();
    }
}
