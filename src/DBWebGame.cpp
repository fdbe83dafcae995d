#include "DBWebGame.h"

namespace {

// The traits receive a bare pointer without a length, so the closing nullptr has to stay last.
const char* const kReopenStates[] = {"HY008", nullptr};

const DBConnectionTraits kWebGameTraits = {
    .lpszSection = "web_game_db",
    .lpszInitStatement = nullptr,
    .eSuccessLevel = _WARN,
    .lpszSuccessFormat = "name[%s], dsn[%s], db.Open() MySQL success !",
    .lpszOpenModule = "DBWebGame::OpenDSN",
    .lpszReconnectBefore = "reconnect QPGameDataDB, ulExecFlag[%d], errno[%d], info: %s !",
    .lpszReconnectAfter = "reconnect QPGameDataDB, ulExecFlag[%d], errno[%d], info: %s !",
    .lpszReconnectModule = "DBWebGame::ExecSP",
    .lpszStateModule = "DBWebGame::ExecSP",
    .lpReopenStates = kReopenStates,
    .bStopAtFirstReopenState = false,
};

}  // namespace

DBWebGame::DBWebGame() : CDBConnection(kWebGameTraits) {}

DBWebGame::~DBWebGame() = default;

int32_t DBWebGame::get_webgame_coin(int32_t iUserID, int64_t& lWebGameCoin) {
    DBParam params[] = {DBParamInt(iUserID)};
    if (!ExecSP(m_ctxQPGameData, DB_EXEC_FETCH, "web_game_kq.get_web_game_coin", params)) {
        __log(_ERROR, "get_webgame_coin", "userid[%d] ExecSP() error ! info: %s", iUserID,
              StatementError());
        return -1;
    }
    // The column refers to the caller's own variable, so no copy step follows the fetch.
    DBColumn cols[] = {DBColInt64(lWebGameCoin)};
    return FetchSingleRow("get_webgame_coin", cols);
}

int32_t DBWebGame::gameend_updata_webgame_coin(int32_t iUserID, int64_t lUpdateCoin) {
    // Logged before the call, so the attempted change is on record even when its outcome stays
    // unknown. The cast makes the argument match %lld where int64_t is long.
    __log(_WARN, "gameend_updata_webgame_coin", "DBWebGame userid[%d], update_webgamecoin[%lld]",
          iUserID, static_cast<long long>(lUpdateCoin));
    DBParam params[] = {DBParamInt(iUserID), DBParamBigInt(lUpdateCoin)};
    // A change applied twice would move the coins twice.
    if (!ExecSP(m_ctxQPGameData, DB_EXEC_DRAIN | DB_EXEC_AT_MOST_ONCE,
                "web_game_kq.update_web_game_coin", params)) {
        __log(_ERROR, "DBWebGame::gameend_updata_webgamecoin",
              "UserID = [%d],---ExecSP() error ! info: %s", iUserID, StatementError());
        return -1;
    }
    return 0;
}
