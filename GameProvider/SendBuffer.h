// tagSendBuffer: one outgoing message, pooled in the process-wide
// g_SendFactory.
#pragma once

#include <atomic>
#include <cstdint>

#include "GameProvider/MsgHeader.h"
#include "GameProvider/NodeManager/NodeFactory.h"

struct tagSendBuffer {
    std::atomic<uint64_t> ulReferenceCount;  // rings that still hold the buffer
    uint64_t ulLength;                       // bytes still to be written
    char szSendBuffer[SEND_BUFFER];          // header and body
    tagSendBuffer* __p_next;                 // link while pooled
};
typedef tagSendBuffer SendBuffer;

// Shared by all threads; its two locks protect it.
extern NodeRecycle<tagSendBuffer> g_SendFactory;
