// INetMessager: the message layer as the server layer calls it.
#pragma once

#include <cstdint>

#include "Epoll/IObject.h"

class EPOLLContext;

class INetMessager : public IObject {
public:
    // Bytes of a plain connection, or one unwrapped WebSocket payload; the
    // buffer is valid only during the call. Worker thread.
    virtual void OnReadCompleted(EPOLLContext* lpContext, char* buffer, int64_t length) = 0;
    // The connection is closed; the callee must eventually have it released.
    // Worker thread.
    virtual void OnConnectionClosed(EPOLLContext* lpContext, bool bClosed) = 0;
    // Once per pass of the worker loop. Worker thread.
    virtual void OnTimer(int64_t tmNow) = 0;
    // A new per-connection object (an EPOLLReceiver or derived). Poll or main
    // thread.
    virtual EPOLLContext* OnCreateContext() = 0;
};
