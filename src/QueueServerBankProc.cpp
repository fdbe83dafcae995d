// Bank and coin requests: opening the bank, taking coins out and putting them
// in, changing the bank password with a verification code from Redis,
// recycling, exchanges between two users, plug-in transfers and Vesk coin
// changes.
//
// A coin-change record is queued only after the reply, and only when the
// procedure reported that the coins moved. A move that failed after it may
// have reached the database is not run again (see DBBank.cpp); its handler
// writes one "outcome is unknown" line with the user, the request type and
// the amount so that an operator can reconcile it. No line carries a bank
// password, the plug-in password or a verification code.
//
// Worker thread only (see CQueueServer).
#include <cstring>
#include <string>

#include "CoinAmount.h"
#include "CoinRecord.h"
#include "Common/log.h"
#include "QueueServer.h"
#include "WireText.h"
#include "login_server_msg.h"
#include "mysql_log_msg.h"
#include "queue_msg.h"

namespace {

// Result code of a bank-password change whose verification code was not
// presented correctly (or could not be read from Redis).
constexpr int kCodeNotVerified = 149;
// Source ids of the prop records: the exchange's giver and receiver, the
// plug-in transfer's two directions.
constexpr int kSourceExchangeFrom = 820;
// These two ids equal the two plug-in ids below, so a record's source id alone does not tell an
// exchange from a plug-in transfer.
constexpr int kSourceExchangeRecv = 821;
// Type 1 shares 820 with the exchange's giver, yet it is recorded as a gain, and type 2 shares 821
// with the receiver, yet it is recorded as a loss. The sign of iRdValue gives the direction, not
// the id.
constexpr int kSourcePluginType1 = 820;
constexpr int kSourcePluginType2 = 821;

// The 32-bit change of a prop record; one _WARN line with the whole amount
// when the record cannot carry it.
int32_t RecordChange(const char* lpszModule, int iUserID, long long llAmount, bool bGiver) {
    // Callers pass the amount as requested and let bGiver choose the sign: 500 becomes -500 for
    // the side that pays and 500 for the side that receives.
    const int32_t iRdValue = bGiver ? CoinRdValueNegated(llAmount) : CoinRdValue(llAmount);
    // The warning does not hold the record back: the converted value is still returned and queued.
    // An amount of 3000000000 is above the 32-bit maximum of 2147483647, so this line is then the
    // place to find the real figure.
    if (!CoinRdValueFits(llAmount)) {
        __log(_WARN, lpszModule,
              "userid[%d] amount[%lld] does not fit the record's 32-bit change, the log "
              "database receives rdvalue[%d]",
              iUserID, llAmount, iRdValue);
    }
    return iRdValue;
}

}  // namespace

void CQueueServer::OnUserLoginBankReq(IPlayerNode* lpPlayerNode, char* buffer, int64_t length) {
    const auto* lpReq =
        OpenRequest<USER_LOGIN_BANK_REQ, UserLoginBankReq>(lpPlayerNode, buffer, length);
    if (lpReq == nullptr)
        return;

    UserLoginBankRes res;
    memset(&res, 0, sizeof(res));
    if (Db().user_login_bank_req(lpReq, &res) != 0) {
        // The bank stays closed when the check could not be run.
        memset(&res, 0, sizeof(res));
        res.iResult = -1;
    }
    // 0 opens the bank (BankLogin's success in the tests); any other code
    // keeps it closed.
    NoteRefusal(res.iResult != 0);
    __log(_DEBUG, "OnUserLoginBankReq", "userid[%d] result[%d]", lpReq->iUserID, res.iResult);
    if (!SendReply<USER_LOGIN_BANK_RES>(lpPlayerNode, res, *lpReq)) {
        __log(_ERROR, "OnUserLoginBankReq", "userid[%d] send msg error!", lpReq->iUserID);
    }
}

