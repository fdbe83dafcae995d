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
static_assert(sizeof(UserSignupAuthenReq) == 112);
static_assert(offsetof(UserSignupAuthenReq, iUserID) == 8);
static_assert(offsetof(UserSignupAuthenReq, szPasswd) == 12);
static_assert(offsetof(UserSignupAuthenReq, cSignupType) == 45);
static_assert(offsetof(UserSignupAuthenReq, cCompeteType) == 46);
static_assert(offsetof(UserSignupAuthenReq, szMachineSerial) == 47);
static_assert(offsetof(UserSignupAuthenReq, szIpAddr) == 80);
static_assert(offsetof(UserSignupAuthenReq, ulPlayerNode) == 96);
static_assert(offsetof(UserSignupAuthenReq, ulPlayerNodeId) == 104);
MSG_FIELDS(UserSignupAuthenReq, MSG_FIELD(header), MSG_FIELD(iUserID), MSG_FIELD(szPasswd),
           MSG_FIELD(cSignupType), MSG_FIELD(cCompeteType), MSG_FIELD(szMachineSerial),
           MSG_FIELD(szIpAddr), MSG_FIELD(ulPlayerNode), MSG_FIELD(ulPlayerNodeId));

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
static_assert(sizeof(UserSignupAuthenRes) == 56);
static_assert(offsetof(UserSignupAuthenRes, iErrorCode) == 8);
static_assert(offsetof(UserSignupAuthenRes, iUserID) == 12);
static_assert(offsetof(UserSignupAuthenRes, cSignupType) == 16);
static_assert(offsetof(UserSignupAuthenRes, cCompeteType) == 17);
static_assert(offsetof(UserSignupAuthenRes, szServerIP) == 18);
static_assert(offsetof(UserSignupAuthenRes, iServerPort) == 36);
static_assert(offsetof(UserSignupAuthenRes, ulPlayerNode) == 40);
static_assert(offsetof(UserSignupAuthenRes, ulPlayerNodeId) == 48);
MSG_FIELDS(UserSignupAuthenRes, MSG_FIELD(header), MSG_FIELD(iErrorCode), MSG_FIELD(iUserID),
           MSG_FIELD(cSignupType), MSG_FIELD(cCompeteType), MSG_FIELD(szServerIP),
           MSG_FIELD(iServerPort), MSG_FIELD(ulPlayerNode), MSG_FIELD(ulPlayerNodeId));

#pragma pack(pop)
