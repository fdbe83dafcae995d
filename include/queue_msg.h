// Messages between the game servers and the queue service: registration of a
// connected server, the user's login and game data, bank and coin requests,
// game results, props, control logs, consumption flags and robot accounts.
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

// Message types. A request answered under its own type has one constant.
constexpr unsigned short QSERVER_REGISTER_REQ = 0x00A0;
// Two different types answer this request, 0x00D2 on acceptance and 0x00D3 on refusal, with
// structures of 604 and 120 bytes. The receiver must look at the type before it decodes the body.
constexpr unsigned short GAME_USER_LOGIN_REQ = 0x00D1;
constexpr unsigned short GAME_USER_LOGIN_SS_RES = 0x00D2;
constexpr unsigned short GAME_USER_LOGIN_ERR_RES = 0x00D3;
// Shares the number range of the login and bank messages but stands outside their request and
// reply pairs: a sender that waits for an answer to it would wait in vain.
constexpr unsigned short USER_LEAVE_UPDATE_DATA = 0x00D4;
constexpr unsigned short GAME_USER_DISCONNECT = 0x00D5;
// From here to 0x00DD each bank request has an even code and its reply the next odd one, for
// example 0x00D8 and 0x00D9.
constexpr unsigned short USER_LOGIN_BANK_REQ = 0x00D6;
constexpr unsigned short USER_LOGIN_BANK_RES = 0x00D7;
constexpr unsigned short USER_GET_BANK_COIN_REQ = 0x00D8;
constexpr unsigned short USER_GET_BANK_COIN_RES = 0x00D9;
constexpr unsigned short USER_SAVE_BANK_COIN_REQ = 0x00DA;
constexpr unsigned short USER_SAVE_BANK_COIN_RES = 0x00DB;
constexpr unsigned short USER_MODIFY_BANK_PASSWD_REQ = 0x00DC;
constexpr unsigned short USER_MODIFY_BANK_PASSWD_RES = 0x00DD;
// There is no request constant beside it. The balance request, UserGetVeskCoinReq, is created
// inside the service, so a game server receives this message without having asked for it by type.
constexpr unsigned short USER_GET_VESK_COIN_RES = 0x00EA;  // sent after a game login only
constexpr unsigned short USER_VESK_UPDATE_COIN_REQ = 0x00EB;
constexpr unsigned short ERASE_CONTROL_FROM_DB = 0x5A42;
constexpr unsigned short GAME_CONTROL_WIN_OR_LOSE_LOG = 0x5A44;
constexpr unsigned short QUEUE_EXCHANGE_COIN_REQ = 0x5A50;
constexpr unsigned short QUEUE_EXCHANGE_COIN_RES = 0x5A51;
constexpr unsigned short QUEUE_PLUGIN_TRANSFER_COIN_REQ = 0x5A52;
constexpr unsigned short QUEUE_PLUGIN_TRANSFER_COIN_RES = 0x5A53;
// Codes from 0x8000 upwards need the unsigned type. Held in a signed 16-bit variable, 0xD025 would
// turn negative and no longer compare equal to this constant.
constexpr unsigned short GAME_END_UPDATE_USER_DATA_REQ = 0xD025;
constexpr unsigned short USER_GAME_DATA_REQ = 0xD080;
// The answer to 0xD080 can come in two messages, this one with the statistics and 0xD085 with the
// control settings, so a receiver must not treat the first as the end of the exchange.
constexpr unsigned short USER_GAME_DATA_RES = 0xD081;
constexpr unsigned short DB_UPDATE_USER_PROP_INFO = 0xD084;
constexpr unsigned short CONTROL_PLAYER_RES = 0xD085;
constexpr unsigned short GAME_ROBOT_ACCOUNT_REQ = 0xD08A;
constexpr unsigned short GAME_ROBOT_ACCOUNT_RES = 0xD08B;
constexpr unsigned short GAME_ROBOT_STATUS_CLEAR = 0xD08C;
constexpr unsigned short GAME_RESTART_STATUS_CLEAR = 0xD08D;
// The type does not show the direction. Each side has to know from its role whether it is holding
// a request or the answer to one.
constexpr unsigned short CHECK_CONSUME_FLAG_ID = 0xD100;  // request and reply

// Largest number of robot ids in one reply: 12 + 4 * 1021 = 4096 bytes.
constexpr int GAME_ROBOT_MAX_COUNT = 1021;

#pragma pack(push, 4)

// 0x00A0: a connected server announces its id; no reply.
struct QServerRegisterReq {
    // The header takes 8 bytes, which is why the first field of each message here lies at offset
    // 8. This message is then 8 + 4 = 12 bytes long.
    MsgHeader header;
    int iServerID;
};
// The size and offsets are part of the protocol: both ends must be built with the same values. A
// failing check means that peers with the old layout would read wrong fields, so changing the
// number here is a protocol change.
static_assert(sizeof(QServerRegisterReq) == 12);
static_assert(offsetof(QServerRegisterReq, iServerID) == 8);
// The list names the members in declaration order, header included. It is separate from the
// structure, and the size and offset checks do not cover it, so it has to be kept in step by hand.
MSG_FIELDS(QServerRegisterReq, MSG_FIELD(header), MSG_FIELD(iServerID));

