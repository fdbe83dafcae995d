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
    MsgHeader header;
    int iServerID;
};
MSG_FIELDS(QServerRegisterReq, 12, MSG_FIELD(header, 0), MSG_FIELD(iServerID, 8));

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
    char szLoginIP[16];
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
MSG_FIELDS(GameUserLoginReq, 96, MSG_FIELD(header, 0), MSG_FIELD(iUserID, 8),
           MSG_FIELD(iGameID, 12), MSG_FIELD(iServerID, 16), MSG_FIELD(iAppServiceID, 20),
           MSG_FIELD(iLoginType, 24), MSG_FIELD(szToken, 28), MSG_FIELD(szLoginIP, 61),
           MSG_FIELD(ulPlayerNode, 80), MSG_FIELD(ulPlayerNodeId, 88));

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
MSG_FIELDS(GameUserLoginSSRes, 604, MSG_FIELD(header, 0), MSG_FIELD(iErrCode, 8),
           MSG_FIELD(iUserID, 12), MSG_FIELD(szUserName, 16), MSG_FIELD(szNickName, 48),
           MSG_FIELD(cGender, 80), MSG_FIELD(iIconNum, 84), MSG_FIELD(iChannelClassifyID, 88),
           MSG_FIELD(iPayAmount, 92), MSG_FIELD(iSpreaderID, 96), MSG_FIELD(iExpValue, 100),
           MSG_FIELD(llGameCoin, 104), MSG_FIELD(llBankCoin, 112), MSG_FIELD(iLotteryNum, 120),
           MSG_FIELD(iContributeValue, 124), MSG_FIELD(iExchangeNum, 128),
           MSG_FIELD(iExchangeCnt, 132), MSG_FIELD(iSiteID, 136), MSG_FIELD(iAccountsourceid, 140),
           MSG_FIELD(cIsBindMobile, 144), MSG_FIELD(szChannelID, 145),
           MSG_FIELD(szChannelName, 162), MSG_FIELD(szWechatName, 194), MSG_FIELD(szWechatUrl, 244),
           MSG_FIELD(ulPlayerNode, 500), MSG_FIELD(ulPlayerNodeId, 508),
           MSG_FIELD(szOutAccount, 516), MSG_FIELD(iTeamTag, 580), MSG_FIELD(iLianyunFlag, 584),
           MSG_FIELD(usRegisterType, 588), MSG_FIELD(tRigisterTime, 592), MSG_FIELD(vipLevel, 600));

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
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
MSG_FIELDS(GameUserLoginErrRes, 120, MSG_FIELD(header, 0), MSG_FIELD(iErrCode, 8),
           MSG_FIELD(iGameID, 12), MSG_FIELD(iServerID, 16), MSG_FIELD(szServerName, 20),
           MSG_FIELD(szServerIP, 52), MSG_FIELD(iServerPort, 68), MSG_FIELD(szServerDNS, 72),
           MSG_FIELD(ulPlayerNode, 104), MSG_FIELD(ulPlayerNodeId, 112));

