// DBWebGame: the web game coin (Vesk coin) connection, section "web_game_db".
// A balance is a signed 64-bit number of coins. Opening and ExecSP come from
// CDBConnection; only SQLSTATE "HY008" makes ExecSP reopen (a call cut off
// by the statement time-out is not tried again), and every SQLSTATE of a
// failed call is logged.
//
// Threading: used by the server worker thread only.
#pragma once

#include <cstdint>

#include "DBConnection.h"

class DBWebGame : public CDBConnection {
public:
    DBWebGame();
    ~DBWebGame() override;

    // Reads the balance of iUserID into lWebGameCoin ("web_game_kq.get_web_game_coin").
    // 0 when the procedure ran (a user without a row leaves the caller's
    // preset value), -1 on failure after one _ERROR line.
    int32_t get_webgame_coin(int32_t iUserID, int64_t& lWebGameCoin);

    // Applies a change (positive or negative) to the balance of iUserID
    // ("web_game_kq.update_web_game_coin"). The call runs at most once: once
    // it may have reached the server it is not sent again, and
    // OutcomeUnknown() then tells the caller that the change may have been
    // applied. 0 when applied, -1 on failure after one _ERROR line.
    int32_t gameend_updata_webgame_coin(int32_t iUserID, int64_t lUpdateCoin);
};
