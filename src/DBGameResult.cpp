// Request methods of the game results, props and control logs
// (CDBInterface): a leaving user's results, one game's result, the lost-coin
// booking, activity prop changes and the win/lose control logs.
//
// The long parameter lists are tables of data: each row names a field of the
// request and the kind it is bound as, so the order of the procedure's
// parameters is read in one place and checked against the field widths at
// compile time.
//
// The departure, the game end, the lost-coin booking and the prop change
// change coins or counts: they run at most once (a second run would book the
// change twice). When their row cannot be read after the procedure ran, the
// change happened but its balance is lost: m_bRowLost tells the handler.
//
// Worker thread only.
#include <array>
#include <cstddef>
#include <cstring>

#include "Common/log.h"
#include "DBInterface.h"
#include "mysql_log_msg.h"
#include "queue_msg.h"

namespace {

// The coin-changing calls in this file pass this pair of flags; the two control-log calls at the
// end pass DB_EXEC_DRAIN alone, so neither the at-most-once rule nor a fetch applies to them.
constexpr uint64_t kOnceFetch = DB_EXEC_FETCH | DB_EXEC_AT_MOST_ONCE;

// The kind decides how many bytes RequestParams copies and which DBParam helper it uses. Int must
// stay the first enumerator: a value-initialised row then counts as an Int of width 0, which the
// width check rejects.
enum class ParamKind : uint8_t { Int, Int64, Text };

// One procedure parameter taken from a request field.
struct ParamField {
    ParamKind eKind;
    // Offset and width are 16 bits wide. The brace initialisation in QS_PARAM refuses a narrowing
    // constant, so a field that starts beyond byte 65535 stops the build instead of wrapping
    // round.
    uint16_t usOffset;
    uint16_t usWidth;
};

// Kind, offset and width come from one field name, so they cannot drift apart when the request
// struct changes. For example, QS_PARAM(Int64, UserLeaveUpdateData, llRdGameCoin) yields the Int64
// kind, that field's offset and the width 8.
#define QS_PARAM(kind, T, field)                              \
    ParamField {                                              \
        ParamKind::kind, offsetof(T, field), sizeof(T::field) \
    }

// Every Int field is 4 bytes wide, every Int64 field 8.
template <size_t N>
constexpr bool WidthsMatchKinds(const std::array<ParamField, N>& fields) {
    // Only the width is compared, not the signedness, and a Text row passes with whatever width it
    // has.
    for (const ParamField& f : fields) {
        // An 8-byte field listed as Int would lose half of its bytes in the 4-byte copy; it is
        // refused here at compile time.
        if (f.eKind == ParamKind::Int && f.usWidth != 4)
            return false;
        // A 4-byte field listed as Int64 would pull in the four bytes that follow it in the
        // request, so it is refused as well.
        if (f.eKind == ParamKind::Int64 && f.usWidth != 8)
            return false;
    }
    return true;
}

// "qp_game_user_db.game_over_realtime_update_646_1011": 22 parameters; the
// site id is not passed.
constexpr std::array<ParamField, 22> kLeaveParams = {
    QS_PARAM(Int, UserLeaveUpdateData, iUserID),
    QS_PARAM(Int, UserLeaveUpdateData, iGameID),
    QS_PARAM(Int, UserLeaveUpdateData, iServerID),
    QS_PARAM(Int, UserLeaveUpdateData, iCleanOnlineFlag),
    QS_PARAM(Int, UserLeaveUpdateData, iRdLobbyExp),
    QS_PARAM(Int64, UserLeaveUpdateData, llRdGameCoin),
    QS_PARAM(Int, UserLeaveUpdateData, iRdWinCount),
    QS_PARAM(Int, UserLeaveUpdateData, iRdLoseCount),
    QS_PARAM(Int, UserLeaveUpdateData, iRdTiecount),
    QS_PARAM(Int, UserLeaveUpdateData, iRdFleecount),
    QS_PARAM(Int, UserLeaveUpdateData, iRdGameDuration),
    QS_PARAM(Int, UserLeaveUpdateData, iRdOnlineDuration),
    QS_PARAM(Int, UserLeaveUpdateData, iRdGameExp),
    QS_PARAM(Int64, UserLeaveUpdateData, llRdGameNetPoints),
    QS_PARAM(Int64, UserLeaveUpdateData, llRdWinPoints),
    QS_PARAM(Int64, UserLeaveUpdateData, llRdLosePoints),
    QS_PARAM(Int64, UserLeaveUpdateData, llBetCoin),
    QS_PARAM(Int64, UserLeaveUpdateData, llGameTax),
    QS_PARAM(Int64, UserLeaveUpdateData, llNetPointsA),
    QS_PARAM(Int64, UserLeaveUpdateData, llNetPointsB),
    QS_PARAM(Int, UserLeaveUpdateData, iPlatContributNum),
    QS_PARAM(Int, UserLeaveUpdateData, tmNow),
};
// This guards the row count too. With 21 rows for an array of 22, the last element would be
// value-initialised to kind Int and width 0, and 0 != 4 fails the check; a 23rd row does not
// compile at all. When the procedure gains a parameter, the array size and the row must change
// together.
static_assert(WidthsMatchKinds(kLeaveParams));

// "qp_game_user_db.game_cost_realtime_update_646_1011": 9 parameters.
constexpr std::array<ParamField, 9> kGameEndParams = {
    QS_PARAM(Int, GameEndUpdateUserDataReq, iUserID),
    QS_PARAM(Int, GameEndUpdateUserDataReq, iGameID),
    QS_PARAM(Int, GameEndUpdateUserDataReq, iServerID),
    QS_PARAM(Int64, GameEndUpdateUserDataReq, llCoinNum),
    QS_PARAM(Int, GameEndUpdateUserDataReq, iWinCoin),
    QS_PARAM(Int, GameEndUpdateUserDataReq, iLoseCoin),
    QS_PARAM(Int, GameEndUpdateUserDataReq, iBetCoin),
    QS_PARAM(Int, GameEndUpdateUserDataReq, iTaxCoin),
    QS_PARAM(Int, GameEndUpdateUserDataReq, tmNow),
};
// Here the coin number is 8 bytes wide while the win, lose, bet and tax amounts are 4, so the
// kinds must follow the struct and not the leave table above.
static_assert(WidthsMatchKinds(kGameEndParams));

// "qp_game_data_db.config_control_win_or_lose_log": 12 ints and two texts.
constexpr std::array<ParamField, 14> kControlLogParams = {
    QS_PARAM(Int, GameControlWinOrLoseLogInfo, iUserID),
    QS_PARAM(Int, GameControlWinOrLoseLogInfo, iGameID),
    QS_PARAM(Int, GameControlWinOrLoseLogInfo, iServerID),
    QS_PARAM(Int, GameControlWinOrLoseLogInfo, iControlType),
    QS_PARAM(Int, GameControlWinOrLoseLogInfo, iControlPriority),
    QS_PARAM(Int, GameControlWinOrLoseLogInfo, iNeedControlNum),
    QS_PARAM(Int, GameControlWinOrLoseLogInfo, iAlreadyControlNum),
    QS_PARAM(Int, GameControlWinOrLoseLogInfo, iNeedControlMoney),
    QS_PARAM(Int, GameControlWinOrLoseLogInfo, iAlreadyControlMoney),
    QS_PARAM(Int, GameControlWinOrLoseLogInfo, iMinPointLimit),
    QS_PARAM(Int, GameControlWinOrLoseLogInfo, iMaxPointLimit),
    QS_PARAM(Int, GameControlWinOrLoseLogInfo, iControlPro),
    QS_PARAM(Text, GameControlWinOrLoseLogInfo, szGameNum),
    QS_PARAM(Text, GameControlWinOrLoseLogInfo, szServerName),
};
// The two Text rows are not checked. Their width is instead the limit handed to DBParamText when
// the call is bound.
static_assert(WidthsMatchKinds(kControlLogParams));

// "qp_game_data_db.erase_control_win_or_lose_info": six ints.
constexpr std::array<ParamField, 6> kEraseControlParams = {
    QS_PARAM(Int, EraseControlFromDBInfo, iUserID),
    QS_PARAM(Int, EraseControlFromDBInfo, iGameID),
    QS_PARAM(Int, EraseControlFromDBInfo, iServerID),
    QS_PARAM(Int, EraseControlFromDBInfo, iControlNum),
    QS_PARAM(Int, EraseControlFromDBInfo, iControlMoney),
    QS_PARAM(Int, EraseControlFromDBInfo, iControlStatus),
};
static_assert(WidthsMatchKinds(kEraseControlParams));

#undef QS_PARAM

// The bound parameters of one call: numbers are copied out of the packed
// request into aligned storage of their own (the driver reads them there
// during the execute); texts are bound in place within their field width.
template <size_t N>
class RequestParams {
public:
    // Walks the table once and fills slot i of the parameters from row i, so table order is
    // parameter order. lpRequest must point to the struct the table was made from: the void
    // pointer hides its type, and a wrong pairing would still compile. In kLeaveParams row 5 is
    // llRdGameCoin, so m_all[5] gets the value, m_params[5] is bound to it and m_ai[5] stays 0.
    RequestParams(const void* lpRequest, const std::array<ParamField, N>& fields) {
        const char* lpBytes = static_cast<const char*>(lpRequest);
        for (size_t i = 0; i < N; ++i) {
            const ParamField& f = fields[i];
            switch (f.eKind) {
                case ParamKind::Int:
                    // memcpy takes the bytes at any address, where reading through an int32_t
                    // pointer would need an aligned field.
                    memcpy(&m_ai[i], lpBytes + f.usOffset, sizeof(int32_t));
                    m_params[i] = DBParamInt(m_ai[i]);
                    break;
                case ParamKind::Int64:
                    memcpy(&m_all[i], lpBytes + f.usOffset, sizeof(int64_t));
                    m_params[i] = DBParamInt64(m_all[i]);
                    break;
                case ParamKind::Text:
                    // No copy is made of a text, so the request itself must stay alive and
                    // unchanged until the execute is over.
                    m_params[i] = DBParamText(lpBytes + f.usOffset, f.usWidth);
                    break;
            }
        }
    }
    // A copied object would carry parameters that still refer to the numbers inside the first one,
    // and these would dangle once that one is gone.
    RequestParams(const RequestParams&) = delete;
    RequestParams& operator=(const RequestParams&) = delete;

