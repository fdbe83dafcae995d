// Request methods of the game-server login and game data (CDBInterface).
// Worker thread only.
#include "Common/log.h"
#include "DBInterface.h"
#include "WireText.h"
#include "queue_msg.h"

// Runs the login procedure and spreads its single row over two outputs, account fields into lpRes
// and server fields into lpErr. Returns 0 once a row has been read and -1 when the call, the
// binding or the fetch fails or the result is empty. A 0 does not mean the login was accepted: the
// procedure's own verdict arrives in lpRes->iErrCode, which is not examined here, so the caller
// has to read it.
int32_t CDBInterface::game_user_login_request(const GameUserLoginReq* lpReq,
                                              GameUserLoginSSRes* lpRes,
                                              GameUserLoginErrRes* lpErr) {
    int32_t iUserID = lpReq->iUserID;
    int32_t iGameID = lpReq->iGameID;
    int32_t iServerID = lpReq->iServerID;
    int32_t iAppServiceID = lpReq->iAppServiceID;
    int32_t iLoginType = lpReq->iLoginType;
    // Parameters are matched by position, so this order has to follow the procedure's argument
    // list. The token is the last of the six.
    DBParam params[] = {DBParamInt(iUserID),    DBParamInt(iGameID),
                        DBParamInt(iServerID),  DBParamInt(iAppServiceID),
                        DBParamInt(iLoginType), DBParamSecretText(lpReq->szToken)};
    if (!ExecSP(m_ctxQPGameData, DB_EXEC_FETCH,
                "qp_game_user_db.game_user_login_validate_select_vesk", params)) {
        // The token is neither in the line nor in the driver's text (cut).
        __log(_ERROR, "game_user_login_request",
              "userid[%d], serverid[%d] ExecSP() error ! info: %s", iUserID, iServerID,
              StatementError());
        return -1;
    }

    // The two balances and the register time are fetched into locals and reach lpRes only after a
    // row has been read. On every -1 path those three lpRes fields keep what the caller had in
    // them.
    int64_t llGameCoin = 0;
    int64_t llBankCoin = 0;
    TIMESTAMP_STRUCT tsRegister{};
    // Each entry receives the result column at the same position. Columns 23 to 28 belong to lpErr
    // and sit between lpRes fields, so an entry added or moved here without the same change in the
    // procedure shifts every later value into the wrong field.
    DBColumn cols[] = {
        DBColInt(lpRes->iErrCode),
        DBColText(lpRes->szUserName),
        DBColText(lpRes->szNickName),
        DBColByte(lpRes->cGender),
        DBColInt(lpRes->iIconNum),
        DBColInt(lpRes->iChannelClassifyID),
        DBColInt(lpRes->iPayAmount),
        DBColInt(lpRes->iSpreaderID),
        DBColInt(lpRes->iExpValue),
        DBColInt64(llGameCoin),
        DBColInt64(llBankCoin),
        DBColInt(lpRes->iLotteryNum),
        DBColInt(lpRes->iContributeValue),
        DBColInt(lpRes->iExchangeNum),
        DBColInt(lpRes->iExchangeCnt),
        DBColInt(lpRes->iSiteID),
        DBColInt(lpRes->iAccountsourceid),
        DBColByte(lpRes->cIsBindMobile),
        DBColText(lpRes->szChannelID),
        DBColText(lpRes->szChannelName),
        DBColText(lpRes->szWechatName),
        DBColText(lpRes->szWechatUrl),
        DBColInt(lpErr->iGameID),
        DBColInt(lpErr->iServerID),
        DBColText(lpErr->szServerName),
        DBColText(lpErr->szServerIP),
        DBColInt(lpErr->iServerPort),
        DBColText(lpErr->szServerDNS),
        DBColText(lpRes->szOutAccount),
        DBColInt(lpRes->iTeamTag),
        DBColInt(lpRes->iLianyunFlag),
        DBColShort(lpRes->usRegisterType),
        DBColTimestamp(tsRegister),
        DBColInt(lpRes->vipLevel),
    };
    // Binding has to come before the fetch, because the fetch is what fills the bound variables.
    // The division yields the number of entries, 34 here, and follows the array when it grows.
    if (!BindResultColumns("game_user_login_request", cols, sizeof(cols) / sizeof(cols[0])))
        return -1;
    // 0 and 1 both count as a fetched row and 100 as a result without one; any other code is a
    // failure.
    int64_t llCode = m_ctxQPGameData.FetchNext();
    if (llCode != 0 && llCode != 1 && llCode != 100) {
        __log(_ERROR, "game_user_login_request", "FetchNext() error ! info: %s", StatementError());
        return -1;
    }
    // Runs before the test for 100, so an empty result is stepped past just like one that held a
    // row. The bound variables already have their values by then.
    m_ctxQPGameData.SQLMoreResults();
    if (llCode == 100) {
        // Without a row nothing has been validated: refused like a failed call.
        __log(_ERROR, "game_user_login_request", "userid[%d], serverid[%d] no login row !", iUserID,
              iServerID);
        return -1;
    }
    lpRes->llGameCoin = llGameCoin;
    lpRes->llBankCoin = llBankCoin;
    lpRes->tRigisterTime = ConvertTimeToLong(tsRegister);
    return 0;
}

