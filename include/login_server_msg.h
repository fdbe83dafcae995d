// Messages that the login servers forward for their users: the account login,
// profile changes, mobile binding, real-name authentication and coin
// recycling. Each is the user-level message in its "_trans" form: extended by
// the routing values ulPlayerNode and ulPlayerNodeId (and, for some, a few
// fields of the forwarding server) behind the user-level part.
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
constexpr unsigned short RECYLE_COIN = 0x00DE;
// Only the password change has a separate reply type here. The other constants serve both
// directions, so a receiver must know from its own role whether it holds a request or a reply.
constexpr unsigned short MODIFY_PASSWORD_REQ = 0x00E1;
constexpr unsigned short MODIFY_PASSWORD_RES = 0x00E2;
// Request and reply of this type are both 60 bytes with equal offsets, so neither type nor size
// tells them apart. The int at 8 is iUserId in the request and iError in the reply; read as the
// wrong structure, it still gives a plausible number. The same holds for the types below up to
// MODIFY_FACE_FRAME.
constexpr unsigned short MODIFY_NICKNAME = 0x00E3;
constexpr unsigned short MODIFY_GENDER = 0x00E4;
constexpr unsigned short MODIFY_PERSONAL_SIGNATURE = 0x00E5;
constexpr unsigned short MODIFY_FACE_ID = 0x00E6;
constexpr unsigned short BINDING_MOBILE = 0x00E7;
constexpr unsigned short REALNAME_AUTHEN = 0x00E8;
constexpr unsigned short MODIFY_FACE_FRAME = 0x00E9;
// Both directions share this value, but the sizes differ widely: 396 bytes for the request and
// 2392 for the reply.
constexpr unsigned short LOBBY_LOGIN_REQ = 0x9000;  // request and reply

#pragma pack(push, 4)

