// Drives one connection's receive side as the worker does: the bytes are cut
// into reads (sizes drawn from the input's first two bytes), offered to the
// upgrade-request collector while the connection is not upgraded, then
// unwrapped as frames. Checks the bounds every step must keep.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "GameProvider/WebSocketHandshake.h"
#include "GameProvider/websocket_request.h"

namespace {

class CheckingSink : public IWebSocketSink {
public:
    void OnWebSocketPayload(char* lpPayload, long lLength) override {
        if (lpPayload == nullptr || lLength <= 0 || lLength > WS_MAX_CLIENT_FRAME)
            abort();
        // Touch every byte so that the sanitizers see a bad range.
        for (long i = 0; i < lLength; ++i) ulChecksum += static_cast<uint8_t>(lpPayload[i]);
        lDelivered += lLength;
    }
    void OnWebSocketPing(char* lpPayload, long lLength) override {
        if (lpPayload == nullptr || lLength < 0 || lLength > WS_MAX_CLIENT_FRAME)
            abort();
        for (long i = 0; i < lLength; ++i) ulChecksum += static_cast<uint8_t>(lpPayload[i]);
    }
    long lDelivered = 0;
    uint64_t ulChecksum = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    uint32_t uiSeed = (static_cast<uint32_t>(data[0]) << 8) | data[1];
    data += 2;
    size -= 2;

    static HEADER_MAP mapHeader;  // one table per server, as in the engine
    static Websocket_Request request;
    char szCarry[WS_CARRY_SIZE];
    int64_t lCarry = 0;
    bool bUpgraded = false;
    bool bPlain = false;
    CheckingSink sink;

    size_t ulPos = 0;
    while (ulPos < size) {
        uiSeed = uiSeed * 1103515245u + 12345u;
        size_t ulRead = 1 + (uiSeed >> 8) % 4096;
        if (ulRead > size - ulPos)
            ulRead = size - ulPos;
        // A private copy, so that a read past the read is caught.
        char* lpRead = static_cast<char*>(malloc(ulRead));
        memcpy(lpRead, data + ulPos, ulRead);
        ulPos += ulRead;

        const char* lpFrames = lpRead;
        long lFrames = static_cast<long>(ulRead);
        if (!bUpgraded && !bPlain) {
            long lRequest = 0;
            long lTrailing = 0;
            const int iResult =
                CollectUpgradeRequest(szCarry, lCarry, lpRead, lFrames, lRequest, lTrailing);
            if (lCarry < 0 || lCarry > WS_MAX_UPGRADE_REQUEST)
                abort();
            switch (iResult) {
                case WS_UPGRADE_NOT_HTTP:
                    bPlain = true;  // a binary peer: its bytes go elsewhere
                    lFrames = 0;
                    break;
                case WS_UPGRADE_PENDING:
                    lFrames = 0;
                    break;
                case WS_UPGRADE_DONE: {
                    if (lRequest <= 0 || lRequest > WS_MAX_UPGRADE_REQUEST || lTrailing <= 0 ||
                        lTrailing > lFrames || lCarry != 0) {
                        abort();
                    }
                    if (FetchHttpInfo(szCarry, static_cast<size_t>(lRequest), mapHeader) != 0) {
                        abort();  // the collector has checked the request line
                    }
                    char szReply[WS_HANDSHAKE_REPLY_SIZE] = {};
                    const int iReply = ParseStr(mapHeader, szReply, sizeof(szReply));
                    if (iReply <= 0 || strlen(szReply) != static_cast<size_t>(iReply))
                        abort();
                    bUpgraded = true;
                    lpFrames += lTrailing;
                    lFrames -= lTrailing;
                    break;
                }
                default:
                    free(lpRead);
                    return 0;  // refused: the connection is closed
            }
        }
        if (bPlain) {
            // Every read of a binary peer can also be taken as frames: the
            // unwrapping must hold against any bytes at all.
            lFrames = static_cast<long>(ulRead);
        }
        if (lFrames > 0) {
            WebSocketUnwrapInfo info{};
            const int iResult =
                UnwrapWebSocketFrames(request, szCarry, lCarry, lpFrames, lFrames, sink, &info);
            if (lCarry < 0 || lCarry >= WS_CARRY_SIZE)
                abort();
            if (iResult != WS_UNWRAP_OK) {
                if (lCarry != 0 || info.lOffset < 0 || info.lOffset >= info.lTotal)
                    abort();
                free(lpRead);
                return 0;
            }
        }
        free(lpRead);
    }
    if (sink.lDelivered > static_cast<long>(size))
        abort();
    return 0;
}
