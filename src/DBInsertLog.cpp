/*
 * Turns queued coin-change records into stored-procedure calls and tells the caller what became of
 * each one. CallOnNetMessage picks the record struct from the type, ReadRecord checks the length
 * and copies the bytes, and the matching write method binds the fields by position and runs
 * ExecSP. When that call fails, the method logs the statement's error and ClassifyFailure decides
 * between a retry and giving up. All writes share one connection and one statement, whose
 * diagnostics describe the latest call, so a failure has to be classified before anything else
 * runs on that statement. Connect has to succeed before records are written.
 */
#include "DBInsertLog.h"

#include <cstring>
#include <ctime>

#include "Common/log.h"

namespace {

// The nullptr ends the list, as only a pointer without a count goes into the traits; further
// states belong before it. HY008 is ODBC's state for a cancelled operation, and ClassifyFailure
// answers it with a retry.
const char* const kReopenStates[] = {"HY008", nullptr};

// Filled by position, so the order has to match the members of DBConnectionTraits. The format
// strings get their arguments elsewhere, so their placeholders must keep their number, order and
// types. The two equal reconnect texts and the two equal ExecSP tags fill separate members.
const DBConnectionTraits kInsertLogTraits = {
    "qp_coin_interface_db",
    nullptr,
    _WARN,
    "name[%s], dsn[%s], db.Open() MySQL success !",
    "DBInsertLog::OpenDSN",
    "reconnect QPGameDataDB, ulExecFlag[%d], errno[%d], info: %s !",
    "reconnect QPGameDataDB, ulExecFlag[%d], errno[%d], info: %s !",
    "DBInsertLog::ExecSP",
    "DBInsertLog::ExecSP",
    kReopenStates,
    false,
};

const char kBankCoinOperation[] = "qp_coin_interface_db.currency_bankcoin_operation_646_0707";
const char kGameEndUpdate[] = "qp_coin_interface_db.currency_gameend_update_646_0707";
// Called by both game_userprop_update and game_recycle_coin_update, so a change to this
// procedure's parameters has to be made in both.
const char kGameCoinUpdate[] = "qp_coin_interface_db.currency_gamecoin_update_646_0707";
const char kBankCoinUpdate[] = "qp_coin_interface_db.currency_bankcoin_update_646_0707";
const char kWebGameCoinLog[] = "qp_game_log_db.record_web_game_coin_log";

// A timestamp parameter (SQL_TYPE_TIMESTAMP, whole seconds).
DBParam TimestampParam(const TIMESTAMP_STRUCT& ts) {
    // The parameter keeps the address of ts, not a copy. The struct has to stay alive and
    // unchanged until ExecSP has returned; a temporary passed in here would be gone by then.
    DBParam p;
    // ODBC parameter buffers are non-const pointers, hence the cast.
    p.lpValue = const_cast<TIMESTAMP_STRUCT*>(&ts);
    p.llBufferLength = sizeof(ts);
    // The length of "yyyy-mm-dd hh:mm:ss": 10 characters for the date, 1 space and 8 for the time.
    // A fraction of a second would need a larger size.
    p.ulColumnSize = 19;
    p.llSqlType = SQL_TYPE_TIMESTAMP;
    p.llCType = SQL_C_TYPE_TIMESTAMP;
    return p;
}

// A copy of the record at the start of lpData, or false (after one line) when
// fewer bytes than the record were queued: the rest of the worker's buffer
// holds an earlier record, which must not be written as part of this one.
template <class T>
bool ReadRecord(const void* lpData, int64_t llLength, uint16_t type, T& rec) {
    // The size is cast to signed so that a negative length is refused. Compared as unsigned, -1
    // would become a huge number and pass. A length above the record size is accepted and the
    // extra bytes are ignored.
    if (llLength < static_cast<int64_t>(sizeof(T))) {
        __log(_ERROR, "DBInsertLog::OnNetMessage", "type[%u] length[%lld] < sizeof(%d) !",
              static_cast<unsigned>(type), static_cast<long long>(llLength),
              static_cast<int>(sizeof(T)));
        return false;
    }
    // Copying avoids reading the queue bytes through a T pointer, which would need them to be
    // aligned for T. It also requires T to be a plain struct that can be copied byte by byte.
    std::memcpy(&rec, lpData, sizeof(T));
    return true;
}

}  // namespace

