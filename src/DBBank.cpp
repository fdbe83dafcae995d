// Request methods of the bank and coin requests (CDBInterface): bank login,
// withdrawal, deposit, bank-password change, recycling, exchange between two
// users and the plug-in transfer.
//
// Every call that moves coins or changes the bank password runs at most once:
// once it may have reached the server it is never sent again, whatever
// happened to the link (a second run would move the coins twice). The bank
// login only reads and keeps ExecSP's retry.
//
// Worker thread only.
#include <cstring>
#include <string>

#include "Common/log.h"
#include "DBInterface.h"
#include "login_server_msg.h"
#include "mysql_log_msg.h"
#include "queue_msg.h"

namespace {

constexpr uint64_t kMoveFetch = DB_EXEC_FETCH | DB_EXEC_AT_MOST_ONCE;

}  // namespace

int CDBInterface::ReadBankRow(const char* lpszModule, int32_t iUserIdInLine, DBColumn* lpColumns,
                              size_t nColumns) {
    // From here on the procedure has run: a row that cannot be read leaves
    // its outcome unknown.
    m_bRowLost = true;
    int64_t llCode = BindColumnList(lpColumns, nColumns);
    if (!ODBCSucceeded(llCode)) {
        const char* lpszError = StatementError();
        if (iUserIdInLine >= 0) {
            __log(_ERROR, lpszModule, "userid[%d] BindColumns() error ! info: %s", iUserIdInLine,
                  lpszError);
        } else {
            __log(_ERROR, lpszModule, "BindColumns() error ! info: %s", lpszError);
        }
        return -1;
    }
    llCode = m_ctxQPGameData.FetchNext();
    if (ODBCSucceeded(llCode) || llCode == SQL_NO_DATA) {
        m_ctxQPGameData.SQLMoreResults();
        m_bRowLost = false;
        return llCode == SQL_NO_DATA ? 0 : 1;
    }
    const char* lpszError = StatementError();
    if (iUserIdInLine >= 0) {
        __log(_ERROR, lpszModule, "userid[%d] FetchNext() error ! info: %s", iUserIdInLine,
              lpszError);
    } else {
        __log(_ERROR, lpszModule, "FetchNext() error ! info: %s", lpszError);
    }
    return -1;
}

int32_t CDBInterface::user_login_bank_req(const UserLoginBankReq* lpReq, UserLoginBankRes* lpRes) {
    m_bRowLost = false;
    if (lpReq == nullptr || lpRes == nullptr) {
        __log(_ERROR, "user_login_bank_req", "node is nil!");
        return -1;
    }
    int32_t iUserID = lpReq->iUserID;
    DBParam params[] = {DBParamInt(iUserID), DBParamSecretText(lpReq->szBankPwd)};
    lpRes->iResult = -1;
    if (!ExecSP(m_ctxQPGameData, DB_EXEC_FETCH, "qp_game_coin_db.user_login_bank_operation",
                params)) {
        __log(_ERROR, "user_login_bank_req", "userid[%d] ExecSP() error ! info: %s", iUserID,
              StatementError());
        return -1;
    }
    int64_t llGameCoin = 0;
    int64_t llBankCoin = 0;
    DBColumn cols[] = {DBColInt(lpRes->iResult), DBColInt64(llGameCoin), DBColInt64(llBankCoin)};
    // A read: a lost row changes nothing stored.
    const int iRow = ReadBankRow("user_login_bank_req", -1, cols);
    m_bRowLost = false;
    if (iRow < 0) {
        lpRes->iResult = -1;
        return -1;
    }
    lpRes->llGameCoin = llGameCoin;
    lpRes->llBankCoin = llBankCoin;
    return 0;
}

