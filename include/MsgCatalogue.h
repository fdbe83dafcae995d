// The catalogue of wire messages: every request the service takes, every
// reply it sends and the structures it builds in memory in their form, each
// with its type code, structure name, size and field list (MsgFields.h).
// Tools use it to build and print messages by name; the tests check every
// field list against its structure through it.
//
// All functions are pure and may be called from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "MsgFields.h"
#include "lobby_server_msg.h"
#include "login_server_msg.h"
#include "queue_msg.h"
#include "server_queue_compete_msg.h"
#include "signup_queue_msg.h"

enum class MsgRole : uint8_t {
    Request,   // received by the service
    Reply,     // sent by the service
    Internal,  // built by a handler and passed on in memory; never on the wire
};

struct MsgCatalogueEntry {
    uint16_t usType;  // 0 for an internal structure
    MsgRole eRole;
    const char* lpszName;
    uint16_t usSize;       // sizeof the structure
    uint16_t usMinLength;  // shortest valid message: usSize unless the tail is variable
    std::span<const MsgFieldDesc> fields;
};

#define MSG_ENTRY(type, role, T)                                            \
    MsgCatalogueEntry {                                                     \
        type, MsgRole::role, #T, sizeof(T), sizeof(T), MsgFields<T>::fields \
    }

inline constexpr MsgCatalogueEntry g_MsgCatalogue[] = {
    MSG_ENTRY(QSERVER_REGISTER_REQ, Request, QServerRegisterReq),
    MSG_ENTRY(GAME_USER_LOGIN_REQ, Request, GameUserLoginReq),
    MSG_ENTRY(GAME_USER_LOGIN_SS_RES, Reply, GameUserLoginSSRes),
    MSG_ENTRY(GAME_USER_LOGIN_ERR_RES, Reply, GameUserLoginErrRes),
    MSG_ENTRY(USER_LEAVE_UPDATE_DATA, Request, UserLeaveUpdateData),
    MSG_ENTRY(GAME_USER_DISCONNECT, Request, GameUserDisconnect),
    MSG_ENTRY(USER_LOGIN_BANK_REQ, Request, UserLoginBankReq),
    MSG_ENTRY(USER_LOGIN_BANK_RES, Reply, UserLoginBankRes),
    MSG_ENTRY(USER_GET_BANK_COIN_REQ, Request, UserGetBankCoinReq),
    MSG_ENTRY(USER_GET_BANK_COIN_RES, Reply, UserGetBankCoinRes),
    MSG_ENTRY(USER_SAVE_BANK_COIN_REQ, Request, UserSaveBankCoinReq),
    MSG_ENTRY(USER_SAVE_BANK_COIN_RES, Reply, UserSaveBankCoinRes),
    MSG_ENTRY(USER_MODIFY_BANK_PASSWD_REQ, Request, UserModifyBankPasswdReq),
    MSG_ENTRY(USER_MODIFY_BANK_PASSWD_RES, Reply, UserModifyBankPasswdRes),
    MSG_ENTRY(RECYLE_COIN, Request, RecyleCoinReq_trans),
    MSG_ENTRY(RECYLE_COIN, Reply, RecyleCoinRes_trans),
    MSG_ENTRY(MODIFY_PASSWORD_REQ, Request, ModifyPassWordReq_trans),
    MSG_ENTRY(MODIFY_PASSWORD_RES, Reply, ModifyPassWordRes_trans),
    MSG_ENTRY(MODIFY_NICKNAME, Request, ModifyNickNameReq_trans),
    MSG_ENTRY(MODIFY_NICKNAME, Reply, ModifyNickNameRes_trans),
    MSG_ENTRY(MODIFY_GENDER, Request, ModifyGenderReq_trans),
    MSG_ENTRY(MODIFY_GENDER, Reply, ModifyGenderRes_trans),
    MSG_ENTRY(MODIFY_PERSONAL_SIGNATURE, Request, ModifyPersonalSignatureReq_trans),
    MSG_ENTRY(MODIFY_PERSONAL_SIGNATURE, Reply, ModifyPersonalSignatureRes_trans),
    MSG_ENTRY(MODIFY_FACE_ID, Request, ModifyFaceIdReq_trans),
    MSG_ENTRY(MODIFY_FACE_ID, Reply, ModifyFaceIdRes_trans),
    MSG_ENTRY(BINDING_MOBILE, Request, BindingMobileReq_trans),
    MSG_ENTRY(BINDING_MOBILE, Reply, BindingMobileRes_trans),
    MSG_ENTRY(REALNAME_AUTHEN, Request, RealNameAuthenReq_trans),
    MSG_ENTRY(REALNAME_AUTHEN, Reply, RealNameAuthenRes_trans),
    MSG_ENTRY(MODIFY_FACE_FRAME, Request, ModifyFaceFrameReq_trans),
    MSG_ENTRY(MODIFY_FACE_FRAME, Reply, ModifyFaceFrameRes_trans),
    MSG_ENTRY(0, Internal, UserGetVeskCoinReq),
    MSG_ENTRY(USER_GET_VESK_COIN_RES, Reply, UserGetVeskCoinRes),
    MSG_ENTRY(USER_VESK_UPDATE_COIN_REQ, Request, UserVeskUpdateCoinReq),
    MSG_ENTRY(ERASE_CONTROL_FROM_DB, Request, EraseControlFromDBInfo),
    MSG_ENTRY(GAME_CONTROL_WIN_OR_LOSE_LOG, Request, GameControlWinOrLoseLogInfo),
    MSG_ENTRY(QUEUE_EXCHANGE_COIN_REQ, Request, QueueExchangeCoinReq),
    MSG_ENTRY(QUEUE_EXCHANGE_COIN_RES, Reply, QueueExchangeCoinRes),
    MSG_ENTRY(QUEUE_PLUGIN_TRANSFER_COIN_REQ, Request, QueuePluginTransferCoinReq),
    MSG_ENTRY(QUEUE_PLUGIN_TRANSFER_COIN_RES, Reply, QueuePluginTransferCoinRes),
    MSG_ENTRY(LOBBY_LOGIN_REQ, Request, tagLobbyAuthenReq_Trans),
    MSG_ENTRY(LOBBY_LOGIN_REQ, Reply, tagLobbyAuthenRes_Trans),
    MSG_ENTRY(USER_INFO_REQ, Request, UserInfoReq),
    MSG_ENTRY(USER_INFO_RES, Reply, UserInfoRes),
    MSG_ENTRY(RECHARGE_REFRESH_REQ, Request, RechargeRefresReq_trans),
    MSG_ENTRY(RECHARGE_REFRESH_RES, Reply, RechargeRefresRes_trans),
    MSG_ENTRY(COMPETE_LOBBY_USER_INFO_REQ, Request, CompeteLobbyUserInfoReq),
    MSG_ENTRY(COMPETE_LOBBY_USER_INFO_RES, Reply, CompeteLobbyUserInfoRes),
    MSG_ENTRY(USER_SIGNUP_AUTHEN_REQ, Request, UserSignupAuthenReq),
    MSG_ENTRY(USER_SIGNUP_AUTHEN_RES, Reply, UserSignupAuthenRes),
    MSG_ENTRY(COMPETE_USER_IDENTIFY_REQ, Request, CompeteUserIdentifyRequest),
    MSG_ENTRY(COMPETE_USER_IDENTIFY_RES, Reply, CompeteUserIdentityResponse),
    MSG_ENTRY(COMPETE_USER_DATA_UPDATE, Request, CompeteUserDataUpdateMsg),
    MSG_ENTRY(COMPETE_CLEAN_ONLINE_STATUS, Request, CompeteCleanOnlineStatus),
    MSG_ENTRY(GAME_END_UPDATE_USER_DATA_REQ, Request, GameEndUpdateUserDataReq),
    MSG_ENTRY(0, Internal, UserLoseCoinReq),
    MSG_ENTRY(USER_GAME_DATA_REQ, Request, UserGameDataReq),
    MSG_ENTRY(USER_GAME_DATA_RES, Reply, UserGameDataRes),
    MSG_ENTRY(DB_UPDATE_USER_PROP_INFO, Request, tagDBUpdateUserPropInfo),
    MSG_ENTRY(CONTROL_PLAYER_RES, Reply, ControlPlayerRes),
    MSG_ENTRY(GAME_ROBOT_ACCOUNT_REQ, Request, GameRobotAccountRequest),
    MsgCatalogueEntry{GAME_ROBOT_ACCOUNT_RES, MsgRole::Reply, "GameRobotAccountResponse",
                      sizeof(GameRobotAccountResponse), offsetof(GameRobotAccountResponse, robots),
                      MsgFields<GameRobotAccountResponse>::fields},
    MSG_ENTRY(GAME_ROBOT_STATUS_CLEAR, Request, GameRobotStatusClearMsg),
    MSG_ENTRY(GAME_RESTART_STATUS_CLEAR, Request, GameRestartStatusClearMsg),
    MSG_ENTRY(CHECK_CONSUME_FLAG_ID, Request, CheckConsumeFlagID),
    MSG_ENTRY(CHECK_CONSUME_FLAG_ID, Reply, CheckConsumeFlagID),
};