DBInsertLog::DBInsertLog() : CDBConnection(kInsertLogTraits) {}

DBInsertLog::~DBInsertLog() = default;

// bQuiet matters only until the first successful open. Before that, a normal attempt goes through
// Open and a quiet one through Reopen; once m_bOpen is true, each call reopens and bQuiet is not
// looked at.
bool DBInsertLog::Connect(bool bQuiet) {
    if (!m_bOpen) {
        if (!bQuiet) {
            return Open();
        }
        // OpenDSN writes its failure lines only while no open has succeeded
        // (m_bOpen false); for a quiet attempt it is told one has.
        m_bOpen = true;
        // The result replaces the value set just above. After a failed quiet attempt m_bOpen is
        // false again, so the next call still counts as a first open.
        m_bOpen = Reopen();
        return m_bOpen;
    }
    // Follows the "dsn" list as the game connections do.
    return Reopen();
}

// Meant to be called straight after a failed ExecSP, since it reads the state that call left
// behind. The connection is checked first and the SQLSTATE only when the link still looks alive.
// For example, "08S01" matches the 08 prefix and gives LOG_RETRY, while "42000" matches nothing
// and ends as LOG_FAILED.
LOG_WRITE_RESULT DBInsertLog::ClassifyFailure() {
    // A dead link, or a reopen inside ExecSP, or a time-out or cancel: the
    // record did not get written and may be written again. Anything else is the database refusing
    // the call on a live connection, which a retry would not change.
    if (FailedFast() || m_dbQPGameData.IsDisconnect()) {
        return LOG_RETRY;
    }
    // After a reopen the statement is new: its first diagnostic, if any, is a
    // warning of its own set-up (class 01), not the failure of the call.
    const char* lpszState = m_ctxQPGameData.GetErrorInfo(true);
    // The null test has to stay first, because strncmp must not be given a null pointer. With no
    // state, or only a warning, nothing shows that the database refused the record, so it is kept
    // for another try.
    if (lpszState == nullptr || lpszState[0] == '\0' || std::strncmp(lpszState, "01", 2) == 0) {
        return LOG_RETRY;
    }
    // Class 08 covers connection errors and is matched by its two-character prefix; the others are
    // compared in full. HYT00 is ODBC's time-out, HY008 and HY018 concern cancelling, and 70100 is
    // MySQL's state for an interrupted query.
    if (std::strncmp(lpszState, "08", 2) == 0 || std::strcmp(lpszState, "HY018") == 0 ||
        std::strcmp(lpszState, "HYT00") == 0 || std::strcmp(lpszState, "HY008") == 0 ||
        std::strcmp(lpszState, "70100") == 0) {
        return LOG_RETRY;
    }
    return LOG_FAILED;
}