    // Returns the array by reference rather than as a pointer, which keeps the count N in the
    // type. The object must outlive the ExecSP call that uses it.
    DBParam (&Params())[N] { return m_params; }

private:
    // Both number arrays have a slot for every row, so one index serves the table, the storage and
    // the parameters; the slots a row's kind does not use stay zero.
    int32_t m_ai[N] = {};
    int64_t m_all[N] = {};
    DBParam m_params[N];
};

}  // namespace

// Returns 0 with lpLog->llOrgGameCoin set, or -1. The two kinds of -1 differ in m_bRowLost: false
// means ExecSP reported failure, true means that the call went through but its row could not be
// read. The other fields of lpLog are not touched here.
int32_t CDBInterface::game_user_leave_update_data_req(const UserLeaveUpdateData* lpReq,
                                                      UserCoinInfoUpdateLog* lpLog) {
    // Cleared before anything can fail; otherwise a failed execute would still show the flag of an
    // earlier request.
    m_bRowLost = false;
    const int32_t iUserID = lpReq->iUserID;
    __log(_DEBUG, "game_user_leave_update_data_req",
          "qp_game_user_db.game_over_realtime_update_646_1011:userid[%d],gameid[%d],rdcoin[%lld],"
          "WinCoin[%lld],LoseCoin[%lld] betcoin[%lld] gametax[%lld]",
          iUserID, lpReq->iGameID, (long long)lpReq->llRdGameCoin, (long long)lpReq->llRdWinPoints,
          (long long)lpReq->llRdLosePoints, (long long)lpReq->llBetCoin,
          (long long)lpReq->llGameTax);
    RequestParams<kLeaveParams.size()> params(lpReq, kLeaveParams);
    if (!ExecSP(m_ctxQPGameData, kOnceFetch, "qp_game_user_db.game_over_realtime_update_646_1011",
                params.Params())) {
        __log(_ERROR, "game_user_leave_update_data_req", "userid[%d] ExecSP() error ! info: %s",
              iUserID, StatementError());
        return -1;
    }
    // Columns are bound by position, so the code must be bound first for the balance to land in
    // the second variable.
    int32_t iCode = 0;
    int64_t llOrgGameCoin = 0;
    DBColumn cols[] = {DBColInt(iCode), DBColInt64(llOrgGameCoin)};
    if (FetchSingleRow("game_user_leave_update_data_req", cols) != 0) {
        // The procedure has run: the coins moved, the balance is lost.
        m_bRowLost = true;
        return -1;
    }
    // Copied only after the fetch has succeeded, so on either failure lpLog keeps what the caller
    // had put in it.
    lpLog->llOrgGameCoin = llOrgGameCoin;
    return 0;
}

