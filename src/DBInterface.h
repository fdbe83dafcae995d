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

    // ---- End of request methods ---------------------------------------------
};
