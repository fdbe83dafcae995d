// Messages of the tournament sign-up service: the check of a sign-up.
//
// Every structure begins with the 8-byte header and uses 4-byte packing
// (a field is aligned to the smaller of its size and 4; 64-bit fields lie on
// multiples of 4). Integers are little-endian; ul fields are unsigned 64-bit
// routing values of the requesting server, copied unchanged into replies;
// sz fields are fixed-width texts, NUL-padded, that may lack a NUL: read them
// with WireText (WireText.h).
#pragma once

#include <cstddef>

#include "MsgFields.h"

// Message types.
constexpr unsigned short USER_SIGNUP_AUTHEN_REQ = 0xC180;
constexpr unsigned short USER_SIGNUP_AUTHEN_RES = 0xC181;

#pragma pack(push, 4)

// 0xC180
struct UserSignupAuthenReq {
    MsgHeader header;
    int iUserID;
    char szPasswd[33];
    signed char cSignupType;
    signed char cCompeteType;
    char szMachineSerial[33];
    char szIpAddr[16];
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
MSG_FIELDS(UserSignupAuthenReq, 112, MSG_FIELD(header, 0), MSG_FIELD(iUserID, 8),
           MSG_FIELD(szPasswd, 12), MSG_FIELD(cSignupType, 45), MSG_FIELD(cCompeteType, 46),
           MSG_FIELD(szMachineSerial, 47), MSG_FIELD(szIpAddr, 80), MSG_FIELD(ulPlayerNode, 96),
           MSG_FIELD(ulPlayerNodeId, 104));

// 0xC181: iErrorCode 100 when the procedure could not be run.
struct UserSignupAuthenRes {
    MsgHeader header;
    int iErrorCode;
    int iUserID;
    signed char cSignupType;
    signed char cCompeteType;
    char szServerIP[16];
    int iServerPort;
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
MSG_FIELDS(UserSignupAuthenRes, 56, MSG_FIELD(header, 0), MSG_FIELD(iErrorCode, 8),
           MSG_FIELD(iUserID, 12), MSG_FIELD(cSignupType, 16), MSG_FIELD(cCompeteType, 17),
           MSG_FIELD(szServerIP, 18), MSG_FIELD(iServerPort, 36), MSG_FIELD(ulPlayerNode, 40),
           MSG_FIELD(ulPlayerNodeId, 48));

#pragma pack(pop)
