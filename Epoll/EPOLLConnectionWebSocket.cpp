// Framing of outgoing data written with SendData on an upgraded (WebSocket)
// connection: each block goes out as one unmasked binary frame, written whole
// with the connection's bounded blocking write. The send path does not come
// here: it frames replies when they are queued and writes them non-blocking.
#include <errno.h>

#include <vector>

#include "Epoll/EPOLLConnection.h"
#include "Epoll/WebSocketFrame.h"

int64_t EPOLLConnection::SendWebSocketFrame(const void* buf, int64_t len, const sockaddr_in* to) {
    if (len < 0 || (len > 0 && buf == nullptr)) {
        errno = EINVAL;
        return -1;
    }
    // The send path hands over one send buffer (4096 bytes) at a time; a
    // larger block gets a frame buffer of its own.
    char szFrame[WS_MAX_REPLY_HEADER + EPOLL_CONTEXT_BUFFER_SIZE];
    std::vector<char> vecLarge;
    char* lpFrame = szFrame;
    int64_t lCapacity = sizeof(szFrame);
    if (len > EPOLL_CONTEXT_BUFFER_SIZE) {
        vecLarge.resize(static_cast<size_t>(len + WS_MAX_REPLY_HEADER));
        lpFrame = vecLarge.data();
        lCapacity = static_cast<int64_t>(vecLarge.size());
    }
    const int64_t lFrame = BuildWebSocketFrame(buf, len, lpFrame, lCapacity);
    // Blocking whatever the caller asked: a frame is never left half written
    // for a later retry. The result is len, or -1 (never EAGAIN).
    return SendWebSocketData(lpFrame, lFrame, len, true, to);
}
