#include "Epoll/EPOLLBufferManager.h"

#include <algorithm>

EPOLLBufferManager::EPOLLBufferManager(uint64_t ulInitCount, uint64_t ulKeepFree,
                                       BufferBudget* lpBudget)
    : m_ulKeepFree(std::max(ulInitCount, ulKeepFree)), m_lpBudget(lpBudget) {
    for (uint64_t i = 0; i < ulInitCount; ++i) {
        if (!m_lpBudget->Take(sizeof(EPOLLReadBuffer)))
            break;
        EPOLLReadBuffer* lpBuffer = new EPOLLReadBuffer;
        lpBuffer->lpNext = m_lpFreeBuffer;
        m_lpFreeBuffer = lpBuffer;
        ++m_ulFree;
    }
}

EPOLLBufferManager::~EPOLLBufferManager() {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    while (m_lpFreeBuffer != nullptr) {
        EPOLLReadBuffer* lpNext = m_lpFreeBuffer->lpNext;
        delete m_lpFreeBuffer;
        m_lpBudget->Give(sizeof(EPOLLReadBuffer));
        m_lpFreeBuffer = lpNext;
    }
    m_ulFree = 0;
}

EPOLLReadBuffer* EPOLLBufferManager::AllocateBuffer() {
    EPOLLReadBuffer* lpBuffer = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        lpBuffer = m_lpFreeBuffer;
        if (lpBuffer != nullptr) {
            m_lpFreeBuffer = lpBuffer->lpNext;
            --m_ulFree;
        }
    }
    if (lpBuffer == nullptr) {
        if (!m_lpBudget->Take(sizeof(EPOLLReadBuffer)))
            return nullptr;
        lpBuffer = new EPOLLReadBuffer;
    }
    lpBuffer->lpNext = nullptr;
    return lpBuffer;
}

void EPOLLBufferManager::ReleaseBuffer(EPOLLReadBuffer* lpBuffer) {
    if (lpBuffer == nullptr)
        return;
    {
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        if (m_ulFree < m_ulKeepFree) {
            lpBuffer->lpNext = m_lpFreeBuffer;
            m_lpFreeBuffer = lpBuffer;
            ++m_ulFree;
            return;
        }
    }
    delete lpBuffer;
    m_lpBudget->Give(sizeof(EPOLLReadBuffer));
}

uint64_t EPOLLBufferManager::GetFreeCount() {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    return m_ulFree;
}

EPOLLBufferManager& EPOLLBufferManager::Standalone() {
    static EPOLLBufferManager* s_lpPool = new EPOLLBufferManager(0, 16);
    return *s_lpPool;
}
