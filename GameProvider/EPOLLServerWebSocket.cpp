// The WebSocket transport of the server's worker: answering an upgrade
// request and unwrapping the frames of an upgraded connection.
//
// Until the transport is in place both fail closed: an upgrade request is not
// answered and the connection is closed; nothing of it reaches the message
// layer.
#include <arpa/inet.h>

#include "Common/log.h"
#include "GameProvider/EPOLLReceiver.h"
#include "GameProvider/EPOLLServer.h"

bool EPOLLServer::HandShark(DataBuffer* pGet) {
    EPOLLReceiver* lpContext = pGet->lpContext;
    __log(_WARN, "EPOLLServer::HandShark", "node[%08x] context[%08x], upgrade refused, closed",
          static_cast<unsigned>(reinterpret_cast<uintptr_t>(lpContext->GetPlayerNode())),
          static_cast<unsigned>(reinterpret_cast<uintptr_t>(lpContext)));
    CloseFromWorker(lpContext);
    return true;
}

void EPOLLServer::OnWebSocketData(DataBuffer* pGet, long /*lCount*/) {
    CloseFromWorker(pGet->lpContext);
}