void CQueueServer::OnUserGetBankCoinReq(IPlayerNode* lpPlayerNode, char* buffer, int64_t length) {
    const auto* lpReq =
        OpenRequest<USER_GET_BANK_COIN_REQ, UserGetBankCoinReq>(lpPlayerNode, buffer, length);
    if (lpReq == nullptr)
        return;

    UserGetBankCoinRes res;
    BankCoinUpdateLog rec;
    memset(&res, 0, sizeof(res));
    memset(&rec, 0, sizeof(rec));
    const int iResult = Db().user_get_bank_coin_req(lpReq, &rec);
    if (iResult == -1 && Db().MoveOutcomeUnknown()) {
        LogOutcomeUnknown("OnUserGetBankCoinReq", lpReq->iUserID, USER_GET_BANK_COIN_REQ,
                          lpReq->llGetNum);
    }
    res.iResultType = iResult;
    NoteRefusal(iResult != 0);
    res.llGetCoinNum = lpReq->llGetNum;
    __log(_DEBUG, "OnUserGetBankCoinReq",
          "result[%d], errcode[%d], userid[%d], getcoin[%lld], size[%d]", iResult, res.iResultType,
          lpReq->iUserID, (long long)lpReq->llGetNum, (int)sizeof(res));
    // The move's record is in the spool before the peer learns of the move:
    // a crash after the reply cannot lose it.
    if (iResult == 0) {
        CopyRecordAccount(rec, *lpReq);
        rec.llRdMoney = lpReq->llGetNum;
        rec.llRdBankCoin = CoinNegated(lpReq->llGetNum);
        m_pQueueLogThread->EnQueGameMsg(TYPE_BANK_COIN_UPDATE, &rec, sizeof(rec));
    }
    if (!SendReply<USER_GET_BANK_COIN_RES>(lpPlayerNode, res, *lpReq)) {
        __log(_ERROR, "OnUserGetBankCoinReq", "userid[%d] send msg error!", lpReq->iUserID);
    }
}

void CQueueServer::OnUserSaveBankCoinReq(IPlayerNode* lpPlayerNode, char* buffer, int64_t length) {
    const auto* lpReq =
        OpenRequest<USER_SAVE_BANK_COIN_REQ, UserSaveBankCoinReq>(lpPlayerNode, buffer, length);
    if (lpReq == nullptr)
        return;

    UserSaveBankCoinRes res;
    BankCoinUpdateLog rec;
    memset(&res, 0, sizeof(res));
    memset(&rec, 0, sizeof(rec));
    const int iResult = Db().user_save_bank_coin_req(lpReq, &rec);
    if (iResult == -1 && Db().MoveOutcomeUnknown()) {
        LogOutcomeUnknown("OnUserSaveBankCoinReq", lpReq->iUserID, USER_SAVE_BANK_COIN_REQ,
                          lpReq->llSaveCoinNum);
    }
    res.iResultType = iResult;
    NoteRefusal(iResult != 0);
    res.llSaveCoin = lpReq->llSaveCoinNum;
    __log(_DEBUG, "OnUserSaveBankCoinReq",
          "result[%d], errcode[%d], userid[%d], savecoin[%lld], wincoin[%lld]", iResult,
          res.iResultType, lpReq->iUserID, (long long)lpReq->llSaveCoinNum,
          (long long)lpReq->llGameWinCoinNum);
    // The record first, then the reply (see OnUserGetBankCoinReq).
    if (iResult == 0) {
        CopyRecordAccount(rec, *lpReq);
        rec.llRdMoney = CoinNegated(lpReq->llSaveCoinNum);
        rec.llRdBankCoin = lpReq->llSaveCoinNum;
        m_pQueueLogThread->EnQueGameMsg(TYPE_BANK_COIN_UPDATE, &rec, sizeof(rec));
    }
    if (!SendReply<USER_SAVE_BANK_COIN_RES>(lpPlayerNode, res, *lpReq)) {
        __log(_ERROR, "OnUserSaveBankCoinReq", "userid[%d] send msg error!", lpReq->iUserID);
    }
}

