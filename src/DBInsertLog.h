// DBInsertLog: the coin-change log writer. One stored-procedure call per
// record, on its own connection to the log database (section
// "qp_coin_interface_db"); the Vesk coin record goes to "qp_game_log_db"
// through the same connection (its procedure name carries the database).
//
// Opening, reconnection and ExecSP are those of CDBConnection; this class
// states what differs (traits) and the procedure behind each record type.
// Every field is copied into a local of the parameter's own width before it
// is bound (the 16-bit register type included), texts with their field width.
//
// Threading: the log worker thread only (Connect before the worker starts).
#pragma once

#include <cstdint>

#include "DBConnection.h"
#include "ILogWriter.h"
#include "mysql_log_msg.h"

class DBInsertLog : public CDBConnection, public ILogWriter {
public:
    DBInsertLog();
    ~DBInsertLog() override;

    // The first call opens the database (CDBConnection::Open); later calls
    // reopen it. True when the connection is usable now. bQuiet keeps a
    // failed first open from logging (the worker logs the state once).
    bool Connect(bool bQuiet) override;

    // Writes one record of the given type, read from the start of lpData.
    LOG_WRITE_RESULT CallOnNetMessage(uint16_t type, const void* lpData, int64_t llLength) override;

    // One method per record type; each logs its lines.
    LOG_WRITE_RESULT game_bankcoin_update(const BankCoinUpdateLog& rec);                   // 1000
    LOG_WRITE_RESULT gameend_updata_gamedata(const UserCoinInfoUpdateLog& rec);            // 1001
    LOG_WRITE_RESULT game_userprop_update(const UserPropUpdateLog& rec);                   // 1003
    LOG_WRITE_RESULT game_activity_bankcoin_update(const ActivityBankCoinUpdateLog& rec);  // 1004
    LOG_WRITE_RESULT game_recycle_coin_update(const BankCoinUpdateLog& rec);               // 1005
    LOG_WRITE_RESULT vesk_coin_modify_log_insert(const UserVeskUpdateCoinLog& rec);        // 1006

private:
    // After a failed call: LOG_RETRY when the connection failed under it or
    // the call was cut off (it may be written again), else LOG_FAILED.
    LOG_WRITE_RESULT ClassifyFailure();
};