// The type alone decides how the bytes are read, so lpData must point to at least llLength
// readable bytes holding that type's struct. A record too short for its struct gives LOG_FAILED; a
// null pointer or an unknown type gives LOG_SKIPPED. Otherwise the write method's result is
// returned as it is.
LOG_WRITE_RESULT DBInsertLog::CallOnNetMessage(uint16_t type, const void* lpData,
                                               int64_t llLength) {
    if (lpData == nullptr) {
        return LOG_SKIPPED;
    }
    switch (type) {
        case TYPE_BANK_COIN_UPDATE: {
            BankCoinUpdateLog rec;
            if (!ReadRecord(lpData, llLength, type, rec))
                return LOG_FAILED;
            return game_bankcoin_update(rec);
        }
        case TYPE_COST_COIN_UPDATE: {
            UserCoinInfoUpdateLog rec;
            if (!ReadRecord(lpData, llLength, type, rec))
                return LOG_FAILED;
            return gameend_updata_gamedata(rec);
        }
        // Answered without looking at the data, so the length of such a record does not matter.
        case TYPE_REDPACKET_UPDATE:
            __log(_WARN, "CallOnNetMessage", "TYPE_REDPACKET_UPDATE not deal");
            return LOG_SKIPPED;
        case TYPE_USERPROP_UPDATE: {
            UserPropUpdateLog rec;
            if (!ReadRecord(lpData, llLength, type, rec))
                return LOG_FAILED;
            return game_userprop_update(rec);
        }
        case TYPE_ACTIVITY_BANKCOIN_UPDATE: {
            ActivityBankCoinUpdateLog rec;
            if (!ReadRecord(lpData, llLength, type, rec))
                return LOG_FAILED;
            return game_activity_bankcoin_update(rec);
        }
        case TYPE_RECYCLE_COIN_UPDATE: {
            // Same struct as TYPE_BANK_COIN_UPDATE. Nothing in the bytes tells the two apart, only
            // the type, which leads to a different procedure.
            BankCoinUpdateLog rec;
            if (!ReadRecord(lpData, llLength, type, rec))
                return LOG_FAILED;
            return game_recycle_coin_update(rec);
        }
        case TYPE_VESK_COIN_UPDARE: {
            UserVeskUpdateCoinLog rec;
            if (!ReadRecord(lpData, llLength, type, rec))
                return LOG_FAILED;
            return vesk_coin_modify_log_insert(rec);
        }
        default:
            // The type is printed in hexadecimal here but in decimal by ReadRecord: 1007 would
            // appear as 3ef in this line.
            __log(_ERROR, "DBInsertLog::OnNetMessage", "type invalid ! type[%x]",
                  static_cast<unsigned>(type));
            return LOG_SKIPPED;
    }
}

// Passes the money pair and the bank coin pair to the procedure as they stand, without computing a
// new balance. The amounts are logged before the call, so they are on record even when the write
// fails, and a record handed in again after LOG_RETRY logs them again.
LOG_WRITE_RESULT DBInsertLog::game_bankcoin_update(const BankCoinUpdateLog& rec) {
    int32_t iUserID = rec.iUserID, iSiteID = rec.iSiteID, iGameID = rec.iGameID,
            iServerID = rec.iServerID;
    int64_t llFirstMoney = rec.llFirstMoney, llRdMoney = rec.llRdMoney,
            llFirstBankCoin = rec.llFirstBankCoin, llRdBankCoin = rec.llRdBankCoin;
    // usRegisterType is widened to 32 bits because it is bound with DBParamInt. Binding the 16-bit
    // field itself at that width would take in the bytes next to it.
    int32_t iTeamTag = rec.iTeamTag, iLianyunFlag = rec.iLianyunFlag,
            iRegisterType = rec.usRegisterType;
    __log(_WARN, "game_bankcoin_update",
          "DBInsertLog userid[%d], gameid[%d], firstmoney[%lld], rdmoney[%lld], "
          "firstbankcoin[%lld], rdbankcoin[%lld]",
          iUserID, iGameID, static_cast<long long>(llFirstMoney), static_cast<long long>(llRdMoney),
          static_cast<long long>(llFirstBankCoin), static_cast<long long>(llRdBankCoin));
    // A DBParam refers to its value by address, as TimestampParam shows, so these locals and rec
    // have to outlive the ExecSP call. The twelve entries follow the procedure's argument order.
    DBParam params[] = {
        DBParamInt(iUserID),
        DBParamInt(iSiteID),
        DBParamInt(iGameID),
        DBParamInt(iServerID),
        DBParamBigInt(llFirstMoney),
        DBParamBigInt(llRdMoney),
        DBParamBigInt(llFirstBankCoin),
        DBParamBigInt(llRdBankCoin),
        DBParamText(rec.szOutAccount),
        DBParamInt(iTeamTag),
        DBParamInt(iLianyunFlag),
        DBParamInt(iRegisterType),
    };
    if (!ExecSP(m_ctxQPGameData, DB_EXEC_DRAIN, kBankCoinOperation, params)) {
        __log(_ERROR, "game_bankcoin_update", "用户ID = [%d],---ExecSP() error ! info: %s", iUserID,
              StatementError());
        return ClassifyFailure();
    }
    return LOG_WRITTEN;
}

