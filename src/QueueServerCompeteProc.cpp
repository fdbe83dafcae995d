// Tournament requests: the identification of a user entering a tournament
// game (answered with account and server details, charged with the entry cost
// in turn 1, followed by the user's game data), the booking of a tournament
// result with its coin award, the deletion of a user's tournament online
// status, the sign-up check and the lobby's tournament figures.
//
// A message shorter than its body is refused with the length line and its
// connection closed; a longer one is read as its body (the request table's
// AtLeastClose rule). The identification and the result booking move coins:
// they run at most once, and a failed one that may still have taken effect
// gets one "outcome is unknown" line for reconciling. Their records are
// queued only after a call that succeeded, after the reply. The entry
// password (szPasswd) is never written to a log line; every wire text in a
// line is read within its field.
//
// Worker thread only (see CQueueServer).
#include <cstdio>
#include <cstring>

#include "Common/log.h"
#include "QueueServer.h"
#include "WireText.h"
#include "lobby_server_msg.h"
#include "mysql_log_msg.h"
#include "queue_msg.h"
#include "server_queue_compete_msg.h"
#include "signup_queue_msg.h"

namespace {

// Source ids of the tournament records: the entry cost and the award.
constexpr int kSourceCompeteEntryCost = 105;
constexpr int kSourceCompeteAward = 102;
// The award record's operator ("system") and remark ("Dou Dizhu <month|day>
// tournament, rank <n>, coin award"), UTF-8.
constexpr char kAwardOperator[] = "\xE7\xB3\xBB\xE7\xBB\x9F";                     // 系统
constexpr char kAwardRemarkFormat[] =                                             //
    "\xE6\x96\x97\xE5\x9C\xB0\xE4\xB8\xBB%s\xE8\xB5\x9B\xE6\x8E\x92\xE5\x90\x8D"  // 斗地主%s赛排名
    "\xE7\xAC\xAC%d\xE5\xA5\x96\xE5\x8A\xB1\xE9\x87\x91\xE5\xB8\x81";  // 第%d奖励金币
constexpr char kAwardMonthly[] = "\xE6\x9C\x88";                       // 月
constexpr char kAwardDaily[] = "\xE6\x97\xA5";                         // 日

void LogCompeteOutcomeUnknown(const char* lpszModule, int iUserID, uint16_t usType,
                              long long llCompeteID, long long llAmount) {
    __log(_ERROR, lpszModule,
          "userid[%d] type[0x%04X] competeid[%lld] amount[%lld]: the call may have reached the "
          "database and is not run again, its outcome is unknown; reconcile the balances",
          iUserID, static_cast<unsigned>(usType), llCompeteID, llAmount);
}

}  // namespace

void CQueueServer::HandleCompeteUserIdentifyRequest(IPlayerNode* lpPlayerNode, char* buffer,
                                                    int64_t length) {
    if (lpPlayerNode == nullptr || buffer == nullptr) {
        __log(_ERROR, "HandleCompeteUserIdentifyRequest", "node is nil");
        return;
    }
    const auto* lpReq = OpenRequest<COMPETE_USER_IDENTIFY_REQ, CompeteUserIdentifyRequest>(
        lpPlayerNode, buffer, length);
    if (lpReq == nullptr)
        return;

    // Without routing values nobody can be answered: the request is dropped
    // before anything is charged.
    if (lpReq->ulPlayerNode == 0 && lpReq->ulPlayerNodeId == 0) {
        __log(_WARN, "HandleCompeteUserIdentifyRequest", "userid[%d] node is zero!",
              lpReq->iUserID);
        return;
    }

    CompeteUserIdentityResponse res;
    memset(&res, 0, sizeof(res));
    int iCoinCost = 0;
    long long llFirstValue = 0;
    const int iResult = Db().compete_user_identify_request(lpReq, &res, iCoinCost, llFirstValue);
    if (iResult != 0) {
        if (Db().MoveOutcomeUnknown()) {
            LogCompeteOutcomeUnknown("HandleCompeteUserIdentifyRequest", lpReq->iUserID,
                                     COMPETE_USER_IDENTIFY_REQ, lpReq->llCompeteID, 0);
        }
        __log(_ERROR, "HandleCompeteUserIdentifyRequest", "userid[%d]", lpReq->iUserID);
    }

    __log(iResult != 0 ? _ERROR : _DEBUG, "HandleCompeteUserIdentifyRequest",
          "res[%d] userid[%d], turn[%d] errorcode[%d] servername[%s] serverip[%s] serverpot[%d] "
          "serverdns[%s] channelid[%s], gender[%d] iconnum[%d] machineserial[%s] ipaddr[%s] "
          "coincost[%d] llfirstvalue[%lld]",
          iResult, lpReq->iUserID, lpReq->iCurTurn, res.iErrorCode,
          WireText(res.szServerName).c_str(), WireText(res.szServerIP).c_str(), res.iServerPort,
          WireText(res.szServerDNS).c_str(), WireText(res.szChannelID).c_str(), (int)res.cGender,
          res.iIconNum, WireText(lpReq->szMachineSerail).c_str(), WireText(lpReq->szAddrIp).c_str(),
          iCoinCost, llFirstValue);

    // The entry cost is charged in turn 1 only. Its record is in the spool
    // before the peer learns of the charge: a crash after the reply cannot
    // lose it.
    if (iResult == 0 && res.iErrorCode == 0 && lpReq->iCurTurn == 1 && iCoinCost != 0) {
        UserPropUpdateLog rec;
        memset(&rec, 0, sizeof(rec));
        rec.iUserID = lpReq->iUserID;
        rec.iGameID = lpReq->iGameID;
        rec.iServerID = lpReq->iServerID;
        rec.iSiteID = 0;
        rec.iType = 1;
        rec.iSourceID = kSourceCompeteEntryCost;
        rec.llFirstValue = llFirstValue;
        rec.iRdValue = iCoinCost;
        m_pQueueLogThread->EnQueGameMsg(TYPE_USERPROP_UPDATE, &rec, sizeof(rec));
        __log(_WARN, "HandleCompeteUserIdentifyRequest",
              "userid[%d] gameid[%d] serverid[%d] firstcoin[%lld] costcoin[%d]", lpReq->iUserID,
              lpReq->iGameID, lpReq->iServerID, llFirstValue, iCoinCost);
    }
    if (!SendReply<COMPETE_USER_IDENTIFY_RES>(lpPlayerNode, res, *lpReq)) {
        __log(_ERROR, "HandleCompeteUserIdentifyRequest", "send data error! userid[%d]",
              lpReq->iUserID);
    }
    if (res.iErrorCode != 0)
        return;

    RequestGameData(lpPlayerNode, lpReq->iUserID, lpReq->iGameID, lpReq->iServerID, lpReq->szAddrIp,
                    lpReq->ulPlayerNode, lpReq->ulPlayerNodeId);
}

