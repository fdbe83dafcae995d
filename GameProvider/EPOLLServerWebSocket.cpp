// The WebSocket transport of the server's worker: collecting and answering an
// upgrade request, unwrapping the frames of an upgraded connection into the
// message layer's byte stream, and answering Pings.
//
// Threading: worker thread only. m_mapHeader, m_Request and each connection's
// carry-over (EPOLLConnection::m_lpWsCarry, m_lWsCarryLen) belong to the worker.
//
// The carry-over is held in a pooled buffer only between reads that leave
// part of a request or frame; a pass that starts with none works in room on
// the worker's stack, and only what is left at its end is kept
// (EPOLLConnection::KeepCarry).
#include <arpa/inet.h>

#include "Common/Helpers.h"
#include "Common/log.h"
#include "Epoll/EngineCounters.h"
#include "Epoll/WebSocketFrame.h"
#include "GameProvider/EPOLLReceiver.h"
#include "GameProvider/EPOLLServer.h"
#include "GameProvider/INetMessager.h"

namespace {

// Hands each unwrapped payload to the message layer, as a plain connection's
// bytes would be, and answers Pings.
class MessagerSink : public IWebSocketSink {
public:
    MessagerSink(INetMessager* lpMessager, EPOLLReceiver* lpContext)
        : m_lpMessager(lpMessager), m_lpContext(lpContext) {}
    void OnWebSocketPayload(char* lpPayload, long lLength) override {
        if (m_lpMessager != nullptr)
            m_lpMessager->OnReadCompleted(m_lpContext, lpPayload, lLength);
    }
    // A peer that gets no Pong drops the connection (clients ping idle
    // connections to keep them). The worker may write the Pong itself only
    // while the send thread has nothing of this connection to write;
    // otherwise the Ping stays unanswered and the peer pings again. One
    // non-blocking send, so that a peer that does not read never holds the
    // worker; a Pong written in part has broken the stream.
    void OnWebSocketPing(char* lpPayload, long lLength) override {
        if (lLength > kMaxControlPayload || !m_lpContext->IsSendIdle())
            return;
        char szFrame[2 + kMaxControlPayload];
        const int64_t lFrame =
            BuildWebSocketFrame(lpPayload, lLength, szFrame, sizeof(szFrame), WS_FRAME_PONG);
        const int64_t lSent =
            m_lpContext->SendWebSocketData(szFrame, lFrame, lFrame, false, nullptr);
        if (lSent > 0 && lSent < lFrame)
            m_bBroken = true;
    }

    bool m_bBroken = false;

private:
    static constexpr long kMaxControlPayload = 125;
    INetMessager* m_lpMessager;
    EPOLLReceiver* m_lpContext;
};

}  // namespace

bool EPOLLServer::HandShark(DataBuffer* pGet, long lCount) {
    EPOLLReceiver* lpContext = pGet->lpContext;
    char szAddr[INET_ADDRSTRLEN] = {0};
    const sockaddr_in& addr = lpContext->GetContextAddrIn(false);
    inet_ntop(AF_INET, &addr.sin_addr, szAddr, sizeof(szAddr));
    __log(_ALL, "EPOLLServer::DoNetMsg", "node[%08x] context[%08x], %s:%d ReadCompleted...[%d][%d]",
          Hex32(lpContext->GetPlayerNode()), Hex32(lpContext), szAddr,
          static_cast<int>(ntohs(addr.sin_port)),
          static_cast<int>(lpContext->GetWebStocketStatus()), static_cast<int>(pGet->lLength));
    ReceiveUpgrade(lpContext, pGet->buffer->szBuffer, pGet->lLength, lCount);
    return true;
}

void EPOLLServer::OnWebSocketData(DataBuffer* pGet, long lCount) {
    // Reads that were already waiting when the stream was given up.
    if (pGet->lpContext->m_bStreamStopped)
        return;
    if (pGet->lpContext->GetWebStocketStatus() == WEBSOCKET_STATUS_HANDSHAKE) {
        ReceiveUpgrade(pGet->lpContext, pGet->buffer->szBuffer, pGet->lLength, lCount);
    } else {
        UnwrapFrames(pGet->lpContext, pGet->buffer->szBuffer, pGet->lLength, lCount);
    }
}

int EPOLLServer::FetchHttpInfo(const char* lpRequest, int64_t lLength) {
    return ::FetchHttpInfo(lpRequest, static_cast<size_t>(lLength), m_mapHeader);
}

int EPOLLServer::ParseStr(char* request, uint16_t wSize) {
    return ::ParseStr(m_mapHeader, request, wSize);
}