void CQueueServer::OnUserModifyBankPwdReq(IPlayerNode* lpPlayerNode, char* buffer, int64_t length) {
    const auto* lpReq = OpenRequest<USER_MODIFY_BANK_PASSWD_REQ, UserModifyBankPasswdReq>(
        lpPlayerNode, buffer, length);
    if (lpReq == nullptr)
        return;

    // The presented code is the field up to its first NUL; it must equal the
    // stored code exactly (length and bytes). Neither code is ever logged.
    bool bVerified = false;
    std::string strStored;
    if (m_pQueueRedisServer->GetVerificationCode(lpReq->iUserID, strStored)) {
        __log(_DEBUG, "OnUserModifyBankPwdReq", "userid[%d] verification code read",
              lpReq->iUserID);
        bVerified = WireText(lpReq->szCode).view() == std::string_view(strStored);
    }

    UserModifyBankPasswdRes res;
    memset(&res, 0, sizeof(res));
    int iResult = -1;
    if (bVerified) {
        iResult = Db().user_modify_bank_passwd_req(lpReq, &res);
        if (iResult != 0) {
            if (Db().MoveOutcomeUnknown()) {
                LogOutcomeUnknown("OnUserModifyBankPwdReq", lpReq->iUserID,
                                  USER_MODIFY_BANK_PASSWD_REQ, 0);
            }
            // The code is kept: the user may try again while it lives.
            res.iResultType = -1;
        } else if (res.iResultType == 0) {
            m_pQueueRedisServer->DelVerificationCode(lpReq->iUserID);
        }
    } else {
        res.iResultType = kCodeNotVerified;
    }
    NoteRefusal(res.iResultType != 0);
    __log(_DEBUG, "OnUserModifyBankPwdReq", "bVerification[%d] result[%d], errcode[%d], userid[%d]",
          bVerified ? 1 : 0, iResult, res.iResultType, lpReq->iUserID);
    if (!SendReply<USER_MODIFY_BANK_PASSWD_RES>(lpPlayerNode, res, *lpReq)) {
        __log(_ERROR, "OnUserModifyBankPwdReq", "userid[%d] send msg error!", lpReq->iUserID);
    }
}

void CQueueServer::HandleRecycleCoinReqest(IPlayerNode* lpPlayerNode, char* buffer,
                                           int64_t length) {
    const auto* lpReq = OpenRequest<RECYLE_COIN, RecyleCoinReq_trans>(lpPlayerNode, buffer, length);
    if (lpReq == nullptr)
        return;
    if (lpPlayerNode == nullptr) {
        __log(_ERROR, "HandleRecycleCoinReqest", "node is nil");
        return;
    }

    RecyleCoinRes_trans res;
    memset(&res, 0, sizeof(res));
    const int iResult = Db().recycle_coin_req(lpReq, &res);
    if (iResult == -1 && Db().MoveOutcomeUnknown()) {
        LogOutcomeUnknown("HandleRecycleCoinReqest", lpReq->iUserID, RECYLE_COIN,
                          lpReq->llRecyleCoin);
    }
    res.iError = iResult;
    NoteRefusal(iResult != 0);
    res.llRecyleCoin = lpReq->llRecyleCoin;
    __log(_DEBUG, "HandleRecycleCoinReqest",
          "result[%d], userid[%d], llRecyleCoin[%lld], llCurGameCoin[%lld],llBankCoin[%lld],"
          "ulPlayerNode[%lld]",
          iResult, lpReq->iUserID, (long long)lpReq->llRecyleCoin, (long long)res.llCurGameCoin,
          (long long)res.llBankCoin, (long long)lpReq->ulPlayerNode);
    // The record first, then the reply (see OnUserGetBankCoinReq).
    if (iResult == 0) {
        BankCoinUpdateLog rec;
        memset(&rec, 0, sizeof(rec));
        rec.iUserID = lpReq->iUserID;
        rec.llFirstMoney = res.llCurGameCoin;
        rec.llRdMoney = lpReq->llRecyleCoin;
        rec.llFirstBankCoin = res.llBankCoin;
        m_pQueueLogThread->EnQueGameMsg(TYPE_RECYCLE_COIN_UPDATE, &rec, sizeof(rec));
    }
    if (!SendReply<RECYLE_COIN>(lpPlayerNode, res, *lpReq)) {
        __log(_ERROR, "HandleRecycleCoinReqest", "userid[%d] send msg error!", lpReq->iUserID);
    }
}

