// Messages of the tournament servers: a user's identification on entering a
// tournament game, the booking of a tournament result and the deletion of a
// user's tournament online status.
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
constexpr unsigned short COMPETE_USER_IDENTIFY_REQ = 0xC400;
constexpr unsigned short COMPETE_USER_IDENTIFY_RES = 0xC401;
constexpr unsigned short COMPETE_USER_DATA_UPDATE = 0xC402;
constexpr unsigned short COMPETE_CLEAN_ONLINE_STATUS = 0xC403;

// iErrorCode of the identification and sign-up replies when the procedure
// could not be run.
constexpr int COMPETE_ERROR_DB_FAILED = 100;

#pragma pack(push, 4)

// 0xC400: a user enters a tournament game; the entry cost is charged for
// iCurTurn 1 only.
struct CompeteUserIdentifyRequest {
    MsgHeader header;
    long long llCompeteID;
    int iUserID;
    char szPasswd[33];
    char szMachineSerail[33];
    char szAddrIp[16];
    signed char cSignupType;
    signed char cCompeteType;
    signed char cLogonType;
    int iGameID;
    int iServerID;
    int iCurTurn;
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
static_assert(sizeof(CompeteUserIdentifyRequest) == 136);
static_assert(offsetof(CompeteUserIdentifyRequest, llCompeteID) == 8);
static_assert(offsetof(CompeteUserIdentifyRequest, iUserID) == 16);
static_assert(offsetof(CompeteUserIdentifyRequest, szPasswd) == 20);
static_assert(offsetof(CompeteUserIdentifyRequest, szMachineSerail) == 53);
static_assert(offsetof(CompeteUserIdentifyRequest, szAddrIp) == 86);
static_assert(offsetof(CompeteUserIdentifyRequest, cSignupType) == 102);
static_assert(offsetof(CompeteUserIdentifyRequest, cCompeteType) == 103);
static_assert(offsetof(CompeteUserIdentifyRequest, cLogonType) == 104);
static_assert(offsetof(CompeteUserIdentifyRequest, iGameID) == 108);
static_assert(offsetof(CompeteUserIdentifyRequest, iServerID) == 112);
static_assert(offsetof(CompeteUserIdentifyRequest, iCurTurn) == 116);
static_assert(offsetof(CompeteUserIdentifyRequest, ulPlayerNode) == 120);
static_assert(offsetof(CompeteUserIdentifyRequest, ulPlayerNodeId) == 128);
MSG_FIELDS(CompeteUserIdentifyRequest, MSG_FIELD(header), MSG_FIELD(llCompeteID),
           MSG_FIELD(iUserID), MSG_FIELD(szPasswd), MSG_FIELD(szMachineSerail), MSG_FIELD(szAddrIp),
           MSG_FIELD(cSignupType), MSG_FIELD(cCompeteType), MSG_FIELD(cLogonType),
           MSG_FIELD(iGameID), MSG_FIELD(iServerID), MSG_FIELD(iCurTurn), MSG_FIELD(ulPlayerNode),
           MSG_FIELD(ulPlayerNodeId));

// 0xC401
struct CompeteUserIdentityResponse {
    MsgHeader header;
    int iErrorCode;
    char szUserName[32];
    char szNickName[32];
    int iGameID;
    int iServerID;
    char szServerName[32];
    char szServerIP[16];
    int iServerPort;
    char szServerDNS[32];
    char szChannelID[17];
    signed char cGender;
    int iIconNum;
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
static_assert(sizeof(CompeteUserIdentityResponse) == 208);
static_assert(offsetof(CompeteUserIdentityResponse, iErrorCode) == 8);
static_assert(offsetof(CompeteUserIdentityResponse, szUserName) == 12);
static_assert(offsetof(CompeteUserIdentityResponse, szNickName) == 44);
static_assert(offsetof(CompeteUserIdentityResponse, iGameID) == 76);
static_assert(offsetof(CompeteUserIdentityResponse, iServerID) == 80);
static_assert(offsetof(CompeteUserIdentityResponse, szServerName) == 84);
static_assert(offsetof(CompeteUserIdentityResponse, szServerIP) == 116);
static_assert(offsetof(CompeteUserIdentityResponse, iServerPort) == 132);
static_assert(offsetof(CompeteUserIdentityResponse, szServerDNS) == 136);
static_assert(offsetof(CompeteUserIdentityResponse, szChannelID) == 168);
static_assert(offsetof(CompeteUserIdentityResponse, cGender) == 185);
static_assert(offsetof(CompeteUserIdentityResponse, iIconNum) == 188);
static_assert(offsetof(CompeteUserIdentityResponse, ulPlayerNode) == 192);
static_assert(offsetof(CompeteUserIdentityResponse, ulPlayerNodeId) == 200);
MSG_FIELDS(CompeteUserIdentityResponse, MSG_FIELD(header), MSG_FIELD(iErrorCode),
           MSG_FIELD(szUserName), MSG_FIELD(szNickName), MSG_FIELD(iGameID), MSG_FIELD(iServerID),
           MSG_FIELD(szServerName), MSG_FIELD(szServerIP), MSG_FIELD(iServerPort),
           MSG_FIELD(szServerDNS), MSG_FIELD(szChannelID), MSG_FIELD(cGender), MSG_FIELD(iIconNum),
           MSG_FIELD(ulPlayerNode), MSG_FIELD(ulPlayerNodeId));

// 0xC402: a user's tournament result with the coin award; no reply.
// ucCompeteType 0 is a daily tournament, any other value a monthly one.
struct CompeteUserDataUpdateMsg {
    MsgHeader header;
    long long llCompeteID;
    int iUserID;
    char szNickName[32];
    int iGameID;
    int iServerID;
    int iCompeteRank;
    int iCompeteScore;
    int iCompeteAwardCoin;
    int iCompeteAwardMonthScore;
    short sCompeteTurn;
    unsigned char ucSignupType;
    unsigned char ucCompeteType;
    unsigned char ucGameStatus;
    bool bDelOnlineStatus;
};
static_assert(sizeof(CompeteUserDataUpdateMsg) == 84);
static_assert(offsetof(CompeteUserDataUpdateMsg, llCompeteID) == 8);
static_assert(offsetof(CompeteUserDataUpdateMsg, iUserID) == 16);
static_assert(offsetof(CompeteUserDataUpdateMsg, szNickName) == 20);
static_assert(offsetof(CompeteUserDataUpdateMsg, iGameID) == 52);
static_assert(offsetof(CompeteUserDataUpdateMsg, iServerID) == 56);
static_assert(offsetof(CompeteUserDataUpdateMsg, iCompeteRank) == 60);
static_assert(offsetof(CompeteUserDataUpdateMsg, iCompeteScore) == 64);
static_assert(offsetof(CompeteUserDataUpdateMsg, iCompeteAwardCoin) == 68);
static_assert(offsetof(CompeteUserDataUpdateMsg, iCompeteAwardMonthScore) == 72);
static_assert(offsetof(CompeteUserDataUpdateMsg, sCompeteTurn) == 76);
static_assert(offsetof(CompeteUserDataUpdateMsg, ucSignupType) == 78);
static_assert(offsetof(CompeteUserDataUpdateMsg, ucCompeteType) == 79);
static_assert(offsetof(CompeteUserDataUpdateMsg, ucGameStatus) == 80);
static_assert(offsetof(CompeteUserDataUpdateMsg, bDelOnlineStatus) == 81);
MSG_FIELDS(CompeteUserDataUpdateMsg, MSG_FIELD(header), MSG_FIELD(llCompeteID), MSG_FIELD(iUserID),
           MSG_FIELD(szNickName), MSG_FIELD(iGameID), MSG_FIELD(iServerID), MSG_FIELD(iCompeteRank),
           MSG_FIELD(iCompeteScore), MSG_FIELD(iCompeteAwardCoin),
           MSG_FIELD(iCompeteAwardMonthScore), MSG_FIELD(sCompeteTurn), MSG_FIELD(ucSignupType),
           MSG_FIELD(ucCompeteType), MSG_FIELD(ucGameStatus), MSG_FIELD(bDelOnlineStatus));

// 0xC403: deletes the user's tournament online status; no reply.
struct CompeteCleanOnlineStatus {
    MsgHeader header;
    int iUserID;
};
static_assert(sizeof(CompeteCleanOnlineStatus) == 12);
static_assert(offsetof(CompeteCleanOnlineStatus, iUserID) == 8);
MSG_FIELDS(CompeteCleanOnlineStatus, MSG_FIELD(header), MSG_FIELD(iUserID));

#pragma pack(pop)
