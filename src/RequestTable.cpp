// The request table and its checks. A row per handled request type; a type
// without a row is unknown (its connection is closed).
#include <array>
#include <cstddef>

#include "QueueServer.h"

// The user id field of a request structure, as a row's offset; the field
// must be a 32-bit integer.
#define QS_USER(T, field)                                             \
    (static_cast<void>(sizeof(char[sizeof(T::field) == 4 ? 1 : -1])), \
     static_cast<int16_t>(offsetof(T, field)))
// One row: type constant, request structure, handler, length rule, line, and
// the user id field (ALONE: the request runs alone).
#define QS_REQUEST(type, T, handler, rule, line, user)                              \
    RequestRow {                                                                    \
        type, #type, &CQueueServer::handler, #handler, sizeof(T), LengthRule::rule, \
            LengthLine::line, false, QS_##user(T)                                   \
    }
// A row of the login servers' table (dispatched through OnLoginNetMessage).
#define QS_LOGIN_REQUEST(type, T, handler, rule, line, user)                        \
    RequestRow {                                                                    \
        type, #type, &CQueueServer::handler, #handler, sizeof(T), LengthRule::rule, \
            LengthLine::line, true, QS_##user(T)                                    \
    }
#define QS_ALONE(T) kRunsAlone
#define QS_UID(T) QS_USER(T, iUserID)
#define QS_UId(T) QS_USER(T, iUserId)
#define QS_userID(T) QS_USER(T, userID)

