// Game results, props, control logs and consumption flags: a leaving user's
// results, one game's result, activity prop changes, the win/lose control
// logs and the one-time check of a consumption flag.
//
// A coin-change record is queued only after the procedure booked the
// change. The record keeps its 32-bit change field (the log database expects
// it): an amount that does not fit is written in full to a _WARN line so the
// record can be reconciled. A booking that failed after it may have reached
// the database is not run again (see DBGameResult.cpp); its handler writes one
// "outcome is unknown" line with the user, the request type and the amount.
//
// Worker thread only (see CQueueServer).
#include <cstdint>
#include <cstring>

#include "CoinRecord.h"
#include "Common/log.h"
#include "QueueServer.h"
#include "mysql_log_msg.h"
#include "queue_msg.h"

namespace {

// Games whose lost coins are booked per user, and the last user id that is
// not booked (ids up to it are reserved accounts).
constexpr int kLoseCoinGameA = 198;
constexpr int kLoseCoinGameB = 138;
constexpr int kLastUnbookedUser = 9999;

bool BooksLostCoins(int iGameID, long long llLose, int iUserID) {
    return (iGameID == kLoseCoinGameA || iGameID == kLoseCoinGameB) && llLose != 0 &&
           iUserID > kLastUnbookedUser;
}

// The low 32 bits of an amount for a record's 32-bit field; one _WARN line
// with the whole amount when they are not all of it.
int32_t Low32(const char* lpszModule, const char* lpszField, int iUserID, long long llAmount) {
    const int32_t iLow = static_cast<int32_t>(static_cast<uint32_t>(llAmount));
    if (iLow != llAmount) {
        __log(_WARN, lpszModule,
              "userid[%d] amount[%lld] does not fit the record's 32-bit %s, the log database "
              "receives %d",
              iUserID, llAmount, lpszField, iLow);
    }
    return iLow;
}

}  // namespace

// Books lLose lost coins of the user in the game (at most once); the line
// of the booking at _DEBUG when it was booked, else at _ERROR.
void CQueueServer::BookLostCoins(const char* lpszModule, uint16_t usType, int iUserID, int iGameID,
                                 int iServerID, long long llLose) {
    UserLoseCoinReq lose;
    memset(&lose, 0, sizeof(lose));
    lose.iUserID = iUserID;
    lose.iGameID = iGameID;
    lose.iServerID = iServerID;
    lose.iLoseCount = Low32(lpszModule, "iLoseCount", iUserID, llLose);
    const int iResult = Db().game_user_lose_coin_req(&lose);
    if (iResult != 0 && Db().MoveOutcomeUnknown())
        LogOutcomeUnknown(lpszModule, iUserID, usType, llLose);
    __log(iResult == 0 ? _DEBUG : _ERROR, lpszModule,
          "userid[%d],gameid[%d],serverid[%d],iLoseCount[%d]", lose.iUserID, lose.iGameID,
          lose.iServerID, lose.iLoseCount);
}

