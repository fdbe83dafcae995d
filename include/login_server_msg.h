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
// The routing values are the last 16 bytes: 380 + 2 * 8 = 396.
static_assert(sizeof(tagLobbyAuthenReq_Trans) == 396);
static_assert(offsetof(tagLobbyAuthenReq_Trans, iSiteId) == 8);
static_assert(offsetof(tagLobbyAuthenReq_Trans, iLoginType) == 12);
static_assert(offsetof(tagLobbyAuthenReq_Trans, iAccountsourceId) == 16);
static_assert(offsetof(tagLobbyAuthenReq_Trans, iAppserviceId) == 20);
static_assert(offsetof(tagLobbyAuthenReq_Trans, szAccounts) == 24);
static_assert(offsetof(tagLobbyAuthenReq_Trans, szPassword) == 279);
static_assert(offsetof(tagLobbyAuthenReq_Trans, szMachineserial) == 312);
static_assert(offsetof(tagLobbyAuthenReq_Trans, szChannelID) == 345);
static_assert(offsetof(tagLobbyAuthenReq_Trans, cPadding) == 362);
static_assert(offsetof(tagLobbyAuthenReq_Trans, szIP) == 364);
static_assert(offsetof(tagLobbyAuthenReq_Trans, ulPlayerNode) == 380);
static_assert(offsetof(tagLobbyAuthenReq_Trans, ulPlayerNodeId) == 388);
// cPadding is listed because it is a declared member; it is the only padding in this structure,
// since every other field starts where the one before it ends.
MSG_FIELDS(tagLobbyAuthenReq_Trans, MSG_FIELD(header), MSG_FIELD(iSiteId), MSG_FIELD(iLoginType),
           MSG_FIELD(iAccountsourceId), MSG_FIELD(iAppserviceId), MSG_FIELD(szAccounts),
           MSG_FIELD(szPassword), MSG_FIELD(szMachineserial), MSG_FIELD(szChannelID),
           MSG_FIELD(cPadding), MSG_FIELD(szIP), MSG_FIELD(ulPlayerNode),
           MSG_FIELD(ulPlayerNodeId));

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
// The sum behind the user-level part is 2300 + 16 routing bytes + 64 + 4 + 4 + 2 + 2 tail bytes =
// 2392.
static_assert(sizeof(tagLobbyAuthenRes_Trans) == 2392);
static_assert(offsetof(tagLobbyAuthenRes_Trans, cErrorCode) == 8);
static_assert(offsetof(tagLobbyAuthenRes_Trans, iUserId) == 12);
static_assert(offsetof(tagLobbyAuthenRes_Trans, iAccountsourceId) == 16);
static_assert(offsetof(tagLobbyAuthenRes_Trans, isBindingMobile) == 20);
static_assert(offsetof(tagLobbyAuthenRes_Trans, szAccountmoblie) == 21);
static_assert(offsetof(tagLobbyAuthenRes_Trans, szAccountEmail) == 36);
static_assert(offsetof(tagLobbyAuthenRes_Trans, szInviteCode) == 291);
static_assert(offsetof(tagLobbyAuthenRes_Trans, szUserName) == 341);
static_assert(offsetof(tagLobbyAuthenRes_Trans, szNickName) == 373);
static_assert(offsetof(tagLobbyAuthenRes_Trans, cGender) == 405);
static_assert(offsetof(tagLobbyAuthenRes_Trans, iIconNum) == 408);
static_assert(offsetof(tagLobbyAuthenRes_Trans, szPhotokey) == 412);
static_assert(offsetof(tagLobbyAuthenRes_Trans, iMemberGrade) == 448);
static_assert(offsetof(tagLobbyAuthenRes_Trans, iSpreaderID) == 452);
static_assert(offsetof(tagLobbyAuthenRes_Trans, iExpValue) == 456);
static_assert(offsetof(tagLobbyAuthenRes_Trans, llGameCoin) == 460);
static_assert(offsetof(tagLobbyAuthenRes_Trans, llBankCoin) == 468);
static_assert(offsetof(tagLobbyAuthenRes_Trans, iLotteryNum) == 476);
static_assert(offsetof(tagLobbyAuthenRes_Trans, iDiamondNum) == 480);
static_assert(offsetof(tagLobbyAuthenRes_Trans, iRedpacketNum) == 484);
static_assert(offsetof(tagLobbyAuthenRes_Trans, iSiteID) == 488);
static_assert(offsetof(tagLobbyAuthenRes_Trans, szRealName) == 492);
static_assert(offsetof(tagLobbyAuthenRes_Trans, szIdentity) == 747);
static_assert(offsetof(tagLobbyAuthenRes_Trans, isRealNameAuthen) == 765);
static_assert(offsetof(tagLobbyAuthenRes_Trans, szChannelID) == 766);
static_assert(offsetof(tagLobbyAuthenRes_Trans, szWechatUrl) == 783);
static_assert(offsetof(tagLobbyAuthenRes_Trans, szChannelName) == 1039);
static_assert(offsetof(tagLobbyAuthenRes_Trans, szWechatName) == 1071);
static_assert(offsetof(tagLobbyAuthenRes_Trans, szPersonalSignature) == 1121);
static_assert(offsetof(tagLobbyAuthenRes_Trans, iGameId) == 1252);
static_assert(offsetof(tagLobbyAuthenRes_Trans, iServerId) == 1256);
static_assert(offsetof(tagLobbyAuthenRes_Trans, szServerName) == 1260);
static_assert(offsetof(tagLobbyAuthenRes_Trans, szPasswdToken) == 1292);
static_assert(offsetof(tagLobbyAuthenRes_Trans, szAncestorAccountName) == 1325);
static_assert(offsetof(tagLobbyAuthenRes_Trans, szAncestorNickName) == 1357);
static_assert(offsetof(tagLobbyAuthenRes_Trans, szAncestorName) == 1389);
static_assert(offsetof(tagLobbyAuthenRes_Trans, szAncestorLink) == 1453);
static_assert(offsetof(tagLobbyAuthenRes_Trans, szAncestorLinkId) == 1709);
static_assert(offsetof(tagLobbyAuthenRes_Trans, szAncestorDesc) == 1965);
static_assert(offsetof(tagLobbyAuthenRes_Trans, szTgAccount) == 2221);
static_assert(offsetof(tagLobbyAuthenRes_Trans, szCustomAccount) == 2253);
static_assert(offsetof(tagLobbyAuthenRes_Trans, iFriendPropNum) == 2288);
static_assert(offsetof(tagLobbyAuthenRes_Trans, iGeneral) == 2292);
static_assert(offsetof(tagLobbyAuthenRes_Trans, iInterUserType) == 2296);
// This offset is the length of the user-level reply. A field inserted anywhere before it would
// change both, and this check would fail even if the new field's own offset looked right.
static_assert(offsetof(tagLobbyAuthenRes_Trans, ulPlayerNode) == 2300);
static_assert(offsetof(tagLobbyAuthenRes_Trans, ulPlayerNodeId) == 2308);
static_assert(offsetof(tagLobbyAuthenRes_Trans, szOutAccount) == 2316);
static_assert(offsetof(tagLobbyAuthenRes_Trans, iTeamTag) == 2380);
static_assert(offsetof(tagLobbyAuthenRes_Trans, iLianyunFlag) == 2384);
static_assert(offsetof(tagLobbyAuthenRes_Trans, usRegisterType) == 2388);
// The gap bytes (for example 9 to 11 and 1249 to 1251) and the two tail bytes belong to no field
// and are missing from this list, so the widths of the listed fields add up to less than sizeof.
MSG_FIELDS(tagLobbyAuthenRes_Trans, MSG_FIELD(header), MSG_FIELD(cErrorCode), MSG_FIELD(iUserId),
           MSG_FIELD(iAccountsourceId), MSG_FIELD(isBindingMobile), MSG_FIELD(szAccountmoblie),
           MSG_FIELD(szAccountEmail), MSG_FIELD(szInviteCode), MSG_FIELD(szUserName),
           MSG_FIELD(szNickName), MSG_FIELD(cGender), MSG_FIELD(iIconNum), MSG_FIELD(szPhotokey),
           MSG_FIELD(iMemberGrade), MSG_FIELD(iSpreaderID), MSG_FIELD(iExpValue),
           MSG_FIELD(llGameCoin), MSG_FIELD(llBankCoin), MSG_FIELD(iLotteryNum),
           MSG_FIELD(iDiamondNum), MSG_FIELD(iRedpacketNum), MSG_FIELD(iSiteID),
           MSG_FIELD(szRealName), MSG_FIELD(szIdentity), MSG_FIELD(isRealNameAuthen),
           MSG_FIELD(szChannelID), MSG_FIELD(szWechatUrl), MSG_FIELD(szChannelName),
           MSG_FIELD(szWechatName), MSG_FIELD(szPersonalSignature), MSG_FIELD(iGameId),
           MSG_FIELD(iServerId), MSG_FIELD(szServerName), MSG_FIELD(szPasswdToken),
           MSG_FIELD(szAncestorAccountName), MSG_FIELD(szAncestorNickName),
           MSG_FIELD(szAncestorName), MSG_FIELD(szAncestorLink), MSG_FIELD(szAncestorLinkId),
           MSG_FIELD(szAncestorDesc), MSG_FIELD(szTgAccount), MSG_FIELD(szCustomAccount),
           MSG_FIELD(iFriendPropNum), MSG_FIELD(iGeneral), MSG_FIELD(iInterUserType),
           MSG_FIELD(ulPlayerNode), MSG_FIELD(ulPlayerNodeId), MSG_FIELD(szOutAccount),
           MSG_FIELD(iTeamTag), MSG_FIELD(iLianyunFlag), MSG_FIELD(usRegisterType));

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
static_assert(sizeof(ModifyPassWordReq_trans) == 112);
static_assert(offsetof(ModifyPassWordReq_trans, iUserId) == 8);
static_assert(offsetof(ModifyPassWordReq_trans, szOldPassWd) == 12);
static_assert(offsetof(ModifyPassWordReq_trans, szNewPassWd) == 45);
static_assert(offsetof(ModifyPassWordReq_trans, cPadding) == 78);
// 80 is the length of the user-level request, and the forwarding server's own fields start here.
static_assert(offsetof(ModifyPassWordReq_trans, szClientIP) == 80);
static_assert(offsetof(ModifyPassWordReq_trans, ulPlayerNode) == 96);
static_assert(offsetof(ModifyPassWordReq_trans, ulPlayerNodeId) == 104);
MSG_FIELDS(ModifyPassWordReq_trans, MSG_FIELD(header), MSG_FIELD(iUserId), MSG_FIELD(szOldPassWd),
           MSG_FIELD(szNewPassWd), MSG_FIELD(cPadding), MSG_FIELD(szClientIP),
           MSG_FIELD(ulPlayerNode), MSG_FIELD(ulPlayerNodeId));