void CQueueServer::HandleCompeteUserDataUpdateMsg(IPlayerNode* lpPlayerNode, char* buffer,
                                                  int64_t length) {
    if (lpPlayerNode == nullptr || buffer == nullptr) {
        __log(_ERROR, "HandleCompeteUserDataUpdateMsg", "node is error");
        return;
    }
    const auto* lpReq = OpenRequest<COMPETE_USER_DATA_UPDATE, CompeteUserDataUpdateMsg>(
        lpPlayerNode, buffer, length);
    if (lpReq == nullptr)
        return;

    int iCoinCost = 0;
    long long llBankCoin = 0;
    long long llGameCoin = 0;
    const int iResult = Db().compete_user_data_update(lpReq, iCoinCost, llBankCoin, llGameCoin);
    if (iResult == -1 && Db().MoveOutcomeUnknown()) {
        LogCompeteOutcomeUnknown("HandleCompeteUserDataUpdateMsg", lpReq->iUserID,
                                 COMPETE_USER_DATA_UPDATE, lpReq->llCompeteID,
                                 lpReq->iCompeteAwardCoin);
    }
    unsigned char ucDelOnline = 0;
    memcpy(&ucDelOnline, &lpReq->bDelOnlineStatus, 1);
    __log(iResult != 0 ? _ERROR : _DEBUG, "HandleCompeteUserDataUpdateMsg",
          "userid[%d] name[%s] gameid[%d] serverid[%d] competeid[%lld] competetype[%d] rank[%d] "
          "score[%d] awardcoin[%d] awardmonthscore[%d] turn[%d], gamestatus[%d], delete[%d] "
          "res[%d] oricoin[%lld]",
          lpReq->iUserID, WireText(lpReq->szNickName).c_str(), lpReq->iGameID, lpReq->iServerID,
          (long long)lpReq->llCompeteID, (int)lpReq->ucCompeteType, lpReq->iCompeteRank,
          lpReq->iCompeteScore, lpReq->iCompeteAwardCoin, lpReq->iCompeteAwardMonthScore,
          (int)lpReq->sCompeteTurn, (int)lpReq->ucGameStatus, (int)ucDelOnline, iResult,
          llGameCoin);
    // A failed call or a missing row booked nothing; a row booked the result,
    // whatever the procedure's code in it.
    if (iResult != 0 || lpReq->iCompeteAwardCoin <= 0)
        return;

    ActivityBankCoinUpdateLog rec;
    memset(&rec, 0, sizeof(rec));
    rec.iUserID = lpReq->iUserID;
    rec.iGameID = lpReq->iGameID;
    rec.iServerID = lpReq->iServerID;
    rec.iSiteID = 0;
    rec.iSourceID = kSourceCompeteAward;
    rec.llFirstMoney = llGameCoin;
    rec.llRdMoney = 0;
    rec.llFirstBankCoin = llBankCoin;
    rec.llRdBankCoin = lpReq->iCompeteAwardCoin;
    static_assert(sizeof(kAwardOperator) <= sizeof(rec.szOperator));
    memcpy(rec.szOperator, kAwardOperator, sizeof(kAwardOperator));
    snprintf(rec.szRemark, sizeof(rec.szRemark), kAwardRemarkFormat,
             lpReq->ucCompeteType != 0 ? kAwardMonthly : kAwardDaily, lpReq->iCompeteRank);
    m_pQueueLogThread->EnQueGameMsg(TYPE_ACTIVITY_BANKCOIN_UPDATE, &rec, sizeof(rec));
    __log(_WARN, "HandleCompeteUserDataUpdateMsg",
          "userid[%d] gameid[%d] serverid[%d] firstcoin[%lld] awardcoin[%d]", lpReq->iUserID,
          lpReq->iGameID, lpReq->iServerID, llGameCoin, lpReq->iCompeteAwardCoin);
}

