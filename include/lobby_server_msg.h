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
// The size check alone would miss two fields of equal size changing places, so each field behind
// the header also has its offset pinned. A failed check stops the build before a changed layout
// can go out on the wire.
static_assert(sizeof(UserInfoReq) == 64);
static_assert(offsetof(UserInfoReq, userID) == 8);
static_assert(offsetof(UserInfoReq, szPasswdToken) == 12);
static_assert(offsetof(UserInfoReq, ulPlayerNode) == 48);
static_assert(offsetof(UserInfoReq, ulPlayerNodeId) == 56);
// Names the fields in declaration order, header first. The three bytes between szPasswdToken and
// ulPlayerNode belong to no field and so do not appear.
MSG_FIELDS(UserInfoReq, MSG_FIELD(header), MSG_FIELD(userID), MSG_FIELD(szPasswdToken),
           MSG_FIELD(ulPlayerNode), MSG_FIELD(ulPlayerNodeId));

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
static_assert(sizeof(UserInfoRes) == 280);
static_assert(offsetof(UserInfoRes, cError) == 8);
static_assert(offsetof(UserInfoRes, llControlNum) == 12);
static_assert(offsetof(UserInfoRes, iMachineIndex) == 20);
static_assert(offsetof(UserInfoRes, iPlayGameTime) == 24);
static_assert(offsetof(UserInfoRes, iAllYuanBaoAmount) == 28);
static_assert(offsetof(UserInfoRes, iAccountsourceid) == 32);
static_assert(offsetof(UserInfoRes, isBindingmobile) == 36);
static_assert(offsetof(UserInfoRes, iFriendPropNum) == 40);
static_assert(offsetof(UserInfoRes, llGameCoin) == 44);
static_assert(offsetof(UserInfoRes, llBankCoin) == 52);
static_assert(offsetof(UserInfoRes, iTeamTag) == 60);
static_assert(offsetof(UserInfoRes, iLianyunFlag) == 64);
static_assert(offsetof(UserInfoRes, usRegisterType) == 68);
static_assert(offsetof(UserInfoRes, szReserve1) == 70);
static_assert(offsetof(UserInfoRes, szOutAccount) == 134);
static_assert(offsetof(UserInfoRes, szReserve3) == 198);
static_assert(offsetof(UserInfoRes, ulPlayerNode) == 264);
static_assert(offsetof(UserInfoRes, ulPlayerNodeId) == 272);
MSG_FIELDS(UserInfoRes, MSG_FIELD(header), MSG_FIELD(cError), MSG_FIELD(llControlNum),
           MSG_FIELD(iMachineIndex), MSG_FIELD(iPlayGameTime), MSG_FIELD(iAllYuanBaoAmount),
           MSG_FIELD(iAccountsourceid), MSG_FIELD(isBindingmobile), MSG_FIELD(iFriendPropNum),
           MSG_FIELD(llGameCoin), MSG_FIELD(llBankCoin), MSG_FIELD(iTeamTag),
           MSG_FIELD(iLianyunFlag), MSG_FIELD(usRegisterType), MSG_FIELD(szReserve1),
           MSG_FIELD(szOutAccount), MSG_FIELD(szReserve3), MSG_FIELD(ulPlayerNode),
           MSG_FIELD(ulPlayerNodeId));