// Request for the web game (Vesk) coin balance, built by the login handler;
// no message type reaches it from the network.
struct UserGetVeskCoinReq {
    // It has the shape of a network message although it stays within the service, so the login
    // handler can hand over the game server's routing values in the same form as other requests.
    MsgHeader header;
    int iUserID;
    int iGameID;
    int iServerID;
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
MSG_FIELDS(UserGetVeskCoinReq, 36, MSG_FIELD(header, 0), MSG_FIELD(iUserID, 8),
           MSG_FIELD(iGameID, 12), MSG_FIELD(iServerID, 16), MSG_FIELD(ulPlayerNode, 20),
           MSG_FIELD(ulPlayerNodeId, 28));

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
MSG_FIELDS(UserGetVeskCoinRes, 36, MSG_FIELD(header, 0), MSG_FIELD(iUserID, 8),
           MSG_FIELD(lVeskCoin, 12), MSG_FIELD(ulPlayerNode, 20), MSG_FIELD(ulPlayerNodeId, 28));

// 0xD080: the user's game statistics and control settings.
struct UserGameDataReq {
    MsgHeader header;
    // UserGameDataRes does not repeat the user, game or server id, whereas ControlPlayerRes does.
    // For the statistics the requester has to find the player again through the routing values.
    int iUserID;
    int iGameID;
    int iServerID;
    char szLoginIP[16];
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
MSG_FIELDS(UserGameDataReq, 52, MSG_FIELD(header, 0), MSG_FIELD(iUserID, 8), MSG_FIELD(iGameID, 12),
           MSG_FIELD(iServerID, 16), MSG_FIELD(szLoginIP, 20), MSG_FIELD(ulPlayerNode, 36),
           MSG_FIELD(ulPlayerNodeId, 44));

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
MSG_FIELDS(UserGameDataRes, 116, MSG_FIELD(header, 0), MSG_FIELD(iResult, 8),
           MSG_FIELD(iWinCount, 12), MSG_FIELD(iLoseCount, 16), MSG_FIELD(iTieCount, 20),
           MSG_FIELD(iFleeCount, 24), MSG_FIELD(iAllGameCnt, 28), MSG_FIELD(iGameDuration, 32),
           MSG_FIELD(iOnlineDuration, 36), MSG_FIELD(iGameExp, 40), MSG_FIELD(llGameNetpoints, 44),
           MSG_FIELD(llDayNetpoints, 52), MSG_FIELD(llPlayerNetPointA, 60),
           MSG_FIELD(llPlayerNetpointB, 68), MSG_FIELD(llAllPlayAmount, 76),
           MSG_FIELD(llAllWinAmount, 84), MSG_FIELD(iAllOnlineDuration, 92),
           MSG_FIELD(iAllGameDuration, 96), MSG_FIELD(ulPlayerNode, 100),
           MSG_FIELD(ulPlayerNodeId, 108));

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
MSG_FIELDS(ControlPlayerRes, 76, MSG_FIELD(header, 0), MSG_FIELD(iResult, 8), MSG_FIELD(userId, 12),
           MSG_FIELD(gameId, 16), MSG_FIELD(serverId, 20), MSG_FIELD(iControlPriority, 24),
           MSG_FIELD(iControlType, 28), MSG_FIELD(iNeedControlNum, 32),
           MSG_FIELD(iAlreadyControlNum, 36), MSG_FIELD(iNeedControlMoney, 40),
           MSG_FIELD(iAlreadyControlMoney, 44), MSG_FIELD(iMinPointLimit, 48),
           MSG_FIELD(iMaxPointLimit, 52), MSG_FIELD(iControlPro, 56), MSG_FIELD(ulPlayerNode, 60),
           MSG_FIELD(ulPlayerNodeId, 68));

// 0x00D5: a user left a game server without results to book; no reply.
struct GameUserDisconnect {
    MsgHeader header;
    // The user id is the whole body: no server or game id says where the user was. When there are
    // results to book, UserLeaveUpdateData is the message that has room for them.
    int iUserID;
};
MSG_FIELDS(GameUserDisconnect, 12, MSG_FIELD(header, 0), MSG_FIELD(iUserID, 8));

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
MSG_FIELDS(UserLoginBankReq, 64, MSG_FIELD(header, 0), MSG_FIELD(iUserID, 8),
           MSG_FIELD(szBankPwd, 12), MSG_FIELD(ulPlayerNode, 48), MSG_FIELD(ulPlayerNodeId, 56));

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
MSG_FIELDS(UserLoginBankRes, 44, MSG_FIELD(header, 0), MSG_FIELD(iResult, 8),
           MSG_FIELD(llGameCoin, 12), MSG_FIELD(llBankCoin, 20), MSG_FIELD(ulPlayerNode, 28),
           MSG_FIELD(ulPlayerNodeId, 36));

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
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
    char szOutAccount[64];
    int iTeamTag;
    int iLianyunFlag;
    unsigned short usRegisterType;
};
MSG_FIELDS(UserGetBankCoinReq, 160, MSG_FIELD(header, 0), MSG_FIELD(iUserID, 8),
           MSG_FIELD(iSiteID, 12), MSG_FIELD(iGameID, 16), MSG_FIELD(iServerID, 20),
           MSG_FIELD(llGetNum, 24), MSG_FIELD(szBankerPwd, 32), MSG_FIELD(ulPlayerNode, 68),
           MSG_FIELD(ulPlayerNodeId, 76), MSG_FIELD(szOutAccount, 84), MSG_FIELD(iTeamTag, 148),
           MSG_FIELD(iLianyunFlag, 152), MSG_FIELD(usRegisterType, 156));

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
MSG_FIELDS(UserGetBankCoinRes, 36, MSG_FIELD(header, 0), MSG_FIELD(iResultType, 8),
           MSG_FIELD(llGetCoinNum, 12), MSG_FIELD(ulPlayerNode, 20), MSG_FIELD(ulPlayerNodeId, 28));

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
    char szOutAccount[64];
    int iTeamTag;
    int iLianyunFlag;
    unsigned short usRegisterType;
};
MSG_FIELDS(UserSaveBankCoinReq, 132, MSG_FIELD(header, 0), MSG_FIELD(iUserID, 8),
           MSG_FIELD(iSiteID, 12), MSG_FIELD(iGameID, 16), MSG_FIELD(iServerID, 20),
           MSG_FIELD(llSaveCoinNum, 24), MSG_FIELD(llGameWinCoinNum, 32),
           MSG_FIELD(ulPlayerNode, 40), MSG_FIELD(ulPlayerNodeId, 48), MSG_FIELD(szOutAccount, 56),
           MSG_FIELD(iTeamTag, 120), MSG_FIELD(iLianyunFlag, 124), MSG_FIELD(usRegisterType, 128));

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
MSG_FIELDS(UserSaveBankCoinRes, 36, MSG_FIELD(header, 0), MSG_FIELD(iResultType, 8),
           MSG_FIELD(llSaveCoin, 12), MSG_FIELD(ulPlayerNode, 20), MSG_FIELD(ulPlayerNodeId, 28));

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
MSG_FIELDS(UserModifyBankPasswdReq, 104, MSG_FIELD(header, 0), MSG_FIELD(iUserID, 8),
           MSG_FIELD(szCode, 12), MSG_FIELD(szOldPwd, 19), MSG_FIELD(szNewPwd, 52),
           MSG_FIELD(ulPlayerNode, 88), MSG_FIELD(ulPlayerNodeId, 96));

