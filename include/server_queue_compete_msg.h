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
MSG_FIELDS(CompeteUserIdentifyRequest, 136, MSG_FIELD(header, 0), MSG_FIELD(llCompeteID, 8),
           MSG_FIELD(iUserID, 16), MSG_FIELD(szPasswd, 20), MSG_FIELD(szMachineSerail, 53),
           MSG_FIELD(szAddrIp, 86), MSG_FIELD(cSignupType, 102), MSG_FIELD(cCompeteType, 103),
           MSG_FIELD(cLogonType, 104), MSG_FIELD(iGameID, 108), MSG_FIELD(iServerID, 112),
           MSG_FIELD(iCurTurn, 116), MSG_FIELD(ulPlayerNode, 120), MSG_FIELD(ulPlayerNodeId, 128));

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
MSG_FIELDS(CompeteUserIdentityResponse, 208, MSG_FIELD(header, 0), MSG_FIELD(iErrorCode, 8),
           MSG_FIELD(szUserName, 12), MSG_FIELD(szNickName, 44), MSG_FIELD(iGameID, 76),
           MSG_FIELD(iServerID, 80), MSG_FIELD(szServerName, 84), MSG_FIELD(szServerIP, 116),
           MSG_FIELD(iServerPort, 132), MSG_FIELD(szServerDNS, 136), MSG_FIELD(szChannelID, 168),
           MSG_FIELD(cGender, 185), MSG_FIELD(iIconNum, 188), MSG_FIELD(ulPlayerNode, 192),
           MSG_FIELD(ulPlayerNodeId, 200));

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
MSG_FIELDS(CompeteUserDataUpdateMsg, 84, MSG_FIELD(header, 0), MSG_FIELD(llCompeteID, 8),
           MSG_FIELD(iUserID, 16), MSG_FIELD(szNickName, 20), MSG_FIELD(iGameID, 52),
           MSG_FIELD(iServerID, 56), MSG_FIELD(iCompeteRank, 60), MSG_FIELD(iCompeteScore, 64),
           MSG_FIELD(iCompeteAwardCoin, 68), MSG_FIELD(iCompeteAwardMonthScore, 72),
           MSG_FIELD(sCompeteTurn, 76), MSG_FIELD(ucSignupType, 78), MSG_FIELD(ucCompeteType, 79),
           MSG_FIELD(ucGameStatus, 80), MSG_FIELD(bDelOnlineStatus, 81));

// 0xC403: deletes the user's tournament online status; no reply.
struct CompeteCleanOnlineStatus {
    MsgHeader header;
    int iUserID;
};
MSG_FIELDS(CompeteCleanOnlineStatus, 12, MSG_FIELD(header, 0), MSG_FIELD(iUserID, 8));

#pragma pack(pop)
