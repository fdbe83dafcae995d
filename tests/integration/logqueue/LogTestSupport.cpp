/*
 * Drives the log database from the tests: one session of its own blocks a log table while separate
 * RunSql calls watch the effect, count rows and clean up. Anything that depends on another process
 * is polled through WaitFor, so a test gives up at a deadline instead of hanging. Cleanup and
 * ordering share one list of tables.
 */
#include "LogTestSupport.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "QsStack.h"

TableLock::TableLock(const std::string& strTable) {
    std::string strCmd =
        "mariadb --no-defaults -uroot --socket=" + QsStack::Get().strMariaDbSocket + " >/dev/null";
    m_lpClient = popen(strCmd.c_str(), "w");
    if (m_lpClient == nullptr) {
        return;
    }
    std::fprintf(m_lpClient, "LOCK TABLES %s WRITE;\n", strTable.c_str());
    // The pipe is buffered by stdio; unflushed, the statement would stay in this process and the
    // wait below would time out.
    std::fflush(m_lpClient);
    std::string strDb = strTable.substr(0, strTable.find('.'));
    std::string strName = strTable.substr(strTable.find('.') + 1);
    // The pipe is write-only, so the client can't report back; a second session asks the server
    // instead. "a.b" is split into database "a" and table "b" for that query.
    bool bHeld = WaitFor([&] {
        std::string out = RunSql("SHOW OPEN TABLES FROM " + strDb + " WHERE `Table`='" + strName +
                                 "' AND In_use > 0");
        return !out.empty();
    });
    // Release clears the pointer, which makes IsHeld() false.
    if (!bHeld) {
        Release();
    }
}

TableLock::~TableLock() {
    Release();
}

// May be called repeatedly: the pointer is null after the first call, so the destructor then does
// nothing.
void TableLock::Release() {
    if (m_lpClient != nullptr) {
        std::fprintf(m_lpClient, "UNLOCK TABLES;\n");
        pclose(m_lpClient);  // the session ends with the client
        m_lpClient = nullptr;
    }
}

bool WaitFor(const std::function<bool()>& fnDone, int iSeconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(iSeconds);
    // The condition is tested before the clock, so it runs at least once even with iSeconds 0.
    while (!fnDone()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

int CountRows(const std::string& strSelectCount) {
    bool bOk = false;
    std::string out = RunSql(strSelectCount, &bOk);
    // -1 keeps a failed query apart from a count of 0.
    return bOk ? std::atoi(out.c_str()) : -1;
}

std::string WaitingLogSessions() {
    // Only log writes wait for tables in these tests.
    return RunSql(
        "SELECT ID FROM information_schema.PROCESSLIST WHERE STATE LIKE 'Waiting for table%' "
        "AND INFO LIKE 'INSERT INTO qp_%'");
}

namespace {
// Each table here needs the columns user_id and arrival. LoggedRows in LogShutdownTest.cpp names
// the same tables in a query of its own.
const char* const kLogTables[] = {
    "qp_coin_interface_db.bankcoin_operation_log",
    "qp_coin_interface_db.gameend_update_log",
    "qp_coin_interface_db.gamecoin_update_log",
    "qp_coin_interface_db.bankcoin_update_log",
    "qp_game_log_db.web_game_coin_log",
};
}

void DeleteLogRows(int iFirst, int iLast) {
    std::string strSql;
    for (const char* lpszTable : kLogTables) {
        strSql += std::string("DELETE FROM ") + lpszTable + " WHERE user_id BETWEEN " +
                  std::to_string(iFirst) + " AND " + std::to_string(iLast) + ";";
    }
    RunSql(strSql);
}

std::string ArrivalOrder(int iFirst, int iLast) {
    std::string strSql = "SELECT arrival, user_id FROM (";
    bool bFirst = true;
    for (const char* lpszTable : kLogTables) {
        if (!bFirst) {
            // Plain UNION would merge rows with equal arrival and user id, hiding duplicates.
            strSql += " UNION ALL ";
        }
        bFirst = false;
        strSql += std::string("SELECT arrival, user_id FROM ") + lpszTable +
                  " WHERE user_id BETWEEN " + std::to_string(iFirst) + " AND " +
                  std::to_string(iLast);
    }
    strSql += ") t ORDER BY arrival";
    std::string out = RunSql(strSql);
    // Only the user ids, one per line.
    std::string strIds;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        if (end == std::string::npos)
            end = out.size();
        std::string line = out.substr(pos, end - pos);
        size_t tab = line.find('\t');
        // "5\t73001\n7\t73000\n" becomes "73001\n73000\n"; a line without a tab is dropped.
        if (tab != std::string::npos)
            strIds += line.substr(tab + 1) + "\n";
        pos = end + 1;
    }
    return strIds;
}
