// CDBInterface: the game database connection (section "qp_game_user_db").
// One DSN serves several databases; every procedure name is qualified with
// its database ("qp_game_user_db.x", "qp_game_data_db.x", "qp_game_coin_db.x",
// "qp_game_compete_db.x", "plat_user_db.x"). Opening and ExecSP come from
// CDBConnection; this class adds "set sql_warnings=on;" after each open and
// reopens on the time-out SQLSTATEs "HY008", "HYT00" and "HY018".
//
// Request methods: declare them in the marked section below and define them
// in the .cpp of their handler. Each returns 0 for success and -1 for failure
// unless its handler says otherwise, runs on m_ctxQPGameData and uses the
// helpers of DBBinding.h and CDBConnection:
//
//   int CDBInterface::user_get_x_req(int32_t iUserID, int64_t& llCoin) {
//       DBParam params[] = {DBParamInt(iUserID)};
//       if (!ExecSP(m_ctxQPGameData, DB_EXEC_FETCH, "qp_game_user_db.get_x", params)) {
//           __log(_ERROR, "user_get_x_req", "userid[%d] ExecSP() error ! info: %s", iUserID,
//                 StatementError());
//           return -1;
//       }
//       DBColumn cols[] = {DBColInt64(llCoin)};
//       return FetchSingleRow("user_get_x_req", cols);
//   }
//
// Threading: used by the server worker thread only.
#pragma once

#include <cstdint>
#include <string>

#include "DBConnection.h"

class CDBInterface : public CDBConnection {
public:
    CDBInterface();
    ~CDBInterface() override;

    // ---- Request methods (one block per handler file) ----------------------
    // Game-server login and game data (DBGameUser.cpp).
    // Validates a login: the accepted reply's account columns and the refused
    // reply's server columns from one row. -1 when the call fails or returns
    // no row.
    // (The message structures of queue_msg.h are named with "struct" here so
    // that this header needs no include of them.)
    int32_t game_user_login_request(const struct GameUserLoginReq* lpReq,
                                    struct GameUserLoginSSRes* lpRes,
                                    struct GameUserLoginErrRes* lpErr);
    // The user's statistics and control settings in the game.
    int32_t user_game_data_request(const struct UserGameDataReq* lpReq,
                                   struct UserGameDataRes* lpData, struct ControlPlayerRes* lpCtrl);
    // Deletes the user's online status.
    int32_t game_user_disconnect_request(const struct GameUserDisconnect* lpReq);

    // Bank and coin requests (DBBank.cpp). Every move runs at most once
    // (DB_EXEC_AT_MOST_ONCE); the bank login is a read and may be retried.
    // Each returns what its comment says, -1 when the procedure could not be
    // run or its row could not be read; the procedures' own result codes pass
    // through unchanged.
    //
    // Checks the bank password: iResult, llGameCoin, llBankCoin of the reply
    // (iResult -1 when no row came). 0, or -1 on failure.
    int32_t user_login_bank_req(const struct UserLoginBankReq* lpReq,
                                struct UserLoginBankRes* lpRes);
    // Takes llGetNum coins out of the bank; the balances before the move into
    // the record's llFirstMoney and llFirstBankCoin. The procedure's code.
    int32_t user_get_bank_coin_req(const struct UserGetBankCoinReq* lpReq,
                                   struct BankCoinUpdateLog* lpLog);
    // Puts llSaveCoinNum coins into the bank; as the withdrawal.
    int32_t user_save_bank_coin_req(const struct UserSaveBankCoinReq* lpReq,
                                    struct BankCoinUpdateLog* lpLog);
    // Replaces the bank password after checking the old one: iResultType of
    // the reply (-1 when no row came). 0, or -1 on failure.
    int32_t user_modify_bank_passwd_req(const struct UserModifyBankPasswdReq* lpReq,
                                        struct UserModifyBankPasswdRes* lpRes);
    // Recycles llRecyleCoin coins; llCurGameCoin, llBankCoin and
    // llTotalRechageNum of the reply. The procedure's code.
    int32_t recycle_coin_req(const struct RecyleCoinReq_trans* lpReq,
                             struct RecyleCoinRes_trans* lpRes);
    // Moves llExchangeCoin coins between two users: iError of the reply (-1
    // when no row came) and both users' coins before the move. 0, or -1.
    int32_t user_exchange_gamecoin_req(const struct QueueExchangeCoinReq* lpReq,
                                       struct QueueExchangeCoinRes* lpRes, long long& llMoneyFrom,
                                       long long& llMoneyRecv);
    // A plug-in channel's transfer: cError of the reply (-1 when no row came)
    // and the user's coins before it. 0, or -1.
    int32_t plugin_transfer_coin_req(const struct QueuePluginTransferCoinReq* lpReq,
                                     struct QueuePluginTransferCoinRes* lpRes,
                                     long long& llFirstMoney);