void CQueueServer::HandleUserExchangeCoinRequest(IPlayerNode* lpPlayerNode, char* buffer,
                                                 int64_t length) {
    const auto* lpReq =
        OpenRequest<QUEUE_EXCHANGE_COIN_REQ, QueueExchangeCoinReq>(lpPlayerNode, buffer, length);
    if (lpReq == nullptr)
        return;

    QueueExchangeCoinRes res;
    memset(&res, 0, sizeof(res));
    res.iUserIDFrom = lpReq->iUserIDFrom;
    res.iUserIDRecv = lpReq->iUserIDRecv;
    res.llExchangeCoin = lpReq->llExchangeCoin;
    long long llMoneyFrom = 0;
    long long llMoneyRecv = 0;
    const int iResult = Db().user_exchange_gamecoin_req(lpReq, &res, llMoneyFrom, llMoneyRecv);
    if (iResult != 0) {
        if (Db().MoveOutcomeUnknown()) {
            LogOutcomeUnknown("HandleUserExchangeCoinRequest", lpReq->iUserIDFrom,
                              QUEUE_EXCHANGE_COIN_REQ, lpReq->llExchangeCoin);
        }
        res.iError = -1;
    }

    NoteRefusal(iResult != 0 || res.iError != 0);
    if (iResult == 0 && res.iError == 0) {
        UserPropUpdateLog rec;
        memset(&rec, 0, sizeof(rec));
        rec.iUserID = lpReq->iUserIDFrom;
        rec.iGameID = lpReq->iGameID;
        rec.iServerID = lpReq->iServerID;
        rec.iSourceID = kSourceExchangeFrom;
        rec.iType = 1;
        rec.llFirstValue = llMoneyFrom;
        rec.iRdValue = RecordChange("HandleUserExchangeCoinRequest", lpReq->iUserIDFrom,
                                    lpReq->llExchangeCoin, true);
        m_pQueueLogThread->EnQueGameMsg(TYPE_USERPROP_UPDATE, &rec, sizeof(rec));

        rec.iUserID = lpReq->iUserIDRecv;
        rec.iSourceID = kSourceExchangeRecv;
        rec.llFirstValue = llMoneyRecv;
        rec.iRdValue = RecordChange("HandleUserExchangeCoinRequest", lpReq->iUserIDRecv,
                                    lpReq->llExchangeCoin, false);
        m_pQueueLogThread->EnQueGameMsg(TYPE_USERPROP_UPDATE, &rec, sizeof(rec));

        __log(_DEBUG, "HandleUserExchangeCoinRequest",
              "gameid[%d] serverid[%d] useridfrom[%d] useridrecv[%d] exchangecoin[%lld] "
              "firstmoneyfrom[%lld] firstmoneyrecv[%lld].",
              lpReq->iGameID, lpReq->iServerID, lpReq->iUserIDFrom, lpReq->iUserIDRecv,
              (long long)lpReq->llExchangeCoin, llMoneyFrom, llMoneyRecv);
    } else {
        __log(_ERROR, "HandleUserExchangeCoinRequest",
              "result[%d] error[%d] gameid[%d] serverid[%d] useridfrom[%d] useridrecv[%d] "
              "exchangecoin[%lld].",
              iResult, res.iError, lpReq->iGameID, lpReq->iServerID, lpReq->iUserIDFrom,
              lpReq->iUserIDRecv, (long long)lpReq->llExchangeCoin);
    }
    SendReply<QUEUE_EXCHANGE_COIN_RES>(lpPlayerNode, res, *lpReq);
}

