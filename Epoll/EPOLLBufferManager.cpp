#include "Epoll/EPOLLBufferManager.h"

EPOLLBufferManager::EPOLLBufferManager(uint64_t ulInitCount) {
    for (uint64_t i = 0; i < ulInitCount; ++i) {
        EPOLLReadBuffer* lpBuffer = new EPOLLReadBuffer;
        lpBuffer->lpNext = m_lpFreeBuffer;
        m_lpFreeBuffer = lpBuffer;
    }
}

EPOLLBufferManager::~EPOLLBufferManager() {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    while (m_lpFreeBuffer != nullptr) {
        EPOLLReadBuffer* lpNext = m_lpFreeBuffer->lpNext;
        delete m_lpFreeBuffer;
        m_lpFreeBuffer = lpNext;
    }
}

EPOLLReadBuffer* EPOLLBufferManager::AllocateBuffer() {
    EPOLLReadBuffer* lpBuffer = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        lpBuffer = m_lpFreeBuffer;
        if (lpBuffer != nullptr)
            m_lpFreeBuffer = lpBuffer->lpNext;
    }
    if (lpBuffer == nullptr)
        lpBuffer = new EPOLLReadBuffer;
    lpBuffer->lpNext = nullptr;
    return lpBuffer;
}

void EPOLLBufferManager::ReleaseBuffer(EPOLLReadBuffer* lpBuffer) {
    if (lpBuffer == nullptr)
        return;
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    lpBuffer->lpNext = m_lpFreeBuffer;
    m_lpFreeBuffer = lpBuffer;
}