// 0x00DD
struct UserModifyBankPasswdRes {
    MsgHeader header;
    // The outcome is all that is reported; the reply contains neither password nor user id. With 8
    // + 4 + 16 = 28 bytes it needs no padding.
    int iResultType;
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
MSG_FIELDS(UserModifyBankPasswdRes, 28, MSG_FIELD(header, 0), MSG_FIELD(iResultType, 8),
           MSG_FIELD(ulPlayerNode, 12), MSG_FIELD(ulPlayerNodeId, 20));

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
    int iUserIDFrom;
    int iUserIDRecv;
    long long llExchangeCoin;
};
MSG_FIELDS(QueueExchangeCoinReq, 48, MSG_FIELD(header, 0), MSG_FIELD(ulPlayerNode, 8),
           MSG_FIELD(ulPlayerNodeId, 16), MSG_FIELD(iGameID, 24), MSG_FIELD(iServerID, 28),
           MSG_FIELD(iUserIDFrom, 32), MSG_FIELD(iUserIDRecv, 36), MSG_FIELD(llExchangeCoin, 40));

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
    long long llExchangeCoin;
};
MSG_FIELDS(QueueExchangeCoinRes, 44, MSG_FIELD(header, 0), MSG_FIELD(ulPlayerNode, 8),
           MSG_FIELD(ulPlayerNodeId, 16), MSG_FIELD(iError, 24), MSG_FIELD(iUserIDFrom, 28),
           MSG_FIELD(iUserIDRecv, 32), MSG_FIELD(llExchangeCoin, 36));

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
MSG_FIELDS(QueuePluginTransferCoinReq, 148, MSG_FIELD(header, 0), MSG_FIELD(ulPlayerNode, 8),
           MSG_FIELD(ulPlayerNodeId, 16), MSG_FIELD(iGameID, 24), MSG_FIELD(iServerID, 28),
           MSG_FIELD(iUserIDPC, 32), MSG_FIELD(iUserID, 36), MSG_FIELD(llTransferCoin, 40),
           MSG_FIELD(szRegionName, 48), MSG_FIELD(szUserName, 80), MSG_FIELD(szPassword, 112),
           MSG_FIELD(cTransferType, 144));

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
MSG_FIELDS(QueuePluginTransferCoinRes, 108, MSG_FIELD(header, 0), MSG_FIELD(ulPlayerNode, 8),
           MSG_FIELD(ulPlayerNodeId, 16), MSG_FIELD(iUserIDPC, 24), MSG_FIELD(iUserID, 28),
           MSG_FIELD(llTransferCoin, 32), MSG_FIELD(szRegionName, 40), MSG_FIELD(szUserName, 72),
           MSG_FIELD(cTransferType, 104), MSG_FIELD(cError, 105));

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
MSG_FIELDS(UserVeskUpdateCoinReq, 332, MSG_FIELD(header, 0), MSG_FIELD(iUserID, 8),
           MSG_FIELD(iGameID, 12), MSG_FIELD(iServerID, 16), MSG_FIELD(tmNow, 20),
           MSG_FIELD(iOperateType, 24), MSG_FIELD(sCoinType, 28), MSG_FIELD(lOriginal, 32),
           MSG_FIELD(lModify, 40), MSG_FIELD(lAfter, 48), MSG_FIELD(szChannelId, 56),
           MSG_FIELD(szOperatorName, 88), MSG_FIELD(szAccountName, 138),
           MSG_FIELD(szTransactionId, 170), MSG_FIELD(szExpand_1, 202), MSG_FIELD(szExpand_2, 266));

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
    unsigned short usRegisterType;
    int tmNow;
};
MSG_FIELDS(UserLeaveUpdateData, 208, MSG_FIELD(header, 0), MSG_FIELD(iUserID, 8),
           MSG_FIELD(iGameID, 12), MSG_FIELD(iServerID, 16), MSG_FIELD(iSiteID, 20),
           MSG_FIELD(iCleanOnlineFlag, 24), MSG_FIELD(iRdLobbyExp, 28), MSG_FIELD(llRdGameCoin, 32),
           MSG_FIELD(iRdWinCount, 40), MSG_FIELD(iRdLoseCount, 44), MSG_FIELD(iRdTiecount, 48),
           MSG_FIELD(iRdFleecount, 52), MSG_FIELD(iRdGameDuration, 56),
           MSG_FIELD(iRdOnlineDuration, 60), MSG_FIELD(iRdGameExp, 64),
           MSG_FIELD(llRdGameNetPoints, 68), MSG_FIELD(llRdWinPoints, 76),
           MSG_FIELD(llRdLosePoints, 84), MSG_FIELD(llNetPointsA, 92), MSG_FIELD(llNetPointsB, 100),
           MSG_FIELD(iPlatContributNum, 108), MSG_FIELD(llBetCoin, 112), MSG_FIELD(llGameTax, 120),
           MSG_FIELD(szOutAccount, 128), MSG_FIELD(iTeamTag, 192), MSG_FIELD(iLianyunFlag, 196),
           MSG_FIELD(usRegisterType, 200), MSG_FIELD(tmNow, 204));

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
    int tmNow;
};
MSG_FIELDS(GameEndUpdateUserDataReq, 128, MSG_FIELD(header, 0), MSG_FIELD(iUserID, 8),
           MSG_FIELD(iSiteID, 12), MSG_FIELD(iGameID, 16), MSG_FIELD(iServerID, 20),
           MSG_FIELD(iWinCoin, 24), MSG_FIELD(iLoseCoin, 28), MSG_FIELD(iBetCoin, 32),
           MSG_FIELD(iTaxCoin, 36), MSG_FIELD(llCoinNum, 40), MSG_FIELD(szOutAccount, 48),
           MSG_FIELD(iTeamTag, 112), MSG_FIELD(iLianyunFlag, 116), MSG_FIELD(usRegisterType, 120),
           MSG_FIELD(tmNow, 124));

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
MSG_FIELDS(UserLoseCoinReq, 24, MSG_FIELD(header, 0), MSG_FIELD(iUserID, 8), MSG_FIELD(iGameID, 12),
           MSG_FIELD(iServerID, 16), MSG_FIELD(iLoseCount, 20));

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
    char szOutAccount[64];
    int iTeamTag;
    int iLianyunFlag;
    unsigned short usRegisterType;
};
MSG_FIELDS(tagDBUpdateUserPropInfo, 120, MSG_FIELD(header, 0), MSG_FIELD(iUserID, 8),
           MSG_FIELD(iSiteID, 12), MSG_FIELD(iGameID, 16), MSG_FIELD(iServerID, 20),
           MSG_FIELD(iActivityID, 24), MSG_FIELD(iType, 28), MSG_FIELD(iValue, 32),
           MSG_FIELD(iSourceID, 36), MSG_FIELD(iClientSiteType, 40), MSG_FIELD(szOutAccount, 44),
           MSG_FIELD(iTeamTag, 108), MSG_FIELD(iLianyunFlag, 112), MSG_FIELD(usRegisterType, 116));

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
MSG_FIELDS(EraseControlFromDBInfo, 32, MSG_FIELD(header, 0), MSG_FIELD(iUserID, 8),
           MSG_FIELD(iGameID, 12), MSG_FIELD(iServerID, 16), MSG_FIELD(iControlNum, 20),
           MSG_FIELD(iControlMoney, 24), MSG_FIELD(iControlStatus, 28));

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
    unsigned short usRegisterType;
};
MSG_FIELDS(GameControlWinOrLoseLogInfo, 184, MSG_FIELD(header, 0), MSG_FIELD(iUserID, 8),
           MSG_FIELD(iGameID, 12), MSG_FIELD(iServerID, 16), MSG_FIELD(iControlType, 20),
           MSG_FIELD(iControlPriority, 24), MSG_FIELD(iNeedControlNum, 28),
           MSG_FIELD(iAlreadyControlNum, 32), MSG_FIELD(iNeedControlMoney, 36),
           MSG_FIELD(iAlreadyControlMoney, 40), MSG_FIELD(iMinPointLimit, 44),
           MSG_FIELD(iMaxPointLimit, 48), MSG_FIELD(iControlPro, 52), MSG_FIELD(szGameNum, 56),
           MSG_FIELD(szServerName, 76), MSG_FIELD(szOutAccount, 108), MSG_FIELD(iTeamTag, 172),
           MSG_FIELD(iLianyunFlag, 176), MSG_FIELD(usRegisterType, 180));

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
MSG_FIELDS(CheckConsumeFlagID, 88, MSG_FIELD(header, 0), MSG_FIELD(ucResult, 8),
           MSG_FIELD(iUserId, 12), MSG_FIELD(iOpType, 16), MSG_FIELD(szFagId, 20),
           MSG_FIELD(ulPlayerNode, 72), MSG_FIELD(ulPlayerNodeId, 80));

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
MSG_FIELDS(GameRobotAccountRequest, 40, MSG_FIELD(header, 0), MSG_FIELD(iGameID, 8),
           MSG_FIELD(iServerID, 12), MSG_FIELD(ucNeedClear, 16), MSG_FIELD(lMinCoinLimit, 20),
           MSG_FIELD(lMaxCoinLimit, 28), MSG_FIELD(iRobotCount, 36));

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
MSG_FIELDS(GameRobotAccountResponse, 4096, MSG_FIELD(header, 0), MSG_FIELD(iRobotCount, 8),
           MSG_FIELD(robots, 12));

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
MSG_FIELDS(GameRobotStatusClearMsg, 24, MSG_FIELD(header, 0), MSG_FIELD(iGameID, 8),
           MSG_FIELD(iServerID, 12), MSG_FIELD(iUserID, 16), MSG_FIELD(ucNeedClear, 20));

// 0xD08D: a restarted game server has the status of its accounts cleared;
// no reply.
struct GameRestartStatusClearMsg {
    MsgHeader header;
    int iServerID;
};
MSG_FIELDS(GameRestartStatusClearMsg, 12, MSG_FIELD(header, 0), MSG_FIELD(iServerID, 8));

#pragma pack(pop)