// Follows the same course as the leave request: clear the flag, bind from the table, execute once,
// read one row and hand the original balance to the log record. A change to the failure rules of
// one belongs in the other too.
int32_t CDBInterface::game_end_update_data_req(const GameEndUpdateUserDataReq* lpReq,
                                               UserCoinInfoUpdateLog* lpLog) {
    m_bRowLost = false;
    const int32_t iUserID = lpReq->iUserID;
    __log(_DEBUG, "game_end_update_data_req",
          "qp_game_user_db.game_cost_realtime_update_646_1011:userid[%d],gameid[%d],rdcoin[%lld],"
          "WinCoin[%d],LoseCoin[%d],BetCoin[%d],TaxCoin[%d],tmNow[%ul]",
          iUserID, lpReq->iGameID, (long long)lpReq->llCoinNum, lpReq->iWinCoin, lpReq->iLoseCoin,
          lpReq->iBetCoin, lpReq->iTaxCoin, (unsigned)lpReq->tmNow);
    RequestParams<kGameEndParams.size()> params(lpReq, kGameEndParams);
    if (!ExecSP(m_ctxQPGameData, kOnceFetch, "qp_game_user_db.game_cost_realtime_update_646_1011",
                params.Params())) {
        __log(_ERROR, "game_end_update_data_req", "userid[%d] ExecSP() error ! info: %s", iUserID,
              StatementError());
        return -1;
    }
    int32_t iCode = 0;
    int64_t llOrgGameCoin = 0;
    DBColumn cols[] = {DBColInt(iCode), DBColInt64(llOrgGameCoin)};
    if (FetchSingleRow("game_end_update_data_req", cols) != 0) {
        // Set only on this path. After a failed ExecSP the flag stays false, which lets the
        // handler tell a call that failed from a booking whose balance is missing.
        m_bRowLost = true;
        return -1;
    }
    lpLog->llOrgGameCoin = llOrgGameCoin;
    return 0;
}

