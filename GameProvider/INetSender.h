// INetSender: the send path as the facade holds it.
#pragma once

#include <cstdint>

#include "Epoll/IObject.h"

class IPlayerNode;
struct tagSendBuffer;

class INetSender : public IObject {
public:
    virtual bool Initialize() = 0;
    virtual bool SendData(IPlayerNode* lpPlayerNode, uint16_t type, const char* buf, int64_t len,
                          uint8_t encode) = 0;
    // NetSender sets the buffer's reference count to ulCount, and the buffer is freed when the
    // last reference is dropped. Null for a zero count, exhausted buffer memory or a message that
    // doesn't fit.
    virtual tagSendBuffer* AllocMassData(uint64_t ulCount, uint16_t type, const char* buf,
                                         int64_t len, uint8_t encode) = 0;
    virtual void Close(IPlayerNode* lpPlayerNode) = 0;
    virtual void OnClosed(IPlayerNode* lpPlayerNode) = 0;
};