void CQueueServer::HandlePluginTransferCoinRequest(IPlayerNode* lpPlayerNode, char* buffer,
                                                   int64_t length) {
    const auto* lpReq = OpenRequest<QUEUE_PLUGIN_TRANSFER_COIN_REQ, QueuePluginTransferCoinReq>(
        lpPlayerNode, buffer, length);
    if (lpReq == nullptr)
        return;

    QueuePluginTransferCoinRes res;
    memset(&res, 0, sizeof(res));
    res.cTransferType = lpReq->cTransferType;
    res.iUserIDPC = lpReq->iUserIDPC;
    res.iUserID = lpReq->iUserID;
    res.llTransferCoin = lpReq->llTransferCoin;
    memcpy(res.szRegionName, lpReq->szRegionName, sizeof(res.szRegionName));
    memcpy(res.szUserName, lpReq->szUserName, sizeof(res.szUserName));
    long long llFirstMoney = 0;
    const int iResult = Db().plugin_transfer_coin_req(lpReq, &res, llFirstMoney);
    if (iResult != 0 && Db().MoveOutcomeUnknown()) {
        LogOutcomeUnknown("HandlePluginTransferCoinRequest", lpReq->iUserID,
                          QUEUE_PLUGIN_TRANSFER_COIN_REQ, lpReq->llTransferCoin);
    }

    NoteRefusal(iResult != 0 || res.cError != 0);
    if (iResult == 0 && res.cError == 0) {
        UserPropUpdateLog rec;
        memset(&rec, 0, sizeof(rec));
        rec.iUserID = lpReq->iUserID;
        rec.iGameID = lpReq->iGameID;
        rec.iServerID = lpReq->iServerID;
        rec.iType = 1;
        rec.llFirstValue = llFirstMoney;
        if (lpReq->cTransferType == 1) {
            rec.iSourceID = kSourcePluginType1;
            rec.iRdValue = RecordChange("HandlePluginTransferCoinRequest", lpReq->iUserID,
                                        lpReq->llTransferCoin, false);
        } else if (lpReq->cTransferType == 2) {
            rec.iSourceID = kSourcePluginType2;
            rec.iRdValue = RecordChange("HandlePluginTransferCoinRequest", lpReq->iUserID,
                                        lpReq->llTransferCoin, true);
        }
        m_pQueueLogThread->EnQueGameMsg(TYPE_USERPROP_UPDATE, &rec, sizeof(rec));
        __log(_DEBUG, "HandlePluginTransferCoinRequest",
              "result[%d] error[%d] gameid[%d] serverid[%d] userid[%d] region[%s] username[%s] "
              "transfertype[%d] transfercoin[%lld] firstmoney[%lld]",
              iResult, (int)res.cError, lpReq->iGameID, lpReq->iServerID, lpReq->iUserID,
              WireText(lpReq->szRegionName).c_str(), WireText(lpReq->szUserName).c_str(),
              (int)lpReq->cTransferType, (long long)lpReq->llTransferCoin, llFirstMoney);
    } else {
        __log(_ERROR, "HandlePluginTransferCoinRequest",
              "result[%d] error[%d] gameid[%d] serverid[%d] userid[%d] region[%s] username[%s] "
              "transfertype[%d] transfercoin[%lld]",
              iResult, (int)res.cError, lpReq->iGameID, lpReq->iServerID, lpReq->iUserID,
              WireText(lpReq->szRegionName).c_str(), WireText(lpReq->szUserName).c_str(),
              (int)lpReq->cTransferType, (long long)lpReq->llTransferCoin);
        res.cError = -1;  // 255 on the wire
    }
    SendReply<QUEUE_PLUGIN_TRANSFER_COIN_RES>(lpPlayerNode, res, *lpReq);
}