constexpr RequestRow CQueueServer::s_requestRows[] = {
    // Keep-alive: any length, no reply, no line.
    RequestRow{NM_KEEP_ALIVE, "NM_KEEP_ALIVE", nullptr, "OnNetMessage", sizeof(MsgHeader),
               LengthRule::None, LengthLine::LengthLld, false, kRunsAlone},
    QS_REQUEST(QSERVER_REGISTER_REQ, QServerRegisterReq, OnServerRegisterReq, ExactClose, LengthLld,
               ALONE),

    // Game-server login and game data.
    QS_REQUEST(GAME_USER_LOGIN_REQ, GameUserLoginReq, OnGameUserLoginRequest, ExactClose, LengthLld,
               UID),
    QS_REQUEST(GAME_USER_DISCONNECT, GameUserDisconnect, OnGameUserDisconnectReq, ExactClose,
               LengthLld, UID),
    QS_REQUEST(USER_GAME_DATA_REQ, UserGameDataReq, OnUserGameDataRequest, ExactClose, LengthLld,
               UID),

    // Bank and coin requests.
    QS_REQUEST(USER_LOGIN_BANK_REQ, UserLoginBankReq, OnUserLoginBankReq, ExactClose, LengthLld,
               UID),
    QS_REQUEST(USER_GET_BANK_COIN_REQ, UserGetBankCoinReq, OnUserGetBankCoinReq, ExactClose,
               LengthLld, UID),
    QS_REQUEST(USER_SAVE_BANK_COIN_REQ, UserSaveBankCoinReq, OnUserSaveBankCoinReq, ExactClose,
               LengthLld, UID),
    QS_REQUEST(USER_MODIFY_BANK_PASSWD_REQ, UserModifyBankPasswdReq, OnUserModifyBankPwdReq,
               ExactClose, LengthLld, UID),
    QS_REQUEST(RECYLE_COIN, RecyleCoinReq_trans, HandleRecycleCoinReqest, ExactClose, LengthLld,
               UID),
    QS_REQUEST(QUEUE_EXCHANGE_COIN_REQ, QueueExchangeCoinReq, HandleUserExchangeCoinRequest,
               ExactClose, LengthLld, ALONE),
    QS_REQUEST(QUEUE_PLUGIN_TRANSFER_COIN_REQ, QueuePluginTransferCoinReq,
               HandlePluginTransferCoinRequest, ExactClose, LengthLld, ALONE),
    // The Vesk coin change keeps its connection after a wrong length.
    QS_REQUEST(USER_VESK_UPDATE_COIN_REQ, UserVeskUpdateCoinReq, OnUpdateVeskCoinReq, ExactKeep,
               SizeFirst, UID),

    // Game results, props, control logs and consumption flags.
    QS_REQUEST(USER_LEAVE_UPDATE_DATA, UserLeaveUpdateData, OnUserDisconnectDataUpdateReq,
               ExactClose, LengthLld, UID),
    QS_REQUEST(GAME_END_UPDATE_USER_DATA_REQ, GameEndUpdateUserDataReq, OnUserGameEndDataUpdateReq,
               ExactClose, LengthLld, UID),
    QS_REQUEST(DB_UPDATE_USER_PROP_INFO, tagDBUpdateUserPropInfo, OnGameActivityUserPropUpdate,
               ExactClose, LengthLld, UID),
    QS_REQUEST(ERASE_CONTROL_FROM_DB, EraseControlFromDBInfo, OnEraseControlFromDB, ExactClose,
               MsgLen, UID),
    QS_REQUEST(GAME_CONTROL_WIN_OR_LOSE_LOG, GameControlWinOrLoseLogInfo, OnControlWinOrLoseUpdate,
               ExactClose, MsgLen, UID),
    QS_REQUEST(CHECK_CONSUME_FLAG_ID, CheckConsumeFlagID, OnCheckConsumeFlagIdReq, ExactClose,
               LengthLld, UId),

    // Robot accounts and the restart clean-up: a shorter message is refused,
    // a longer tail ignored.
    QS_REQUEST(GAME_ROBOT_ACCOUNT_REQ, GameRobotAccountRequest, HandleGameRobotAccountRequest,
               AtLeastClose, LengthLld, ALONE),
    QS_REQUEST(GAME_ROBOT_STATUS_CLEAR, GameRobotStatusClearMsg, HandleGameRobotClearStatusReq,
               AtLeastClose, LengthLld, ALONE),
    QS_REQUEST(GAME_RESTART_STATUS_CLEAR, GameRestartStatusClearMsg,
               HandleRestartGameClearStatusReq, AtLeastClose, LengthLld, ALONE),

    // Login-server and lobby requests (the login servers' table).
    QS_LOGIN_REQUEST(LOBBY_LOGIN_REQ, tagLobbyAuthenReq_Trans, HandlerUserLoginReq, ExactKeep,
                     LengthSquare, ALONE),
    QS_LOGIN_REQUEST(MODIFY_PASSWORD_REQ, ModifyPassWordReq_trans, HandlerUserModifyPasswdReq,
                     ExactClose, LengthInt, UId),
    QS_LOGIN_REQUEST(MODIFY_NICKNAME, ModifyNickNameReq_trans, HandlerUserNickNameReq, ExactClose,
                     LengthInt, UId),
    QS_LOGIN_REQUEST(MODIFY_GENDER, ModifyGenderReq_trans, HandlerUserModifyGenderReq, ExactClose,
                     LengthInt, UId),
    QS_LOGIN_REQUEST(MODIFY_PERSONAL_SIGNATURE, ModifyPersonalSignatureReq_trans,
                     HandlerUserModifyPersonalSignatureReq, ExactClose, LengthInt, UId),
    QS_LOGIN_REQUEST(MODIFY_FACE_ID, ModifyFaceIdReq_trans, HandlerUserModifyFaceIdReq, ExactClose,
                     LengthInt, UId),
    QS_LOGIN_REQUEST(BINDING_MOBILE, BindingMobileReq_trans, HandlerUserBindingMobileReq,
                     ExactClose, LengthInt, UId),
    QS_LOGIN_REQUEST(REALNAME_AUTHEN, RealNameAuthenReq_trans, HandlerUserRealNameAuthenReq,
                     ExactClose, LengthInt, UId),
    QS_LOGIN_REQUEST(MODIFY_FACE_FRAME, ModifyFaceFrameReq_trans, HandlerUserModifyFaceFrameReq,
                     ExactClose, LengthInt, UId),
    QS_LOGIN_REQUEST(USER_INFO_REQ, UserInfoReq, HandleLobbyServerLogin, ExactClose, LengthLld,
                     userID),
    QS_LOGIN_REQUEST(RECHARGE_REFRESH_REQ, RechargeRefresReq_trans, HandlerLobbyRechargeRefreshCoin,
                     ExactClose, LengthInt, UId),

    // Tournament requests: a shorter message is refused and closed, a longer
    // one read as its body.
    QS_REQUEST(COMPETE_USER_IDENTIFY_REQ, CompeteUserIdentifyRequest,
               HandleCompeteUserIdentifyRequest, AtLeastClose, LengthLld, UID),
    QS_REQUEST(COMPETE_USER_DATA_UPDATE, CompeteUserDataUpdateMsg, HandleCompeteUserDataUpdateMsg,
               AtLeastClose, LengthLld, UID),
    QS_REQUEST(COMPETE_CLEAN_ONLINE_STATUS, CompeteCleanOnlineStatus,
               HandleCompeteDeleteUserOnlineMsg, AtLeastClose, LengthLld, UID),
    QS_REQUEST(USER_SIGNUP_AUTHEN_REQ, UserSignupAuthenReq, HandleCompeteSignupAuthenRequest,
               AtLeastClose, LengthLld, UID),
    QS_REQUEST(COMPETE_LOBBY_USER_INFO_REQ, CompeteLobbyUserInfoReq,
               HandleLobbyUserCompeteInfoRequest, AtLeastClose, LengthLld, UID),
};

