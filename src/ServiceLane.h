// ServiceLane: what one thread that runs requests owns: its own game and
// web-game database connections and the state a handler keeps while it runs
// (the row of the request in hand, whether its length was refused, the
// request it is busy with). With one lane the server worker runs every
// request on the one lane, as it always has; with N lanes (network/lanes)
// each of N lane threads has one, and the worker keeps one more of its own
// for the requests it runs itself (those that run alone, and the kept
// requests of a database that was down).
//
// A lane that captures (lpCapture not null) does not send: the replies and
// the close of the request in hand are kept in the capture, and the worker
// sends them later, in the order of the connection's requests.
//
// Threading: one thread at a time uses a lane (its lane thread, or the worker
// while the lanes are idle); iBusyType and llBusySinceMs are read by the
// stop from the main thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "DBInterface.h"
#include "DBWebGame.h"

struct LaneTask;
struct RequestRow;

struct ServiceLane {
    const void* lpOwner = nullptr;  // the service this lane belongs to
    CDBInterface db;
    DBWebGame webdb;
    // The row the dispatcher found for the message being run; null between
    // messages.
    const RequestRow* lpRowInHand = nullptr;
    // Set by the length checks while a handler runs: the request was refused.
    bool bLengthRefused = false;
    // Where the request in hand's replies go instead of the send path.
    LaneTask* lpCapture = nullptr;
    // The request being run (its type, -1 for none) and since when (steady
    // milliseconds).
    std::atomic<int> iBusyType{-1};
    std::atomic<int64_t> llBusySinceMs{0};
};