// Sends the starting amount as 64 bits and iGameCoin as 32 bits, each with the width of its record
// field, and leaves any sum to the procedure. There are ten parameters, with no bank coin values
// and no source.
LOG_WRITE_RESULT DBInsertLog::gameend_updata_gamedata(const UserCoinInfoUpdateLog& rec) {
    int32_t iUserID = rec.iUserID, iSiteID = rec.iSiteID, iGameID = rec.iGameID,
            iServerID = rec.iServerID;
    int64_t llOrgGameCoin = rec.llOrgGameCoin;
    int32_t iGameCoin = rec.iGameCoin;
    int32_t iTeamTag = rec.iTeamTag, iLianyunFlag = rec.iLianyunFlag,
            iRegisterType = rec.usRegisterType;
    __log(_WARN, "gameend_updata_gamedata",
          "DBInsertLog userid[%d], gameid[%d], firstmoney[%lld], rdgamecoin[%d]", iUserID, iGameID,
          static_cast<long long>(llOrgGameCoin), iGameCoin);
    DBParam params[] = {
        DBParamInt(iUserID),           DBParamInt(iSiteID),          DBParamInt(iGameID),
        DBParamInt(iServerID),         DBParamBigInt(llOrgGameCoin), DBParamInt(iGameCoin),
        DBParamText(rec.szOutAccount), DBParamInt(iTeamTag),         DBParamInt(iLianyunFlag),
        DBParamInt(iRegisterType),
    };
    if (!ExecSP(m_ctxQPGameData, DB_EXEC_DRAIN, kGameEndUpdate, params)) {
        __log(_ERROR, "DBInsertLog::gameend_updata_gamedata",
              "用户ID = [%d],---ExecSP() error ! info: %s", iUserID, StatementError());
        return ClassifyFailure();
    }
    return LOG_WRITTEN;
}

LOG_WRITE_RESULT DBInsertLog::game_userprop_update(const UserPropUpdateLog& rec) {
    int32_t iUserID = rec.iUserID, iSiteID = rec.iSiteID, iGameID = rec.iGameID,
            iServerID = rec.iServerID, iSourceID = rec.iSourceID, iType = rec.iType;
    int64_t llFirstValue = rec.llFirstValue;
    int32_t iRdValue = rec.iRdValue;
    int32_t iTeamTag = rec.iTeamTag, iLianyunFlag = rec.iLianyunFlag,
            iRegisterType = rec.usRegisterType;
    // Only prop type 1 (game coins) has a log procedure.
    if (iType != 1) {
        // iType is not among the parameters below, so this test is the only thing that keeps
        // another prop type from being logged as game coins. LOG_SKIPPED sets it apart from a
        // write that was tried and refused.
        __log(_ERROR, "game_userprop_update",
              "error type[%d], userid[%d], firstvalue[%lld], rdvalue[%d]", iType, iUserID,
              static_cast<long long>(llFirstValue), iRdValue);
        return LOG_SKIPPED;
    }
    __log(_WARN, "game_userprop_update",
          "userid[%d], siteid[%d], gameid[%d], serverid[%d],sourceid[%d], type[%d], "
          "firstvalue[%lld], rdvalue[%d], dbsrc[%s]",
          iUserID, iSiteID, iGameID, iServerID, iSourceID, iType,
          static_cast<long long>(llFirstValue), iRdValue, kGameCoinUpdate);
    // Operator and remark take positions 8 and 9 of the thirteen. Leaving them out would move
    // szOutAccount and the three integers after it into the wrong arguments. They are arrays
    // because DBParamText binds a text with its field width.
    char szOperator[20] = {};
    char szRemark[20] = {};
    // Position 7 is bound as 32 bits here and as 64 bits in game_recycle_coin_update, although
    // both call the same procedure; the binding follows the width of the record's field.
    DBParam params[] = {
        DBParamInt(iUserID),           DBParamInt(iSiteID),     DBParamInt(iGameID),
        DBParamInt(iServerID),         DBParamInt(iSourceID),   DBParamBigInt(llFirstValue),
        DBParamInt(iRdValue),          DBParamText(szOperator), DBParamText(szRemark),
        DBParamText(rec.szOutAccount), DBParamInt(iTeamTag),    DBParamInt(iLianyunFlag),
        DBParamInt(iRegisterType),
    };
    if (!ExecSP(m_ctxQPGameData, DB_EXEC_DRAIN, kGameCoinUpdate, params)) {
        __log(_ERROR, "game_userprop_update", "用户ID = [%d],---ExecSP() error ! info: %s", iUserID,
              StatementError());
        return ClassifyFailure();
    }
    return LOG_WRITTEN;
}

