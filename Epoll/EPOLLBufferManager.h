// EPOLLBufferManager: the pool of 4096-byte receive buffers. A buffer holds
// the result of one read; it is handed on without copying and comes back to
// the pool when its bytes have been processed. The same buffers hold a
// connection's carry-over (the bytes of an incomplete message, frame or
// upgrade request) for as long as there are such bytes.
//
// The pool keeps at most its high-water mark of free buffers: a buffer given
// back beyond it is deleted, so that the memory of a burst does not stay with
// the process. Below the mark, free buffers that none of the takers needed
// for a whole period of the budget's ReturnFreed (about a second) are deleted
// too, down to a floor, so that an idle process keeps only a few. Every
// buffer in existence (in use or free) is counted in the process's
// BufferBudget; a new buffer that would exceed its cap is refused.
//
// Threading: AllocateBuffer and ReleaseBuffer may be called from any thread
// (poll threads take, the worker gives back); the free list has its own lock.
#pragma once

#include <cstdint>
#include <mutex>

#include "Epoll/BufferBudget.h"

constexpr int64_t EPOLL_READ_BUFFER_SIZE = 4096;
// Free buffers a pool keeps by default (4 MiB of them).
constexpr uint64_t EPOLL_READ_BUFFER_KEEP = 1024;
// Free buffers a pool keeps however long they stay unused (256 KiB of them),
// unless it made more ahead.
constexpr uint64_t EPOLL_READ_BUFFER_FLOOR = 64;

struct EPOLLReadBuffer {
    char szBuffer[EPOLL_READ_BUFFER_SIZE];
    EPOLLReadBuffer* lpNext;  // link while the buffer sits in the free list
};

class EPOLLBufferManager : public IBufferPool {
public:
    // Makes ulInitCount buffers at once (as far as the budget allows) and
    // keeps up to the larger of ulInitCount and ulKeepFree free; idle ones
    // are kept down to the larger of ulInitCount and EPOLL_READ_BUFFER_FLOOR
    // (at most the mark).
    explicit EPOLLBufferManager(uint64_t ulInitCount, uint64_t ulKeepFree = EPOLL_READ_BUFFER_KEEP,
                                BufferBudget* lpBudget = &BufferBudget::Process());
    ~EPOLLBufferManager();
    EPOLLBufferManager(const EPOLLBufferManager&) = delete;
    EPOLLBufferManager& operator=(const EPOLLBufferManager&) = delete;

    // A buffer from the free list, or a new one; its link is null. Null when
    // the free list is empty and the budget refuses a new buffer.
    EPOLLReadBuffer* AllocateBuffer();
    // Back to the free list, or deleted above the high-water mark; null is
    // ignored.
    void ReleaseBuffer(EPOLLReadBuffer* lpBuffer);

    uint64_t GetFreeCount();
    void ReturnIdle() override;

    // The pool of connection objects that belong to no engine (the message
    // layer driven on its own, as by its tests): no buffers made ahead, a
    // few kept free. Never destroyed, so that an object released late still
    // finds it.
    static EPOLLBufferManager& Standalone();

private:
    EPOLLReadBuffer* m_lpFreeBuffer = nullptr;
    uint64_t m_ulFree = 0;  // buffers in the free list
    // The fewest buffers in the free list since the last ReturnIdle: that
    // many were not needed in the meantime.
    uint64_t m_ulLowFree = 0;
    uint64_t m_ulKeepFree;
    uint64_t m_ulFloor;
    BufferBudget* m_lpBudget;
    std::recursive_mutex m_Lock;
};
