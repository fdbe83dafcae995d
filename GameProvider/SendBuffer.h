// tagSendBuffer: one outgoing message, pooled in the process-wide
// g_SendFactory.
#pragma once

#include <atomic>
#include <cstdint>

#include "Epoll/WebSocketFrame.h"
#include "GameProvider/MsgHeader.h"
#include "GameProvider/NodeManager/NodeFactory.h"

// Room of a send buffer: one whole message, and in front of it the header of
// the WebSocket frame that carries it on an upgraded connection.
constexpr int64_t SEND_BUFFER_ROOM = SEND_BUFFER + WS_MAX_REPLY_HEADER;
// Free send buffers the pool keeps (4 MiB of them).
constexpr uint64_t SEND_BUFFER_KEEP = 1024;

struct tagSendBuffer {
    std::atomic<uint64_t> ulReferenceCount;  // rings that still hold the buffer
    uint64_t ulLength;                       // bytes still to be written
    int64_t lQueueTime;                      // monotonic ms when it was built
    char szSendBuffer[SEND_BUFFER_ROOM];     // (frame header,) header and body
    tagSendBuffer* __p_next;                 // link while pooled
};
typedef tagSendBuffer SendBuffer;

// Shared by all threads; its two locks protect it. Its buffers are counted in
// the process's BufferBudget.
extern NodeRecycle<tagSendBuffer> g_SendFactory;