// 0x9000: the account login with password. The login server's
// tagLobbyLoginReq (364 bytes, up to cPadding) followed by szIP and the
// routing values; the padding ends the user-level part, so it is explicit.
struct tagLobbyAuthenReq_Trans {
    MsgHeader header;
    int iSiteId;
    int iLoginType;
    int iAccountsourceId;
    int iAppserviceId;
    // From here the texts follow one another without gaps, as char arrays need no alignment: 24 +
    // 255 = 279, + 33 = 312, + 33 = 345, + 17 = 362.
    char szAccounts[255];
    char szPassword[33];
    char szMachineserial[33];
    char szChannelID[17];
    // Without this field the compiler would leave no gap, because szIP is a char array: it would
    // start at 362 instead of 364. ulPlayerNode would still be rounded up from 378 to 380 and the
    // total size would stay 396, so of the layout checks only the one on szIP would notice the
    // shift.
    unsigned char cPadding[2];
    char szIP[16];
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
MSG_FIELDS(tagLobbyAuthenReq_Trans, 396, MSG_FIELD(header, 0), MSG_FIELD(iSiteId, 8),
           MSG_FIELD(iLoginType, 12), MSG_FIELD(iAccountsourceId, 16), MSG_FIELD(iAppserviceId, 20),
           MSG_FIELD(szAccounts, 24), MSG_FIELD(szPassword, 279), MSG_FIELD(szMachineserial, 312),
           MSG_FIELD(szChannelID, 345), MSG_FIELD(cPadding, 362), MSG_FIELD(szIP, 364),
           MSG_FIELD(ulPlayerNode, 380), MSG_FIELD(ulPlayerNodeId, 388));

// 0x9000 reply: the login server's tagLobbyLoginRes (2300 bytes, up to
// iInterUserType) followed by the routing values and account fields.
// cErrorCode is -1 (255) when the login procedure could not be run;
// szPasswdToken carries the new login token.
struct tagLobbyAuthenRes_Trans {
    MsgHeader header;
    // Declared signed explicitly because the signedness of plain char depends on the platform. The
    // failure byte 0xFF then reads as -1, so compare with -1 and not with 255; cError of
    // UserInfoRes is unsigned and needs the opposite.
    signed char cErrorCode;
    // Bytes 9 to 11 in front of this field are a gap. Setting the fields one by one leaves such
    // bytes undefined, so clear the whole structure first if they must have a fixed value on the
    // wire.
    int iUserId;
    int iAccountsourceId;
    unsigned char isBindingMobile;
    // Starts at the odd offset 21 right behind the flag and ends at 36, so no gap arises. The
    // width of 15 equals szMobileNumber of the mobile binding messages.
    char szAccountmoblie[15];
    char szAccountEmail[255];
    char szInviteCode[50];
    char szUserName[32];
    char szNickName[32];
    // One signed byte here, but a full int (iGender) in the gender messages, so a value carried
    // from there is narrowed. It ends at 406, and two gap bytes bring iIconNum to 408.
    signed char cGender;
    int iIconNum;
    // Ends at 412 + 33 = 445; three gap bytes follow before iMemberGrade at 448.
    char szPhotokey[33];
    int iMemberGrade;
    int iSpreaderID;
    int iExpValue;
    long long llGameCoin;
    long long llBankCoin;
    int iLotteryNum;
    int iDiamondNum;
    int iRedpacketNum;
    int iSiteID;
    char szRealName[255];
    // A text of 18 characters fills the field with no NUL, so a plain string function would run on
    // into isRealNameAuthen. WireText stops at the width. WireTextCopy always keeps a NUL, so it
    // stores at most 17 characters and returns false for a longer text.
    char szIdentity[18];
    unsigned char isRealNameAuthen;
    char szChannelID[17];
    char szWechatUrl[256];
    char szChannelName[32];
    char szWechatName[50];
    // Same width as the text in the signature messages, so a signature passes between them uncut.
    // It ends at 1249, and three gap bytes bring iGameId to 1252.
    char szPersonalSignature[128];
    int iGameId;
    int iServerId;
    char szServerName[32];
    // Has the 33 bytes of szPasswdToken in UserInfoReq, the lobby login that presents the token.
    // The two widths must stay equal: a token shortened on the way would no longer match the
    // stored one.
    char szPasswdToken[33];
    char szAncestorAccountName[32];
    char szAncestorNickName[32];
    char szAncestorName[64];
    char szAncestorLink[256];
    char szAncestorLinkId[256];
    char szAncestorDesc[256];
    char szTgAccount[32];
    // The run of texts that began with szServerName at 1260 ends here at 2285; three gap bytes
    // bring iFriendPropNum to 2288.
    char szCustomAccount[32];
    int iFriendPropNum;
    int iGeneral;
    int iInterUserType;
    // The routing values do not end this message as they do the others here: more account fields
    // follow them. Code that looks for them in the last 16 bytes would read the wrong data, so go
    // through the field names.
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
    // This field and the three behind it also occur in UserInfoRes with the same types, but there
    // they are spread out and in another order, so copy them one by one and not as a block.
    char szOutAccount[64];
    int iTeamTag;
    int iLianyunFlag;
    // Ends at 2390. The structure is aligned to 4, so two bytes of tail padding bring its size to
    // 2392; they are part of sizeof and of a message sent with that length.
    unsigned short usRegisterType;
};
MSG_FIELDS(tagLobbyAuthenRes_Trans, 2392, MSG_FIELD(header, 0), MSG_FIELD(cErrorCode, 8),
           MSG_FIELD(iUserId, 12), MSG_FIELD(iAccountsourceId, 16), MSG_FIELD(isBindingMobile, 20),
           MSG_FIELD(szAccountmoblie, 21), MSG_FIELD(szAccountEmail, 36),
           MSG_FIELD(szInviteCode, 291), MSG_FIELD(szUserName, 341), MSG_FIELD(szNickName, 373),
           MSG_FIELD(cGender, 405), MSG_FIELD(iIconNum, 408), MSG_FIELD(szPhotokey, 412),
           MSG_FIELD(iMemberGrade, 448), MSG_FIELD(iSpreaderID, 452), MSG_FIELD(iExpValue, 456),
           MSG_FIELD(llGameCoin, 460), MSG_FIELD(llBankCoin, 468), MSG_FIELD(iLotteryNum, 476),
           MSG_FIELD(iDiamondNum, 480), MSG_FIELD(iRedpacketNum, 484), MSG_FIELD(iSiteID, 488),
           MSG_FIELD(szRealName, 492), MSG_FIELD(szIdentity, 747), MSG_FIELD(isRealNameAuthen, 765),
           MSG_FIELD(szChannelID, 766), MSG_FIELD(szWechatUrl, 783), MSG_FIELD(szChannelName, 1039),
           MSG_FIELD(szWechatName, 1071), MSG_FIELD(szPersonalSignature, 1121),
           MSG_FIELD(iGameId, 1252), MSG_FIELD(iServerId, 1256), MSG_FIELD(szServerName, 1260),
           MSG_FIELD(szPasswdToken, 1292), MSG_FIELD(szAncestorAccountName, 1325),
           MSG_FIELD(szAncestorNickName, 1357), MSG_FIELD(szAncestorName, 1389),
           MSG_FIELD(szAncestorLink, 1453), MSG_FIELD(szAncestorLinkId, 1709),
           MSG_FIELD(szAncestorDesc, 1965), MSG_FIELD(szTgAccount, 2221),
           MSG_FIELD(szCustomAccount, 2253), MSG_FIELD(iFriendPropNum, 2288),
           MSG_FIELD(iGeneral, 2292), MSG_FIELD(iInterUserType, 2296),
           MSG_FIELD(ulPlayerNode, 2300), MSG_FIELD(ulPlayerNodeId, 2308),
           MSG_FIELD(szOutAccount, 2316), MSG_FIELD(iTeamTag, 2380), MSG_FIELD(iLianyunFlag, 2384),
           MSG_FIELD(usRegisterType, 2388));

// 0x00E1: tagModifyPassWordReq (80 bytes, up to cPadding) followed by the
// user's address and the routing values; the padding ends the user-level part,
// so it is explicit.
struct ModifyPassWordReq_trans {
    MsgHeader header;
    int iUserId;
    // Both passwords take at most 32 characters when filled through WireTextCopy. Its false result
    // matters here: a cut password is a different password, not a shorter form of the same one.
    char szOldPassWd[33];
    char szNewPassWd[33];
    // Works like cPadding of the login request. Without it szClientIP would start at 78,
    // ulPlayerNode would still be rounded up from 94 to 96 and the size would remain 112, so only
    // the offset check on szClientIP would fail.
    unsigned char cPadding[2];
    char szClientIP[16];
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
MSG_FIELDS(ModifyPassWordReq_trans, 112, MSG_FIELD(header, 0), MSG_FIELD(iUserId, 8),
           MSG_FIELD(szOldPassWd, 12), MSG_FIELD(szNewPassWd, 45), MSG_FIELD(cPadding, 78),
           MSG_FIELD(szClientIP, 80), MSG_FIELD(ulPlayerNode, 96), MSG_FIELD(ulPlayerNodeId, 104));

// 0x00E2: tagModifyPassWordRes (header and ucResultType) and the routing
// values.
struct ModifyPassWordRes_trans {
    MsgHeader header;
    // Behind this byte the compiler leaves a gap from 9 to 11, so that ulPlayerNode starts at 12.
    // It is not declared as a field, unlike in the request.
    unsigned char ucResultType;
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
MSG_FIELDS(ModifyPassWordRes_trans, 28, MSG_FIELD(header, 0), MSG_FIELD(ucResultType, 8),
           MSG_FIELD(ulPlayerNode, 12), MSG_FIELD(ulPlayerNodeId, 20));

// 0x00E3
struct ModifyNickNameReq_trans {
    MsgHeader header;
    int iUserId;
    char szNickName[32];
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
MSG_FIELDS(ModifyNickNameReq_trans, 60, MSG_FIELD(header, 0), MSG_FIELD(iUserId, 8),
           MSG_FIELD(szNickName, 12), MSG_FIELD(ulPlayerNode, 44), MSG_FIELD(ulPlayerNodeId, 52));

// 0x00E3 reply: the result and the requested nickname.
struct ModifyNickNameRes_trans {
    MsgHeader header;
    int iError;
    char szNickName[32];
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
MSG_FIELDS(ModifyNickNameRes_trans, 60, MSG_FIELD(header, 0), MSG_FIELD(iError, 8),
           MSG_FIELD(szNickName, 12), MSG_FIELD(ulPlayerNode, 44), MSG_FIELD(ulPlayerNodeId, 52));

// 0x00E4
struct ModifyGenderReq_trans {
    MsgHeader header;
    int iUserId;
    int iGender;
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
MSG_FIELDS(ModifyGenderReq_trans, 32, MSG_FIELD(header, 0), MSG_FIELD(iUserId, 8),
           MSG_FIELD(iGender, 12), MSG_FIELD(ulPlayerNode, 16), MSG_FIELD(ulPlayerNodeId, 24));

// 0x00E4 reply
struct ModifyGenderRes_trans {
    MsgHeader header;
    int iError;
    int iGender;
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
MSG_FIELDS(ModifyGenderRes_trans, 32, MSG_FIELD(header, 0), MSG_FIELD(iError, 8),
           MSG_FIELD(iGender, 12), MSG_FIELD(ulPlayerNode, 16), MSG_FIELD(ulPlayerNodeId, 24));

// 0x00E5
struct ModifyPersonalSignatureReq_trans {
    MsgHeader header;
    int iUserId;
    char szPersonalSignature[128];
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
MSG_FIELDS(ModifyPersonalSignatureReq_trans, 156, MSG_FIELD(header, 0), MSG_FIELD(iUserId, 8),
           MSG_FIELD(szPersonalSignature, 12), MSG_FIELD(ulPlayerNode, 140),
           MSG_FIELD(ulPlayerNodeId, 148));

// 0x00E5 reply
struct ModifyPersonalSignatureRes_trans {
    MsgHeader header;
    int iError;
    char szPersonalSignature[128];
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
MSG_FIELDS(ModifyPersonalSignatureRes_trans, 156, MSG_FIELD(header, 0), MSG_FIELD(iError, 8),
           MSG_FIELD(szPersonalSignature, 12), MSG_FIELD(ulPlayerNode, 140),
           MSG_FIELD(ulPlayerNodeId, 148));

// 0x00E6
struct ModifyFaceIdReq_trans {
    MsgHeader header;
    int iUserId;
    int iFaceId;
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
MSG_FIELDS(ModifyFaceIdReq_trans, 32, MSG_FIELD(header, 0), MSG_FIELD(iUserId, 8),
           MSG_FIELD(iFaceId, 12), MSG_FIELD(ulPlayerNode, 16), MSG_FIELD(ulPlayerNodeId, 24));

// 0x00E6 reply
struct ModifyFaceIdRes_trans {
    MsgHeader header;
    int iError;
    int iFaceId;
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
MSG_FIELDS(ModifyFaceIdRes_trans, 32, MSG_FIELD(header, 0), MSG_FIELD(iError, 8),
           MSG_FIELD(iFaceId, 12), MSG_FIELD(ulPlayerNode, 16), MSG_FIELD(ulPlayerNodeId, 24));

// 0x00E7
struct BindingMobileReq_trans {
    MsgHeader header;
    int iUserId;
    char szMobileNumber[15];
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
MSG_FIELDS(BindingMobileReq_trans, 44, MSG_FIELD(header, 0), MSG_FIELD(iUserId, 8),
           MSG_FIELD(szMobileNumber, 12), MSG_FIELD(ulPlayerNode, 28),
           MSG_FIELD(ulPlayerNodeId, 36));

// 0x00E7 reply
struct BindingMobileRes_trans {
    MsgHeader header;
    int iError;
    char szMobileNumber[15];
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
MSG_FIELDS(BindingMobileRes_trans, 44, MSG_FIELD(header, 0), MSG_FIELD(iError, 8),
           MSG_FIELD(szMobileNumber, 12), MSG_FIELD(ulPlayerNode, 28),
           MSG_FIELD(ulPlayerNodeId, 36));

// 0x00E8
struct RealNameAuthenReq_trans {
    MsgHeader header;
    int iUserId;
    char szRealName[255];
    char szIdentity[18];
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
MSG_FIELDS(RealNameAuthenReq_trans, 304, MSG_FIELD(header, 0), MSG_FIELD(iUserId, 8),
           MSG_FIELD(szRealName, 12), MSG_FIELD(szIdentity, 267), MSG_FIELD(ulPlayerNode, 288),
           MSG_FIELD(ulPlayerNodeId, 296));

// 0x00E8 reply
struct RealNameAuthenRes_trans {
    MsgHeader header;
    int iError;
    char szRealName[255];
    char szIdentity[18];
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
MSG_FIELDS(RealNameAuthenRes_trans, 304, MSG_FIELD(header, 0), MSG_FIELD(iError, 8),
           MSG_FIELD(szRealName, 12), MSG_FIELD(szIdentity, 267), MSG_FIELD(ulPlayerNode, 288),
           MSG_FIELD(ulPlayerNodeId, 296));

// 0x00E9
struct ModifyFaceFrameReq_trans {
    MsgHeader header;
    int iUserId;
    int iFrameId;
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
MSG_FIELDS(ModifyFaceFrameReq_trans, 32, MSG_FIELD(header, 0), MSG_FIELD(iUserId, 8),
           MSG_FIELD(iFrameId, 12), MSG_FIELD(ulPlayerNode, 16), MSG_FIELD(ulPlayerNodeId, 24));

// 0x00E9 reply
struct ModifyFaceFrameRes_trans {
    MsgHeader header;
    int iError;
    int iFrameId;
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
MSG_FIELDS(ModifyFaceFrameRes_trans, 32, MSG_FIELD(header, 0), MSG_FIELD(iError, 8),
           MSG_FIELD(iFrameId, 12), MSG_FIELD(ulPlayerNode, 16), MSG_FIELD(ulPlayerNodeId, 24));

// 0x00DE: recycling llRecyleCoin coins of a user.
struct RecyleCoinReq_trans {
    MsgHeader header;
    int iUserID;
    // Directly behind iUserID at 12, which needs the 4-byte packing; 8-byte alignment would put it
    // at 16 and enlarge the message from 36 to 40 bytes.
    long long llRecyleCoin;
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
MSG_FIELDS(RecyleCoinReq_trans, 36, MSG_FIELD(header, 0), MSG_FIELD(iUserID, 8),
           MSG_FIELD(llRecyleCoin, 12), MSG_FIELD(ulPlayerNode, 20), MSG_FIELD(ulPlayerNodeId, 28));

// 0x00DE reply: the user-level RecyleCoinRes (44 bytes, up to
// llTotalRechageNum) and the routing values.
struct RecyleCoinRes_trans {
    MsgHeader header;
    // Takes the place that iUserID has in the request, while llRecyleCoin stays at 12 in both.
    // Unlike the profile messages, the two directions differ in size (36 and 60 bytes), although
    // they share one type.
    int iError;
    long long llRecyleCoin;
    long long llCurGameCoin;
    long long llBankCoin;
    // Comes after the bank balance, the reverse of RechargeRefresRes_trans, so fill the two
    // replies by field name and never by copying the block of balances.
    long long llTotalRechageNum;
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
MSG_FIELDS(RecyleCoinRes_trans, 60, MSG_FIELD(header, 0), MSG_FIELD(iError, 8),
           MSG_FIELD(llRecyleCoin, 12), MSG_FIELD(llCurGameCoin, 20), MSG_FIELD(llBankCoin, 28),
           MSG_FIELD(llTotalRechageNum, 36), MSG_FIELD(ulPlayerNode, 44),
           MSG_FIELD(ulPlayerNodeId, 52));

#pragma pack(pop)
