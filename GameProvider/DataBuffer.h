// DataBuffer: one event of a connection, queued by a poll thread for the
// server's worker.
#pragma once

#include <cstdint>

class EPOLLReceiver;
struct EPOLLReadBuffer;

// lLength of an established event and of the two kinds of close events.
constexpr int64_t DATA_ESTABLISHED = 0;
constexpr int64_t DATA_CLOSED_LOCAL = -1;  // this side closed first
constexpr int64_t DATA_CLOSED_PEER = -2;   // the peer closed, or a read failed

struct DataBuffer {
    EPOLLReceiver* lpContext;
    EPOLLReadBuffer* buffer;  // data events: the receive buffer, owned by the event
    int64_t lLength;          // > 0: bytes of data; else one of the kinds above
    int64_t llQueuedNs;       // steady-clock time at which it was queued
    DataBuffer* __p_next;     // queue and pool link
};