// The return value speaks for the execute alone. As no row is read, the procedure's result is not
// looked at and m_bRowLost stays false on both ways out.
int32_t CDBInterface::game_user_lose_coin_req(const UserLoseCoinReq* lpReq) {
    m_bRowLost = false;
    // These locals are the storage the parameters are bound to, so they must stay in scope until
    // ExecSP returns.
    int32_t iUserID = lpReq->iUserID;
    int32_t iGameID = lpReq->iGameID;
    int32_t iServerID = lpReq->iServerID;
    int32_t iLoseCount = lpReq->iLoseCount;
    DBParam params[] = {DBParamInt(iUserID), DBParamInt(iGameID), DBParamInt(iServerID),
                        DBParamInt(iLoseCount)};
    // Nothing is fetched: the next call's statement reset discards the result.
    if (!ExecSP(m_ctxQPGameData, kOnceFetch, "qp_game_user_db.user_lose_coin_update", params)) {
        __log(_ERROR, "game_user_lose_coin_req", "userid[%d] ExecSP() error ! info: %s", iUserID,
              StatementError());
        return -1;
    }
    __log(_DEBUG, "game_user_lose_coin_req", "Update User Lose Coin Success");
    return 0;
}

// On success lpLog->llFirstValue holds the value the procedure returned in its second column; on
// failure it is left as it was. The meaning of -1 depends on m_bRowLost, as with the departure and
// the game end.
int32_t CDBInterface::game_activity_userprop_update(const tagDBUpdateUserPropInfo* lpReq,
                                                    UserPropUpdateLog* lpLog) {
    m_bRowLost = false;
    int32_t iUserID = lpReq->iUserID;
    int32_t iType = lpReq->iType;
    int32_t iValue = lpReq->iValue;
    DBParam params[] = {DBParamInt(iUserID), DBParamInt(iType), DBParamInt(iValue)};
    if (!ExecSP(m_ctxQPGameData, kOnceFetch, "qp_game_coin_db.update_userprop_operation", params)) {
        __log(_ERROR, "game_activity_userprop_update", "iUserID[%d] ExecSP() error ! info: %s",
              iUserID, StatementError());
        return -1;
    }
    int32_t iCode = 0;
    int64_t llFirstValue = 0;
    DBColumn cols[] = {DBColInt(iCode), DBColInt64(llFirstValue)};
    // By now the procedure has been executed, so a failure here must not lead to a second call
    // with the same request.
    if (FetchSingleRow("game_activity_userprop_update", cols) != 0) {
        m_bRowLost = true;
        return -1;
    }
    lpLog->llFirstValue = llFirstValue;
    return 0;
}

