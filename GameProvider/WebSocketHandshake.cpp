/*
 * Carries a connection from its first bytes to the 101 reply. CollectUpgradeRequest gathers reads
 * in the connection's carry-over, using ScanHttpRequestStart to tell requests from binary data and
 * FindHttpRequestEnd to spot the empty line. Once it reports DONE, FetchHttpInfo turns the
 * collected bytes into a header table, and ParseStr looks up the key there and appends the reply
 * built around MakeWebSocketAccept. No state is kept here between calls: progress lives only in
 * the caller's buffer and length.
 */
#include "GameProvider/WebSocketHandshake.h"

#include <strings.h>

#include <cstring>

#include "GameProvider/base64.h"
#include "GameProvider/sha1.h"

namespace {

const char kWebSocketGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
const char kKeyHeader[] = "Sec-WebSocket-Key";
const char kRequestStart[] = "GET ";

}  // namespace

bool HeaderNameLess::operator()(const std::string& a, const std::string& b) const {
    // Only the shared length is compared, so on a tie the shorter name sorts first: "Host" comes
    // before "HOST-X", while "Host" and "HOST" are equal keys.
    const size_t ulCommon = a.size() < b.size() ? a.size() : b.size();
    const int iOrder = strncasecmp(a.data(), b.data(), ulCommon);
    return iOrder != 0 ? iOrder < 0 : a.size() < b.size();
}

int ScanHttpRequestStart(const char* lpData, size_t ulLength) {
    const size_t ulPrefix = sizeof(kRequestStart) - 1;
    // Comparing only the bytes present lets a split prefix pass: "GE" is PARTIAL, "GX" is NONE,
    // and zero bytes match trivially, giving PARTIAL.
    const size_t ulCompared = ulLength < ulPrefix ? ulLength : ulPrefix;
    if (memcmp(lpData, kRequestStart, ulCompared) != 0)
        return HTTP_START_NONE;
    return ulCompared == ulPrefix ? HTTP_START_REQUEST : HTTP_START_PARTIAL;
}

long FindHttpRequestEnd(const char* lpData, size_t ulLength) {
    const char* lpEnd = lpData + ulLength;
    const char* lpLf = static_cast<const char*>(memchr(lpData, '\n', ulLength));
    if (lpLf == nullptr)
        return 0;
    if (lpLf == lpData || lpLf[-1] != '\r')
        return -1;
    // The headers end at the first line that is CR alone: LF CR LF.
    for (const char* p = lpLf; lpEnd - p >= 3; ++p) {
        // For "GET / HTTP/1.1", CR LF, CR LF, the first LF is at index 15, so the match there
        // returns 15 + 3 = 18. Starting at the first line's own LF lets a request without headers
        // end too.
        if (p[0] == '\n' && p[1] == '\r' && p[2] == '\n')
            return static_cast<long>(p + 3 - lpData);
    }
    return 0;
}

int FetchHttpInfo(const char* lpRequest, size_t ulLength, HEADER_MAP& mapHeader) {
    // Never keep the headers of an earlier request: an answer must only ever
    // be computed from this request's key.
    mapHeader.clear();
    const char* p = lpRequest;
    const char* lpEnd = lpRequest + ulLength;
    const char* lpLf = static_cast<const char*>(memchr(p, '\n', ulLength));
    if (lpLf == nullptr || lpLf == p || lpLf[-1] != '\r')
        return -1;
    p = lpLf + 1;
    while (p < lpEnd) {
        lpLf = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(lpEnd - p)));
        const char* lpLineEnd = lpLf != nullptr ? lpLf : lpEnd;
        const char* lpNext = lpLf != nullptr ? lpLf + 1 : lpEnd;
        if (lpLineEnd > p && lpLineEnd[-1] == '\r') {
            const char* lpText = lpLineEnd - 1;  // the line without its CR
            if (lpText == p)
                break;  // the empty line ends the headers
            // Splits at the first ": " only, so a value may contain another one; the bound keeps
            // q[1] inside the line.
            for (const char* q = p; q + 1 < lpText; ++q) {
                if (q[0] == ':' && q[1] == ' ') {
                    mapHeader.emplace(std::string(p, q), std::string(q + 2, lpText));
                    break;
                }
            }
        }
        p = lpNext;
    }
    return 0;
}