// 0xA003
struct RechargeRefresReq_trans {
    MsgHeader header;
    int iUserId;
    // Follows iUserId directly at 12. Without the 4-byte packing it would usually move to 16 and
    // the message would grow from 28 to 32 bytes, which the checks below reject.
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
static_assert(sizeof(RechargeRefresReq_trans) == 28);
static_assert(offsetof(RechargeRefresReq_trans, iUserId) == 8);
static_assert(offsetof(RechargeRefresReq_trans, ulPlayerNode) == 12);
static_assert(offsetof(RechargeRefresReq_trans, ulPlayerNodeId) == 20);
MSG_FIELDS(RechargeRefresReq_trans, MSG_FIELD(header), MSG_FIELD(iUserId), MSG_FIELD(ulPlayerNode),
           MSG_FIELD(ulPlayerNodeId));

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
static_assert(sizeof(RechargeRefresRes_trans) == 56);
static_assert(offsetof(RechargeRefresRes_trans, iUserId) == 8);
static_assert(offsetof(RechargeRefresRes_trans, iError) == 12);
static_assert(offsetof(RechargeRefresRes_trans, llCurGameCoin) == 16);
static_assert(offsetof(RechargeRefresRes_trans, llTotalRechageNum) == 24);
static_assert(offsetof(RechargeRefresRes_trans, llBankCoin) == 32);
static_assert(offsetof(RechargeRefresRes_trans, ulPlayerNode) == 40);
static_assert(offsetof(RechargeRefresRes_trans, ulPlayerNodeId) == 48);
MSG_FIELDS(RechargeRefresRes_trans, MSG_FIELD(header), MSG_FIELD(iUserId), MSG_FIELD(iError),
           MSG_FIELD(llCurGameCoin), MSG_FIELD(llTotalRechageNum), MSG_FIELD(llBankCoin),
           MSG_FIELD(ulPlayerNode), MSG_FIELD(ulPlayerNodeId));

// 0xA005: the user's tournament figures.
struct CompeteLobbyUserInfoReq {
    MsgHeader header;
    int iUserID;
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
static_assert(sizeof(CompeteLobbyUserInfoReq) == 28);
static_assert(offsetof(CompeteLobbyUserInfoReq, iUserID) == 8);
static_assert(offsetof(CompeteLobbyUserInfoReq, ulPlayerNode) == 12);
static_assert(offsetof(CompeteLobbyUserInfoReq, ulPlayerNodeId) == 20);
MSG_FIELDS(CompeteLobbyUserInfoReq, MSG_FIELD(header), MSG_FIELD(iUserID), MSG_FIELD(ulPlayerNode),
           MSG_FIELD(ulPlayerNodeId));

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
static_assert(sizeof(CompeteLobbyUserInfoRes) == 72);
static_assert(offsetof(CompeteLobbyUserInfoRes, iErrorCode) == 8);
static_assert(offsetof(CompeteLobbyUserInfoRes, iUserID) == 12);
static_assert(offsetof(CompeteLobbyUserInfoRes, iFreeCount) == 16);
static_assert(offsetof(CompeteLobbyUserInfoRes, iDayTicketCount) == 20);
static_assert(offsetof(CompeteLobbyUserInfoRes, iMonthTicketCount) == 24);
static_assert(offsetof(CompeteLobbyUserInfoRes, iCompeteMonthScore) == 28);
static_assert(offsetof(CompeteLobbyUserInfoRes, iCompeteMonthRank) == 32);
static_assert(offsetof(CompeteLobbyUserInfoRes, bDisconnect) == 36);
static_assert(offsetof(CompeteLobbyUserInfoRes, usServerPort) == 38);
static_assert(offsetof(CompeteLobbyUserInfoRes, szServerIp) == 40);
static_assert(offsetof(CompeteLobbyUserInfoRes, ulPlayerNode) == 56);
static_assert(offsetof(CompeteLobbyUserInfoRes, ulPlayerNodeId) == 64);
MSG_FIELDS(CompeteLobbyUserInfoRes, MSG_FIELD(header), MSG_FIELD(iErrorCode), MSG_FIELD(iUserID),
           MSG_FIELD(iFreeCount), MSG_FIELD(iDayTicketCount), MSG_FIELD(iMonthTicketCount),
           MSG_FIELD(iCompeteMonthScore), MSG_FIELD(iCompeteMonthRank), MSG_FIELD(bDisconnect),
           MSG_FIELD(usServerPort), MSG_FIELD(szServerIp), MSG_FIELD(ulPlayerNode),
           MSG_FIELD(ulPlayerNodeId));

#pragma pack(pop)