// Reads one row that carries the player's game statistics for lpData followed by the control
// settings for lpCtrl. The value of FetchSingleRow is handed back unchanged; a failed ExecSP gives
// -1 before either output is touched.
int32_t CDBInterface::user_game_data_request(const UserGameDataReq* lpReq, UserGameDataRes* lpData,
                                             ControlPlayerRes* lpCtrl) {
    int32_t iUserID = lpReq->iUserID;
    int32_t iGameID = lpReq->iGameID;
    int32_t iServerID = lpReq->iServerID;
    DBParam params[] = {DBParamInt(iUserID), DBParamInt(iGameID), DBParamInt(iServerID),
                        DBParamText(lpReq->szLoginIP)};
    if (!ExecSP(m_ctxQPGameData, DB_EXEC_FETCH, "qp_game_data_db.game_login_gamedata_select_646",
                params)) {
        // The WireText temporary lives until the end of the whole __log call, so its c_str() stays
        // valid while the line is written. Storing that pointer in a variable first would leave it
        // dangling.
        __log(_ERROR, "user_game_data_request",
              "userid[%d], game[%d], login_ip[%s] ExecSP() error ! info: %s", iUserID, iGameID,
              WireText(lpReq->szLoginIP).c_str(), StatementError());
        return -1;
    }
    // Holds columns 10 to 15 until the fetch is known to have succeeded.
    int64_t ll[6] = {0, 0, 0, 0, 0, 0};
    // Positional like the login columns, 30 in all. Columns 1 and 18 are both named iResult but
    // are separate values, one for each output struct.
    DBColumn cols[] = {
        DBColInt(lpData->iResult),
        DBColInt(lpData->iWinCount),
        DBColInt(lpData->iLoseCount),
        DBColInt(lpData->iTieCount),
        DBColInt(lpData->iFleeCount),
        DBColInt(lpData->iAllGameCnt),
        DBColInt(lpData->iGameDuration),
        DBColInt(lpData->iOnlineDuration),
        DBColInt(lpData->iGameExp),
        DBColInt64(ll[0]),
        DBColInt64(ll[1]),
        DBColInt64(ll[2]),
        DBColInt64(ll[3]),
        DBColInt64(ll[4]),
        DBColInt64(ll[5]),
        DBColInt(lpData->iAllOnlineDuration),
        DBColInt(lpData->iAllGameDuration),
        DBColInt(lpCtrl->iResult),
        DBColInt(lpCtrl->userId),
        DBColInt(lpCtrl->gameId),
        DBColInt(lpCtrl->serverId),
        DBColInt(lpCtrl->iControlPriority),
        DBColInt(lpCtrl->iControlType),
        DBColInt(lpCtrl->iNeedControlNum),
        DBColInt(lpCtrl->iAlreadyControlNum),
        DBColInt(lpCtrl->iNeedControlMoney),
        DBColInt(lpCtrl->iAlreadyControlMoney),
        DBColInt(lpCtrl->iMinPointLimit),
        DBColInt(lpCtrl->iMaxPointLimit),
        DBColInt(lpCtrl->iControlPro),
    };
    int iResult = FetchSingleRow("user_game_data_request", cols);
    // The index ties each value to its column: ll[3] is column 13 and ends in llPlayerNetpointB.
    // Reordering the ll entries above means reordering these lines as well. On any other result
    // the six fields stay as the caller left them.
    if (iResult == 0) {
        lpData->llGameNetpoints = ll[0];
        lpData->llDayNetpoints = ll[1];
        lpData->llPlayerNetPointA = ll[2];
        lpData->llPlayerNetpointB = ll[3];
        lpData->llAllPlayAmount = ll[4];
        lpData->llAllWinAmount = ll[5];
    }
    return iResult;
}

// Uses DB_EXEC_DRAIN where the two requests above use DB_EXEC_FETCH, since nothing is read from
// the result here. A 0 says the call ran, not that an online entry existed for the user.
int32_t CDBInterface::game_user_disconnect_request(const GameUserDisconnect* lpReq) {
    int32_t iUserID = lpReq->iUserID;
    DBParam params[] = {DBParamInt(iUserID)};
    if (!ExecSP(m_ctxQPGameData, DB_EXEC_DRAIN, "qp_game_user_db.game_user_online_status_delete",
                params)) {
        __log(_ERROR, "game_user_disconnect_request", "userid[%d] ExecSP() error ! info: %s",
              iUserID, StatementError());
        return -1;
    }
    return 0;
}