std::string MakeWebSocketAccept(const std::string& szKey) {
    const std::string szInput = szKey + kWebSocketGuid;
    uint8_t szDigest[SHA1_DIGEST_LENGTH];
    if (!sha1_digest(szInput.data(), szInput.size(), szDigest))
        return std::string();
    return base64_encode(szDigest, sizeof(szDigest));
}

int ParseStr(const HEADER_MAP& mapHeader, char* request, uint16_t wSize) {
    const auto it = mapHeader.find(kKeyHeader);
    const std::string szAccept = MakeWebSocketAccept(it != mapHeader.end() ? it->second : "");
    if (szAccept.empty())
        return -1;
    const std::string szReply =
        "HTTP/1.1 101 Switching Protocols\r\n"
        "Connection: upgrade\r\n"
        "Sec-WebSocket-Accept: " +
        szAccept +
        "\r\n"
        "Upgrade: websocket\r\n\r\n";
    // Text without a terminator in wSize bytes yields wSize here, so the check below refuses it;
    // the extra 1 is the reply's own terminator.
    const size_t ulHeld = strnlen(request, wSize);
    if (ulHeld + szReply.size() + 1 > wSize)
        return -1;
    memcpy(request + ulHeld, szReply.c_str(), szReply.size() + 1);
    return static_cast<int>(ulHeld + szReply.size());
}

int CollectUpgradeRequest(char* lpCarry, int64_t& lCarryLength, const char* lpData, long lLength,
                          long& lRequestLength, long& lTrailingOffset) {
    lRequestLength = 0;
    lTrailingOffset = 0;
    if (lCarryLength < 0 || lCarryLength > WS_MAX_UPGRADE_REQUEST)
        lCarryLength = 0;
    if (lLength < 0)
        lLength = 0;
    const long lHeld = static_cast<long>(lCarryLength);
    // A binary peer's first data is told apart without copying it.
    if (lHeld == 0 &&
        ScanHttpRequestStart(lpData, static_cast<size_t>(lLength)) == HTTP_START_NONE) {
        return WS_UPGRADE_NOT_HTTP;
    }
    // Room is never negative, as the held length was limited above. Bytes that do not fit stay in
    // lpData.
    const long lRoom = WS_MAX_UPGRADE_REQUEST - lHeld;
    const long lTake = lLength < lRoom ? lLength : lRoom;
    if (lTake > 0)
        memcpy(lpCarry + lHeld, lpData, static_cast<size_t>(lTake));
    const long lTotal = lHeld + lTake;

    int iResult = WS_UPGRADE_PENDING;
    switch (ScanHttpRequestStart(lpCarry, static_cast<size_t>(lTotal))) {
        case HTTP_START_NONE:
            iResult = WS_UPGRADE_BAD_REQUEST;  // began like a request, went on otherwise
            break;
        case HTTP_START_PARTIAL:
            break;  // shorter than "GET ", so far below the limit
        default: {
            const long lEnd = FindHttpRequestEnd(lpCarry, static_cast<size_t>(lTotal));
            if (lEnd < 0) {
                iResult = WS_UPGRADE_BAD_REQUEST;
            } else if (lEnd == 0) {
                // The end is searched first, so a request of exactly 4096 bytes is still accepted;
                // a full buffer without an end can never complete.
                iResult =
                    lTotal < WS_MAX_UPGRADE_REQUEST ? WS_UPGRADE_PENDING : WS_UPGRADE_TOO_LONG;
            } else {
                // The request was incomplete in the bytes held, so it ends
                // inside the new bytes.
                iResult = WS_UPGRADE_DONE;
                lRequestLength = lEnd;
                // With 100 bytes held and the end at 130, frames start at offset 30 of the new
                // data.
                lTrailingOffset = lEnd - lHeld;
            }
            break;
        }
    }
    // Only PENDING keeps bytes; after DONE the request remains readable at lpCarry until the
    // buffer is next written.
    lCarryLength = iResult == WS_UPGRADE_PENDING ? lTotal : 0;
    return iResult;
}
