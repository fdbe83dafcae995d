// BufferBudget: the account of the memory held by the engine's pooled
// buffers (the poll threads' read buffers and the send path's send buffers,
// in use or waiting in their pools), with a cap. A pool asks for the bytes of
// each buffer it creates and gives them back when it deletes one; a refusal
// makes the caller close the connection the buffer was for, so that no peer
// can make the process allocate without end.
//
// The process has one budget (Process()); every pool of every engine of the
// process draws on it.
//
// The pools that draw on a budget are attached to it, so that ReturnFreed can
// ask them for the free buffers they have not needed lately: the memory of a
// burst goes back once the burst is over, however high the pools' marks.
//
// Threading: every operation may be called from any thread; the counters are
// atomic, so an account never takes a lock. The list of attached pools has a
// lock of its own, taken by AttachPool, DetachPool and ReturnFreed.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

// A pool whose buffers are counted in a budget.
class IBufferPool {
public:
    // Deletes the free buffers that stayed free since the previous call,
    // down to the pool's floor. Called by ReturnFreed (about once a second).
    virtual void ReturnIdle() = 0;

protected:
    ~IBufferPool() = default;
};

// Cap of a budget nobody set: 256 MiB.
constexpr uint64_t BUFFER_MEMORY_DEFAULT = 256ULL << 20;

class BufferBudget {
public:
    BufferBudget() = default;
    BufferBudget(const BufferBudget&) = delete;
    BufferBudget& operator=(const BufferBudget&) = delete;

    // Counts ulBytes more when they stay within the cap. True when counted,
    // false (nothing counted) when they would exceed it.
    bool Take(uint64_t ulBytes);
    // Uncounts ulBytes of a buffer that was deleted.
    void Give(uint64_t ulBytes);

    // The cap in bytes; a lower cap than the bytes held only refuses new
    // buffers until enough have gone.
    void SetLimit(uint64_t ulBytes) { m_ulLimit.store(ulBytes, std::memory_order_relaxed); }
    uint64_t GetLimit() const { return m_ulLimit.load(std::memory_order_relaxed); }
    uint64_t GetUsed() const { return m_ulUsed.load(std::memory_order_relaxed); }

    // Asks every attached pool to return its idle buffers, then gives the
    // memory of deleted buffers back to the system (malloc_trim) when at
    // least ulThreshold bytes have been deleted since the last time, or a
    // sixteenth of that and nothing more since the previous call (the tail
    // of a burst, which would otherwise stay). True when it trimmed. Costs a
    // walk of the allocator's heaps, so it is called now and then (the worker
    // does once a second), never per buffer.
    bool ReturnFreed(uint64_t ulThreshold);

    // A pool that draws on this budget, from its construction to its
    // destruction (it detaches itself before it deletes its buffers).
    void AttachPool(IBufferPool* lpPool);
    void DetachPool(IBufferPool* lpPool);

    // The budget of the process.
    static BufferBudget& Process();

private:
    std::atomic<uint64_t> m_ulUsed{0};
    std::atomic<uint64_t> m_ulLimit{BUFFER_MEMORY_DEFAULT};
    std::atomic<uint64_t> m_ulFreed{0};  // bytes deleted since the last trim
    // m_ulFreed as the previous ReturnFreed saw it.
    std::atomic<uint64_t> m_ulFreedSeen{0};
    std::mutex m_PoolLock;
    std::vector<IBufferPool*> m_vecPools;  // under m_PoolLock
};