int32_t CDBInterface::user_get_bank_coin_req(const UserGetBankCoinReq* lpReq,
                                             BankCoinUpdateLog* lpLog) {
    m_bRowLost = false;
    if (lpReq == nullptr || lpLog == nullptr) {
        __log(_ERROR, "user_get_bank_coin_req", "node is nil");
        return -1;
    }
    int32_t iUserID = lpReq->iUserID;
    int64_t llGetNum = lpReq->llGetNum;
    int32_t iGameID = lpReq->iGameID;
    int32_t iServerID = lpReq->iServerID;
    DBParam params[] = {DBParamInt(iUserID), DBParamInt64(llGetNum), DBParamInt(iGameID),
                        DBParamInt(iServerID), DBParamSecretText(lpReq->szBankerPwd)};
    if (!ExecSP(m_ctxQPGameData, kMoveFetch, "qp_game_coin_db.user_get_bank_coin_operation",
                params)) {
        __log(_ERROR, "user_get_bank_coin_req", "userid[%d] info: %s", iUserID, StatementError());
        return -1;
    }
    int32_t iCode = -1;
    int64_t llFirstMoney = 0;
    int64_t llFirstBankCoin = 0;
    DBColumn cols[] = {DBColInt(iCode), DBColInt64(llFirstMoney), DBColInt64(llFirstBankCoin)};
    const int iRow = ReadBankRow("user_get_bank_coin_req", -1, cols);
    if (iRow <= 0)
        return -1;
    lpLog->llFirstMoney = llFirstMoney;
    lpLog->llFirstBankCoin = llFirstBankCoin;
    return iCode;
}

int32_t CDBInterface::user_save_bank_coin_req(const UserSaveBankCoinReq* lpReq,
                                              BankCoinUpdateLog* lpLog) {
    m_bRowLost = false;
    if (lpReq == nullptr || lpLog == nullptr) {
        __log(_ERROR, "user_save_bank_coin_req", "node is nil");
        return -1;
    }
    int32_t iUserID = lpReq->iUserID;
    int64_t llGameWinCoinNum = lpReq->llGameWinCoinNum;
    int64_t llSaveCoinNum = lpReq->llSaveCoinNum;
    int32_t iGameID = lpReq->iGameID;
    int32_t iServerID = lpReq->iServerID;
    DBParam params[] = {DBParamInt(iUserID), DBParamInt64(llGameWinCoinNum),
                        DBParamInt64(llSaveCoinNum), DBParamInt(iGameID), DBParamInt(iServerID)};
    if (!ExecSP(m_ctxQPGameData, kMoveFetch, "qp_game_coin_db.user_save_bank_coin_operation",
                params)) {
        __log(_ERROR, "user_save_bank_coin_req", "userid[%d] info: %s", iUserID, StatementError());
        return -1;
    }
    int32_t iCode = -1;
    int64_t llFirstMoney = 0;
    int64_t llFirstBankCoin = 0;
    DBColumn cols[] = {DBColInt(iCode), DBColInt64(llFirstMoney), DBColInt64(llFirstBankCoin)};
    const int iRow = ReadBankRow("user_save_bank_coin_req", -1, cols);
    if (iRow <= 0)
        return -1;
    lpLog->llFirstMoney = llFirstMoney;
    lpLog->llFirstBankCoin = llFirstBankCoin;
    return iCode;
}

int32_t CDBInterface::user_modify_bank_passwd_req(const UserModifyBankPasswdReq* lpReq,
                                                  UserModifyBankPasswdRes* lpRes) {
    m_bRowLost = false;
    if (lpReq == nullptr || lpRes == nullptr) {
        __log(_ERROR, "user_modify_bank_passwd_req", "node is nil!");
        return -1;
    }
    int32_t iUserID = lpReq->iUserID;
    DBParam params[] = {DBParamInt(iUserID), DBParamSecretText(lpReq->szOldPwd),
                        DBParamSecretText(lpReq->szNewPwd)};
    lpRes->iResultType = -1;
    if (!ExecSP(m_ctxQPGameData, kMoveFetch, "qp_game_coin_db.user_modify_bankpwd_operation",
                params)) {
        // Neither password is written; the driver's text is cut before any
        // value it quotes.
        __log(_ERROR, "user_modify_bank_passwd_req", "userid[%d] ExecSP() error ! info: %s",
              iUserID, StatementError());
        return -1;
    }
    DBColumn cols[] = {DBColInt(lpRes->iResultType)};
    if (ReadBankRow("user_modify_bank_passwd_req", -1, cols) < 0) {
        lpRes->iResultType = -1;
        return -1;
    }
    return 0;
}

