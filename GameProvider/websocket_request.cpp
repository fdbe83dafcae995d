#include "GameProvider/websocket_request.h"

#include <cstring>

void Websocket_Request::reset() {
    fin_ = 0;
    opcode_ = 0;
    mask_ = 0;
    memset(masking_key_, 0, sizeof(masking_key_));
    pos_ = 0;
    payload_length_ = 0;
    head_length_ = 0;
}

// Each step checks that its bytes are present before it reads them.
bool Websocket_Request::fetch_fin(const char* msg, size_t ulAvailable) {
    if (ulAvailable < static_cast<size_t>(pos_) + 1)
        return false;
    fin_ = static_cast<uint8_t>(msg[pos_]) >> 7;
    return true;
}

bool Websocket_Request::fetch_opcode(const char* msg, size_t ulAvailable) {
    if (ulAvailable < static_cast<size_t>(pos_) + 1)
        return false;
    opcode_ = static_cast<uint8_t>(msg[pos_]) & 0x0F;
    ++pos_;
    return true;
}

bool Websocket_Request::fetch_mask(const char* msg, size_t ulAvailable) {
    if (ulAvailable < static_cast<size_t>(pos_) + 1)
        return false;
    mask_ = static_cast<uint8_t>(msg[pos_]) >> 7;
    return true;
}

bool Websocket_Request::fetch_payload_length(const char* msg, size_t ulAvailable) {
    if (ulAvailable < static_cast<size_t>(pos_) + 1)
        return false;
    const uint8_t cLength = static_cast<uint8_t>(msg[pos_]) & 0x7F;
    const int iExtra = cLength == 126 ? 2 : (cLength == 127 ? 8 : 0);
    if (ulAvailable < static_cast<size_t>(pos_) + 1 + iExtra)
        return false;
    ++pos_;
    if (iExtra == 0) {
        payload_length_ = cLength;
        return true;
    }
    uint64_t ulLength = 0;
    for (int i = 0; i < iExtra; ++i)
        ulLength = (ulLength << 8) | static_cast<uint8_t>(msg[pos_ + i]);
    pos_ += iExtra;
    // Kept in 32 bits: anything longer is far beyond what a frame may carry.
    payload_length_ = ulLength > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ulLength);
    return true;
}

bool Websocket_Request::fetch_masking_key(const char* msg, size_t ulAvailable) {
    if (!mask_)
        return true;
    if (ulAvailable < static_cast<size_t>(pos_) + sizeof(masking_key_))
        return false;
    memcpy(masking_key_, msg + pos_, sizeof(masking_key_));
    pos_ += sizeof(masking_key_);
    return true;
}

int Websocket_Request::fetch_websocket_info(const char* msg, size_t ulAvailable) {
    reset();
    if (fetch_fin(msg, ulAvailable) && fetch_opcode(msg, ulAvailable) &&
        fetch_mask(msg, ulAvailable) && fetch_payload_length(msg, ulAvailable) &&
        fetch_masking_key(msg, ulAvailable)) {
        return 0;
    }
    return -1;
}

int Websocket_Request::fetch_payload(char* msg, int& pos) {
    if (payload_length_ > static_cast<uint32_t>(WS_MAX_CLIENT_FRAME))
        return -1;
    const char* lpSource = msg + pos;
    // The payload moves towards the frame's start, so a forward copy is safe.
    for (uint32_t i = 0; i < payload_length_; ++i) {
        msg[i] = mask_ ? static_cast<char>(lpSource[i] ^ masking_key_[i % 4]) : lpSource[i];
    }
    head_length_ = static_cast<uint8_t>(pos);
    pos += static_cast<int>(payload_length_);
    return 0;
}

int UnwrapWebSocketFrames(Websocket_Request& request, char* lpCarry, int64_t& lCarryLength,
                          const char* lpData, long lLength, IWebSocketSink& sink,
                          WebSocketUnwrapInfo* lpInfo) {
    char szScratch[WS_SCRATCH_SIZE];
    // The carry-over only ever holds an incomplete frame, which is shorter
    // than WS_MAX_CLIENT_FRAME; anything else is not a state this code made.
    if (lCarryLength < 0 || lCarryLength >= WS_CARRY_SIZE)
        lCarryLength = 0;
    if (lLength < 0)
        lLength = 0;

    // One pass per scratch-full: the engine reads at most 4096 bytes, so one
    // pass is the rule; longer input is taken in turn.
    do {
        const long lTake = lLength < WS_SCRATCH_SIZE - lCarryLength
                               ? lLength
                               : WS_SCRATCH_SIZE - static_cast<long>(lCarryLength);
        memcpy(szScratch, lpCarry, static_cast<size_t>(lCarryLength));
        if (lTake > 0)
            memcpy(szScratch + lCarryLength, lpData, static_cast<size_t>(lTake));
        const long lTotal = static_cast<long>(lCarryLength) + lTake;
        lpData += lTake;
        lLength -= lTake;

        long lPos = 0;
        while (lPos < lTotal) {
            const long lAvailable = lTotal - lPos;
            if (request.fetch_websocket_info(szScratch + lPos, static_cast<size_t>(lAvailable)) !=
                0)
                break;  // only part of a header: keep it
            const int iOpcode = request.get_opcode();
            const uint64_t ulPayload = request.get_payload_length();
            const uint64_t ulFrame = static_cast<uint64_t>(request.get_header_length()) + ulPayload;
            int iResult = WS_UNWRAP_OK;
            if (iOpcode == WS_OPCODE_CLOSE) {
                iResult = WS_UNWRAP_CLOSE;
            } else if (ulFrame > static_cast<uint64_t>(WS_MAX_CLIENT_FRAME)) {
                iResult = WS_UNWRAP_TOO_LONG;
            }
            if (iResult != WS_UNWRAP_OK) {
                if (lpInfo != nullptr)
                    *lpInfo = {iOpcode, request.get_payload_length(), lPos, lTotal};
                lCarryLength = 0;
                return iResult;
            }
            if (static_cast<uint64_t>(lAvailable) < ulFrame)
                break;  // incomplete frame: keep it

            int iPos = request.get_header_length();
            request.fetch_payload(szScratch + lPos, iPos);
            // Control frames (Ping, Pong and the reserved ones) carry no
            // message bytes; empty frames carry nothing at all.
            if (ulPayload > 0 && iOpcode < WS_OPCODE_CLOSE) {
                sink.OnWebSocketPayload(szScratch + lPos, static_cast<long>(ulPayload));
            } else if (iOpcode == WS_OPCODE_PING) {
                sink.OnWebSocketPing(szScratch + lPos, static_cast<long>(ulPayload));
            }
            lPos += static_cast<long>(ulFrame);
        }
        lCarryLength = lTotal - lPos;
        memcpy(lpCarry, szScratch + lPos, static_cast<size_t>(lCarryLength));
    } while (lLength > 0);
    return WS_UNWRAP_OK;
}
