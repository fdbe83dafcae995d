// Request methods of the tournament requests (CDBInterface): identification
// with the entry cost, result booking with the award, the online-status
// deletion, the sign-up check and the lobby's tournament figures.
//
// The identification and the result booking move coins: they run at most
// once (a call that may have reached the server is never sent again), and a
// row lost after the procedure ran leaves their outcome unknown, as for the
// bank calls. The other three are reads or idempotent and keep ExecSP's
// retry. The entry password is bound within its 33 bytes and never logged;
// the driver's text of a call that carried it is cut before any quoted value.
//
// Worker thread only.
#include <cstring>

#include "Common/log.h"
#include "DBInterface.h"
#include "WireText.h"
#include "lobby_server_msg.h"
#include "server_queue_compete_msg.h"
#include "signup_queue_msg.h"

namespace {

constexpr uint64_t kCoinMoveFetch = DB_EXEC_FETCH | DB_EXEC_AT_MOST_ONCE;

}  // namespace

int32_t CDBInterface::compete_user_identify_request(const CompeteUserIdentifyRequest* lpReq,
                                                    CompeteUserIdentityResponse* lpRes,
                                                    int& iCoinCost, long long& llFirstValue) {
    m_bRowLost = false;
    if (lpReq == nullptr || lpRes == nullptr) {
        __log(_ERROR, "compete_user_identify_request", "node is nil");
        return -1;
    }
    int32_t iUserID = lpReq->iUserID;
    int64_t llCompeteID = lpReq->llCompeteID;
    int32_t iSignupType = lpReq->cSignupType;
    int32_t iCompeteType = lpReq->cCompeteType;
    int32_t iLogonType = lpReq->cLogonType;
    int32_t iGameID = lpReq->iGameID;
    int32_t iServerID = lpReq->iServerID;
    int32_t iCurTurn = lpReq->iCurTurn;
    DBParam params[] = {
        DBParamInt(iUserID),          DBParamSecretText(lpReq->szPasswd),
        DBParamInt64(llCompeteID),    DBParamInt(iSignupType),
        DBParamInt(iCompeteType),     DBParamInt(iLogonType),
        DBParamInt(iGameID),          DBParamInt(iServerID),
        DBParamInt(iCurTurn),         DBParamText(lpReq->szMachineSerail),
        DBParamText(lpReq->szAddrIp),
    };
    if (!ExecSP(m_ctxQPGameData, kCoinMoveFetch, "qp_game_compete_db.compete_user_identify_request",
                params)) {
        __log(_ERROR, "compete_user_identify_request",
              "userid[%d], serverid[%d] ExecSP() error ! info: %s", iUserID, iServerID,
              StatementError());
        lpRes->iErrorCode = COMPETE_ERROR_DB_FAILED;
        return -1;
    }
    int32_t iCost = 0;
    int64_t llFirst = 0;
    DBColumn cols[] = {
        DBColInt(lpRes->iErrorCode),
        DBColText(lpRes->szUserName),
        DBColText(lpRes->szNickName),
        DBColInt(lpRes->iGameID),
        DBColInt(lpRes->iServerID),
        DBColText(lpRes->szServerName),
        DBColText(lpRes->szServerIP),
        DBColInt(lpRes->iServerPort),
        DBColText(lpRes->szServerDNS),
        DBColText(lpRes->szChannelID),
        DBColByte(lpRes->cGender),
        DBColInt(lpRes->iIconNum),
        DBColInt(iCost),
        DBColInt64(llFirst),
    };
    const int iRow = ReadBankRow("compete_user_identify_request", iUserID, cols);
    if (iRow <= 0) {
        if (iRow == 0) {
            // Without a row nobody was identified (the call has run: whether
            // it charged is unknown).
            __log(_ERROR, "compete_user_identify_request", "userid[%d] no identification row !",
                  iUserID);
            m_bRowLost = true;
        }
        memset(lpRes, 0, sizeof(*lpRes));
        lpRes->iErrorCode = COMPETE_ERROR_DB_FAILED;
        return -1;
    }
    iCoinCost = iCost;
    llFirstValue = llFirst;
    return 0;
}

