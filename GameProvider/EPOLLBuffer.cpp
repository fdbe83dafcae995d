#include "GameProvider/EPOLLBuffer.h"

#include <cstdint>
#include <new>

#include "Common/Helpers.h"
#include "Common/log.h"
#include "GameProvider/IGameProvider.h"
#include "GameProvider/SendBuffer.h"

EPOLLBuffer::EPOLLBuffer(IPlayerNode* lpPlayerNode, uint64_t ulMaxSendCount)
    : m_lpPlayerNode(lpPlayerNode),
      m_ulMaxSendCount(ulMaxSendCount == 0 ? 100 : static_cast<int64_t>(ulMaxSendCount)) {
    __log(_ALL, "EPOLLBuffer::EPOLLBuffer", "ctx = %08x, node = %08x", Hex32(this),
          Hex32(lpPlayerNode));
    if (m_lpPlayerNode != nullptr)
        m_lpPlayerNode->SetContext(this);
}

EPOLLBuffer::~EPOLLBuffer() {
    DropCarry(m_lpMsgCarry);
}

void EPOLLBuffer::Initialize() {
    EPOLLReceiver::Initialize();
    m_lMsgCarryLen = 0;
    m_lMsgPartialMs = 0;
    m_bSendData = false;
    m_uEmptyRingReplies = 0;
    m_bSendClosed = false;
    m_lCurrentPos = 0;
    m_lTailPos = 0;
    m_lSendPos = 0;
    m_lSendCount = 0;
    m_lSendInFlight = 0;
    m_bFrameError = false;
    m_bCloseAsked = false;
    m_lStallTime = 0;
    m_bDeadlineHit = false;
    if (m_lpPlayerNode != nullptr)
        m_lpPlayerNode->Initialize();
}

bool EPOLLBuffer::EnsureSendRing() {
    if (m_lpSendBuffer != nullptr)
        return true;
    // A size that cannot be expressed would throw even from the non-throwing
    // form; it fails like any allocation.
    if (static_cast<uint64_t>(RingSlots()) > SIZE_MAX / sizeof(tagSendBuffer*))
        return false;
    m_lpSendBuffer.reset(new (std::nothrow) tagSendBuffer*[RingSlots()]());
    return m_lpSendBuffer != nullptr;
}

void EPOLLBuffer::DropCarries() {
    DropCarry(m_lpMsgCarry);
    m_lMsgCarryLen = 0;
    m_lMsgPartialMs = 0;
    EPOLLReceiver::DropCarries();
}

void EPOLLBuffer::Release() {
    if (m_lpPlayerNode != nullptr)
        m_lpPlayerNode->Release();
    // Cleared so that the destructors cannot reach the released node; the object itself is gone on
    // return.
    m_lpPlayerNode = nullptr;
    delete this;
}