void CQueueServer::OnUserDisconnectDataUpdateReq(IPlayerNode* lpPlayerNode, char* buffer,
                                                 int64_t length) {
    const auto* lpReq =
        OpenRequest<USER_LEAVE_UPDATE_DATA, UserLeaveUpdateData>(lpPlayerNode, buffer, length);
    if (lpReq == nullptr)
        return;
    const char* lpszModule = "OnUserDisconnectDataUpdateReq";

    UserCoinInfoUpdateLog rec;
    memset(&rec, 0, sizeof(rec));
    const int iResult = Db().game_user_leave_update_data_req(lpReq, &rec);
    if (iResult != 0 && Db().MoveOutcomeUnknown()) {
        LogOutcomeUnknown(lpszModule, lpReq->iUserID, USER_LEAVE_UPDATE_DATA, lpReq->llRdGameCoin);
    }
    __log(_DEBUG, lpszModule,
          "res[%d],userid[%d],gameid[%d],serverid[%d],coin[%lld],gamedu[%d],onlinedu[%d],"
          "lobbyexp[%d],gameexp[%d],rdnetpoints[%lld],rdwinpoints[%lld],rdlosepoints[%lld],"
          "netpointsA[%lld],netpointB[%lld] platcontributnum[%d] betcoin[%lld] gametax[%lld] -- "
          "result[%d],org_gamecoin[%lld]",
          iResult, lpReq->iUserID, lpReq->iGameID, lpReq->iServerID, (long long)lpReq->llRdGameCoin,
          lpReq->iRdGameDuration, lpReq->iRdOnlineDuration, lpReq->iRdLobbyExp, lpReq->iRdGameExp,
          (long long)lpReq->llRdGameNetPoints, (long long)lpReq->llRdWinPoints,
          (long long)lpReq->llRdLosePoints, (long long)lpReq->llNetPointsA,
          (long long)lpReq->llNetPointsB, lpReq->iPlatContributNum, (long long)lpReq->llBetCoin,
          (long long)lpReq->llGameTax, iResult, (long long)rec.llOrgGameCoin);
    if (iResult != 0 || lpReq->llRdGameCoin == 0)
        return;

    CopyRecordAccount(rec, *lpReq);
    rec.iGameCoin = Low32(lpszModule, "iGameCoin", lpReq->iUserID, lpReq->llRdGameCoin);
    m_pQueueLogThread->EnQueGameMsg(TYPE_COST_COIN_UPDATE, &rec, sizeof(rec));

    if (BooksLostCoins(lpReq->iGameID, lpReq->iRdLoseCount, lpReq->iUserID)) {
        BookLostCoins(lpszModule, USER_LEAVE_UPDATE_DATA, lpReq->iUserID, lpReq->iGameID,
                      lpReq->iServerID, lpReq->llRdLosePoints);
    }
}

void CQueueServer::OnUserGameEndDataUpdateReq(IPlayerNode* lpPlayerNode, char* buffer,
                                              int64_t length) {
    const auto* lpReq = OpenRequest<GAME_END_UPDATE_USER_DATA_REQ, GameEndUpdateUserDataReq>(
        lpPlayerNode, buffer, length);
    if (lpReq == nullptr)
        return;
    const char* lpszModule = "OnUserGameEndDataUpdateReq";

    UserCoinInfoUpdateLog rec;
    memset(&rec, 0, sizeof(rec));
    const int iResult = Db().game_end_update_data_req(lpReq, &rec);
    if (iResult != 0 && Db().MoveOutcomeUnknown()) {
        LogOutcomeUnknown(lpszModule, lpReq->iUserID, GAME_END_UPDATE_USER_DATA_REQ,
                          lpReq->llCoinNum);
    }
    __log(_DEBUG, lpszModule,
          "userid[%d],coin[%lld],wincoin[%d],losecoin[%d] -- result[%d],org_gamecoin[%lld]",
          lpReq->iUserID, (long long)lpReq->llCoinNum, lpReq->iWinCoin, lpReq->iLoseCoin, iResult,
          (long long)rec.llOrgGameCoin);

    // The lost coins are booked whatever became of the game's result.
    if (BooksLostCoins(lpReq->iGameID, lpReq->iLoseCoin, lpReq->iUserID)) {
        BookLostCoins(lpszModule, GAME_END_UPDATE_USER_DATA_REQ, lpReq->iUserID, lpReq->iGameID,
                      lpReq->iServerID, lpReq->iLoseCoin);
    }
    if (iResult != 0 || lpReq->llCoinNum == 0)
        return;

    CopyRecordAccount(rec, *lpReq);
    rec.iGameCoin = Low32(lpszModule, "iGameCoin", lpReq->iUserID, lpReq->llCoinNum);
    m_pQueueLogThread->EnQueGameMsg(TYPE_COST_COIN_UPDATE, &rec, sizeof(rec));
}

