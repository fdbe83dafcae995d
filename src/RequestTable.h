// The service's request table: one row per request type it handles, beside
// the message catalogue. A row names the type, the handler, the module its
// log lines carry, the request's size and the length rule of the type with
// the text of its length line, and where the request's user id lies (the
// lane it runs on). Dispatch and the length check read the row,
// so adding a request means one row and its handler.
//
// All functions here are pure and may be called from any thread.
#pragma once

#include <cstdint>

class CQueueServer;
class IPlayerNode;

// How a handler treats a message whose length is not its request size.
enum class LengthRule : uint8_t {
    ExactClose,    // exactly the size; otherwise one line and the connection is closed
    ExactKeep,     // exactly the size; otherwise one line, the connection stays open
    AtLeastClose,  // at least the size (a longer tail is ignored); otherwise closed
    None,          // any length (the keep-alive)
};

// The length line of a type; each request family keeps the text it has
// always written.
enum class LengthLine : uint8_t {
    LengthLld,     // "buffer length is not match ! length[%lld] != sizeof(%d)"
    LengthInt,     // "buffer length is not match ! length[%d] != sizeof(%d)"
    LengthSquare,  // "buffer length is not match ! length[%d] != sizeof[%d]"
    MsgLen,        // "buffer length is not match ! iMsgLen[%u] != sizeof(%u)"
    SizeFirst,     // "sizeof()[%d] != length[%d] not match"
};

using RequestHandler = void (CQueueServer::*)(IPlayerNode* lpPlayerNode, char* buffer,
                                              int64_t length);

struct RequestRow {
    uint16_t usType;
    const char* lpszTypeName;  // the type's named constant
    RequestHandler fnHandler;  // null: the type is taken and ignored
    const char* lpszModule;    // module name of the handler's log lines
    uint16_t usSize;           // sizeof the request structure, header included
    LengthRule eRule;
    LengthLine eLine;
    bool bLoginServer;  // dispatched through OnLoginNetMessage, the login servers' table
    // Offset of the one user id (32-bit) the request is about; kRunsAlone for
    // a request about no user or several (it runs alone with lanes).
    int16_t sUserIdOffset;
};

constexpr int16_t kRunsAlone = -1;
