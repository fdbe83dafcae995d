// Messages of the lobby servers: the lobby login, which is accepted only with
// the login token, the refresh of coin balances after a recharge, and the
// user's tournament figures.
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
constexpr unsigned short USER_INFO_REQ = 0xA001;
constexpr unsigned short USER_INFO_RES = 0xA002;
constexpr unsigned short RECHARGE_REFRESH_REQ = 0xA003;
constexpr unsigned short RECHARGE_REFRESH_RES = 0xA004;
// The request under this type has the same size and offsets as the one under RECHARGE_REFRESH_REQ
// (28 bytes, user id at 8, routing values at 12 and 20), so only the message type tells the two
// apart.
constexpr unsigned short COMPETE_LOBBY_USER_INFO_REQ = 0xA005;
constexpr unsigned short COMPETE_LOBBY_USER_INFO_RES = 0xA006;

#pragma pack(push, 4)

// 0xA001: the lobby login with the login token szPasswdToken.
struct UserInfoReq {
    MsgHeader header;
    int userID;
    // Filled through WireTextCopy it holds at most 32 characters and a NUL. The field ends at byte
    // 45, so three gap bytes follow before ulPlayerNode at 48.
    char szPasswdToken[33];
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
MSG_FIELDS(UserInfoReq, 64, MSG_FIELD(header, 0), MSG_FIELD(userID, 8),
           MSG_FIELD(szPasswdToken, 12), MSG_FIELD(ulPlayerNode, 48),
           MSG_FIELD(ulPlayerNodeId, 56));

// 0xA002: cError 0 accepted, 1 token differs, 2 no token stored,
// 255 procedure failed.
struct UserInfoRes {
    MsgHeader header;
    // Unsigned, so the failure value reads as 255; in a signed char the same byte would be -1 and
    // a comparison with 255 would never match.
    unsigned char cError;
    // Lies at 12 because cError ends at 9 and packing rounds up to the next multiple of 4, not of
    // 8. The whole structure is aligned only to 4, so copy 64-bit values out instead of passing
    // their address to code that expects 8-byte alignment.
    long long llControlNum;
    int iMachineIndex;
    int iPlayGameTime;
    int iAllYuanBaoAmount;
    int iAccountsourceid;
    unsigned char isBindingmobile;
    int iFriendPropNum;
    long long llGameCoin;
    long long llBankCoin;
    int iTeamTag;
    int iLianyunFlag;
    unsigned short usRegisterType;
    // Texts need no alignment, so this one starts right behind usRegisterType at 70. Three texts
    // of 64 bytes end at 70 + 3 * 64 = 262, and two gap bytes bring ulPlayerNode to 264.
    char szReserve1[64];
    char szOutAccount[64];
    char szReserve3[64];
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
MSG_FIELDS(UserInfoRes, 280, MSG_FIELD(header, 0), MSG_FIELD(cError, 8),
           MSG_FIELD(llControlNum, 12), MSG_FIELD(iMachineIndex, 20), MSG_FIELD(iPlayGameTime, 24),
           MSG_FIELD(iAllYuanBaoAmount, 28), MSG_FIELD(iAccountsourceid, 32),
           MSG_FIELD(isBindingmobile, 36), MSG_FIELD(iFriendPropNum, 40), MSG_FIELD(llGameCoin, 44),
           MSG_FIELD(llBankCoin, 52), MSG_FIELD(iTeamTag, 60), MSG_FIELD(iLianyunFlag, 64),
           MSG_FIELD(usRegisterType, 68), MSG_FIELD(szReserve1, 70), MSG_FIELD(szOutAccount, 134),
           MSG_FIELD(szReserve3, 198), MSG_FIELD(ulPlayerNode, 264),
           MSG_FIELD(ulPlayerNodeId, 272));

// 0xA003
struct RechargeRefresReq_trans {
    MsgHeader header;
    int iUserId;
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
MSG_FIELDS(RechargeRefresReq_trans, 28, MSG_FIELD(header, 0), MSG_FIELD(iUserId, 8),
           MSG_FIELD(ulPlayerNode, 12), MSG_FIELD(ulPlayerNodeId, 20));

// 0xA004
struct RechargeRefresRes_trans {
    MsgHeader header;
    int iUserId;
    int iError;
    long long llCurGameCoin;
    // The recharge total stands before the bank balance here, while RecyleCoinRes_trans in
    // login_server_msg.h has the bank balance first. All the balances are long long, so a mix-up
    // when copying by position would compile.
    long long llTotalRechageNum;
    long long llBankCoin;
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
MSG_FIELDS(RechargeRefresRes_trans, 56, MSG_FIELD(header, 0), MSG_FIELD(iUserId, 8),
           MSG_FIELD(iError, 12), MSG_FIELD(llCurGameCoin, 16), MSG_FIELD(llTotalRechageNum, 24),
           MSG_FIELD(llBankCoin, 32), MSG_FIELD(ulPlayerNode, 40), MSG_FIELD(ulPlayerNodeId, 48));

// 0xA005: the user's tournament figures.
struct CompeteLobbyUserInfoReq {
    MsgHeader header;
    int iUserID;
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
MSG_FIELDS(CompeteLobbyUserInfoReq, 28, MSG_FIELD(header, 0), MSG_FIELD(iUserID, 8),
           MSG_FIELD(ulPlayerNode, 12), MSG_FIELD(ulPlayerNodeId, 20));

// 0xA006
struct CompeteLobbyUserInfoRes {
    MsgHeader header;
    // The error code comes first and the user id second; RechargeRefresRes_trans has them the
    // other way round (iUserId at 8, iError at 12).
    int iErrorCode;
    int iUserID;
    int iFreeCount;
    int iDayTicketCount;
    int iMonthTicketCount;
    int iCompeteMonthScore;
    int iCompeteMonthRank;
    // The language leaves the size of bool to the platform. The check of usServerPort at 38 pins
    // it: with one byte here the port is rounded from 37 to 38, whereas a 4-byte bool would push
    // it to 40.
    bool bDisconnect;
    unsigned short usServerPort;
    char szServerIp[16];
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
MSG_FIELDS(CompeteLobbyUserInfoRes, 72, MSG_FIELD(header, 0), MSG_FIELD(iErrorCode, 8),
           MSG_FIELD(iUserID, 12), MSG_FIELD(iFreeCount, 16), MSG_FIELD(iDayTicketCount, 20),
           MSG_FIELD(iMonthTicketCount, 24), MSG_FIELD(iCompeteMonthScore, 28),
           MSG_FIELD(iCompeteMonthRank, 32), MSG_FIELD(bDisconnect, 36),
           MSG_FIELD(usServerPort, 38), MSG_FIELD(szServerIp, 40), MSG_FIELD(ulPlayerNode, 56),
           MSG_FIELD(ulPlayerNodeId, 64));

#pragma pack(pop)
