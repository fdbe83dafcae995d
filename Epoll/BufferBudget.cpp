/*
 * Keeps the byte account in atomic counters and turns deletions into occasional trims. A pool
 * calls Take before it allocates and Give after it deletes. ReturnFreed lets the attached pools
 * delete first, so that their bytes already count in its own decision to trim.
 */
#include "Epoll/BufferBudget.h"

#include <malloc.h>

bool BufferBudget::Take(uint64_t ulBytes) {
    uint64_t ulUsed = m_ulUsed.load(std::memory_order_relaxed);
    for (;;) {
        const uint64_t ulLimit = m_ulLimit.load(std::memory_order_relaxed);
        // Compared by subtraction so that no sum can overflow; the first test covers a cap lowered
        // below the use, where the subtraction would wrap.
        if (ulUsed > ulLimit || ulBytes > ulLimit - ulUsed)
            return false;
        if (m_ulUsed.compare_exchange_weak(ulUsed, ulUsed + ulBytes, std::memory_order_relaxed))
            return true;
    }
}

void BufferBudget::Give(uint64_t ulBytes) {
    m_ulUsed.fetch_sub(ulBytes, std::memory_order_relaxed);
    m_ulFreed.fetch_add(ulBytes, std::memory_order_relaxed);
}

bool BufferBudget::ReturnFreed(uint64_t ulThreshold) {
    {
        std::lock_guard<std::mutex> lock(m_PoolLock);
        for (IBufferPool* lpPool : m_vecPools) lpPool->ReturnIdle();
    }
    const uint64_t ulFreed = m_ulFreed.load(std::memory_order_relaxed);
    // With a threshold of 16 MiB, 1 MiB is enough once two calls in a row see the same total.
    const bool bQuiet =
        ulFreed >= ulThreshold / 16 && ulFreed == m_ulFreedSeen.load(std::memory_order_relaxed);
    m_ulFreedSeen.store(ulFreed, std::memory_order_relaxed);
    if (ulFreed == 0 || (ulFreed < ulThreshold && !bQuiet))
        return false;
    // Subtracted, not zeroed: bytes that other threads free meanwhile stay counted.
    m_ulFreed.fetch_sub(ulFreed, std::memory_order_relaxed);
    m_ulFreedSeen.store(0, std::memory_order_relaxed);
    // Deleted buffers sit in the allocator's free lists, between live
    // blocks, where the heap's own trimming (only at its top) cannot reach
    // them; malloc_trim gives their whole pages back.
    malloc_trim(0);
    return true;
}

void BufferBudget::AttachPool(IBufferPool* lpPool) {
    std::lock_guard<std::mutex> lock(m_PoolLock);
    m_vecPools.push_back(lpPool);
}

void BufferBudget::DetachPool(IBufferPool* lpPool) {
    std::lock_guard<std::mutex> lock(m_PoolLock);
    for (auto it = m_vecPools.begin(); it != m_vecPools.end(); ++it) {
        if (*it == lpPool) {
            m_vecPools.erase(it);
            return;
        }
    }
}

BufferBudget& BufferBudget::Process() {
    static BufferBudget s_budget;
    return s_budget;
}