// 0x00E2: tagModifyPassWordRes (header and ucResultType) and the routing
// values.
struct ModifyPassWordRes_trans {
    MsgHeader header;
    // Behind this byte the compiler leaves a gap from 9 to 11, so that ulPlayerNode starts at 12.
    // It is not declared as a field, unlike in the request.
    unsigned char ucResultType;
    // Behind the header the reply names no user, only the result and these routing values. They
    // must be copied back from the request exactly, or the requesting server cannot tell whom the
    // answer concerns.
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
static_assert(sizeof(ModifyPassWordRes_trans) == 28);
static_assert(offsetof(ModifyPassWordRes_trans, ucResultType) == 8);
static_assert(offsetof(ModifyPassWordRes_trans, ulPlayerNode) == 12);
static_assert(offsetof(ModifyPassWordRes_trans, ulPlayerNodeId) == 20);
MSG_FIELDS(ModifyPassWordRes_trans, MSG_FIELD(header), MSG_FIELD(ucResultType),
           MSG_FIELD(ulPlayerNode), MSG_FIELD(ulPlayerNodeId));

// 0x00E3
struct ModifyNickNameReq_trans {
    MsgHeader header;
    int iUserId;
    // At most 31 bytes of text and a NUL when filled through WireTextCopy, which counts bytes and
    // not characters: a name in a multi-byte encoding may be cut in the middle of a character.
    char szNickName[32];
    // Follows the nickname at 12 + 32 = 44. With 8-byte alignment it would lie at 48 and the
    // message would have 64 bytes instead of 60.
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
static_assert(sizeof(ModifyNickNameReq_trans) == 60);
static_assert(offsetof(ModifyNickNameReq_trans, iUserId) == 8);
static_assert(offsetof(ModifyNickNameReq_trans, szNickName) == 12);
static_assert(offsetof(ModifyNickNameReq_trans, ulPlayerNode) == 44);
static_assert(offsetof(ModifyNickNameReq_trans, ulPlayerNodeId) == 52);
MSG_FIELDS(ModifyNickNameReq_trans, MSG_FIELD(header), MSG_FIELD(iUserId), MSG_FIELD(szNickName),
           MSG_FIELD(ulPlayerNode), MSG_FIELD(ulPlayerNodeId));

// 0x00E3 reply: the result and the requested nickname.
struct ModifyNickNameRes_trans {
    MsgHeader header;
    int iError;
    // Carries the requested name, so its presence does not mean that the change took place; look
    // at iError first.
    char szNickName[32];
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
static_assert(sizeof(ModifyNickNameRes_trans) == 60);
static_assert(offsetof(ModifyNickNameRes_trans, iError) == 8);
static_assert(offsetof(ModifyNickNameRes_trans, szNickName) == 12);
static_assert(offsetof(ModifyNickNameRes_trans, ulPlayerNode) == 44);
static_assert(offsetof(ModifyNickNameRes_trans, ulPlayerNodeId) == 52);
MSG_FIELDS(ModifyNickNameRes_trans, MSG_FIELD(header), MSG_FIELD(iError), MSG_FIELD(szNickName),
           MSG_FIELD(ulPlayerNode), MSG_FIELD(ulPlayerNodeId));

// 0x00E4
struct ModifyGenderReq_trans {
    MsgHeader header;
    int iUserId;
    // The gender, face id and face frame requests share one layout of 32 bytes with the new value
    // at 12. Only the message type tells them apart, so a request handled under the wrong type
    // would write its value to another setting without any size error.
    int iGender;
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
static_assert(sizeof(ModifyGenderReq_trans) == 32);
static_assert(offsetof(ModifyGenderReq_trans, iUserId) == 8);
static_assert(offsetof(ModifyGenderReq_trans, iGender) == 12);
static_assert(offsetof(ModifyGenderReq_trans, ulPlayerNode) == 16);
static_assert(offsetof(ModifyGenderReq_trans, ulPlayerNodeId) == 24);
MSG_FIELDS(ModifyGenderReq_trans, MSG_FIELD(header), MSG_FIELD(iUserId), MSG_FIELD(iGender),
           MSG_FIELD(ulPlayerNode), MSG_FIELD(ulPlayerNodeId));

// 0x00E4 reply
struct ModifyGenderRes_trans {
    MsgHeader header;
    int iError;
    int iGender;
    // Lies at 16, already a multiple of 8, so this layout has no gaps and would be the same
    // without the packing.
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
static_assert(sizeof(ModifyGenderRes_trans) == 32);
static_assert(offsetof(ModifyGenderRes_trans, iError) == 8);
static_assert(offsetof(ModifyGenderRes_trans, iGender) == 12);
static_assert(offsetof(ModifyGenderRes_trans, ulPlayerNode) == 16);
static_assert(offsetof(ModifyGenderRes_trans, ulPlayerNodeId) == 24);
MSG_FIELDS(ModifyGenderRes_trans, MSG_FIELD(header), MSG_FIELD(iError), MSG_FIELD(iGender),
           MSG_FIELD(ulPlayerNode), MSG_FIELD(ulPlayerNodeId));

// 0x00E5
struct ModifyPersonalSignatureReq_trans {
    MsgHeader header;
    int iUserId;
    // The widest text of the profile messages, with room for 127 bytes and a NUL through
    // WireTextCopy. Its width must match szPersonalSignature of the login reply, or a signature
    // accepted here would be cut there.
    char szPersonalSignature[128];
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
static_assert(sizeof(ModifyPersonalSignatureReq_trans) == 156);
static_assert(offsetof(ModifyPersonalSignatureReq_trans, iUserId) == 8);
static_assert(offsetof(ModifyPersonalSignatureReq_trans, szPersonalSignature) == 12);
// 12 + 128 = 140 is a multiple of 4 only; under 8-byte alignment the field would move to 144 and
// this check would fail.
static_assert(offsetof(ModifyPersonalSignatureReq_trans, ulPlayerNode) == 140);
static_assert(offsetof(ModifyPersonalSignatureReq_trans, ulPlayerNodeId) == 148);
MSG_FIELDS(ModifyPersonalSignatureReq_trans, MSG_FIELD(header), MSG_FIELD(iUserId),
           MSG_FIELD(szPersonalSignature), MSG_FIELD(ulPlayerNode), MSG_FIELD(ulPlayerNodeId));

// 0x00E5 reply
struct ModifyPersonalSignatureRes_trans {
    MsgHeader header;
    int iError;
    // Must stay as wide as in the request. Request and reply both have 156 bytes, and a narrower
    // field here could not return each text that the request can carry.
    char szPersonalSignature[128];
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
static_assert(sizeof(ModifyPersonalSignatureRes_trans) == 156);
static_assert(offsetof(ModifyPersonalSignatureRes_trans, iError) == 8);
static_assert(offsetof(ModifyPersonalSignatureRes_trans, szPersonalSignature) == 12);
static_assert(offsetof(ModifyPersonalSignatureRes_trans, ulPlayerNode) == 140);
static_assert(offsetof(ModifyPersonalSignatureRes_trans, ulPlayerNodeId) == 148);
MSG_FIELDS(ModifyPersonalSignatureRes_trans, MSG_FIELD(header), MSG_FIELD(iError),
           MSG_FIELD(szPersonalSignature), MSG_FIELD(ulPlayerNode), MSG_FIELD(ulPlayerNodeId));

// 0x00E6
struct ModifyFaceIdReq_trans {
    MsgHeader header;
    int iUserId;
    // Stands at 12 in the request and in the reply alike, whereas the int before it changes its
    // meaning from iUserId to iError. A reply built by copying the request must therefore
    // overwrite the int at 8.
    int iFaceId;
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
static_assert(sizeof(ModifyFaceIdReq_trans) == 32);
static_assert(offsetof(ModifyFaceIdReq_trans, iUserId) == 8);
static_assert(offsetof(ModifyFaceIdReq_trans, iFaceId) == 12);
static_assert(offsetof(ModifyFaceIdReq_trans, ulPlayerNode) == 16);
static_assert(offsetof(ModifyFaceIdReq_trans, ulPlayerNodeId) == 24);
MSG_FIELDS(ModifyFaceIdReq_trans, MSG_FIELD(header), MSG_FIELD(iUserId), MSG_FIELD(iFaceId),
           MSG_FIELD(ulPlayerNode), MSG_FIELD(ulPlayerNodeId));

// 0x00E6 reply
struct ModifyFaceIdRes_trans {
    MsgHeader header;
    int iError;
    int iFaceId;
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
// The same total as the request: 8 header bytes, two ints and 16 routing bytes.
static_assert(sizeof(ModifyFaceIdRes_trans) == 32);
static_assert(offsetof(ModifyFaceIdRes_trans, iError) == 8);
static_assert(offsetof(ModifyFaceIdRes_trans, iFaceId) == 12);
static_assert(offsetof(ModifyFaceIdRes_trans, ulPlayerNode) == 16);
static_assert(offsetof(ModifyFaceIdRes_trans, ulPlayerNodeId) == 24);
MSG_FIELDS(ModifyFaceIdRes_trans, MSG_FIELD(header), MSG_FIELD(iError), MSG_FIELD(iFaceId),
           MSG_FIELD(ulPlayerNode), MSG_FIELD(ulPlayerNodeId));

// 0x00E7
struct BindingMobileReq_trans {
    MsgHeader header;
    int iUserId;
    // Holds 14 characters and a NUL when filled through WireTextCopy. It ends at 27, so a single
    // gap byte precedes ulPlayerNode at 28.
    char szMobileNumber[15];
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
static_assert(sizeof(BindingMobileReq_trans) == 44);
static_assert(offsetof(BindingMobileReq_trans, iUserId) == 8);
static_assert(offsetof(BindingMobileReq_trans, szMobileNumber) == 12);
static_assert(offsetof(BindingMobileReq_trans, ulPlayerNode) == 28);
static_assert(offsetof(BindingMobileReq_trans, ulPlayerNodeId) == 36);
MSG_FIELDS(BindingMobileReq_trans, MSG_FIELD(header), MSG_FIELD(iUserId), MSG_FIELD(szMobileNumber),
           MSG_FIELD(ulPlayerNode), MSG_FIELD(ulPlayerNodeId));

// 0x00E7 reply
struct BindingMobileRes_trans {
    MsgHeader header;
    int iError;
    // A number that uses all 15 bytes has no NUL, and the byte behind it is the gap byte, whose
    // value no field defines. Read the number through WireText, which stops at the width.
    char szMobileNumber[15];
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
static_assert(sizeof(BindingMobileRes_trans) == 44);
static_assert(offsetof(BindingMobileRes_trans, iError) == 8);
static_assert(offsetof(BindingMobileRes_trans, szMobileNumber) == 12);
static_assert(offsetof(BindingMobileRes_trans, ulPlayerNode) == 28);
static_assert(offsetof(BindingMobileRes_trans, ulPlayerNodeId) == 36);
MSG_FIELDS(BindingMobileRes_trans, MSG_FIELD(header), MSG_FIELD(iError), MSG_FIELD(szMobileNumber),
           MSG_FIELD(ulPlayerNode), MSG_FIELD(ulPlayerNodeId));

// 0x00E8
struct RealNameAuthenReq_trans {
    MsgHeader header;
    int iUserId;
    // Starts at 12 and ends at the odd offset 267, where szIdentity follows without a gap. Both
    // widths match szRealName and szIdentity of the login reply.
    char szRealName[255];
    // Ends at 285, so three gap bytes come before ulPlayerNode at 288. As in the login reply, an
    // 18-character text leaves no room for a NUL.
    char szIdentity[18];
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
static_assert(sizeof(RealNameAuthenReq_trans) == 304);
static_assert(offsetof(RealNameAuthenReq_trans, iUserId) == 8);
static_assert(offsetof(RealNameAuthenReq_trans, szRealName) == 12);
static_assert(offsetof(RealNameAuthenReq_trans, szIdentity) == 267);
static_assert(offsetof(RealNameAuthenReq_trans, ulPlayerNode) == 288);
static_assert(offsetof(RealNameAuthenReq_trans, ulPlayerNodeId) == 296);
MSG_FIELDS(RealNameAuthenReq_trans, MSG_FIELD(header), MSG_FIELD(iUserId), MSG_FIELD(szRealName),
           MSG_FIELD(szIdentity), MSG_FIELD(ulPlayerNode), MSG_FIELD(ulPlayerNodeId));

// 0x00E8 reply
struct RealNameAuthenRes_trans {
    MsgHeader header;
    int iError;
    char szRealName[255];
    // To return the text exactly as it was received, copy all 18 bytes from the request;
    // WireTextCopy would drop the last character of a full field.
    char szIdentity[18];
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
static_assert(sizeof(RealNameAuthenRes_trans) == 304);
static_assert(offsetof(RealNameAuthenRes_trans, iError) == 8);
static_assert(offsetof(RealNameAuthenRes_trans, szRealName) == 12);
static_assert(offsetof(RealNameAuthenRes_trans, szIdentity) == 267);
static_assert(offsetof(RealNameAuthenRes_trans, ulPlayerNode) == 288);
static_assert(offsetof(RealNameAuthenRes_trans, ulPlayerNodeId) == 296);
MSG_FIELDS(RealNameAuthenRes_trans, MSG_FIELD(header), MSG_FIELD(iError), MSG_FIELD(szRealName),
           MSG_FIELD(szIdentity), MSG_FIELD(ulPlayerNode), MSG_FIELD(ulPlayerNodeId));

// 0x00E9
struct ModifyFaceFrameReq_trans {
    MsgHeader header;
    int iUserId;
    // Same position and type as iFaceId in the face id request, so the compiler cannot notice if
    // the two structures are confused.
    int iFrameId;
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
static_assert(sizeof(ModifyFaceFrameReq_trans) == 32);
static_assert(offsetof(ModifyFaceFrameReq_trans, iUserId) == 8);
static_assert(offsetof(ModifyFaceFrameReq_trans, iFrameId) == 12);
static_assert(offsetof(ModifyFaceFrameReq_trans, ulPlayerNode) == 16);
static_assert(offsetof(ModifyFaceFrameReq_trans, ulPlayerNodeId) == 24);
MSG_FIELDS(ModifyFaceFrameReq_trans, MSG_FIELD(header), MSG_FIELD(iUserId), MSG_FIELD(iFrameId),
           MSG_FIELD(ulPlayerNode), MSG_FIELD(ulPlayerNodeId));

// 0x00E9 reply
struct ModifyFaceFrameRes_trans {
    MsgHeader header;
    int iError;
    // The value is the second int, behind iError. Reading this reply as a request would take the
    // error code for a user id.
    int iFrameId;
    unsigned long long ulPlayerNode;
    unsigned long long ulPlayerNodeId;
};
static_assert(sizeof(ModifyFaceFrameRes_trans) == 32);
static_assert(offsetof(ModifyFaceFrameRes_trans, iError) == 8);
static_assert(offsetof(ModifyFaceFrameRes_trans, iFrameId) == 12);
static_assert(offsetof(ModifyFaceFrameRes_trans, ulPlayerNode) == 16);
static_assert(offsetof(ModifyFaceFrameRes_trans, ulPlayerNodeId) == 24);
MSG_FIELDS(ModifyFaceFrameRes_trans, MSG_FIELD(header), MSG_FIELD(iError), MSG_FIELD(iFrameId),
           MSG_FIELD(ulPlayerNode), MSG_FIELD(ulPlayerNodeId));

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
static_assert(sizeof(RecyleCoinReq_trans) == 36);
static_assert(offsetof(RecyleCoinReq_trans, iUserID) == 8);
static_assert(offsetof(RecyleCoinReq_trans, llRecyleCoin) == 12);
static_assert(offsetof(RecyleCoinReq_trans, ulPlayerNode) == 20);
static_assert(offsetof(RecyleCoinReq_trans, ulPlayerNodeId) == 28);
MSG_FIELDS(RecyleCoinReq_trans, MSG_FIELD(header), MSG_FIELD(iUserID), MSG_FIELD(llRecyleCoin),
           MSG_FIELD(ulPlayerNode), MSG_FIELD(ulPlayerNodeId));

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
static_assert(sizeof(RecyleCoinRes_trans) == 60);
static_assert(offsetof(RecyleCoinRes_trans, iError) == 8);
static_assert(offsetof(RecyleCoinRes_trans, llRecyleCoin) == 12);
static_assert(offsetof(RecyleCoinRes_trans, llCurGameCoin) == 20);
static_assert(offsetof(RecyleCoinRes_trans, llBankCoin) == 28);
static_assert(offsetof(RecyleCoinRes_trans, llTotalRechageNum) == 36);
// Equals the 44 bytes of the user-level reply: 8 header bytes, 4 for iError and four 64-bit
// amounts (8 + 4 + 32 = 44).
static_assert(offsetof(RecyleCoinRes_trans, ulPlayerNode) == 44);
static_assert(offsetof(RecyleCoinRes_trans, ulPlayerNodeId) == 52);
// Every byte of this reply belongs to a listed field: 44 for the user-level part and 16 for the
// routing values give the full 60.
MSG_FIELDS(RecyleCoinRes_trans, MSG_FIELD(header), MSG_FIELD(iError), MSG_FIELD(llRecyleCoin),
           MSG_FIELD(llCurGameCoin), MSG_FIELD(llBankCoin), MSG_FIELD(llTotalRechageNum),
           MSG_FIELD(ulPlayerNode), MSG_FIELD(ulPlayerNodeId));

#pragma pack(pop)