// The entry of a type in a role, or null.
constexpr const MsgCatalogueEntry* MsgFindEntry(uint16_t usType, MsgRole eRole) {
    for (const MsgCatalogueEntry& entry : g_MsgCatalogue) {
        if (entry.usType == usType && entry.eRole == eRole) {
            return &entry;
        }
    }
    return nullptr;
}

// The size of the structure of a type in a role, or 0 when the catalogue has
// no such entry: the form for static_asserts. GCC's -fsanitize=undefined
// instruments the comparison of an element's address with null, and the
// instrumented comparison is no longer a constant expression; a size
// compares the same way in every build (-fsanitize=null implies
// -fno-delete-null-pointer-checks, under which an object may sit at address 0).
constexpr uint32_t MsgEntrySize(uint16_t usType, MsgRole eRole) {
    for (const MsgCatalogueEntry& entry : g_MsgCatalogue) {
        if (entry.usType == usType && entry.eRole == eRole) {
            return entry.usSize;
        }
    }
    return 0;
}

// The entry of a structure name, or null; a structure sent both ways comes
// back in its first role.
constexpr const MsgCatalogueEntry* MsgFindEntry(std::string_view svName) {
    for (const MsgCatalogueEntry& entry : g_MsgCatalogue) {
        if (svName == entry.lpszName) {
            return &entry;
        }
    }
    return nullptr;
}
