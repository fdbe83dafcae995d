// WebSocket framing (RFC 6455 base framing) for upgraded connections: the
// frame-header parser, the unwrapping of reads into message payloads with the
// carry-over of an incomplete frame. Reply frames are built by the connection
// core (Epoll/WebSocketFrame.h).
//
// Threading: worker thread only (one parser per server; each connection's
// carry-over is touched only by the worker).
#pragma once

#include <cstddef>
#include <cstdint>

// Size of a connection's carry-over buffer (EPOLLConnection::m_szWsCarry).
constexpr long WS_CARRY_SIZE = 4096;
// Largest client frame, header included, that is accepted. An incomplete
// frame therefore always fits the carry-over (at most WS_CARRY_SIZE - 1 bytes).
constexpr long WS_MAX_CLIENT_FRAME = 4096;
// Room for the carry-over plus one read of the engine.
constexpr long WS_SCRATCH_SIZE = 8192;

enum WS_OPCODE : uint8_t {
    WS_OPCODE_CONTINUATION = 0x0,
    WS_OPCODE_TEXT = 0x1,
    WS_OPCODE_BINARY = 0x2,
    WS_OPCODE_CLOSE = 0x8,
    WS_OPCODE_PING = 0x9,
    WS_OPCODE_PONG = 0xA,
};

// Parser of one frame header; reused for every frame.
class Websocket_Request {
public:
    Websocket_Request() { reset(); }

    // Parses the frame header at msg, of which ulAvailable bytes are present,
    // never reading past them. Returns 0 with pos_ at the header length, or -1
    // when the bytes end inside the header.
    int fetch_websocket_info(const char* msg, size_t ulAvailable);

    // Takes the payload that starts pos bytes into msg (the whole frame must be
    // present), unmasks it when the frame is masked and moves it to msg, the
    // start of the frame. Advances pos by the payload length and returns 0;
    // returns -1 without touching anything for a payload longer than a frame
    // may be.
    int fetch_payload(char* msg, int& pos);

    void reset();

    int get_opcode() const { return opcode_; }
    bool get_fin() const { return fin_ != 0; }
    bool get_mask() const { return mask_ != 0; }
    // Header length after fetch_websocket_info.
    int get_header_length() const { return pos_; }
    // Payload length; a 64-bit length above 32 bits reads as UINT32_MAX.
    uint32_t get_payload_length() const { return payload_length_; }

private:
    bool fetch_fin(const char* msg, size_t ulAvailable);
    bool fetch_opcode(const char* msg, size_t ulAvailable);
    bool fetch_mask(const char* msg, size_t ulAvailable);
    bool fetch_payload_length(const char* msg, size_t ulAvailable);
    bool fetch_masking_key(const char* msg, size_t ulAvailable);

    uint8_t fin_;
    uint8_t opcode_;
    uint8_t mask_;
    uint8_t masking_key_[4];
    int pos_;
    uint32_t payload_length_;
    uint8_t head_length_;
};

// Receives the payloads of the frames of one upgraded connection.
class IWebSocketSink {
public:
    // One data frame's unmasked payload (never empty); valid only during the
    // call.
    virtual void OnWebSocketPayload(char* lpPayload, long lLength) = 0;
    // A Ping frame's unmasked payload (possibly empty, at most
    // WS_MAX_CLIENT_FRAME bytes); valid only during the call.
    virtual void OnWebSocketPing(char* /*lpPayload*/, long /*lLength*/) {}

protected:
    ~IWebSocketSink() = default;
};

enum WS_UNWRAP_RESULT {
    // Every complete data frame was delivered; an incomplete rest is kept.
    WS_UNWRAP_OK = 0,
    // A Close frame was found; the frames before it were delivered.
    WS_UNWRAP_CLOSE,
    // A frame longer than WS_MAX_CLIENT_FRAME was announced; the frames before
    // it were delivered.
    WS_UNWRAP_TOO_LONG,
};

// What the unwrapping stopped at, for the caller's log line.
struct WebSocketUnwrapInfo {
    int iOpcode;               // opcode of the frame that stopped it
    uint32_t ulPayloadLength;  // its payload length
    long lOffset;              // its offset in the pass (0: the first frame of the pass)
    long lTotal;               // bytes of the pass: carry-over plus new bytes
};

// Unwraps lLength bytes read on an upgraded connection. The carry-over
// (lCarryLength bytes at lpCarry, room for WS_CARRY_SIZE) is taken first; the
// payload of every complete data frame goes to sink in order, Ping frames go to
// the sink's OnWebSocketPing, empty data frames and the other control frames
// are skipped, and the bytes of an incomplete frame become the
// new carry-over. On a Close frame or a frame that is too long it stops, empties
// the carry-over and reports where (lpInfo, when given); the caller closes the
// connection. Returns a WS_UNWRAP_RESULT.
int UnwrapWebSocketFrames(Websocket_Request& request, char* lpCarry, int64_t& lCarryLength,
                          const char* lpData, long lLength, IWebSocketSink& sink,
                          WebSocketUnwrapInfo* lpInfo);
