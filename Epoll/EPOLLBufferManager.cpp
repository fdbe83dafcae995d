/*
 * Lends read buffers from a last-in, first-out free list and involves the budget only when a
 * buffer is created or deleted, not when it moves between the list and a user. AllocateBuffer and
 * ReleaseBuffer create and delete outside the lock, so threads wait for each other only while
 * links change.
 */
#include "Epoll/EPOLLBufferManager.h"

#include <algorithm>

// With nothing made ahead and the default mark, 1024 free buffers are kept at most and the floor
// is 64; with a mark of 16, as in Standalone, the floor drops to 16.
EPOLLBufferManager::EPOLLBufferManager(uint64_t ulInitCount, uint64_t ulKeepFree,
                                       BufferBudget* lpBudget)
    : m_ulKeepFree(std::max(ulInitCount, ulKeepFree)),
      m_ulFloor(std::min(std::max(ulInitCount, EPOLL_READ_BUFFER_FLOOR), m_ulKeepFree)),
      m_lpBudget(lpBudget) {
    for (uint64_t i = 0; i < ulInitCount; ++i) {
        if (!m_lpBudget->Take(sizeof(EPOLLReadBuffer)))
            break;
        EPOLLReadBuffer* lpBuffer = new EPOLLReadBuffer;
        lpBuffer->lpNext = m_lpFreeBuffer;
        m_lpFreeBuffer = lpBuffer;
        ++m_ulFree;
    }
    m_ulLowFree = m_ulFree;
    // Attached last, because from here on another thread's ReturnFreed may walk the list.
    m_lpBudget->AttachPool(this);
}

EPOLLBufferManager::~EPOLLBufferManager() {
    // Waits for a ReturnFreed in progress, so no ReturnIdle can run on this pool afterwards.
    m_lpBudget->DetachPool(this);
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
            m_ulLowFree = std::min(m_ulLowFree, m_ulFree);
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

void EPOLLBufferManager::ReturnIdle() {
    EPOLLReadBuffer* lpIdle = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        // With 300 free, a low of 200 and a floor of 64, min(200, 236) = 200 go; with 150 free and
        // a low of 140, only 86 go.
        uint64_t ulIdle = m_ulFree > m_ulFloor ? std::min(m_ulLowFree, m_ulFree - m_ulFloor) : 0;
        m_ulFree -= ulIdle;
        m_ulLowFree = m_ulFree;
        // The most recently given back stay, the ones deeper in the list go.
        EPOLLReadBuffer** lppLink = &m_lpFreeBuffer;
        // Ends at the link behind the last kept buffer, or at the list head when none stay.
        for (uint64_t i = 0; i < m_ulFree; ++i) lppLink = &(*lppLink)->lpNext;
        lpIdle = *lppLink;
        *lppLink = nullptr;
    }
    while (lpIdle != nullptr) {
        EPOLLReadBuffer* lpNext = lpIdle->lpNext;
        delete lpIdle;
        m_lpBudget->Give(sizeof(EPOLLReadBuffer));
        lpIdle = lpNext;
    }
}

uint64_t EPOLLBufferManager::GetFreeCount() {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    return m_ulFree;
}

EPOLLBufferManager& EPOLLBufferManager::Standalone() {
    static EPOLLBufferManager* s_lpPool = new EPOLLBufferManager(0, 16);
    return *s_lpPool;
}