// Leaves m_bRowLost alone, so after this call the flag still describes an earlier request and says
// nothing about this one.
int32_t CDBInterface::erase_control_info_from_db(const EraseControlFromDBInfo* lpReq) {
    RequestParams<kEraseControlParams.size()> params(lpReq, kEraseControlParams);
    if (!ExecSP(m_ctxQPGameData, DB_EXEC_DRAIN, "qp_game_data_db.erase_control_win_or_lose_info",
                params.Params())) {
        __log(_ERROR, "erase_control_info_from_db",
              "ExecSP() error! userid[%d], gameid[%d], server_id[%d], info: %s", lpReq->iUserID,
              lpReq->iGameID, lpReq->iServerID, StatementError());
        return -1;
    }
    return 0;
}

// Returns 0 or -1 and reads no row. The game number and the server name are bound directly from
// lpReq, so it must remain valid for the whole call.
int32_t CDBInterface::update_control_player_data(const GameControlWinOrLoseLogInfo* lpReq) {
    RequestParams<kControlLogParams.size()> params(lpReq, kControlLogParams);
    if (!ExecSP(m_ctxQPGameData, DB_EXEC_DRAIN, "qp_game_data_db.config_control_win_or_lose_log",
                params.Params())) {
        __log(_ERROR, "update_control_player_data",
              "userid[%d], gameid[%d], server_id[%u],iControlType[%d],iNeedControlNum[%d],"
              "iNeedControlMoney[%d],iControlPro[%d], result[%d]!",
              lpReq->iUserID, lpReq->iGameID, (unsigned)lpReq->iServerID, lpReq->iControlType,
              lpReq->iNeedControlNum, lpReq->iNeedControlMoney, lpReq->iControlPro, -1);
        return -1;
    }
    return 0;
}