// 0x00D1: a user sits down at a game server and presents the login token.
struct GameUserLoginReq {
    MsgHeader header;
    // This id has to be kept by the requester if it wants it later: the accepted reply repeats it,
    // but the refusal GameUserLoginErrRes has no user id field.
    int iUserID;
    int iGameID;
    int iServerID;
    int iAppServiceID;
    int iLoginType;
    // Room for 32 characters and a NUL. The odd width makes the next text start at 28 + 33 = 61,
    // which is allowed because characters need no alignment.
    char szToken[33];
    // Sixteen bytes hold the longest dotted IPv4 address, 15 characters and a NUL. A full-length
    // IPv6 text does not fit.
    char szLoginIP[16];
    // The address text ends at 77, so three padding bytes precede this field at 80. The compiler
    // inserts them; code that builds the message byte by byte has to write them as well.
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
static_assert(sizeof(GameUserLoginReq) == 96);
static_assert(offsetof(GameUserLoginReq, iUserID) == 8);
static_assert(offsetof(GameUserLoginReq, iGameID) == 12);
static_assert(offsetof(GameUserLoginReq, iServerID) == 16);
static_assert(offsetof(GameUserLoginReq, iAppServiceID) == 20);
static_assert(offsetof(GameUserLoginReq, iLoginType) == 24);
static_assert(offsetof(GameUserLoginReq, szToken) == 28);
static_assert(offsetof(GameUserLoginReq, szLoginIP) == 61);
static_assert(offsetof(GameUserLoginReq, ulPlayerNode) == 80);
static_assert(offsetof(GameUserLoginReq, ulPlayerNodeId) == 88);
MSG_FIELDS(GameUserLoginReq, MSG_FIELD(header), MSG_FIELD(iUserID), MSG_FIELD(iGameID),
           MSG_FIELD(iServerID), MSG_FIELD(iAppServiceID), MSG_FIELD(iLoginType),
           MSG_FIELD(szToken), MSG_FIELD(szLoginIP), MSG_FIELD(ulPlayerNode),
           MSG_FIELD(ulPlayerNodeId));

// 0x00D2: the accepted game login with the account data.
// tRigisterTime is the registration time in seconds since the epoch.
struct GameUserLoginSSRes {
    MsgHeader header;
    // Lies at offset 8 in the refused reply as well, but the fields after it differ: offset 12 is
    // the user id here and the game id in GameUserLoginErrRes.
    int iErrCode;
    int iUserID;
    char szUserName[32];
    char szNickName[32];
    // One byte at 80, followed by three padding bytes so that iIconNum lands on 84. It is
    // explicitly signed, because plain char is signed on some platforms and unsigned on others.
    signed char cGender;
    int iIconNum;
    int iChannelClassifyID;
    int iPayAmount;
    int iSpreaderID;
    int iExpValue;
    // The two balances have 64 bits, while the counters around them have 32. The fields before
    // them end at 104, so no padding is needed.
    long long llGameCoin;
    long long llBankCoin;
    int iLotteryNum;
    int iContributeValue;
    int iExchangeNum;
    int iExchangeCnt;
    int iSiteID;
    int iAccountsourceid;
    // Starts a run without padding: one byte at 144, then texts at 145, 162, 194 and 244. Changing
    // any width in the run moves the later ones and may add padding before ulPlayerNode.
    unsigned char cIsBindMobile;
    char szChannelID[17];
    char szChannelName[32];
    char szWechatName[50];
    // By far the largest field, 256 of the 604 bytes. It ends at 500, already a multiple of 4, so
    // ulPlayerNode follows at once.
    char szWechatUrl[256];
    // Offset 500 is not a multiple of 8. Copy the value out instead of passing on a pointer or
    // reference to it, since code that expects normal 64-bit alignment may fail on some
    // processors.
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
    char szOutAccount[64];
    int iTeamTag;
    int iLianyunFlag;
    // Ends at 590; two padding bytes bring the next field to 592.
    unsigned short usRegisterType;
    // With 64 bits the time does not run out in 2038, unlike the 32-bit tmNow fields of other
    // messages. Narrowing it to int would bring that limit back.
    long long tRigisterTime;
    // Ends the message at 604, which stays the size because packing limits the alignment of the
    // structure to 4. An alignment of 8 would round the total up to a multiple of 8.
    int vipLevel;
};
// As the largest fixed structure that carries texts, this one is the most sensitive to edits: a
// change near the front shifts dozens of offsets, each of which has its own check below.
static_assert(sizeof(GameUserLoginSSRes) == 604);
static_assert(offsetof(GameUserLoginSSRes, iErrCode) == 8);
static_assert(offsetof(GameUserLoginSSRes, iUserID) == 12);
static_assert(offsetof(GameUserLoginSSRes, szUserName) == 16);
static_assert(offsetof(GameUserLoginSSRes, szNickName) == 48);
static_assert(offsetof(GameUserLoginSSRes, cGender) == 80);
static_assert(offsetof(GameUserLoginSSRes, iIconNum) == 84);
static_assert(offsetof(GameUserLoginSSRes, iChannelClassifyID) == 88);
static_assert(offsetof(GameUserLoginSSRes, iPayAmount) == 92);
static_assert(offsetof(GameUserLoginSSRes, iSpreaderID) == 96);
static_assert(offsetof(GameUserLoginSSRes, iExpValue) == 100);
static_assert(offsetof(GameUserLoginSSRes, llGameCoin) == 104);
static_assert(offsetof(GameUserLoginSSRes, llBankCoin) == 112);
static_assert(offsetof(GameUserLoginSSRes, iLotteryNum) == 120);
static_assert(offsetof(GameUserLoginSSRes, iContributeValue) == 124);
static_assert(offsetof(GameUserLoginSSRes, iExchangeNum) == 128);
static_assert(offsetof(GameUserLoginSSRes, iExchangeCnt) == 132);
static_assert(offsetof(GameUserLoginSSRes, iSiteID) == 136);
static_assert(offsetof(GameUserLoginSSRes, iAccountsourceid) == 140);
static_assert(offsetof(GameUserLoginSSRes, cIsBindMobile) == 144);
static_assert(offsetof(GameUserLoginSSRes, szChannelID) == 145);
static_assert(offsetof(GameUserLoginSSRes, szChannelName) == 162);
static_assert(offsetof(GameUserLoginSSRes, szWechatName) == 194);
static_assert(offsetof(GameUserLoginSSRes, szWechatUrl) == 244);
static_assert(offsetof(GameUserLoginSSRes, ulPlayerNode) == 500);
static_assert(offsetof(GameUserLoginSSRes, ulPlayerNodeId) == 508);
static_assert(offsetof(GameUserLoginSSRes, szOutAccount) == 516);
static_assert(offsetof(GameUserLoginSSRes, iTeamTag) == 580);
static_assert(offsetof(GameUserLoginSSRes, iLianyunFlag) == 584);
static_assert(offsetof(GameUserLoginSSRes, usRegisterType) == 588);
static_assert(offsetof(GameUserLoginSSRes, tRigisterTime) == 592);
static_assert(offsetof(GameUserLoginSSRes, vipLevel) == 600);
MSG_FIELDS(GameUserLoginSSRes, MSG_FIELD(header), MSG_FIELD(iErrCode), MSG_FIELD(iUserID),
           MSG_FIELD(szUserName), MSG_FIELD(szNickName), MSG_FIELD(cGender), MSG_FIELD(iIconNum),
           MSG_FIELD(iChannelClassifyID), MSG_FIELD(iPayAmount), MSG_FIELD(iSpreaderID),
           MSG_FIELD(iExpValue), MSG_FIELD(llGameCoin), MSG_FIELD(llBankCoin),
           MSG_FIELD(iLotteryNum), MSG_FIELD(iContributeValue), MSG_FIELD(iExchangeNum),
           MSG_FIELD(iExchangeCnt), MSG_FIELD(iSiteID), MSG_FIELD(iAccountsourceid),
           MSG_FIELD(cIsBindMobile), MSG_FIELD(szChannelID), MSG_FIELD(szChannelName),
           MSG_FIELD(szWechatName), MSG_FIELD(szWechatUrl), MSG_FIELD(ulPlayerNode),
           MSG_FIELD(ulPlayerNodeId), MSG_FIELD(szOutAccount), MSG_FIELD(iTeamTag),
           MSG_FIELD(iLianyunFlag), MSG_FIELD(usRegisterType), MSG_FIELD(tRigisterTime),
           MSG_FIELD(vipLevel));

// 0x00D3: the refused game login; a non-zero game or server id names the
// server the user is still on.
struct GameUserLoginErrRes {
    MsgHeader header;
    int iErrCode;
    // Both ids must be looked at before the address fields below are used, since those describe a
    // server only when the user is still on one.
    int iGameID;
    int iServerID;
    char szServerName[32];
    // The text ends at 52 + 16 = 68, so the port follows without padding. The address is text, not
    // a binary number, and has to be parsed before it is used to connect.
    char szServerIP[16];
    int iServerPort;
    char szServerDNS[32];
    // No user id is among the fields of this reply, so apart from the header these two values are
    // what ties the refusal to the player who asked.
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
static_assert(sizeof(GameUserLoginErrRes) == 120);
static_assert(offsetof(GameUserLoginErrRes, iErrCode) == 8);
static_assert(offsetof(GameUserLoginErrRes, iGameID) == 12);
static_assert(offsetof(GameUserLoginErrRes, iServerID) == 16);
static_assert(offsetof(GameUserLoginErrRes, szServerName) == 20);
static_assert(offsetof(GameUserLoginErrRes, szServerIP) == 52);
static_assert(offsetof(GameUserLoginErrRes, iServerPort) == 68);
static_assert(offsetof(GameUserLoginErrRes, szServerDNS) == 72);
static_assert(offsetof(GameUserLoginErrRes, ulPlayerNode) == 104);
static_assert(offsetof(GameUserLoginErrRes, ulPlayerNodeId) == 112);
MSG_FIELDS(GameUserLoginErrRes, MSG_FIELD(header), MSG_FIELD(iErrCode), MSG_FIELD(iGameID),
           MSG_FIELD(iServerID), MSG_FIELD(szServerName), MSG_FIELD(szServerIP),
           MSG_FIELD(iServerPort), MSG_FIELD(szServerDNS), MSG_FIELD(ulPlayerNode),
           MSG_FIELD(ulPlayerNodeId));

// Request for the web game (Vesk) coin balance, built by the login handler;
// no message type reaches it from the network.
struct UserGetVeskCoinReq {
    // It has the shape of a network message although it stays within the service, so the login
    // handler can hand over the game server's routing values in the same form as other requests.
    MsgHeader header;
    int iUserID;
    int iGameID;
    int iServerID;
    // Starts at 20 directly after three integers. Default alignment would move it to 24 and make
    // the structure 40 bytes instead of 36.
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
static_assert(sizeof(UserGetVeskCoinReq) == 36);
static_assert(offsetof(UserGetVeskCoinReq, iUserID) == 8);
static_assert(offsetof(UserGetVeskCoinReq, iGameID) == 12);
static_assert(offsetof(UserGetVeskCoinReq, iServerID) == 16);
static_assert(offsetof(UserGetVeskCoinReq, ulPlayerNode) == 20);
static_assert(offsetof(UserGetVeskCoinReq, ulPlayerNodeId) == 28);
MSG_FIELDS(UserGetVeskCoinReq, MSG_FIELD(header), MSG_FIELD(iUserID), MSG_FIELD(iGameID),
           MSG_FIELD(iServerID), MSG_FIELD(ulPlayerNode), MSG_FIELD(ulPlayerNodeId));

// 0x00EA: the web game coin balance.
struct UserGetVeskCoinRes {
    MsgHeader header;
    int iUserID;
    // Declared long long in spite of the single l prefix. A plain long would have 4 bytes on
    // 64-bit Windows and 8 on 64-bit Linux, so the layout would depend on the platform.
    long long lVeskCoin;
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
static_assert(sizeof(UserGetVeskCoinRes) == 36);
static_assert(offsetof(UserGetVeskCoinRes, iUserID) == 8);
static_assert(offsetof(UserGetVeskCoinRes, lVeskCoin) == 12);
static_assert(offsetof(UserGetVeskCoinRes, ulPlayerNode) == 20);
static_assert(offsetof(UserGetVeskCoinRes, ulPlayerNodeId) == 28);
MSG_FIELDS(UserGetVeskCoinRes, MSG_FIELD(header), MSG_FIELD(iUserID), MSG_FIELD(lVeskCoin),
           MSG_FIELD(ulPlayerNode), MSG_FIELD(ulPlayerNodeId));

// 0xD080: the user's game statistics and control settings.
struct UserGameDataReq {
    MsgHeader header;
    // UserGameDataRes does not repeat the user, game or server id, whereas ControlPlayerRes does.
    // For the statistics the requester has to find the player again through the routing values.
    int iUserID;
    int iGameID;
    int iServerID;
    // A text of 16 bytes from 20 to 36, so the routing values follow without padding.
    char szLoginIP[16];
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
static_assert(sizeof(UserGameDataReq) == 52);
static_assert(offsetof(UserGameDataReq, iUserID) == 8);
static_assert(offsetof(UserGameDataReq, iGameID) == 12);
static_assert(offsetof(UserGameDataReq, iServerID) == 16);
static_assert(offsetof(UserGameDataReq, szLoginIP) == 20);
static_assert(offsetof(UserGameDataReq, ulPlayerNode) == 36);
static_assert(offsetof(UserGameDataReq, ulPlayerNodeId) == 44);
MSG_FIELDS(UserGameDataReq, MSG_FIELD(header), MSG_FIELD(iUserID), MSG_FIELD(iGameID),
           MSG_FIELD(iServerID), MSG_FIELD(szLoginIP), MSG_FIELD(ulPlayerNode),
           MSG_FIELD(ulPlayerNodeId));

// 0xD081: the user's game statistics.
struct UserGameDataRes {
    MsgHeader header;
    // To be examined before the figures below. It also decides whether a ControlPlayerRes is to be
    // expected, which is sent when the result is 0.
    int iResult;
    int iWinCount;
    int iLoseCount;
    int iTieCount;
    int iFleeCount;
    int iAllGameCnt;
    int iGameDuration;
    int iOnlineDuration;
    int iGameExp;
    // Nine integers from 8 to 44 come first, which puts this 64-bit block on 44, 52, 60 and so on:
    // multiples of 4 but not of 8.
    long long llGameNetpoints;
    long long llDayNetpoints;
    // The A and B fields differ in spelling, NetPoint here and Netpoint in the next line. The
    // member names have to be used exactly as they are, also in the field list.
    long long llPlayerNetPointA;
    long long llPlayerNetpointB;
    long long llAllPlayAmount;
    long long llAllWinAmount;
    // Back to 32 bits after the 64-bit amounts. The pair of integers takes 92 to 100, so the
    // routing values again need no padding.
    int iAllOnlineDuration;
    int iAllGameDuration;
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
static_assert(sizeof(UserGameDataRes) == 116);
static_assert(offsetof(UserGameDataRes, iResult) == 8);
static_assert(offsetof(UserGameDataRes, iWinCount) == 12);
static_assert(offsetof(UserGameDataRes, iLoseCount) == 16);
static_assert(offsetof(UserGameDataRes, iTieCount) == 20);
static_assert(offsetof(UserGameDataRes, iFleeCount) == 24);
static_assert(offsetof(UserGameDataRes, iAllGameCnt) == 28);
static_assert(offsetof(UserGameDataRes, iGameDuration) == 32);
static_assert(offsetof(UserGameDataRes, iOnlineDuration) == 36);
static_assert(offsetof(UserGameDataRes, iGameExp) == 40);
static_assert(offsetof(UserGameDataRes, llGameNetpoints) == 44);
static_assert(offsetof(UserGameDataRes, llDayNetpoints) == 52);
static_assert(offsetof(UserGameDataRes, llPlayerNetPointA) == 60);
static_assert(offsetof(UserGameDataRes, llPlayerNetpointB) == 68);
static_assert(offsetof(UserGameDataRes, llAllPlayAmount) == 76);
static_assert(offsetof(UserGameDataRes, llAllWinAmount) == 84);
static_assert(offsetof(UserGameDataRes, iAllOnlineDuration) == 92);
static_assert(offsetof(UserGameDataRes, iAllGameDuration) == 96);
static_assert(offsetof(UserGameDataRes, ulPlayerNode) == 100);
static_assert(offsetof(UserGameDataRes, ulPlayerNodeId) == 108);
MSG_FIELDS(UserGameDataRes, MSG_FIELD(header), MSG_FIELD(iResult), MSG_FIELD(iWinCount),
           MSG_FIELD(iLoseCount), MSG_FIELD(iTieCount), MSG_FIELD(iFleeCount),
           MSG_FIELD(iAllGameCnt), MSG_FIELD(iGameDuration), MSG_FIELD(iOnlineDuration),
           MSG_FIELD(iGameExp), MSG_FIELD(llGameNetpoints), MSG_FIELD(llDayNetpoints),
           MSG_FIELD(llPlayerNetPointA), MSG_FIELD(llPlayerNetpointB), MSG_FIELD(llAllPlayAmount),
           MSG_FIELD(llAllWinAmount), MSG_FIELD(iAllOnlineDuration), MSG_FIELD(iAllGameDuration),
           MSG_FIELD(ulPlayerNode), MSG_FIELD(ulPlayerNodeId));

// 0xD085: the user's win/lose control settings, sent when iResult is 0.
struct ControlPlayerRes {
    MsgHeader header;
    int iResult;
    // These three ids repeat the request without the usual i prefix, so code written for the other
    // messages does not fit by name. They let the receiver assign the settings without the routing
    // values.
    int userId;
    int gameId;
    int serverId;
    // Priority comes before type here, while GameControlWinOrLoseLogInfo has type before priority.
    // Copying this block of settings into the log message as raw bytes would swap the two; copy
    // field by field.
    int iControlPriority;
    int iControlType;
    // The target and the progress are sent side by side, once as a count and once as money. What
    // is left to do is the difference of each pair, for example 10 needed and 4 already done leave
    // 6.
    int iNeedControlNum;
    int iAlreadyControlNum;
    int iNeedControlMoney;
    int iAlreadyControlMoney;
    // The limits are 32-bit signed values, so negative bounds can be expressed. The structure does
    // not ensure that the minimum is at most the maximum.
    int iMinPointLimit;
    int iMaxPointLimit;
    int iControlPro;
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
static_assert(sizeof(ControlPlayerRes) == 76);
static_assert(offsetof(ControlPlayerRes, iResult) == 8);
static_assert(offsetof(ControlPlayerRes, userId) == 12);
static_assert(offsetof(ControlPlayerRes, gameId) == 16);
static_assert(offsetof(ControlPlayerRes, serverId) == 20);
static_assert(offsetof(ControlPlayerRes, iControlPriority) == 24);
static_assert(offsetof(ControlPlayerRes, iControlType) == 28);
static_assert(offsetof(ControlPlayerRes, iNeedControlNum) == 32);
static_assert(offsetof(ControlPlayerRes, iAlreadyControlNum) == 36);
static_assert(offsetof(ControlPlayerRes, iNeedControlMoney) == 40);
static_assert(offsetof(ControlPlayerRes, iAlreadyControlMoney) == 44);
static_assert(offsetof(ControlPlayerRes, iMinPointLimit) == 48);
static_assert(offsetof(ControlPlayerRes, iMaxPointLimit) == 52);
static_assert(offsetof(ControlPlayerRes, iControlPro) == 56);
static_assert(offsetof(ControlPlayerRes, ulPlayerNode) == 60);
static_assert(offsetof(ControlPlayerRes, ulPlayerNodeId) == 68);
MSG_FIELDS(ControlPlayerRes, MSG_FIELD(header), MSG_FIELD(iResult), MSG_FIELD(userId),
           MSG_FIELD(gameId), MSG_FIELD(serverId), MSG_FIELD(iControlPriority),
           MSG_FIELD(iControlType), MSG_FIELD(iNeedControlNum), MSG_FIELD(iAlreadyControlNum),
           MSG_FIELD(iNeedControlMoney), MSG_FIELD(iAlreadyControlMoney), MSG_FIELD(iMinPointLimit),
           MSG_FIELD(iMaxPointLimit), MSG_FIELD(iControlPro), MSG_FIELD(ulPlayerNode),
           MSG_FIELD(ulPlayerNodeId));

// 0x00D5: a user left a game server without results to book; no reply.
struct GameUserDisconnect {
    MsgHeader header;
    // The user id is the whole body: no server or game id says where the user was. When there are
    // results to book, UserLeaveUpdateData is the message that has room for them.
    int iUserID;
};
static_assert(sizeof(GameUserDisconnect) == 12);
static_assert(offsetof(GameUserDisconnect, iUserID) == 8);
MSG_FIELDS(GameUserDisconnect, MSG_FIELD(header), MSG_FIELD(iUserID));

// 0x00D6: opening the bank with its password.
struct UserLoginBankReq {
    MsgHeader header;
    int iUserID;
    // Ends at 12 + 33 = 45 and is padded to 48. The field can hold a text of 33 bytes without a
    // NUL, so comparing it as an ordinary C string may read past it.
    char szBankPwd[33];
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
static_assert(sizeof(UserLoginBankReq) == 64);
static_assert(offsetof(UserLoginBankReq, iUserID) == 8);
static_assert(offsetof(UserLoginBankReq, szBankPwd) == 12);
static_assert(offsetof(UserLoginBankReq, ulPlayerNode) == 48);
static_assert(offsetof(UserLoginBankReq, ulPlayerNodeId) == 56);
MSG_FIELDS(UserLoginBankReq, MSG_FIELD(header), MSG_FIELD(iUserID), MSG_FIELD(szBankPwd),
           MSG_FIELD(ulPlayerNode), MSG_FIELD(ulPlayerNodeId));

// 0x00D7
struct UserLoginBankRes {
    MsgHeader header;
    // Has to be read before the balances, which are present in the message whatever the outcome.
    // The reply has no user id of its own; outside the header, the routing values identify the
    // player.
    int iResult;
    // Starts at 12 directly after the result. Both balances are sent together so that the receiver
    // can show the two sides of a later transfer without a second request.
    long long llGameCoin;
    long long llBankCoin;
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
static_assert(sizeof(UserLoginBankRes) == 44);
static_assert(offsetof(UserLoginBankRes, iResult) == 8);
static_assert(offsetof(UserLoginBankRes, llGameCoin) == 12);
static_assert(offsetof(UserLoginBankRes, llBankCoin) == 20);
static_assert(offsetof(UserLoginBankRes, ulPlayerNode) == 28);
static_assert(offsetof(UserLoginBankRes, ulPlayerNodeId) == 36);
MSG_FIELDS(UserLoginBankRes, MSG_FIELD(header), MSG_FIELD(iResult), MSG_FIELD(llGameCoin),
           MSG_FIELD(llBankCoin), MSG_FIELD(ulPlayerNode), MSG_FIELD(ulPlayerNodeId));

// 0x00D8: taking llGetNum coins out of the bank.
struct UserGetBankCoinReq {
    MsgHeader header;
    // The order is user, site, game, server. UserLeaveUpdateData puts the site last, so these four
    // ids cannot be copied between the two messages as one block.
    int iUserID;
    int iSiteID;
    int iGameID;
    int iServerID;
    // Signed, so the type itself sets no lower bound: zero and negative amounts can be expressed
    // and have to be dealt with by the handler.
    long long llGetNum;
    // Sent with each withdrawal, separately from the one in UserLoginBankReq. It ends at 32 + 33 =
    // 65, and three padding bytes lead to the routing values at 68.
    char szBankerPwd[33];
    // The routing values stand in the middle here, not at the end as in many replies. Copy them by
    // name; taking the last 16 bytes of the message would pick up account data.
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
    // This field and the three after it have the same types and widths as the end of
    // BankCoinUpdateLog, so the account data for the log record can come straight from the
    // request.
    char szOutAccount[64];
    int iTeamTag;
    int iLianyunFlag;
    // Two padding bytes after it round the message from 158 to 160.
    unsigned short usRegisterType;
};
static_assert(sizeof(UserGetBankCoinReq) == 160);
static_assert(offsetof(UserGetBankCoinReq, iUserID) == 8);
static_assert(offsetof(UserGetBankCoinReq, iSiteID) == 12);
static_assert(offsetof(UserGetBankCoinReq, iGameID) == 16);
static_assert(offsetof(UserGetBankCoinReq, iServerID) == 20);
static_assert(offsetof(UserGetBankCoinReq, llGetNum) == 24);
static_assert(offsetof(UserGetBankCoinReq, szBankerPwd) == 32);
static_assert(offsetof(UserGetBankCoinReq, ulPlayerNode) == 68);
static_assert(offsetof(UserGetBankCoinReq, ulPlayerNodeId) == 76);
static_assert(offsetof(UserGetBankCoinReq, szOutAccount) == 84);
static_assert(offsetof(UserGetBankCoinReq, iTeamTag) == 148);
static_assert(offsetof(UserGetBankCoinReq, iLianyunFlag) == 152);
static_assert(offsetof(UserGetBankCoinReq, usRegisterType) == 156);
MSG_FIELDS(UserGetBankCoinReq, MSG_FIELD(header), MSG_FIELD(iUserID), MSG_FIELD(iSiteID),
           MSG_FIELD(iGameID), MSG_FIELD(iServerID), MSG_FIELD(llGetNum), MSG_FIELD(szBankerPwd),
           MSG_FIELD(ulPlayerNode), MSG_FIELD(ulPlayerNodeId), MSG_FIELD(szOutAccount),
           MSG_FIELD(iTeamTag), MSG_FIELD(iLianyunFlag), MSG_FIELD(usRegisterType));

// 0x00D9
struct UserGetBankCoinRes {
    MsgHeader header;
    // The result is called iResultType in this reply, in UserSaveBankCoinRes and in
    // UserModifyBankPasswdRes, but iResult in UserLoginBankRes. Its offset is 8 in all four.
    int iResultType;
    // UserSaveBankCoinRes and UserGetVeskCoinRes have the same 36-byte shape with another 64-bit
    // value in this place, so decoding under the wrong type would go unnoticed. The type code has
    // to select the structure.
    long long llGetCoinNum;
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
static_assert(sizeof(UserGetBankCoinRes) == 36);
static_assert(offsetof(UserGetBankCoinRes, iResultType) == 8);
static_assert(offsetof(UserGetBankCoinRes, llGetCoinNum) == 12);
static_assert(offsetof(UserGetBankCoinRes, ulPlayerNode) == 20);
static_assert(offsetof(UserGetBankCoinRes, ulPlayerNodeId) == 28);
MSG_FIELDS(UserGetBankCoinRes, MSG_FIELD(header), MSG_FIELD(iResultType), MSG_FIELD(llGetCoinNum),
           MSG_FIELD(ulPlayerNode), MSG_FIELD(ulPlayerNodeId));

// 0x00DA: putting llSaveCoinNum coins into the bank.
struct UserSaveBankCoinReq {
    MsgHeader header;
    int iUserID;
    int iSiteID;
    int iGameID;
    int iServerID;
    // Together with the next field it fills 24 to 40. Unlike a withdrawal, this request has no
    // password field, so the routing values lie at 40 instead of 68.
    long long llSaveCoinNum;
    // A second amount that the withdrawal request does not have. It is separate from the amount to
    // be saved and must not be added to it or mistaken for it.
    long long llGameWinCoinNum;
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
    // Account data starts at 56 here and at 84 in the withdrawal request. A helper shared by both
    // handlers has to work on field names or be a template, not on fixed offsets.
    char szOutAccount[64];
    int iTeamTag;
    int iLianyunFlag;
    unsigned short usRegisterType;
};
static_assert(sizeof(UserSaveBankCoinReq) == 132);
static_assert(offsetof(UserSaveBankCoinReq, iUserID) == 8);
static_assert(offsetof(UserSaveBankCoinReq, iSiteID) == 12);
static_assert(offsetof(UserSaveBankCoinReq, iGameID) == 16);
static_assert(offsetof(UserSaveBankCoinReq, iServerID) == 20);
static_assert(offsetof(UserSaveBankCoinReq, llSaveCoinNum) == 24);
static_assert(offsetof(UserSaveBankCoinReq, llGameWinCoinNum) == 32);
static_assert(offsetof(UserSaveBankCoinReq, ulPlayerNode) == 40);
static_assert(offsetof(UserSaveBankCoinReq, ulPlayerNodeId) == 48);
static_assert(offsetof(UserSaveBankCoinReq, szOutAccount) == 56);
static_assert(offsetof(UserSaveBankCoinReq, iTeamTag) == 120);
static_assert(offsetof(UserSaveBankCoinReq, iLianyunFlag) == 124);
static_assert(offsetof(UserSaveBankCoinReq, usRegisterType) == 128);
MSG_FIELDS(UserSaveBankCoinReq, MSG_FIELD(header), MSG_FIELD(iUserID), MSG_FIELD(iSiteID),
           MSG_FIELD(iGameID), MSG_FIELD(iServerID), MSG_FIELD(llSaveCoinNum),
           MSG_FIELD(llGameWinCoinNum), MSG_FIELD(ulPlayerNode), MSG_FIELD(ulPlayerNodeId),
           MSG_FIELD(szOutAccount), MSG_FIELD(iTeamTag), MSG_FIELD(iLianyunFlag),
           MSG_FIELD(usRegisterType));

// 0x00DB
struct UserSaveBankCoinRes {
    MsgHeader header;
    int iResultType;
    // Lies where UserGetBankCoinRes has llGetCoinNum. The two replies differ in type code and in
    // the name of this field, not in layout.
    long long llSaveCoin;
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
static_assert(sizeof(UserSaveBankCoinRes) == 36);
static_assert(offsetof(UserSaveBankCoinRes, iResultType) == 8);
static_assert(offsetof(UserSaveBankCoinRes, llSaveCoin) == 12);
static_assert(offsetof(UserSaveBankCoinRes, ulPlayerNode) == 20);
static_assert(offsetof(UserSaveBankCoinRes, ulPlayerNodeId) == 28);
MSG_FIELDS(UserSaveBankCoinRes, MSG_FIELD(header), MSG_FIELD(iResultType), MSG_FIELD(llSaveCoin),
           MSG_FIELD(ulPlayerNode), MSG_FIELD(ulPlayerNodeId));

// 0x00DC: changing the bank password with the verification code szCode.
struct UserModifyBankPasswdReq {
    MsgHeader header;
    int iUserID;
    // Six characters and a NUL. The odd width is what puts the old password on offset 19.
    char szCode[7];
    // Three texts run on without padding: 12 + 7 = 19 for the old password and 19 + 33 = 52 for
    // the new one, which ends at 85. Padding then leads to 88.
    char szOldPwd[33];
    char szNewPwd[33];
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
static_assert(sizeof(UserModifyBankPasswdReq) == 104);
static_assert(offsetof(UserModifyBankPasswdReq, iUserID) == 8);
static_assert(offsetof(UserModifyBankPasswdReq, szCode) == 12);
static_assert(offsetof(UserModifyBankPasswdReq, szOldPwd) == 19);
static_assert(offsetof(UserModifyBankPasswdReq, szNewPwd) == 52);
static_assert(offsetof(UserModifyBankPasswdReq, ulPlayerNode) == 88);
static_assert(offsetof(UserModifyBankPasswdReq, ulPlayerNodeId) == 96);
MSG_FIELDS(UserModifyBankPasswdReq, MSG_FIELD(header), MSG_FIELD(iUserID), MSG_FIELD(szCode),
           MSG_FIELD(szOldPwd), MSG_FIELD(szNewPwd), MSG_FIELD(ulPlayerNode),
           MSG_FIELD(ulPlayerNodeId));

// 0x00DD
struct UserModifyBankPasswdRes {
    MsgHeader header;
    // The outcome is all that is reported; the reply contains neither password nor user id. With 8
    // + 4 + 16 = 28 bytes it needs no padding.
    int iResultType;
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
static_assert(sizeof(UserModifyBankPasswdRes) == 28);
static_assert(offsetof(UserModifyBankPasswdRes, iResultType) == 8);
static_assert(offsetof(UserModifyBankPasswdRes, ulPlayerNode) == 12);
static_assert(offsetof(UserModifyBankPasswdRes, ulPlayerNodeId) == 20);
MSG_FIELDS(UserModifyBankPasswdRes, MSG_FIELD(header), MSG_FIELD(iResultType),
           MSG_FIELD(ulPlayerNode), MSG_FIELD(ulPlayerNodeId));

// 0x5A50: coins from iUserIDFrom to iUserIDRecv.
struct QueueExchangeCoinReq {
    MsgHeader header;
    // In the exchange and plug-in messages the routing values come first, at offset 8, and the ids
    // follow. Code that expects the user id right after the header, as in the bank requests, would
    // read routing data.
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
    int iGameID;
    int iServerID;
    // Payer first, receiver second. Both are plain integers, so swapping them compiles without
    // complaint and reverses the direction of the transfer.
    int iUserIDFrom;
    int iUserIDRecv;
    // Ends the message at 40 + 8 = 48, so there is no padding anywhere in it.
    long long llExchangeCoin;
};
static_assert(sizeof(QueueExchangeCoinReq) == 48);
static_assert(offsetof(QueueExchangeCoinReq, ulPlayerNode) == 8);
static_assert(offsetof(QueueExchangeCoinReq, ulPlayerNodeId) == 16);
static_assert(offsetof(QueueExchangeCoinReq, iGameID) == 24);
static_assert(offsetof(QueueExchangeCoinReq, iServerID) == 28);
static_assert(offsetof(QueueExchangeCoinReq, iUserIDFrom) == 32);
static_assert(offsetof(QueueExchangeCoinReq, iUserIDRecv) == 36);
static_assert(offsetof(QueueExchangeCoinReq, llExchangeCoin) == 40);
MSG_FIELDS(QueueExchangeCoinReq, MSG_FIELD(header), MSG_FIELD(ulPlayerNode),
           MSG_FIELD(ulPlayerNodeId), MSG_FIELD(iGameID), MSG_FIELD(iServerID),
           MSG_FIELD(iUserIDFrom), MSG_FIELD(iUserIDRecv), MSG_FIELD(llExchangeCoin));

// 0x5A51
struct QueueExchangeCoinRes {
    MsgHeader header;
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
    // Takes the place of iGameID, and iServerID is dropped. Both user ids therefore lie 4 bytes
    // earlier than in the request, at 28 and 32, so the reply cannot be made by patching a request
    // buffer.
    int iError;
    int iUserIDFrom;
    int iUserIDRecv;
    // At offset 36 instead of 40 in the request, and no longer on a multiple of 8.
    long long llExchangeCoin;
};
static_assert(sizeof(QueueExchangeCoinRes) == 44);
static_assert(offsetof(QueueExchangeCoinRes, ulPlayerNode) == 8);
static_assert(offsetof(QueueExchangeCoinRes, ulPlayerNodeId) == 16);
static_assert(offsetof(QueueExchangeCoinRes, iError) == 24);
static_assert(offsetof(QueueExchangeCoinRes, iUserIDFrom) == 28);
static_assert(offsetof(QueueExchangeCoinRes, iUserIDRecv) == 32);
static_assert(offsetof(QueueExchangeCoinRes, llExchangeCoin) == 36);
MSG_FIELDS(QueueExchangeCoinRes, MSG_FIELD(header), MSG_FIELD(ulPlayerNode),
           MSG_FIELD(ulPlayerNodeId), MSG_FIELD(iError), MSG_FIELD(iUserIDFrom),
           MSG_FIELD(iUserIDRecv), MSG_FIELD(llExchangeCoin));

// 0x5A52: coins moved through a plug-in channel; cTransferType 1 or 2.
struct QueuePluginTransferCoinReq {
    MsgHeader header;
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
    int iGameID;
    int iServerID;
    // Two user ids are sent, this one and iUserID. They are adjacent integers of the same type, so
    // a mix-up is not caught by the compiler.
    int iUserIDPC;
    int iUserID;
    long long llTransferCoin;
    // The three texts have 32 bytes each, at 48, 80 and 112. A name or password of 32 characters
    // leaves no room for a NUL, so it has to be read by width.
    char szRegionName[32];
    char szUserName[32];
    char szPassword[32];
    // One byte at 144, padded to 148. Other values than 1 and 2 can arrive in it, so a handler
    // needs a branch for them.
    signed char cTransferType;
};
static_assert(sizeof(QueuePluginTransferCoinReq) == 148);
static_assert(offsetof(QueuePluginTransferCoinReq, ulPlayerNode) == 8);
static_assert(offsetof(QueuePluginTransferCoinReq, ulPlayerNodeId) == 16);
static_assert(offsetof(QueuePluginTransferCoinReq, iGameID) == 24);
static_assert(offsetof(QueuePluginTransferCoinReq, iServerID) == 28);
static_assert(offsetof(QueuePluginTransferCoinReq, iUserIDPC) == 32);
static_assert(offsetof(QueuePluginTransferCoinReq, iUserID) == 36);
static_assert(offsetof(QueuePluginTransferCoinReq, llTransferCoin) == 40);
static_assert(offsetof(QueuePluginTransferCoinReq, szRegionName) == 48);
static_assert(offsetof(QueuePluginTransferCoinReq, szUserName) == 80);
static_assert(offsetof(QueuePluginTransferCoinReq, szPassword) == 112);
static_assert(offsetof(QueuePluginTransferCoinReq, cTransferType) == 144);
MSG_FIELDS(QueuePluginTransferCoinReq, MSG_FIELD(header), MSG_FIELD(ulPlayerNode),
           MSG_FIELD(ulPlayerNodeId), MSG_FIELD(iGameID), MSG_FIELD(iServerID),
           MSG_FIELD(iUserIDPC), MSG_FIELD(iUserID), MSG_FIELD(llTransferCoin),
           MSG_FIELD(szRegionName), MSG_FIELD(szUserName), MSG_FIELD(szPassword),
           MSG_FIELD(cTransferType));

// 0x5A53; cError 0 on success.
struct QueuePluginTransferCoinRes {
    MsgHeader header;
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
    // The reply leaves out the game id, the server id and the password. The ids and names
    // therefore lie 8 bytes earlier than in the request, for example szUserName at 72 instead of
    // 80.
    int iUserIDPC;
    int iUserID;
    long long llTransferCoin;
    char szRegionName[32];
    char szUserName[32];
    // Follows the user name directly, at 104, because the password is not sent back.
    signed char cTransferType;
    // The second of two adjacent bytes: 104 and 105 are used, and two padding bytes complete the
    // 108. It is a single signed byte, unlike the 32-bit iError of QueueExchangeCoinRes.
    signed char cError;
};
static_assert(sizeof(QueuePluginTransferCoinRes) == 108);
static_assert(offsetof(QueuePluginTransferCoinRes, ulPlayerNode) == 8);
static_assert(offsetof(QueuePluginTransferCoinRes, ulPlayerNodeId) == 16);
static_assert(offsetof(QueuePluginTransferCoinRes, iUserIDPC) == 24);
static_assert(offsetof(QueuePluginTransferCoinRes, iUserID) == 28);
static_assert(offsetof(QueuePluginTransferCoinRes, llTransferCoin) == 32);
static_assert(offsetof(QueuePluginTransferCoinRes, szRegionName) == 40);
static_assert(offsetof(QueuePluginTransferCoinRes, szUserName) == 72);
static_assert(offsetof(QueuePluginTransferCoinRes, cTransferType) == 104);
static_assert(offsetof(QueuePluginTransferCoinRes, cError) == 105);
MSG_FIELDS(QueuePluginTransferCoinRes, MSG_FIELD(header), MSG_FIELD(ulPlayerNode),
           MSG_FIELD(ulPlayerNodeId), MSG_FIELD(iUserIDPC), MSG_FIELD(iUserID),
           MSG_FIELD(llTransferCoin), MSG_FIELD(szRegionName), MSG_FIELD(szUserName),
           MSG_FIELD(cTransferType), MSG_FIELD(cError));

// 0x00EB: a change of the user's web game coins; no reply.
struct UserVeskUpdateCoinReq {
    MsgHeader header;
    int iUserID;
    // The game and server ids have no counterpart in UserVeskUpdateCoinLog, so the log record
    // cannot be filled by copying the message body as a block.
    int iGameID;
    int iServerID;
    // The sender's time in 32 bits, the same width as tmNow in the log record. Both reach their
    // limit in January 2038.
    int tmNow;
    int iOperateType;
    // Two bytes at 28 and two of padding, which puts the 64-bit values on 32, 40 and 48.
    short sCoinType;
    // The three values arrive separately: before, change and after. Nothing in the layout ties
    // them together, so a handler that depends on before + change = after has to compare them
    // itself.
    long long lOriginal;
    long long lModify;
    long long lAfter;
    // The log record has 16 bytes for this text, so a longer id is cut there. The difference also
    // moves the texts that follow to other distances in the two structures.
    char szChannelId[32];
    char szOperatorName[50];
    char szAccountName[32];
    char szTransactionId[32];
    char szExpand_1[64];
    // Ends at 266 + 64 = 330 and is padded to 332.
    char szExpand_2[64];
};
static_assert(sizeof(UserVeskUpdateCoinReq) == 332);
static_assert(offsetof(UserVeskUpdateCoinReq, iUserID) == 8);
static_assert(offsetof(UserVeskUpdateCoinReq, iGameID) == 12);
static_assert(offsetof(UserVeskUpdateCoinReq, iServerID) == 16);
static_assert(offsetof(UserVeskUpdateCoinReq, tmNow) == 20);
static_assert(offsetof(UserVeskUpdateCoinReq, iOperateType) == 24);
static_assert(offsetof(UserVeskUpdateCoinReq, sCoinType) == 28);
static_assert(offsetof(UserVeskUpdateCoinReq, lOriginal) == 32);
static_assert(offsetof(UserVeskUpdateCoinReq, lModify) == 40);
static_assert(offsetof(UserVeskUpdateCoinReq, lAfter) == 48);
static_assert(offsetof(UserVeskUpdateCoinReq, szChannelId) == 56);
static_assert(offsetof(UserVeskUpdateCoinReq, szOperatorName) == 88);
static_assert(offsetof(UserVeskUpdateCoinReq, szAccountName) == 138);
static_assert(offsetof(UserVeskUpdateCoinReq, szTransactionId) == 170);
static_assert(offsetof(UserVeskUpdateCoinReq, szExpand_1) == 202);
static_assert(offsetof(UserVeskUpdateCoinReq, szExpand_2) == 266);
MSG_FIELDS(UserVeskUpdateCoinReq, MSG_FIELD(header), MSG_FIELD(iUserID), MSG_FIELD(iGameID),
           MSG_FIELD(iServerID), MSG_FIELD(tmNow), MSG_FIELD(iOperateType), MSG_FIELD(sCoinType),
           MSG_FIELD(lOriginal), MSG_FIELD(lModify), MSG_FIELD(lAfter), MSG_FIELD(szChannelId),
           MSG_FIELD(szOperatorName), MSG_FIELD(szAccountName), MSG_FIELD(szTransactionId),
           MSG_FIELD(szExpand_1), MSG_FIELD(szExpand_2));

// 0x00D4: the results of a user who leaves; no reply.
struct UserLeaveUpdateData {
    MsgHeader header;
    int iUserID;
    int iGameID;
    int iServerID;
    // The site follows the server id here, whereas GameEndUpdateUserDataReq and the coin log
    // records have it directly after the user id. Assign these ids by name.
    int iSiteID;
    int iCleanOnlineFlag;
    int iRdLobbyExp;
    // A 64-bit change, wider than the 32-bit iGameCoin of UserCoinInfoUpdateLog, the record used
    // for leaving. The range has to be kept in mind when one is filled from the other.
    long long llRdGameCoin;
    // Six counters and durations and the experience value take 40 to 68. They are signed 32-bit
    // fields, so the type does not rule out negative values.
    int iRdWinCount;
    int iRdLoseCount;
    int iRdTiecount;
    int iRdFleecount;
    int iRdGameDuration;
    int iRdOnlineDuration;
    int iRdGameExp;
    // Starts a block of five 64-bit values at 68, none of them on a multiple of 8. Reading them
    // through the structure is right; casting an offset of the raw buffer to a 64-bit pointer is
    // not portable.
    long long llRdGameNetPoints;
    long long llRdWinPoints;
    long long llRdLosePoints;
    long long llNetPointsA;
    long long llNetPointsB;
    // A single integer between 64-bit fields. It ends at 112, so llBetCoin follows without
    // padding.
    int iPlatContributNum;
    long long llBetCoin;
    long long llGameTax;
    char szOutAccount[64];
    int iTeamTag;
    int iLianyunFlag;
    // Not the last field, unlike in the bank requests: it ends at 202, and two padding bytes
    // separate it from tmNow at 204.
    unsigned short usRegisterType;
    int tmNow;
};
static_assert(sizeof(UserLeaveUpdateData) == 208);
static_assert(offsetof(UserLeaveUpdateData, iUserID) == 8);
static_assert(offsetof(UserLeaveUpdateData, iGameID) == 12);
static_assert(offsetof(UserLeaveUpdateData, iServerID) == 16);
static_assert(offsetof(UserLeaveUpdateData, iSiteID) == 20);
static_assert(offsetof(UserLeaveUpdateData, iCleanOnlineFlag) == 24);
static_assert(offsetof(UserLeaveUpdateData, iRdLobbyExp) == 28);
static_assert(offsetof(UserLeaveUpdateData, llRdGameCoin) == 32);
static_assert(offsetof(UserLeaveUpdateData, iRdWinCount) == 40);
static_assert(offsetof(UserLeaveUpdateData, iRdLoseCount) == 44);
static_assert(offsetof(UserLeaveUpdateData, iRdTiecount) == 48);
static_assert(offsetof(UserLeaveUpdateData, iRdFleecount) == 52);
static_assert(offsetof(UserLeaveUpdateData, iRdGameDuration) == 56);
static_assert(offsetof(UserLeaveUpdateData, iRdOnlineDuration) == 60);
static_assert(offsetof(UserLeaveUpdateData, iRdGameExp) == 64);
static_assert(offsetof(UserLeaveUpdateData, llRdGameNetPoints) == 68);
static_assert(offsetof(UserLeaveUpdateData, llRdWinPoints) == 76);
static_assert(offsetof(UserLeaveUpdateData, llRdLosePoints) == 84);
static_assert(offsetof(UserLeaveUpdateData, llNetPointsA) == 92);
static_assert(offsetof(UserLeaveUpdateData, llNetPointsB) == 100);
static_assert(offsetof(UserLeaveUpdateData, iPlatContributNum) == 108);
static_assert(offsetof(UserLeaveUpdateData, llBetCoin) == 112);
static_assert(offsetof(UserLeaveUpdateData, llGameTax) == 120);
static_assert(offsetof(UserLeaveUpdateData, szOutAccount) == 128);
static_assert(offsetof(UserLeaveUpdateData, iTeamTag) == 192);
static_assert(offsetof(UserLeaveUpdateData, iLianyunFlag) == 196);
static_assert(offsetof(UserLeaveUpdateData, usRegisterType) == 200);
static_assert(offsetof(UserLeaveUpdateData, tmNow) == 204);
MSG_FIELDS(UserLeaveUpdateData, MSG_FIELD(header), MSG_FIELD(iUserID), MSG_FIELD(iGameID),
           MSG_FIELD(iServerID), MSG_FIELD(iSiteID), MSG_FIELD(iCleanOnlineFlag),
           MSG_FIELD(iRdLobbyExp), MSG_FIELD(llRdGameCoin), MSG_FIELD(iRdWinCount),
           MSG_FIELD(iRdLoseCount), MSG_FIELD(iRdTiecount), MSG_FIELD(iRdFleecount),
           MSG_FIELD(iRdGameDuration), MSG_FIELD(iRdOnlineDuration), MSG_FIELD(iRdGameExp),
           MSG_FIELD(llRdGameNetPoints), MSG_FIELD(llRdWinPoints), MSG_FIELD(llRdLosePoints),
           MSG_FIELD(llNetPointsA), MSG_FIELD(llNetPointsB), MSG_FIELD(iPlatContributNum),
           MSG_FIELD(llBetCoin), MSG_FIELD(llGameTax), MSG_FIELD(szOutAccount), MSG_FIELD(iTeamTag),
           MSG_FIELD(iLianyunFlag), MSG_FIELD(usRegisterType), MSG_FIELD(tmNow));

// 0xD025: the result of one game; no reply.
struct GameEndUpdateUserDataReq {
    MsgHeader header;
    int iUserID;
    // The first four ids have the same order as in UserCoinInfoUpdateLog, which is the record
    // written at the end of a game.
    int iSiteID;
    int iGameID;
    int iServerID;
    // Win and loss are two fields instead of one signed result, so a reader that needs the net
    // change has to combine them. Bet and tax are again separate.
    int iWinCoin;
    int iLoseCoin;
    int iBetCoin;
    int iTaxCoin;
    // The one 64-bit amount in this message. The eight integers before it end at 40, so it needs
    // no padding, and the account text starts at 48.
    long long llCoinNum;
    char szOutAccount[64];
    int iTeamTag;
    int iLianyunFlag;
    unsigned short usRegisterType;
    // The two bytes before it, 122 and 123, are padding. It ends at 128, which is also the size of
    // the message.
    int tmNow;
};
static_assert(sizeof(GameEndUpdateUserDataReq) == 128);
static_assert(offsetof(GameEndUpdateUserDataReq, iUserID) == 8);
static_assert(offsetof(GameEndUpdateUserDataReq, iSiteID) == 12);
static_assert(offsetof(GameEndUpdateUserDataReq, iGameID) == 16);
static_assert(offsetof(GameEndUpdateUserDataReq, iServerID) == 20);
static_assert(offsetof(GameEndUpdateUserDataReq, iWinCoin) == 24);
static_assert(offsetof(GameEndUpdateUserDataReq, iLoseCoin) == 28);
static_assert(offsetof(GameEndUpdateUserDataReq, iBetCoin) == 32);
static_assert(offsetof(GameEndUpdateUserDataReq, iTaxCoin) == 36);
static_assert(offsetof(GameEndUpdateUserDataReq, llCoinNum) == 40);
static_assert(offsetof(GameEndUpdateUserDataReq, szOutAccount) == 48);
static_assert(offsetof(GameEndUpdateUserDataReq, iTeamTag) == 112);
static_assert(offsetof(GameEndUpdateUserDataReq, iLianyunFlag) == 116);
static_assert(offsetof(GameEndUpdateUserDataReq, usRegisterType) == 120);
static_assert(offsetof(GameEndUpdateUserDataReq, tmNow) == 124);
MSG_FIELDS(GameEndUpdateUserDataReq, MSG_FIELD(header), MSG_FIELD(iUserID), MSG_FIELD(iSiteID),
           MSG_FIELD(iGameID), MSG_FIELD(iServerID), MSG_FIELD(iWinCoin), MSG_FIELD(iLoseCoin),
           MSG_FIELD(iBetCoin), MSG_FIELD(iTaxCoin), MSG_FIELD(llCoinNum), MSG_FIELD(szOutAccount),
           MSG_FIELD(iTeamTag), MSG_FIELD(iLianyunFlag), MSG_FIELD(usRegisterType),
           MSG_FIELD(tmNow));

// Lost-coin booking, built by the departure and game-end handlers; never
// received.
struct UserLoseCoinReq {
    MsgHeader header;
    int iUserID;
    int iGameID;
    int iServerID;
    // The amount to book as lost, in 32 bits. A handler that derives it from a 64-bit change, such
    // as llRdGameCoin, has to make sure that the value fits.
    int iLoseCount;
};
static_assert(sizeof(UserLoseCoinReq) == 24);
static_assert(offsetof(UserLoseCoinReq, iUserID) == 8);
static_assert(offsetof(UserLoseCoinReq, iGameID) == 12);
static_assert(offsetof(UserLoseCoinReq, iServerID) == 16);
static_assert(offsetof(UserLoseCoinReq, iLoseCount) == 20);
MSG_FIELDS(UserLoseCoinReq, MSG_FIELD(header), MSG_FIELD(iUserID), MSG_FIELD(iGameID),
           MSG_FIELD(iServerID), MSG_FIELD(iLoseCount));

// 0xD084: a change of an activity prop; no reply.
struct tagDBUpdateUserPropInfo {
    MsgHeader header;
    int iUserID;
    int iSiteID;
    int iGameID;
    int iServerID;
    // The log record UserPropUpdateLog has no field for the activity, so this id is not kept
    // there.
    int iActivityID;
    // Stands before iValue and iSourceID here, while UserPropUpdateLog has the source first and
    // then the type. Fill the record field by field.
    int iType;
    // Only the change is sent. The value before it, which the log record stores in llFirstValue,
    // is not in this message and has to come from somewhere else.
    int iValue;
    int iSourceID;
    int iClientSiteType;
    // Nine integers from 8 to 44 come before it; the text ends at 108, so iTeamTag needs no
    // padding.
    char szOutAccount[64];
    int iTeamTag;
    int iLianyunFlag;
    unsigned short usRegisterType;
};
static_assert(sizeof(tagDBUpdateUserPropInfo) == 120);
static_assert(offsetof(tagDBUpdateUserPropInfo, iUserID) == 8);
static_assert(offsetof(tagDBUpdateUserPropInfo, iSiteID) == 12);
static_assert(offsetof(tagDBUpdateUserPropInfo, iGameID) == 16);
static_assert(offsetof(tagDBUpdateUserPropInfo, iServerID) == 20);
static_assert(offsetof(tagDBUpdateUserPropInfo, iActivityID) == 24);
static_assert(offsetof(tagDBUpdateUserPropInfo, iType) == 28);
static_assert(offsetof(tagDBUpdateUserPropInfo, iValue) == 32);
static_assert(offsetof(tagDBUpdateUserPropInfo, iSourceID) == 36);
static_assert(offsetof(tagDBUpdateUserPropInfo, iClientSiteType) == 40);
static_assert(offsetof(tagDBUpdateUserPropInfo, szOutAccount) == 44);
static_assert(offsetof(tagDBUpdateUserPropInfo, iTeamTag) == 108);
static_assert(offsetof(tagDBUpdateUserPropInfo, iLianyunFlag) == 112);
static_assert(offsetof(tagDBUpdateUserPropInfo, usRegisterType) == 116);
MSG_FIELDS(tagDBUpdateUserPropInfo, MSG_FIELD(header), MSG_FIELD(iUserID), MSG_FIELD(iSiteID),
           MSG_FIELD(iGameID), MSG_FIELD(iServerID), MSG_FIELD(iActivityID), MSG_FIELD(iType),
           MSG_FIELD(iValue), MSG_FIELD(iSourceID), MSG_FIELD(iClientSiteType),
           MSG_FIELD(szOutAccount), MSG_FIELD(iTeamTag), MSG_FIELD(iLianyunFlag),
           MSG_FIELD(usRegisterType));

// 0x5A42: clearing the user's win/lose control settings; no reply.
struct EraseControlFromDBInfo {
    MsgHeader header;
    int iUserID;
    int iGameID;
    int iServerID;
    // The three control values follow the ids directly and complete the 32 bytes: an 8-byte header
    // and six integers, without padding.
    int iControlNum;
    int iControlMoney;
    int iControlStatus;
};
static_assert(sizeof(EraseControlFromDBInfo) == 32);
static_assert(offsetof(EraseControlFromDBInfo, iUserID) == 8);
static_assert(offsetof(EraseControlFromDBInfo, iGameID) == 12);
static_assert(offsetof(EraseControlFromDBInfo, iServerID) == 16);
static_assert(offsetof(EraseControlFromDBInfo, iControlNum) == 20);
static_assert(offsetof(EraseControlFromDBInfo, iControlMoney) == 24);
static_assert(offsetof(EraseControlFromDBInfo, iControlStatus) == 28);
MSG_FIELDS(EraseControlFromDBInfo, MSG_FIELD(header), MSG_FIELD(iUserID), MSG_FIELD(iGameID),
           MSG_FIELD(iServerID), MSG_FIELD(iControlNum), MSG_FIELD(iControlMoney),
           MSG_FIELD(iControlStatus));

// 0x5A44: the outcome of a win/lose control, for the control log; no reply.
struct GameControlWinOrLoseLogInfo {
    MsgHeader header;
    int iUserID;
    int iGameID;
    int iServerID;
    // Type comes first and priority second, the reverse of ControlPlayerRes. From iNeedControlNum
    // to iControlPro the order is the same in both messages.
    int iControlType;
    int iControlPriority;
    int iNeedControlNum;
    int iAlreadyControlNum;
    int iNeedControlMoney;
    int iAlreadyControlMoney;
    int iMinPointLimit;
    int iMaxPointLimit;
    int iControlPro;
    // Twenty bytes of text from 56 to 76, not a number. The server name follows up to 108 and the
    // account up to 172, all without gaps.
    char szGameNum[20];
    char szServerName[32];
    char szOutAccount[64];
    int iTeamTag;
    int iLianyunFlag;
    // Ends at 182, padded to 184. Of all the account fields it is again the last, as in the bank
    // requests.
    unsigned short usRegisterType;
};
static_assert(sizeof(GameControlWinOrLoseLogInfo) == 184);
static_assert(offsetof(GameControlWinOrLoseLogInfo, iUserID) == 8);
static_assert(offsetof(GameControlWinOrLoseLogInfo, iGameID) == 12);
static_assert(offsetof(GameControlWinOrLoseLogInfo, iServerID) == 16);
static_assert(offsetof(GameControlWinOrLoseLogInfo, iControlType) == 20);
static_assert(offsetof(GameControlWinOrLoseLogInfo, iControlPriority) == 24);
static_assert(offsetof(GameControlWinOrLoseLogInfo, iNeedControlNum) == 28);
static_assert(offsetof(GameControlWinOrLoseLogInfo, iAlreadyControlNum) == 32);
static_assert(offsetof(GameControlWinOrLoseLogInfo, iNeedControlMoney) == 36);
static_assert(offsetof(GameControlWinOrLoseLogInfo, iAlreadyControlMoney) == 40);
static_assert(offsetof(GameControlWinOrLoseLogInfo, iMinPointLimit) == 44);
static_assert(offsetof(GameControlWinOrLoseLogInfo, iMaxPointLimit) == 48);
static_assert(offsetof(GameControlWinOrLoseLogInfo, iControlPro) == 52);
static_assert(offsetof(GameControlWinOrLoseLogInfo, szGameNum) == 56);
static_assert(offsetof(GameControlWinOrLoseLogInfo, szServerName) == 76);
static_assert(offsetof(GameControlWinOrLoseLogInfo, szOutAccount) == 108);
static_assert(offsetof(GameControlWinOrLoseLogInfo, iTeamTag) == 172);
static_assert(offsetof(GameControlWinOrLoseLogInfo, iLianyunFlag) == 176);
static_assert(offsetof(GameControlWinOrLoseLogInfo, usRegisterType) == 180);
MSG_FIELDS(GameControlWinOrLoseLogInfo, MSG_FIELD(header), MSG_FIELD(iUserID), MSG_FIELD(iGameID),
           MSG_FIELD(iServerID), MSG_FIELD(iControlType), MSG_FIELD(iControlPriority),
           MSG_FIELD(iNeedControlNum), MSG_FIELD(iAlreadyControlNum), MSG_FIELD(iNeedControlMoney),
           MSG_FIELD(iAlreadyControlMoney), MSG_FIELD(iMinPointLimit), MSG_FIELD(iMaxPointLimit),
           MSG_FIELD(iControlPro), MSG_FIELD(szGameNum), MSG_FIELD(szServerName),
           MSG_FIELD(szOutAccount), MSG_FIELD(iTeamTag), MSG_FIELD(iLianyunFlag),
           MSG_FIELD(usRegisterType));

// 0xD100: one-time check of a consumption flag; the reply is the request
// with ucResult set (1 when the flag was consumed).
struct CheckConsumeFlagID {
    MsgHeader header;
    // Present in the request too, where it has no meaning yet. One byte at 8 is followed by three
    // of padding, so iUserId lies at 12.
    unsigned char ucResult;
    // Because the reply is the request sent back, the user, the operation and the flag id return
    // unchanged, and the requester can match the answer to its question by them.
    int iUserId;
    int iOpType;
    // Fifty bytes from 20 to 70, then two of padding before the routing values at 72. The member
    // is spelled szFagId, and the field list depends on that spelling.
    char szFagId[50];
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
static_assert(sizeof(CheckConsumeFlagID) == 88);
static_assert(offsetof(CheckConsumeFlagID, ucResult) == 8);
static_assert(offsetof(CheckConsumeFlagID, iUserId) == 12);
static_assert(offsetof(CheckConsumeFlagID, iOpType) == 16);
static_assert(offsetof(CheckConsumeFlagID, szFagId) == 20);
static_assert(offsetof(CheckConsumeFlagID, ulPlayerNode) == 72);
static_assert(offsetof(CheckConsumeFlagID, ulPlayerNodeId) == 80);
MSG_FIELDS(CheckConsumeFlagID, MSG_FIELD(header), MSG_FIELD(ucResult), MSG_FIELD(iUserId),
           MSG_FIELD(iOpType), MSG_FIELD(szFagId), MSG_FIELD(ulPlayerNode),
           MSG_FIELD(ulPlayerNodeId));

// 0xD08A: iRobotCount robot account ids within a coin range.
struct GameRobotAccountRequest {
    MsgHeader header;
    // There are no routing values, because the request comes from a server and not for a player.
    // The reply does not repeat the game or server id either.
    int iGameID;
    int iServerID;
    // One byte at 16, then three of padding, which puts the coin limits on 20 and 28.
    unsigned char ucNeedClear;
    // 64 bits wide in spite of the single l prefix, so the limits can cover the whole range of the
    // llGameCoin balances.
    long long lMinCoinLimit;
    long long lMaxCoinLimit;
    // Can name more ids than fit into one reply. With room for 1021, a request for 2000 cannot be
    // met by a single GameRobotAccountResponse.
    int iRobotCount;
};
static_assert(sizeof(GameRobotAccountRequest) == 40);
static_assert(offsetof(GameRobotAccountRequest, iGameID) == 8);
static_assert(offsetof(GameRobotAccountRequest, iServerID) == 12);
static_assert(offsetof(GameRobotAccountRequest, ucNeedClear) == 16);
static_assert(offsetof(GameRobotAccountRequest, lMinCoinLimit) == 20);
static_assert(offsetof(GameRobotAccountRequest, lMaxCoinLimit) == 28);
static_assert(offsetof(GameRobotAccountRequest, iRobotCount) == 36);
MSG_FIELDS(GameRobotAccountRequest, MSG_FIELD(header), MSG_FIELD(iGameID), MSG_FIELD(iServerID),
           MSG_FIELD(ucNeedClear), MSG_FIELD(lMinCoinLimit), MSG_FIELD(lMaxCoinLimit),
           MSG_FIELD(iRobotCount));

// 0xD08B: iRobotCount ids in robots; only 12 + 4 * iRobotCount bytes are
// sent, so the length of a received reply is that, not sizeof.
struct GameRobotAccountResponse {
    MsgHeader header;
    // Check it before use: it must lie between 0 and 1021, and the received length must be at
    // least 12 + 4 * iRobotCount. With 10 ids that is 52 bytes; with none the message is 12 bytes
    // long.
    int iRobotCount;
    // Entries from iRobotCount onwards are not transmitted, so their contents mean nothing to a
    // receiver. The full array brings the structure to exactly 4096 bytes, and raising
    // GAME_ROBOT_MAX_COUNT would exceed that.
    int robots[GAME_ROBOT_MAX_COUNT];
};
static_assert(sizeof(GameRobotAccountResponse) == 4096);
static_assert(offsetof(GameRobotAccountResponse, iRobotCount) == 8);
static_assert(offsetof(GameRobotAccountResponse, robots) == 12);
MSG_FIELDS(GameRobotAccountResponse, MSG_FIELD(header), MSG_FIELD(iRobotCount), MSG_FIELD(robots));

// 0xD08C: clearing the status of one robot account; no reply.
struct GameRobotStatusClearMsg {
    MsgHeader header;
    // Game and server come before the user id here, so offset 8 holds the game id, where most
    // messages have the user. A generic read of the user id at 8 would fail.
    int iGameID;
    int iServerID;
    int iUserID;
    // One byte at 20, padded to 24. GameRobotAccountRequest has a field of the same name and type
    // at offset 16.
    unsigned char ucNeedClear;
};
static_assert(sizeof(GameRobotStatusClearMsg) == 24);
static_assert(offsetof(GameRobotStatusClearMsg, iGameID) == 8);
static_assert(offsetof(GameRobotStatusClearMsg, iServerID) == 12);
static_assert(offsetof(GameRobotStatusClearMsg, iUserID) == 16);
static_assert(offsetof(GameRobotStatusClearMsg, ucNeedClear) == 20);
MSG_FIELDS(GameRobotStatusClearMsg, MSG_FIELD(header), MSG_FIELD(iGameID), MSG_FIELD(iServerID),
           MSG_FIELD(iUserID), MSG_FIELD(ucNeedClear));

// 0xD08D: a restarted game server has the status of its accounts cleared;
// no reply.
struct GameRestartStatusClearMsg {
    MsgHeader header;
    // One server id covers all accounts of that server, where GameRobotStatusClearMsg names a
    // single one. The layout equals that of QServerRegisterReq, so only the type code separates
    // announcing a server from clearing its accounts.
    int iServerID;
};
static_assert(sizeof(GameRestartStatusClearMsg) == 12);
static_assert(offsetof(GameRestartStatusClearMsg, iServerID) == 8);
MSG_FIELDS(GameRestartStatusClearMsg, MSG_FIELD(header), MSG_FIELD(iServerID));

#pragma pack(pop)
