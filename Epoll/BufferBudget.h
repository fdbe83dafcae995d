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
// Threading: every operation may be called from any thread; the counters are
// atomic, so an account never takes a lock.
#pragma once

#include <atomic>
#include <cstdint>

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

    // Gives the memory of deleted buffers back to the system (malloc_trim)
    // when at least ulThreshold bytes have been deleted since the last time.
    // True when it trimmed. Costs a walk of the allocator's heaps, so it is
    // called now and then (the worker does once a second), never per buffer.
    bool ReturnFreed(uint64_t ulThreshold);

    // The budget of the process.
    static BufferBudget& Process();

private:
    std::atomic<uint64_t> m_ulUsed{0};
    std::atomic<uint64_t> m_ulLimit{BUFFER_MEMORY_DEFAULT};
    std::atomic<uint64_t> m_ulFreed{0};  // bytes deleted since the last trim
};
