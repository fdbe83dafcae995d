// Stand-in for the message header of the network engine, used only until
// GameProvider/MsgHeader.h is part of the tree (MsgFields.h picks whichever
// exists). The layout is the one every peer sends.
#pragma once

#pragma pack(push, 4)
struct tagMsgHeader {
    unsigned char identity;  // always 5
    unsigned char encode;    // 0 plain, 1 AES
    unsigned short length;   // whole message length, big-endian on the wire
    unsigned char version;   // 3 on every message sent
    unsigned char reserve;   // 0
    unsigned short type;     // message type, big-endian on the wire
};
#pragma pack(pop)
typedef tagMsgHeader MsgHeader;

static_assert(sizeof(tagMsgHeader) == 8);