int32_t CDBInterface::compete_user_data_update(const CompeteUserDataUpdateMsg* lpReq,
                                               int& iCoinCost, long long& llFirstCoin,
                                               long long& llOrigamecoin) {
    m_bRowLost = false;
    if (lpReq == nullptr) {
        __log(_ERROR, "compete_user_data_update", "node is nil");
        return -1;
    }
    int64_t llCompeteID = lpReq->llCompeteID;
    int32_t iSignupType = lpReq->ucSignupType;
    int32_t iCompeteType = lpReq->ucCompeteType;
    int32_t iUserID = lpReq->iUserID;
    int32_t iGameID = lpReq->iGameID;
    int32_t iServerID = lpReq->iServerID;
    int32_t iCompeteRank = lpReq->iCompeteRank;
    int32_t iCompeteScore = lpReq->iCompeteScore;
    int32_t iAwardCoin = lpReq->iCompeteAwardCoin;
    int32_t iAwardMonthScore = lpReq->iCompeteAwardMonthScore;
    int32_t iCompeteTurn = lpReq->sCompeteTurn;
    // The flag is one byte from the wire: read as a byte, any non-zero value
    // asks for the deletion (a bool object must not hold other values).
    unsigned char ucDelOnline = 0;
    memcpy(&ucDelOnline, &lpReq->bDelOnlineStatus, 1);
    int32_t iDelOnlineStatus = ucDelOnline != 0 ? 1 : 0;
    int32_t iGameStatus = lpReq->ucGameStatus;
    DBParam params[] = {
        DBParamInt64(llCompeteID),    DBParamInt(iSignupType),        DBParamInt(iCompeteType),
        DBParamInt(iUserID),          DBParamText(lpReq->szNickName), DBParamInt(iGameID),
        DBParamInt(iServerID),        DBParamInt(iCompeteRank),       DBParamInt(iCompeteScore),
        DBParamInt(iAwardCoin),       DBParamInt(iAwardMonthScore),   DBParamInt(iCompeteTurn),
        DBParamInt(iDelOnlineStatus), DBParamInt(iGameStatus),
    };
    if (!ExecSP(m_ctxQPGameData, kCoinMoveFetch, "qp_game_compete_db.compete_user_data_update",
                params)) {
        __log(_ERROR, "compete_user_data_update",
              "userid[%d], competeid[%lld] ExecSP() error ! info: %s", iUserID,
              (long long)llCompeteID, StatementError());
        return -1;
    }
    int32_t iCode = -1;
    int32_t iCost = 0;
    int64_t llBank = 0;
    int64_t llGame = 0;
    DBColumn cols[] = {DBColInt(iCode), DBColInt(iCost), DBColInt64(llBank), DBColInt64(llGame)};
    const int iRow = ReadBankRow("compete_user_data_update", iUserID, cols);
    if (iRow <= 0) {
        if (iRow == 0) {
            __log(_ERROR, "compete_user_data_update", "userid[%d] no result row !", iUserID);
            m_bRowLost = true;
        }
        return -1;
    }
    // The code is the procedure's own: a row means the result was booked,
    // whatever the code says; only no row or a failed call is a failure.
    __log(_DEBUG, "compete_user_data_update",
          "userid[%d], competeid[%lld] booked, procedure code[%d]", iUserID, (long long)llCompeteID,
          iCode);
    iCoinCost = iCost;
    llFirstCoin = llBank;
    llOrigamecoin = llGame;
    return 0;
}

// Returns -1 when the argument is null or the procedure could not be run, otherwise what
// FetchSingleRow reports. The debug line at the end is written on success and failure alike.
int32_t CDBInterface::compete_delete_user_online_status(const CompeteCleanOnlineStatus* lpReq) {
    m_bRowLost = false;
    if (lpReq == nullptr) {
        __log(_ERROR, "compete_delete_user_online_status", "node is nil");
        return -1;
    }
    int32_t iUserID = lpReq->iUserID;
    DBParam params[] = {DBParamInt(iUserID)};
    int iResult = -1;
    if (!ExecSP(m_ctxQPGameData, DB_EXEC_FETCH,
                "qp_game_compete_db.compete_clean_user_online_status", params)) {
        __log(_ERROR, "compete_delete_user_online_status", "userid[%d]", iUserID);
    } else {
        int32_t iCode = 0;
        DBColumn cols[] = {DBColInt(iCode)};
        iResult = FetchSingleRow("compete_delete_user_online_status", cols);
    }
    __log(_DEBUG, "compete_delete_user_online_status", "userid[%d]", iUserID);
    return iResult;
}

