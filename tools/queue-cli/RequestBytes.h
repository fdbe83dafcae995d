// The bytes of one framed request as the load commands of queue-cli (bench,
// idle) send it: their own header writing, independent of the service's
// code, so that a fault in the engine's framing cannot hide in the client.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

// Decodes an even-length hex text into out. False on anything else.
inline bool ParseHex(const char* lpszHex, std::string& out) {
    out.clear();
    const size_t len = strlen(lpszHex);
    if (len % 2 != 0)
        return false;
    for (size_t i = 0; i < len; i += 2) {
        char sz[3] = {lpszHex[i], lpszHex[i + 1], 0};
        char* end = nullptr;
        const long v = strtol(sz, &end, 16);
        if (*end != 0)
            return false;
        out.push_back(static_cast<char>(v));
    }
    return true;
}

// Header (identity 5, not encoded, big-endian length, version 3, big-endian
// type) followed by the body; the body is at most 4088 bytes.
inline std::string BuildRequest(uint16_t usType, const std::string& body) {
    const size_t len = body.size() + 8;
    std::string msg(8, '\0');
    msg[0] = 5;
    msg[1] = 0;
    msg[2] = static_cast<char>(len >> 8);
    msg[3] = static_cast<char>(len & 0xFF);
    msg[4] = 3;
    msg[6] = static_cast<char>(usType >> 8);
    msg[7] = static_cast<char>(usType & 0xFF);
    return msg + body;
}
