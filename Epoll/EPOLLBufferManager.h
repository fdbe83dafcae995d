// EPOLLBufferManager: the pool of 4096-byte receive buffers. A buffer holds
// the result of one read; it is handed on without copying and comes back to
// the pool when its bytes have been processed.
//
// Threading: AllocateBuffer and ReleaseBuffer may be called from any thread
// (poll threads take, the worker gives back); the free list has its own lock.
#pragma once

#include <cstdint>
#include <mutex>

constexpr int64_t EPOLL_READ_BUFFER_SIZE = 4096;

struct EPOLLReadBuffer {
    char szBuffer[EPOLL_READ_BUFFER_SIZE];
    EPOLLReadBuffer* lpNext;  // link while the buffer sits in the free list
};

class EPOLLBufferManager {
public:
    explicit EPOLLBufferManager(uint64_t ulInitCount);
    ~EPOLLBufferManager();
    EPOLLBufferManager(const EPOLLBufferManager&) = delete;
    EPOLLBufferManager& operator=(const EPOLLBufferManager&) = delete;

    // A buffer from the free list, or a new one; its link is null.
    EPOLLReadBuffer* AllocateBuffer();
    // Back to the free list; null is ignored.
    void ReleaseBuffer(EPOLLReadBuffer* lpBuffer);

private:
    EPOLLReadBuffer* m_lpFreeBuffer = nullptr;
    std::recursive_mutex m_Lock;
};