int32_t CDBInterface::compete_signup_identify_request(const UserSignupAuthenReq* lpReq,
                                                      UserSignupAuthenRes* lpRes) {
    m_bRowLost = false;
    if (lpReq == nullptr || lpRes == nullptr) {
        __log(_ERROR, "compete_signup_identify_request", "node is nil");
        return -1;
    }
    int32_t iUserID = lpReq->iUserID;
    int32_t iSignupType = lpReq->cSignupType;
    int32_t iCompeteType = lpReq->cCompeteType;
    DBParam params[] = {DBParamInt(iUserID),
                        DBParamSecretText(lpReq->szPasswd),
                        DBParamInt(iSignupType),
                        DBParamInt(iCompeteType),
                        DBParamText(lpReq->szMachineSerial),
                        DBParamText(lpReq->szIpAddr)};
    int iResult = -1;
    if (!ExecSP(m_ctxQPGameData, DB_EXEC_FETCH,
                "qp_game_compete_db.compete_signup_identify_request", params)) {
        __log(_ERROR, "compete_signup_identify_request", "userid[%d]", iUserID);
        lpRes->iErrorCode = COMPETE_ERROR_DB_FAILED;
    } else {
        DBColumn cols[] = {DBColInt(lpRes->iErrorCode), DBColText(lpRes->szServerIP),
                           DBColInt(lpRes->iServerPort)};
        const int iRow = ReadBankRow("compete_signup_identify_request", -1, cols);
        // A read: a lost row changes nothing stored.
        m_bRowLost = false;
        if (iRow > 0) {
            iResult = 0;
        } else {
            // No row, or a row that could not be read: no server to go to.
            lpRes->iErrorCode = COMPETE_ERROR_DB_FAILED;
            memset(lpRes->szServerIP, 0, sizeof(lpRes->szServerIP));
            lpRes->iServerPort = 0;
        }
    }
    __log(_DEBUG, "compete_signup_identify_request", "userid[%d]", lpRes->iUserID);
    return iResult;
}

int32_t CDBInterface::compete_lobby_user_info_request(const CompeteLobbyUserInfoReq* lpReq,
                                                      CompeteLobbyUserInfoRes* lpRes) {
    m_bRowLost = false;
    if (lpReq == nullptr || lpRes == nullptr) {
        __log(_ERROR, "compete_lobby_user_info_request", "node is nil");
        return -1;
    }
    int32_t iUserID = lpReq->iUserID;
    DBParam params[] = {DBParamInt(iUserID)};
    if (!ExecSP(m_ctxQPGameData, DB_EXEC_FETCH,
                "qp_game_compete_db.compete_lobby_user_info_request", params)) {
        // The reply is not touched on this path, iErrorCode included, so the caller has to go by
        // the return value.
        __log(_ERROR, "compete_lobby_user_info_request", "userid[%d]", iUserID);
        return -1;
    }
    // Received as a byte, because the column may hold values that a bool object must not, and
    // DBColByte has no overload for bool.
    uint8_t ucDisconnect = 0;
    // Bound as unsigned 16-bit, so a port such as 40000 fits; a signed field ends at 32767.
    uint16_t usServerPort = 0;
    DBColumn cols[] = {
        DBColInt(lpRes->iErrorCode),
        DBColInt(lpRes->iFreeCount),
        DBColInt(lpRes->iDayTicketCount),
        DBColInt(lpRes->iMonthTicketCount),
        DBColInt(lpRes->iCompeteMonthScore),
        DBColInt(lpRes->iCompeteMonthRank),
        DBColByte(ucDisconnect),
        DBColShort(usServerPort),
        DBColText(lpRes->szServerIp),
    };
    const int iResult = FetchSingleRow("compete_lobby_user_info_request", cols);
    // The two locals are copied only after a good fetch, so on failure bDisconnect and
    // usServerPort keep what the caller had set. The directly bound fields carry no such promise.
    if (iResult == 0) {
        lpRes->bDisconnect = ucDisconnect != 0;
        lpRes->usServerPort = usServerPort;
    }
    return iResult;
}