void CQueueServer::OnGameActivityUserPropUpdate(IPlayerNode* lpPlayerNode, char* buffer,
                                                int64_t length) {
    const auto* lpReq = OpenRequest<DB_UPDATE_USER_PROP_INFO, tagDBUpdateUserPropInfo>(
        lpPlayerNode, buffer, length);
    if (lpReq == nullptr)
        return;
    const char* lpszModule = "OnGameActivityUserPropUpdate";

    UserPropUpdateLog rec;
    memset(&rec, 0, sizeof(rec));
    const int iResult = Db().game_activity_userprop_update(lpReq, &rec);
    if (iResult != 0 && Db().MoveOutcomeUnknown())
        LogOutcomeUnknown(lpszModule, lpReq->iUserID, DB_UPDATE_USER_PROP_INFO, lpReq->iValue);
    __log(_DEBUG, lpszModule,
          "iActivityID:%d, iClientSiteType:%d, iGameID:%d, iServerID:%d, iSiteID:%d, "
          "iSourceID:%d, iType:%d, iUserID:%d, iValue:%d",
          lpReq->iActivityID, lpReq->iClientSiteType, lpReq->iGameID, lpReq->iServerID,
          lpReq->iSiteID, lpReq->iSourceID, lpReq->iType, lpReq->iUserID, lpReq->iValue);
    if (iResult != 0)
        return;

    CopyRecordAccount(rec, *lpReq);
    rec.iSourceID = lpReq->iSourceID;
    rec.iType = lpReq->iType;
    rec.iRdValue = lpReq->iValue;
    m_pQueueLogThread->EnQueGameMsg(TYPE_USERPROP_UPDATE, &rec, sizeof(rec));
}

void CQueueServer::OnEraseControlFromDB(IPlayerNode* lpPlayerNode, char* buffer, int64_t length) {
    const auto* lpReq =
        OpenRequest<ERASE_CONTROL_FROM_DB, EraseControlFromDBInfo>(lpPlayerNode, buffer, length);
    if (lpReq == nullptr)
        return;
    __log(_ERROR, "SendEraseControlFromDB",
          "iUserID[%d],iGameID[%d],iServerID[%d],iControlNum[%d],iControlMoney[%d],"
          "iControlStatus[%d]",
          lpReq->iUserID, lpReq->iGameID, lpReq->iServerID, lpReq->iControlNum,
          lpReq->iControlMoney, lpReq->iControlStatus);
    const int iResult = Db().erase_control_info_from_db(lpReq);
    __log(iResult == 0 ? _DEBUG : _ERROR, "OnEraseControlFromDB",
          "userid[%d], gameid[%d], server_id[%u], result[%d]!", lpReq->iUserID, lpReq->iGameID,
          (unsigned)lpReq->iServerID, iResult);
}

void CQueueServer::OnControlWinOrLoseUpdate(IPlayerNode* lpPlayerNode, char* buffer,
                                            int64_t length) {
    const auto* lpReq = OpenRequest<GAME_CONTROL_WIN_OR_LOSE_LOG, GameControlWinOrLoseLogInfo>(
        lpPlayerNode, buffer, length);
    if (lpReq == nullptr)
        return;
    const int iResult = Db().update_control_player_data(lpReq);
    __log(iResult == 0 ? _DEBUG : _ERROR, "OnControlWinOrLoseUpdate",
          "userid[%d], gameid[%d], server_id[%u],iControlType[%d],iNeedControlNum[%d],"
          "iNeedControlMoney[%d],iControlPro[%d], result[%d]!",
          lpReq->iUserID, lpReq->iGameID, (unsigned)lpReq->iServerID, lpReq->iControlType,
          lpReq->iNeedControlNum, lpReq->iNeedControlMoney, lpReq->iControlPro, iResult);
}

void CQueueServer::OnCheckConsumeFlagIdReq(IPlayerNode* lpPlayerNode, char* buffer,
                                           int64_t length) {
    const auto* lpReq =
        OpenRequest<CHECK_CONSUME_FLAG_ID, CheckConsumeFlagID>(lpPlayerNode, buffer, length);
    if (lpReq == nullptr)
        return;
    // The reply is the request itself with its result filled in.
    CheckConsumeFlagID res;
    memcpy(&res, lpReq, sizeof(res));
    res.ucResult = m_pQueueRedisServer->CheckConsumeFlagIdReq(
                       lpReq->iUserId, lpReq->iOpType, lpReq->szFagId, sizeof(lpReq->szFagId))
                       ? 1
                       : 0;
    if (!SendReply<CHECK_CONSUME_FLAG_ID>(lpPlayerNode, res, *lpReq)) {
        __log(_ERROR, "OnCheckConsumeFlagIdReq", "userid[%d] send msg error!", lpReq->iUserId);
    }
}