void CQueueServer::HandleCompeteDeleteUserOnlineMsg(IPlayerNode* lpPlayerNode, char* buffer,
                                                    int64_t length) {
    if (lpPlayerNode == nullptr || buffer == nullptr) {
        __log(_ERROR, "HandleCompeteDeleteUserOnlineMsg", "node is nil");
        return;
    }
    const auto* lpReq = OpenRequest<COMPETE_CLEAN_ONLINE_STATUS, CompeteCleanOnlineStatus>(
        lpPlayerNode, buffer, length);
    if (lpReq == nullptr)
        return;
    const int iResult = Db().compete_delete_user_online_status(lpReq);
    __log(iResult == 0 ? _DEBUG : _ERROR, "HandleCompeteDeleteUserOnlineMsg", "userid[%d]",
          lpReq->iUserID);
}

void CQueueServer::HandleCompeteSignupAuthenRequest(IPlayerNode* lpPlayerNode, char* buffer,
                                                    int64_t length) {
    if (lpPlayerNode == nullptr || buffer == nullptr) {
        __log(_ERROR, "HandleCompeteSignupAuthenRequest", "node is nil");
        return;
    }
    const auto* lpReq =
        OpenRequest<USER_SIGNUP_AUTHEN_REQ, UserSignupAuthenReq>(lpPlayerNode, buffer, length);
    if (lpReq == nullptr)
        return;

    UserSignupAuthenRes res;
    memset(&res, 0, sizeof(res));
    res.iUserID = lpReq->iUserID;
    res.cSignupType = lpReq->cSignupType;
    res.cCompeteType = lpReq->cCompeteType;
    const int iResult = Db().compete_signup_identify_request(lpReq, &res);
    __log(res.iErrorCode != 0 || iResult != 0 ? _ERROR : _DEBUG, "HandleCompeteSignupAuthenRequest",
          "userid[%d] signtype[%d] competetype[%d], serverip[%s] serverport[%d] errorcode[%d] "
          "machineserial[%s] ipaddr[%s]",
          lpReq->iUserID, (int)lpReq->cSignupType, (int)lpReq->cCompeteType,
          WireText(res.szServerIP).c_str(), res.iServerPort, res.iErrorCode,
          WireText(lpReq->szMachineSerial).c_str(), WireText(lpReq->szIpAddr).c_str());
    // Answered also when the check could not be run (iErrorCode 100).
    if (!SendReply<USER_SIGNUP_AUTHEN_RES>(lpPlayerNode, res, *lpReq)) {
        __log(_ERROR, "HandleCompeteSignupAuthenRequest", "send msg to user[%d] error",
              lpReq->iUserID);
    }
}

void CQueueServer::HandleLobbyUserCompeteInfoRequest(IPlayerNode* lpPlayerNode, char* buffer,
                                                     int64_t length) {
    if (lpPlayerNode == nullptr || buffer == nullptr) {
        __log(_ERROR, "HandleLobbyUserCompeteInfoRequest", "node is nil");
        return;
    }
    const auto* lpReq = OpenRequest<COMPETE_LOBBY_USER_INFO_REQ, CompeteLobbyUserInfoReq>(
        lpPlayerNode, buffer, length);
    if (lpReq == nullptr)
        return;
    __log(_DEBUG, "HandleLobbyUserCompeteInfoRequest", "userid[%d]..", lpReq->iUserID);

    CompeteLobbyUserInfoRes res;
    memset(&res, 0, sizeof(res));
    const int iResult = Db().compete_lobby_user_info_request(lpReq, &res);
    if (iResult != 0) {
        // A fetch that failed part-way may have filled some figures: a failed
        // call answers zeros only.
        memset(&res, 0, sizeof(res));
    }
    res.iUserID = lpReq->iUserID;
    const bool bSent = SendReply<COMPETE_LOBBY_USER_INFO_RES>(lpPlayerNode, res, *lpReq);
    __log(bSent ? _DEBUG : _ERROR, "HandleLobbyUserCompeteInfoRequest",
          "userid[%d] freecount[%d] dayticketcount[%d], monthticketcount[%d] monthscore[%d] "
          "monthrank[%d] result[%d], disconnect[%d] ip[%s], port[%d] errorcode[%d]",
          res.iUserID, res.iFreeCount, res.iDayTicketCount, res.iMonthTicketCount,
          res.iCompeteMonthScore, res.iCompeteMonthRank, iResult, res.bDisconnect ? 1 : 0,
          WireText(res.szServerIp).c_str(), (int)res.usServerPort, res.iErrorCode);
}