    // True when the last failed bank or coin call may still have taken
    // effect: the call may have reached the server before its link died or
    // it was cut off, or its row was lost after the procedure had run. The
    // handler then logs the move for reconciling.
    bool MoveOutcomeUnknown() const { return OutcomeUnknown() || m_bRowLost; }

    // Account login, profile changes, lobby login and recharge refresh
    // (DBLogin.cpp). Each returns 0 when the procedure ran and returned its
    // row, -1 otherwise (a call without a row is a failure: nothing was read).
    // The profile changes and the token write-back change stored state: they
    // run at most once, and a failed call whose outcome is unknown has its
    // own line.
    // The account and its data into the login reply (43 columns).
    int32_t login_user_login_req(const struct tagLobbyAuthenReq_Trans* lpReq,
                                 struct tagLobbyAuthenRes_Trans* lpRes);
    // Records the user's login token (read within its 33 bytes; empty allowed).
    int32_t login_game_user_token_update(int32_t iUserId, const char* szToken);
    int32_t user_modify_passwd_req(const struct ModifyPassWordReq_trans* lpReq,
                                   struct ModifyPassWordRes_trans* lpRes);
    int32_t user_modify_nickname_req(const struct ModifyNickNameReq_trans* lpReq,
                                     struct ModifyNickNameRes_trans* lpRes);
    int32_t user_modify_gender_req(const struct ModifyGenderReq_trans* lpReq,
                                   struct ModifyGenderRes_trans* lpRes);
    int32_t user_modify_personal_signature_req(const struct ModifyPersonalSignatureReq_trans* lpReq,
                                               struct ModifyPersonalSignatureRes_trans* lpRes);
    int32_t user_modify_faceid_req(const struct ModifyFaceIdReq_trans* lpReq,
                                   struct ModifyFaceIdRes_trans* lpRes);
    int32_t user_binding_mobile_req(const struct BindingMobileReq_trans* lpReq,
                                    struct BindingMobileRes_trans* lpRes);
    int32_t user_realname_authen_req(const struct RealNameAuthenReq_trans* lpReq,
                                     struct RealNameAuthenRes_trans* lpRes);
    int32_t user_modify_face_frame_req(const struct ModifyFaceFrameReq_trans* lpReq,
                                       struct ModifyFaceFrameRes_trans* lpRes);
    // The lobby fields of the user (15 columns); user id 0 is refused unrun.
    int32_t user_lobby_login_req(int32_t iUserId, struct UserInfoRes* lpRes);
    int32_t user_recharge_refresh_coin_req(const struct RechargeRefresReq_trans* lpReq,
                                           struct RechargeRefresRes_trans* lpRes);