int32_t CDBInterface::recycle_coin_req(const RecyleCoinReq_trans* lpReq,
                                       RecyleCoinRes_trans* lpRes) {
    m_bRowLost = false;
    if (lpReq == nullptr || lpRes == nullptr) {
        __log(_ERROR, "recycle_coin_req", "node is nil");
        return -1;
    }
    int32_t iUserID = lpReq->iUserID;
    int64_t llRecyleCoin = lpReq->llRecyleCoin;
    DBParam params[] = {DBParamInt(iUserID), DBParamInt64(llRecyleCoin)};
    if (!ExecSP(m_ctxQPGameData, kMoveFetch, "qp_game_coin_db.user_recycle_coin", params)) {
        __log(_ERROR, "recycle_coin_req", "recycle_coin_req userid[%d] info: %s", iUserID,
              StatementError());
        return -1;
    }
    int32_t iCode = -1;
    int64_t llCurGameCoin = 0;
    int64_t llBankCoin = 0;
    int64_t llTotalRecharge = 0;
    DBColumn cols[] = {DBColInt(iCode), DBColInt64(llCurGameCoin), DBColInt64(llBankCoin),
                       DBColInt64(llTotalRecharge)};
    if (ReadBankRow("recycle_coin_req", -1, cols) <= 0)
        return -1;
    lpRes->llCurGameCoin = llCurGameCoin;
    lpRes->llBankCoin = llBankCoin;
    lpRes->llTotalRechageNum = llTotalRecharge;
    return iCode;
}

int32_t CDBInterface::user_exchange_gamecoin_req(const QueueExchangeCoinReq* lpReq,
                                                 QueueExchangeCoinRes* lpRes,
                                                 long long& llMoneyFrom, long long& llMoneyRecv) {
    m_bRowLost = false;
    if (lpReq == nullptr || lpRes == nullptr) {
        __log(_ERROR, "user_exchange_gamecoin_req", "node is nil");
        return -1;
    }
    int32_t iUserIDFrom = lpReq->iUserIDFrom;
    int32_t iUserIDRecv = lpReq->iUserIDRecv;
    int64_t llExchangeCoin = lpReq->llExchangeCoin;
    DBParam params[] = {DBParamInt(iUserIDFrom), DBParamInt(iUserIDRecv),
                        DBParamInt64(llExchangeCoin)};
    lpRes->iError = -1;
    if (!ExecSP(m_ctxQPGameData, kMoveFetch, "qp_game_user_db.game_user_exchange_game_coin",
                params)) {
        __log(_ERROR, "user_exchange_gamecoin_req",
              "user_exchange_gamecoin_req userid[%d] info: %s", iUserIDFrom, StatementError());
        return -1;
    }
    int64_t llFrom = 0;
    int64_t llRecv = 0;
    DBColumn cols[] = {DBColInt(lpRes->iError), DBColInt64(llFrom), DBColInt64(llRecv)};
    if (ReadBankRow("user_exchange_gamecoin_req", iUserIDFrom, cols) < 0) {
        lpRes->iError = -1;
        return -1;
    }
    llMoneyFrom = llFrom;
    llMoneyRecv = llRecv;
    return 0;
}

int32_t CDBInterface::plugin_transfer_coin_req(const QueuePluginTransferCoinReq* lpReq,
                                               QueuePluginTransferCoinRes* lpRes,
                                               long long& llFirstMoney) {
    m_bRowLost = false;
    if (lpReq == nullptr || lpRes == nullptr) {
        __log(_ERROR, "plugin_transfer_coin_req", "node is nil");
        return -1;
    }
    int32_t iTransferType = lpReq->cTransferType;
    int32_t iUserID = lpReq->iUserID;
    int64_t llTransferCoin = lpReq->llTransferCoin;
    DBParam params[] = {DBParamInt(iTransferType), DBParamInt(iUserID),
                        DBParamSecretText(lpReq->szPassword), DBParamInt64(llTransferCoin)};
    lpRes->cError = -1;
    if (!ExecSP(m_ctxQPGameData, kMoveFetch, "qp_game_user_db.game_plugin_transfer_coin", params)) {
        // The plug-in password is never written.
        __log(_ERROR, "plugin_transfer_coin_req", "userid[%d] ExecSP() error ! info: %s", iUserID,
              StatementError());
        return -1;
    }
    int64_t llFirst = 0;
    DBColumn cols[] = {DBColByte(lpRes->cError), DBColInt64(llFirst)};
    if (ReadBankRow("plugin_transfer_coin_req", iUserID, cols) < 0) {
        lpRes->cError = -1;
        return -1;
    }
    llFirstMoney = llFirst;
    return 0;
}