// Collects the request (it may come in several reads), answers it once whole
// and unwraps the frames that follow it in the same read. A request that is
// not well formed or too long is refused: closed, never answered.
void EPOLLServer::ReceiveUpgrade(EPOLLReceiver* lpContext, const char* lpData, int64_t lLength,
                                 long lCount) {
    long lRequest = 0;
    long lTrailing = 0;
    char szRoom[WS_MAX_UPGRADE_REQUEST];
    char* lpCarry = lpContext->m_lpWsCarry != nullptr ? lpContext->m_lpWsCarry->szBuffer : szRoom;
    const int iResult = CollectUpgradeRequest(lpCarry, lpContext->m_lWsCarryLen, lpData, lLength,
                                              lRequest, lTrailing);
    if (iResult == WS_UPGRADE_PENDING) {
        if (!lpContext->KeepCarry(lpContext->m_lpWsCarry, lpCarry, lpContext->m_lWsCarryLen)) {
            lpContext->m_lWsCarryLen = 0;
            lpContext->m_bStreamStopped = true;
            CloseFromWorker(lpContext);
            return;
        }
        lpContext->SetWebSocketStatus(WEBSOCKET_STATUS_HANDSHAKE);
        return;
    }
    char szReply[WS_HANDSHAKE_REPLY_SIZE] = {0};
    int iReply = -1;
    if (iResult == WS_UPGRADE_DONE && FetchHttpInfo(lpCarry, lRequest) == 0) {
        iReply = ParseStr(szReply, sizeof(szReply));
    }
    // The request has been read; the frames behind it start a carry-over of
    // their own.
    lpContext->DropCarry(lpContext->m_lpWsCarry);
    if (iReply <= 0) {
        g_engineCounters.Closed(CloseReason::Protocol);
        __log(_WARN, "EPOLLServer::HandShark",
              "node[%08x] context[%08x], upgrade request refused (%s), closed",
              Hex32(lpContext->GetPlayerNode()), Hex32(lpContext),
              iResult == WS_UPGRADE_TOO_LONG      ? "no end within 4096 bytes"
              : iResult == WS_UPGRADE_BAD_REQUEST ? "request line without CR"
                                                  : "no reply built");
        lpContext->m_bStreamStopped = true;
        CloseFromWorker(lpContext);
        return;
    }
    // Upgraded before anything is sent, so that every later read is frames.
    lpContext->SetWebSocketStatus(WEBSOCKET_STATUS_UPGRADED);
    // Nothing else is queued for a connection that has sent nothing but its
    // request, so the worker may write the reply itself, with one
    // non-blocking send: nothing has been written on this socket yet, so its
    // send buffer (several KB) takes the whole reply (at most 1 KB) at once.
    // A socket that does not is broken and closed; the worker never waits.
    const int64_t lWritten = lpContext->WriteSome(szReply, iReply);
    if (lWritten != iReply) {
        __log(_WARN, "EPOLLServer::HandShark",
              "node[%08x] context[%08x], handshake reply not written whole (%d of %d), closed",
              Hex32(lpContext->GetPlayerNode()), Hex32(lpContext), static_cast<int>(lWritten),
              iReply);
        lpContext->m_bStreamStopped = true;
        CloseFromWorker(lpContext);
        return;
    }
    if (lTrailing < lLength)
        UnwrapFrames(lpContext, lpData + lTrailing, lLength - lTrailing, lCount);
}

void EPOLLServer::UnwrapFrames(EPOLLReceiver* lpContext, const char* lpData, int64_t lLength,
                               long lCount) {
    MessagerSink sink(m_lpNetMessager, lpContext);
    WebSocketUnwrapInfo info = {};
    char szRoom[WS_CARRY_SIZE];
    char* lpCarry = lpContext->m_lpWsCarry != nullptr ? lpContext->m_lpWsCarry->szBuffer : szRoom;
    const int iResult = UnwrapWebSocketFrames(m_Request, lpCarry, lpContext->m_lWsCarryLen, lpData,
                                              lLength, sink, &info);
    // After a Close or a refused frame nothing is carried, and the buffer
    // goes back.
    const bool bKept =
        lpContext->KeepCarry(lpContext->m_lpWsCarry, lpCarry, lpContext->m_lWsCarryLen);
    if (!bKept)
        lpContext->m_lWsCarryLen = 0;
    if (iResult == WS_UNWRAP_OK && !sink.m_bBroken && bKept)
        return;
    if (iResult == WS_UNWRAP_OK) {
        // Else KeepCarry has logged why the incomplete frame was not kept.
        if (sink.m_bBroken) {
            __log(_WARN, "EPOLLServer::DoNetMsg",
                  "node[%08x] context[%08x], pong written in part, closed",
                  Hex32(lpContext->GetPlayerNode()), Hex32(lpContext));
        }
    } else if (iResult == WS_UNWRAP_CLOSE && info.lOffset > 0) {
        __log(_WARN, "DoNetMsg", "node[%08x] context[%08x] count[%d] length[%d] 33333...",
              Hex32(lpContext->GetPlayerNode()), Hex32(lpContext), static_cast<int>(lCount),
              static_cast<int>(lLength));
    } else {
        g_engineCounters.Closed(CloseReason::Protocol);
        __log(_WARN, "DoNetMsg",
              "node[%08x] context[%08x] count[%d] length[%d] 222222, opcode[%d] "
              "payload_length[%d] buflen[%d], bufsize[%d], do close...",
              Hex32(lpContext->GetPlayerNode()), Hex32(lpContext), static_cast<int>(lCount),
              static_cast<int>(lLength), info.iOpcode, static_cast<int>(info.ulPayloadLength),
              static_cast<int>(info.lTotal), static_cast<int>(WS_CARRY_SIZE));
    }
    lpContext->m_bStreamStopped = true;
    CloseFromWorker(lpContext);
}
