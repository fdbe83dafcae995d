// Frames written on upgraded (WebSocket) connections: one unmasked binary
// frame (RFC 6455 base framing, FIN set, opcode 2) per block of bytes of the
// send path, and the Pong that answers a Ping. Stateless; called wherever a
// frame is written.
#pragma once

#include <cstdint>

// Longest header of a reply frame (no mask): 2 + 8 bytes.
constexpr int64_t WS_MAX_REPLY_HEADER = 10;

constexpr uint8_t WS_FRAME_BINARY = 0x2;
constexpr uint8_t WS_FRAME_PONG = 0xA;

// Writes the header of a frame (FIN set, opcode cOpcode) carrying ulLength
// payload bytes into lpHeader (room for WS_MAX_REPLY_HEADER). Returns its
// length: 2 (up to 125 bytes), 4 (up to 65535) or 10.
int BuildWebSocketFrameHeader(uint64_t ulLength, uint8_t* lpHeader,
                              uint8_t cOpcode = WS_FRAME_BINARY);

// Builds the whole frame (header, then the lLength bytes at lpPayload) into
// lpFrame of lCapacity bytes. Returns the frame length, or -1 when it does not
// fit or lLength is negative.
int64_t BuildWebSocketFrame(const void* lpPayload, int64_t lLength, char* lpFrame,
                            int64_t lCapacity, uint8_t cOpcode = WS_FRAME_BINARY);