// Takes the same money and bank coin pairs as game_bankcoin_update but calls another procedure
// with fifteen parameters: the source goes in at position 5, and operator and remark from the
// record at 10 and 11. Its amounts are logged at _DEBUG, where the other write methods use _WARN.
LOG_WRITE_RESULT DBInsertLog::game_activity_bankcoin_update(const ActivityBankCoinUpdateLog& rec) {
    int32_t iUserID = rec.iUserID, iSiteID = rec.iSiteID, iGameID = rec.iGameID,
            iServerID = rec.iServerID, iSourceID = rec.iSourceID;
    int64_t llFirstMoney = rec.llFirstMoney, llRdMoney = rec.llRdMoney,
            llFirstBankCoin = rec.llFirstBankCoin, llRdBankCoin = rec.llRdBankCoin;
    int32_t iTeamTag = rec.iTeamTag, iLianyunFlag = rec.iLianyunFlag,
            iRegisterType = rec.usRegisterType;
    __log(_DEBUG, "game_activity_bankcoin_update",
          "userid[%d] sourceid[%d] firstmoney[%lld] rdmondy[%lld] firstbankcoin[%lld] "
          "rdbankcoin[%lld]",
          iUserID, iSourceID, static_cast<long long>(llFirstMoney),
          static_cast<long long>(llRdMoney), static_cast<long long>(llFirstBankCoin),
          static_cast<long long>(llRdBankCoin));
    DBParam params[] = {
        DBParamInt(iUserID),         DBParamInt(iSiteID),
        DBParamInt(iGameID),         DBParamInt(iServerID),
        DBParamInt(iSourceID),       DBParamBigInt(llFirstMoney),
        DBParamBigInt(llRdMoney),    DBParamBigInt(llFirstBankCoin),
        DBParamBigInt(llRdBankCoin), DBParamText(rec.szOperator),
        DBParamText(rec.szRemark),   DBParamText(rec.szOutAccount),
        DBParamInt(iTeamTag),        DBParamInt(iLianyunFlag),
        DBParamInt(iRegisterType),
    };
    if (!ExecSP(m_ctxQPGameData, DB_EXEC_DRAIN, kBankCoinUpdate, params)) {
        __log(_ERROR, "game_activity_bankcoin_update", "用户ID = [%d],---ExecSP() error ! info: %s",
              iUserID, StatementError());
        return ClassifyFailure();
    }
    return LOG_WRITTEN;
}

// Reads the same struct as game_bankcoin_update but writes through the game coin procedure. Only
// the money pair is sent; the two bank coin values appear in the log line and nowhere else. The
// source is fixed at 0.
LOG_WRITE_RESULT DBInsertLog::game_recycle_coin_update(const BankCoinUpdateLog& rec) {
    int32_t iUserID = rec.iUserID, iSiteID = rec.iSiteID, iGameID = rec.iGameID,
            iServerID = rec.iServerID, iSourceID = 0;
    int64_t llFirstMoney = rec.llFirstMoney, llRdMoney = rec.llRdMoney;
    int32_t iTeamTag = rec.iTeamTag, iLianyunFlag = rec.iLianyunFlag,
            iRegisterType = rec.usRegisterType;
    __log(_WARN, "game_recycle_coin_update",
          "DBInsertLog userid[%d], gameid[%d], firstmoney[%lld], rdmoney[%lld], "
          "firstbankcoin[%lld], rdbankcoin[%lld]",
          iUserID, iGameID, static_cast<long long>(llFirstMoney), static_cast<long long>(llRdMoney),
          static_cast<long long>(rec.llFirstBankCoin), static_cast<long long>(rec.llRdBankCoin));
    char szOperator[20] = {};
    // This fixed remark is what the procedure receives to mark the row as a recycle. The text may
    // have at most 19 characters plus its terminator; a longer one does not compile.
    char szRemark[20] = "RecycleCoin";
    DBParam params[] = {
        DBParamInt(iUserID),           DBParamInt(iSiteID),     DBParamInt(iGameID),
        DBParamInt(iServerID),         DBParamInt(iSourceID),   DBParamBigInt(llFirstMoney),
        DBParamBigInt(llRdMoney),      DBParamText(szOperator), DBParamText(szRemark),
        DBParamText(rec.szOutAccount), DBParamInt(iTeamTag),    DBParamInt(iLianyunFlag),
        DBParamInt(iRegisterType),
    };
    if (!ExecSP(m_ctxQPGameData, DB_EXEC_DRAIN, kGameCoinUpdate, params)) {
        __log(_ERROR, "game_recycle_coin_update", "用户ID = [%d],---ExecSP() error ! info: %s",
              iUserID, StatementError());
        return ClassifyFailure();
    }
    return LOG_WRITTEN;
}

