// INetProvider: the server layer as the facade and the send path hold it.
#pragma once

#include <cstdint>

#include "Epoll/EPOLLNet.h"

class INetProvider : public EPOLLNet {
public:
    using EPOLLNet::Initialize;
    // Starts the worker, stores the idle-sweep interval and time-out
    // (seconds; all ones = none), then starts the engine.
    virtual bool Initialize(uint64_t ulInterval, uint64_t ulTimeout, uint64_t ulNetThreadCount,
                            uint64_t ulContextInit, uint64_t ulReadBuffer) = 0;
    // Ends a connection's life after its close has been passed on: socket
    // closed, connection pooled. Null is ignored. Any thread.
    virtual void ReleaseContext(EPOLLContext* lpContext) = 0;
};
