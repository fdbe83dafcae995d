// EPOLLBuffer: the message layer's per-connection object: the carry-over of
// an incomplete message and the connection's send ring.
//
// Threading: the carry-over (m_szBuffer, m_lLength, m_bFrameError) belongs to
// the worker. The ring has one writer, the worker (m_lTailPos, the slots,
// m_bSendData), and one reader, the send thread (m_lCurrentPos, m_lSendPos,
// m_lStallTime); they hand over through the atomic m_lSendCount.
#pragma once

#include <atomic>
#include <cstdint>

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

    IPlayerNode* GetPlayerNode() override { return m_lpPlayerNode; }
    bool IsSendClosed() override { return m_bClosed; }
    bool IsSendIdle() override {
        return !m_bClosed && m_lSendCount.load(std::memory_order_acquire) == 0;
    }
    void SetSendClosed(bool bClosed) override { m_bClosed = bClosed; }

    // These names hide the connection's WebSocket carry-over and closed flag:
    // here they are the message carry-over and the send side's closed flag.
    char m_szBuffer[BUFFER_SIZE];
    int64_t m_lLength = 0;
    bool m_bSendData = false;                  // registered with the send epoll set
    std::atomic<bool> m_bClosed{false};        // no more sends accepted
    tagSendBuffer** m_lpSendBuffer = nullptr;  // ring; a null slot is the release marker
    int64_t m_lCurrentPos = 0;
    int64_t m_lTailPos = 0;
    int64_t m_lSendPos = 0;
    std::atomic<int64_t> m_lSendCount{0};
    IPlayerNode* m_lpPlayerNode = nullptr;

    int64_t m_ulMaxSendCount;    // ring capacity
    bool m_bFrameError = false;  // a framing error closed the connection
    int64_t m_lStallTime = 0;    // send thread: ms since a write last made progress
};
