// Framing of outgoing data on an upgraded (WebSocket) connection.
//
// This is the seam of the WebSocket transport: until it frames replies, an
// upgraded connection cannot be written to and every write fails closed.
#include <errno.h>

#include "Epoll/EPOLLConnection.h"

int64_t EPOLLConnection::SendWebSocketFrame(const void* /*buf*/, int64_t /*len*/,
                                            const sockaddr_in* /*to*/) {
    errno = EPROTONOSUPPORT;
    return -1;
}
