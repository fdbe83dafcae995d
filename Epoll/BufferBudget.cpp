#include "Epoll/BufferBudget.h"

#include <malloc.h>

bool BufferBudget::Take(uint64_t ulBytes) {
    uint64_t ulUsed = m_ulUsed.load(std::memory_order_relaxed);
    for (;;) {
        const uint64_t ulLimit = m_ulLimit.load(std::memory_order_relaxed);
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
    if (m_ulFreed.load(std::memory_order_relaxed) < ulThreshold)
        return false;
    m_ulFreed.store(0, std::memory_order_relaxed);
    // Deleted buffers sit in the allocator's free lists, between live
    // blocks, where the heap's own trimming (only at its top) cannot reach
    // them; malloc_trim gives their whole pages back.
    malloc_trim(0);
    return true;
}

BufferBudget& BufferBudget::Process() {
    static BufferBudget s_budget;
    return s_budget;
}
