/*
 * Writes unmasked frame headers and whole frames into memory the caller provides; the header is
 * built aside first, because its size decides whether the payload fits.
 */
#include "Epoll/WebSocketFrame.h"

#include <cstring>

int BuildWebSocketFrameHeader(uint64_t ulLength, uint8_t* lpHeader, uint8_t cOpcode) {
    lpHeader[0] = static_cast<uint8_t>(0x80 | (cOpcode & 0x0F));  // FIN
    if (ulLength <= 125) {
        lpHeader[1] = static_cast<uint8_t>(ulLength);
        return 2;
    }
    const int iBytes = ulLength <= 0xFFFF ? 2 : 8;
    lpHeader[1] = iBytes == 2 ? 126 : 127;
    for (int i = 0; i < iBytes; ++i) {
        // Most significant byte first: a length of 300 gives 126, 1, 44.
        lpHeader[2 + i] = static_cast<uint8_t>(ulLength >> (8 * (iBytes - 1 - i)));
    }
    return 2 + iBytes;
}

int64_t BuildWebSocketFrame(const void* lpPayload, int64_t lLength, char* lpFrame,
                            int64_t lCapacity, uint8_t cOpcode) {
    if (lLength < 0)
        return -1;
    uint8_t szHeader[WS_MAX_REPLY_HEADER];
    const int iHeader =
        BuildWebSocketFrameHeader(static_cast<uint64_t>(lLength), szHeader, cOpcode);
    // Subtracting the header from the capacity, instead of adding it to the length, cannot
    // overflow for a huge length.
    if (lCapacity < iHeader || lLength > lCapacity - iHeader)
        return -1;
    memcpy(lpFrame, szHeader, static_cast<size_t>(iHeader));
    if (lLength > 0)
        memcpy(lpFrame + iHeader, lpPayload, static_cast<size_t>(lLength));
    return iHeader + lLength;
}
