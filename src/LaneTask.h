// LaneTask: one request on its way through a lane: a copy of the message,
// the connection it came from (with the connection's generation and the
// request's place among that connection's requests), and what running it
// produced for the connection (replies, a close). Tasks are pooled by
// RequestLanes: their buffers keep their capacity from one request to the
// next.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

class IPlayerNode;
struct RequestRow;

struct LaneReply {
    uint16_t usType = 0;
    uint8_t ucEncode = 0;
    uint32_t uOffset = 0;  // into LaneTask::vecOut
    uint32_t uLength = 0;
};

struct LaneTask {
    IPlayerNode* lpNode = nullptr;
    uint64_t ulGeneration = 0;  // the connection's, when the request arrived
    uint64_t ulSeq = 0;         // the request's number on its connection
    uint16_t usType = 0;
    const RequestRow* lpRow = nullptr;
    std::chrono::steady_clock::time_point tpArrived{};
    std::vector<char> vecMsg;  // the message, header included
    // What the request's run produced, in the order it produced it.
    std::vector<char> vecOut;
    std::vector<LaneReply> vecReplies;
    bool bClose = false;  // the connection is closed after the replies

    void Reset() {
        lpNode = nullptr;
        lpRow = nullptr;
        vecMsg.clear();
        vecOut.clear();
        vecReplies.clear();
        bClose = false;
    }
    void AddReply(uint16_t usReplyType, const char* lpBuf, int64_t llLen, uint8_t ucEnc) {
        LaneReply reply;
        reply.usType = usReplyType;
        reply.ucEncode = ucEnc;
        reply.uOffset = static_cast<uint32_t>(vecOut.size());
        reply.uLength = static_cast<uint32_t>(llLen);
        vecOut.insert(vecOut.end(), lpBuf, lpBuf + llLen);
        vecReplies.push_back(reply);
    }
};