constexpr size_t CQueueServer::s_uRequestRowCount =
    sizeof(CQueueServer::s_requestRows) / sizeof(CQueueServer::s_requestRows[0]);

namespace {

constexpr std::span<const RequestRow> kRows{CQueueServer::s_requestRows,
                                            CQueueServer::s_uRequestRowCount};

// No type may appear twice: the second row would never be reached.
constexpr bool NoTypeTwice() {
    for (size_t i = 0; i < kRows.size(); ++i) {
        for (size_t j = i + 1; j < kRows.size(); ++j) {
            if (kRows[i].usType == kRows[j].usType)
                return false;
        }
    }
    return true;
}

// Every type with a length rule is a request of the catalogue, and its row's
// size is the catalogue's (the structure's sizeof). A row without a rule (the
// keep-alive: any length, no handler) has no structure to compare. The check
// compares sizes, not addresses or handlers with null: GCC's
// -fsanitize=undefined turns off the assumption that an object's address is
// not null, and such a comparison is then no constant expression.
constexpr bool SizesAreTheCatalogues() {
    for (const RequestRow& row : kRows) {
        if (row.eRule == LengthRule::None)
            continue;
        if (MsgEntrySize(row.usType, MsgRole::Request) != row.usSize)
            return false;
    }
    return true;
}

// A row's user id lies within its request, past the header.
constexpr bool UserIdsWithinRequests() {
    for (const RequestRow& row : kRows) {
        if (row.sUserIdOffset == kRunsAlone)
            continue;
        if (row.sUserIdOffset < 8 || row.sUserIdOffset + 4 > row.usSize)
            return false;
    }
    return true;
}

static_assert(UserIdsWithinRequests(), "a row's user id is not within its request");
static_assert(NoTypeTwice(), "a request type appears twice in the request table");
static_assert(SizesAreTheCatalogues(),
              "a row of the request table is not a catalogue request of the same size");
static_assert(kRows.size() < 255, "row numbers are kept in one byte");

// Row number + 1 of every type (0: no row): the dispatch costs one load.
constexpr std::array<uint8_t, 65536> BuildIndex() {
    std::array<uint8_t, 65536> index{};
    for (size_t i = 0; i < kRows.size(); ++i) index[kRows[i].usType] = static_cast<uint8_t>(i + 1);
    return index;
}

constexpr std::array<uint8_t, 65536> kIndex = BuildIndex();

}  // namespace

std::span<const RequestRow> CQueueServer::RequestRows() {
    return kRows;
}

const RequestRow* CQueueServer::FindRequestRow(uint16_t usType) {
    uint8_t uRow = kIndex[usType];
    return uRow == 0 ? nullptr : &kRows[uRow - 1];
}
