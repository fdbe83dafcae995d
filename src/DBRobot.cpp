// Request methods of the robot accounts and the status clearings
// (CDBInterface): selecting robot accounts for a game server, clearing the
// status of one robot account, and clearing the status of every account a
// restarted game server held.
//
// The robot selection marks the accounts it returns as in use: it runs at
// most once, so a call that may have reached the server is never repeated
// (a second run would hand out a second set of robots). The clearings only
// reset a state to "free" and may be repeated.
//
// Worker thread only.
#include <string>

#include "Common/log.h"
#include "DBInterface.h"
#include "queue_msg.h"

namespace {

// The single-row read of a clearing's result code, whose lines carry the
// clearing's ids in front ("gameid[%d] serverid[%d] " or "serverid[%d] ").
// 0 with a row or none, -1 after one _ERROR line.
int ReadClearRow(CDBConnection& db, const char* lpszModule, const std::string& strIds) {
    ODBCContext& ctx = db.Statement();
    int32_t iCode = 0;
    int64_t llCode = ctx.BindColumn(1, &iCode, 0, nullptr, SQL_C_SLONG);
    if (!ODBCSucceeded(llCode)) {
        __log(_ERROR, lpszModule, "%sBindColumns() error ! info: %s", strIds.c_str(),
              db.StatementError());
        return -1;
    }
    llCode = ctx.FetchNext();
    if (llCode != 0 && llCode != 1 && llCode != SQL_NO_DATA) {
        __log(_ERROR, lpszModule, "%sFetchNext() error ! info: %s", strIds.c_str(),
              db.StatementError());
        return -1;
    }
    ctx.SQLMoreResults();
    return 0;
}

}  // namespace

int64_t CDBInterface::game_robot_account_data_request(const GameRobotAccountRequest* lpReq,
                                                      GameRobotAccountResponse* lpRes) {
    m_bRowLost = false;
    int32_t iNeed = lpReq->iRobotCount;
    __log(_DEBUG, "game_robot_account_data_request", "robot_account_data_select robotcount[%d].",
          iNeed);
    int32_t iGameID = lpReq->iGameID;
    int32_t iServerID = lpReq->iServerID;
    int32_t iNeedClear = lpReq->ucNeedClear;
    // The procedure takes the coin limits as 32-bit numbers: their low 32 bits.
    int32_t iMinCoin = static_cast<int32_t>(static_cast<uint32_t>(lpReq->lMinCoinLimit));
    int32_t iMaxCoin = static_cast<int32_t>(static_cast<uint32_t>(lpReq->lMaxCoinLimit));
    int32_t iCount = iNeed;
    DBParam params[] = {DBParamInt(iGameID),  DBParamInt(iServerID), DBParamInt(iNeedClear),
                        DBParamInt(iMinCoin), DBParamInt(iMaxCoin),  DBParamInt(iCount)};
    if (!ExecSP(m_ctxQPGameData, DB_EXEC_FETCH | DB_EXEC_AT_MOST_ONCE,
                "plat_user_db.robot_account_data_select", params)) {
        __log(_ERROR, "game_robot_account_data_request",
              "gameid[%d] serverid[%d] needcount[%d] ExecSP() error ! info: %s", iGameID, iServerID,
              iNeed, StatementError());
        return -1;
    }
    // From here on the accounts may be marked in use: a failure leaves them
    // so without the game server knowing which.
    m_bRowLost = true;
    int32_t iUserID = 0;
    DBColumn cols[] = {DBColInt(iUserID)};
    if (!BindResultColumns("game_robot_account_data_request", cols, 1))
        return -1;
    int64_t llCode = 0;
    while (iNeed > 0) {
        llCode = m_ctxQPGameData.FetchNext();
        if (llCode != 0 && llCode != 1)
            break;
        if (lpRes->iRobotCount >= GAME_ROBOT_MAX_COUNT) {
            // The reply is full: the rest is not wanted.
            iNeed = 0;
            break;
        }
        lpRes->robots[lpRes->iRobotCount] = iUserID;
        ++lpRes->iRobotCount;
        --iNeed;
    }
    if (llCode == SQL_NO_DATA || iNeed <= 0) {
        // Rows beyond the wanted number are left unread.
        m_ctxQPGameData.SQLMoreResults();
        m_bRowLost = false;
        return 0;
    }
    __log(_ERROR, "game_robot_account_data_request", "FetchNext() error ! info: %s",
          StatementError());
    return -1;
}

int32_t CDBInterface::game_robot_status_clear(const GameRobotStatusClearMsg* lpReq) {
    int32_t iGameID = lpReq->iGameID;
    int32_t iServerID = lpReq->iServerID;
    int32_t iUserID = lpReq->iUserID;
    uint8_t ucNeedClear = lpReq->ucNeedClear;
    DBParam params[] = {DBParamInt(iGameID), DBParamInt(iServerID), DBParamInt(iUserID),
                        DBParamTinyInt(ucNeedClear)};
    if (!ExecSP(m_ctxQPGameData, DB_EXEC_FETCH, "plat_user_db.robot_clear_status", params)) {
        __log(_ERROR, "game_robot_status_clear",
              "robot_clear_status gameid[%d] serverid[%d] info: %s", iGameID, iServerID,
              StatementError());
        return -1;
    }
    const std::string strIds =
        "gameid[" + std::to_string(iGameID) + "] serverid[" + std::to_string(iServerID) + "] ";
    return ReadClearRow(*this, "game_robot_status_clear", strIds);
}

int32_t CDBInterface::game_restart_account_status_clear(int iServerID) {
    int32_t iServer = iServerID;
    DBParam params[] = {DBParamInt(iServer)};
    if (!ExecSP(m_ctxQPGameData, DB_EXEC_FETCH, "qp_game_user_db.game_restart_clear_status",
                params)) {
        __log(_ERROR, "game_restart_account_status_clear",
              "game_restart_clear_status serverid[%d] info: %s", iServer, StatementError());
        return -1;
    }
    const std::string strIds = "serverid[" + std::to_string(iServer) + "] ";
    return ReadClearRow(*this, "game_restart_account_status_clear", strIds);
}
