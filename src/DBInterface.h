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

    // ---- End of request methods ---------------------------------------------
};