// Unlike the other write methods, this one logs the amounts after the call has succeeded, so a
// failed record leaves only an error line without its user or amounts.
LOG_WRITE_RESULT DBInsertLog::vesk_coin_modify_log_insert(const UserVeskUpdateCoinLog& rec) {
    int32_t iUserID = rec.iUserID, iOperateType = rec.iOperateType;
    int16_t sCoinType = rec.sCoinType;
    int64_t llOriginal = rec.lOriginal, llModify = rec.lModify, llAfter = rec.lAfter;
    // The change's second as local time, passed as both of the row's times.
    time_t tmNow = rec.tmNow;
    struct tm tmLocal {};
    // localtime_r writes into the caller's struct, not a buffer shared by the process, and uses
    // the process's time zone. It returns null when the year cannot be represented. The same tmNow
    // would fail again, so the result is LOG_FAILED and the database is not called.
    if (localtime_r(&tmNow, &tmLocal) == nullptr) {
        __log(_ERROR, "vesk_coin_modify_log_insert", "转换时间错误");
        return LOG_FAILED;
    }
    TIMESTAMP_STRUCT ts{};
    // tm_year counts from 1900 and tm_mon from 0. March 2024 arrives as 124 and 2 and becomes 2024
    // and 3.
    ts.year = static_cast<SQLSMALLINT>(tmLocal.tm_year + 1900);
    ts.month = static_cast<SQLUSMALLINT>(tmLocal.tm_mon + 1);
    ts.day = static_cast<SQLUSMALLINT>(tmLocal.tm_mday);
    ts.hour = static_cast<SQLUSMALLINT>(tmLocal.tm_hour);
    ts.minute = static_cast<SQLUSMALLINT>(tmLocal.tm_min);
    ts.second = static_cast<SQLUSMALLINT>(tmLocal.tm_sec);
    // Zero fits the column size of 19 in TimestampParam, which has no room for a fraction.
    ts.fraction = 0;
    // Fourteen parameters in the procedure's order. The coin type keeps its 16 bits and is bound
    // with DBParamSmallInt to match. Both timestamp entries point to the same ts, so the two times
    // in the row are always equal.
    DBParam params[] = {
        DBParamInt(iUserID),
        DBParamText(rec.szChannelId),
        DBParamText(rec.szAccountName),
        DBParamText(rec.szTransactionId),
        DBParamText(rec.szOperatorName),
        DBParamInt(iOperateType),
        DBParamSmallInt(sCoinType),
        DBParamBigInt(llOriginal),
        DBParamBigInt(llModify),
        DBParamBigInt(llAfter),
        DBParamText(rec.szExpand_1),
        DBParamText(rec.szExpand_2),
        TimestampParam(ts),
        TimestampParam(ts),
    };
    if (!ExecSP(m_ctxQPGameData, DB_EXEC_DRAIN, kWebGameCoinLog, params)) {
        __log(_ERROR, "vesk_coin_modify_log_insert", " record_web_game_coin_log error ! info: %s",
              StatementError());
        return ClassifyFailure();
    }
    __log(_WARN, "vesk_coin_modify_log_insert",
          "userid[%d] operatetype[%d] cointype[%d] original[%lld] modify[%lld] after[%lld]",
          iUserID, iOperateType, static_cast<int>(sCoinType), static_cast<long long>(llOriginal),
          static_cast<long long>(llModify), static_cast<long long>(llAfter));
    return LOG_WRITTEN;
}