    // Tournament requests (DBCompete.cpp). The identification and the result
    // booking change coins and run at most once (DB_EXEC_AT_MOST_ONCE); a
    // failed one whose outcome is unknown reports it by MoveOutcomeUnknown().
    // One-byte and 16-bit request fields are widened into int locals (with
    // their sign when they are signed) before they are bound.
    //
    // Identifies a user entering a tournament game: the reply's account and
    // server columns, the entry cost charged now and the game coins before it.
    // 0 with the row, -1 when the call fails or returns no row (the reply's
    // iErrorCode is then 100). The entry password is never logged.
    int32_t compete_user_identify_request(const struct CompeteUserIdentifyRequest* lpReq,
                                          struct CompeteUserIdentityResponse* lpRes, int& iCoinCost,
                                          long long& llFirstValue);
    // Books a tournament result and credits the award to the bank coins: the
    // cost column and the bank and game coins before the award. 0 with a row
    // (its first column, the procedure's code, is only logged), -1 when the
    // call fails or returns no row.
    int32_t compete_user_data_update(const struct CompeteUserDataUpdateMsg* lpReq, int& iCoinCost,
                                     long long& llFirstCoin, long long& llOrigamecoin);
    // Clears the user's tournament online status. 0, or -1.
    int32_t compete_delete_user_online_status(const struct CompeteCleanOnlineStatus* lpReq);
    // Checks a sign-up: iErrorCode, szServerIP and iServerPort of the reply.
    // 0 with the row, -1 when the call fails or returns no row (iErrorCode
    // 100 then). The entry password is never logged.
    int32_t compete_signup_identify_request(const struct UserSignupAuthenReq* lpReq,
                                            struct UserSignupAuthenRes* lpRes);
    // The user's tournament figures into the reply; a user without figures
    // leaves them at zero. 0, or -1 when the call fails.
    int32_t compete_lobby_user_info_request(const struct CompeteLobbyUserInfoReq* lpReq,
                                            struct CompeteLobbyUserInfoRes* lpRes);

    // Game results, props and control logs (DBGameResult.cpp). The
    // departure, the game end, the lost-coin booking and the prop change
    // change stored state: they run at most once, and MoveOutcomeUnknown()
    // tells the handler after a failure whether the change may have happened.
    // Each returns 0 on success, -1 on failure.
    //
    // Books a leaving user's results; the balance before into llOrgGameCoin.
    int32_t game_user_leave_update_data_req(const struct UserLeaveUpdateData* lpReq,
                                            struct UserCoinInfoUpdateLog* lpLog);
    // Books one game's result; the balance before into llOrgGameCoin.
    int32_t game_end_update_data_req(const struct GameEndUpdateUserDataReq* lpReq,
                                     struct UserCoinInfoUpdateLog* lpLog);
    // Adds iLoseCount to the user's lost-coin total.
    int32_t game_user_lose_coin_req(const struct UserLoseCoinReq* lpReq);
    // Changes a prop count; the count before into llFirstValue.
    int32_t game_activity_userprop_update(const struct tagDBUpdateUserPropInfo* lpReq,
                                          struct UserPropUpdateLog* lpLog);
    // Clears a user's win/lose control settings.
    int32_t erase_control_info_from_db(const struct EraseControlFromDBInfo* lpReq);
    // Logs the outcome of a win/lose control.
    int32_t update_control_player_data(const struct GameControlWinOrLoseLogInfo* lpReq);

    // Robot accounts and status clearing (DBRobot.cpp). The robot selection
    // marks accounts in use and runs at most once.
    //
    // Up to the request's iRobotCount (0 to 1021) robot ids into the reply,
    // in the procedure's order.
    int64_t game_robot_account_data_request(const struct GameRobotAccountRequest* lpReq,
                                            struct GameRobotAccountResponse* lpRes);
    int32_t game_robot_status_clear(const struct GameRobotStatusClearMsg* lpReq);
    int32_t game_restart_account_status_clear(int iServerID);

    // ---- End of request methods ---------------------------------------------

private:
    // The single-row read of the bank and coin calls after ExecSP: binds the
    // columns, fetches the first row, moves past the results. 1 with a row,
    // 0 without one, -1 after one _ERROR line ("BindColumns() error ! info: %s"
    // or "FetchNext() error ! info: %s", with "userid[%d] " in front when
    // iUserIdInLine is not negative). The driver's text of a call that
    // carried a password is cut by StatementError.
    int ReadBankRow(const char* lpszModule, int32_t iUserIdInLine, DBColumn* lpColumns,
                    size_t nColumns);
    template <size_t N>
    int ReadBankRow(const char* lpszModule, int32_t iUserIdInLine, DBColumn (&columns)[N]) {
        return ReadBankRow(lpszModule, iUserIdInLine, columns, N);
    }

    bool m_bRowLost = false;
};
