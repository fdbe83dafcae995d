// The 8-byte header of every message in both directions, and the limits of
// the binary protocol. Bodies follow the header with 4-byte packing,
// little-endian integers and NUL-padded texts; only the header's length and
// type are big-endian on the wire.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint8_t IDENTIFY_VER = 5;  // first byte of every message
constexpr uint8_t ENCODE_NONE = 0;
constexpr uint8_t ENCODE_AES = 1;
constexpr uint8_t MESSAGE_VER = 3;     // version of every message sent
constexpr int64_t HEADER_SIZE = 8;     // header bytes
constexpr int64_t BUFFER_SIZE = 4096;  // largest whole message, header included
constexpr int64_t SEND_BUFFER = 4096;  // a send buffer holds one whole message
constexpr uint16_t NM_KEEP_ALIVE = 0xF0F1;

#pragma pack(push, 4)
struct tagMsgHeader {
    uint8_t identity;  // IDENTIFY_VER
    uint8_t encode;    // ENCODE_NONE or ENCODE_AES: how the body is encoded
    uint16_t length;   // whole message, big-endian on the wire (8 to 4096)
    uint8_t version;   // MESSAGE_VER when sent; not checked on receipt
    uint8_t reserve;   // 0 when sent; not checked
    uint16_t type;     // message type, big-endian on the wire
};
#pragma pack(pop)
typedef tagMsgHeader MsgHeader;

static_assert(sizeof(tagMsgHeader) == 8, "tagMsgHeader is 8 bytes");
static_assert(offsetof(tagMsgHeader, identity) == 0, "identity at 0");
static_assert(offsetof(tagMsgHeader, encode) == 1, "encode at 1");
static_assert(offsetof(tagMsgHeader, length) == 2, "length at 2");
static_assert(offsetof(tagMsgHeader, version) == 4, "version at 4");
static_assert(offsetof(tagMsgHeader, reserve) == 5, "reserve at 5");
static_assert(offsetof(tagMsgHeader, type) == 6, "type at 6");