void CQueueServer::OnUpdateVeskCoinReq(IPlayerNode* lpPlayerNode, char* buffer, int64_t length) {
    if (lpPlayerNode == nullptr) {
        __log(_ERROR, "OnUpdateVeskCoinReq", "lpPlayerNode is nullptr.");
        return;
    }
    if (buffer == nullptr) {
        __log(_ERROR, "OnUpdateVeskCoinReq", "buffer is nullptr.");
        return;
    }
    const auto* lpReq =
        OpenRequest<USER_VESK_UPDATE_COIN_REQ, UserVeskUpdateCoinReq>(lpPlayerNode, buffer, length);
    if (lpReq == nullptr)
        return;

    if (WebDb().gameend_updata_webgame_coin(lpReq->iUserID, lpReq->lModify) != 0) {
        // No record for a change that did not happen (or may not have).
        if (WebDb().OutcomeUnknown()) {
            __log(_ERROR, "OnUpdateVeskCoinReq",
                  "userid[%d] type[0x%04X] amount[%lld] original[%lld] after[%lld]: the call may "
                  "have reached the database and is not run again, its outcome is unknown; "
                  "reconcile the balance",
                  lpReq->iUserID, static_cast<unsigned>(USER_VESK_UPDATE_COIN_REQ),
                  (long long)lpReq->lModify, (long long)lpReq->lOriginal, (long long)lpReq->lAfter);
        } else {
            __log(_ERROR, "OnUpdateVeskCoinReq",
                  "userid[%d] original[%lld] modify[%lld] after[%lld]: the web game coin update "
                  "failed, nothing is recorded",
                  lpReq->iUserID, (long long)lpReq->lOriginal, (long long)lpReq->lModify,
                  (long long)lpReq->lAfter);
        }
        return;
    }

    UserVeskUpdateCoinLog rec;
    memset(&rec, 0, sizeof(rec));
    rec.iUserID = lpReq->iUserID;
    rec.tmNow = lpReq->tmNow;
    rec.iOperateType = lpReq->iOperateType;
    rec.sCoinType = lpReq->sCoinType;
    rec.lOriginal = lpReq->lOriginal;
    rec.lModify = lpReq->lModify;
    rec.lAfter = lpReq->lAfter;
    // The record's channel id is 16 bytes: a longer id is cut, and one of 16
    // or more characters fills it without a NUL.
    static_assert(sizeof(rec.szChannelId) <= sizeof(lpReq->szChannelId));
    memcpy(rec.szChannelId, lpReq->szChannelId, sizeof(rec.szChannelId));
    static_assert(sizeof(rec.szOperatorName) == sizeof(lpReq->szOperatorName) &&
                  sizeof(rec.szAccountName) == sizeof(lpReq->szAccountName) &&
                  sizeof(rec.szExpand_1) == sizeof(lpReq->szExpand_1) &&
                  sizeof(rec.szExpand_2) == sizeof(lpReq->szExpand_2));
    memcpy(rec.szOperatorName, lpReq->szOperatorName, sizeof(rec.szOperatorName));
    memcpy(rec.szAccountName, lpReq->szAccountName, sizeof(rec.szAccountName));
    memcpy(rec.szExpand_1, lpReq->szExpand_1, sizeof(rec.szExpand_1));
    memcpy(rec.szExpand_2, lpReq->szExpand_2, sizeof(rec.szExpand_2));
    m_pQueueLogThread->EnQueGameMsg(TYPE_VESK_COIN_UPDARE, &rec, sizeof(rec));
    __log(_DEBUG, "OnUpdateVeskCoinReq",
          "userid[%d] gameid[%d] serverid[%d] original[%lld] modify[%lld] after[%lld].",
          lpReq->iUserID, lpReq->iGameID, lpReq->iServerID, (long long)lpReq->lOriginal,
          (long long)lpReq->lModify, (long long)lpReq->lAfter);
}
