// ExecSP on kept statements and with the idle-time liveness check, against
// the stack's MariaDB through the MariaDB ODBC driver: reused statements give
// the results of fresh ones, every statement is prepared again after the
// session was killed or the server restarted, a dead link is found before the
// call when the connection idled or the last call failed, and a call that
// runs at most once is never repeated once its link died after it was sent.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "DbTestFixture.h"
#include "src/DBInterface.h"

namespace {

// Lines of the game connection's reconnects: before an attempt (the link was
// found dead by the liveness check) and after one (found by the call).
const char kReconnect[] = "reconnect QPGameDataDB, ulExecFlag[";
const char kBeforeMark[] = "!  1111";

struct Reconnects {
    int iBefore = 0;
    int iAfter = 0;
};

Reconnects CountReconnects(const std::string& strLog) {
    Reconnects r;
    size_t at = 0;
    while ((at = strLog.find(kReconnect, at)) != std::string::npos) {
        const size_t end = strLog.find('\n', at);
        const std::string strLine = strLog.substr(at, end - at);
        if (strLine.find(kBeforeMark) != std::string::npos)
            ++r.iBefore;
        else
            ++r.iAfter;
        at = end;
    }
    return r;
}

// The server's id of the connection's session, read through its shared
// statement; 0 on failure.
long SessionId(CDBConnection& db) {
    ODBCContext& ctx = db.Statement();
    int64_t llId = 0;
    if (!ODBCSucceeded(ctx.SQLExec("SELECT CONNECTION_ID()")) ||
        !ODBCSucceeded(ctx.BindColumns(1, &llId, 0, nullptr, SQL_C_SBIGINT)) ||
        !ODBCSucceeded(ctx.FetchNext())) {
        return 0;
    }
    return static_cast<long>(llId);
}

// A counter of the connection's session (information_schema.SESSION_STATUS),
// read through its shared statement; -1 on failure.
int64_t SessionCounter(CDBConnection& db, const char* lpszName) {
    ODBCContext& ctx = db.Statement();
    const std::string strQuery =
        std::string(
            "SELECT CAST(VARIABLE_VALUE AS INT) FROM information_schema.SESSION_STATUS "
            "WHERE VARIABLE_NAME = '") +
        lpszName + "'";
    int64_t llValue = -1;
    if (!ODBCSucceeded(ctx.SQLExec(strQuery.c_str())) ||
        !ODBCSucceeded(ctx.BindColumns(1, &llValue, 0, nullptr, SQL_C_SBIGINT)) ||
        !ODBCSucceeded(ctx.FetchNext())) {
        return -1;
    }
    return llValue;
}

bool KillSession(long lId) {
    bool bOk = false;
    RunSql("KILL CONNECTION " + std::to_string(lId) + ";", &bOk);
    return bOk;
}

// One call of the test procedures and what it gave: in fetch mode the INT
// column of the first nRows rows, in drain mode whether nothing was left.
struct Call {
    const char* lpszName;
    uint64_t ulMode;
    int32_t iParam;
    size_t nRows;
};

std::vector<int32_t> RunCall(CDBConnection& db, const Call& c) {
    int32_t iParam = c.iParam;
    DBParam params[] = {DBParamInt(iParam)};
    if (!db.ExecSP(db.Statement(), c.ulMode, c.lpszName, params))
        return {-1000};
    if (c.ulMode == DB_EXEC_DRAIN)
        return {db.Statement().SQLMoreResults() == SQL_NO_DATA ? 1 : 0};
    int32_t iValue = 0;
    DBColumn cols[] = {DBColInt(iValue)};
    if (!db.BindResultColumns(c.lpszName, cols, 1))
        return {-2000};
    std::vector<int32_t> vRows;
    while (vRows.size() < c.nRows) {
        const int64_t llCode = db.Statement().FetchNext();
        if (!ODBCSucceeded(llCode))
            break;
        vRows.push_back(iValue);
    }
    // As the request methods do: one step on, the rest left to the next call.
    db.Statement().SQLMoreResults();
    return vRows;
}

class KeptStatementTest : public DbTest {
protected:
    static std::string Key(const char* lpszName) {
        return std::string(lpszName) + "-" + std::to_string(getpid());
    }
    // qs_test.slow_call on key: its run sleeps 5 s when the key's run count
    // is at most iSlowRuns.
    static bool SlowCall(CDBConnection& db, uint64_t ulMode, const std::string& strKey,
                         int32_t iSlowRuns) {
        int32_t iSlow = iSlowRuns, iSeconds = 5;
        DBParam params[] = {DBParamText(strKey.c_str(), strKey.size() + 1), DBParamInt(iSlow),
                            DBParamInt(iSeconds)};
        return db.ExecSP(db.Statement(), ulMode, "qs_test.slow_call", params);
    }
};

TEST_F(KeptStatementTest, ReusedStatementGivesTheResultsOfAFreshOne) {
    const Call calls[] = {
        {"qs_test.row_if_positive", DB_EXEC_FETCH, 5, 10},
        {"qs_test.two_results", DB_EXEC_DRAIN, 7, 0},       // two result sets
        {"qs_test.row_if_positive", DB_EXEC_FETCH, 0, 10},  // no row
        {"qs_test.no_result", DB_EXEC_DRAIN, 3, 0},         // no result set
        {"qs_test.rows_upto", DB_EXEC_FETCH, 3, 1},         // two rows left unread
        {"qs_test.two_results", DB_EXEC_FETCH, 8, 10},      // the second set left unread
        {"qs_test.row_if_positive", DB_EXEC_FETCH, 9, 10},
        {"qs_test.rows_upto", DB_EXEC_FETCH, 4, 10},
        {"qs_test.no_result", DB_EXEC_DRAIN, 4, 0},
        {"qs_test.two_results", DB_EXEC_DRAIN, 9, 0},
        {"qs_test.rows_upto", DB_EXEC_FETCH, 0, 10},
    };
    const std::vector<int32_t> vExpected[] = {{5}, {1},          {},  {1}, {1}, {8},
                                              {9}, {1, 2, 3, 4}, {1}, {1}, {}};
    static_assert(std::size(calls) == std::size(vExpected));
    CDBInterface kept;
    ASSERT_TRUE(kept.Open());
    // What reading the counter costs in prepares itself, if anything.
    const int64_t llPrepares0 = SessionCounter(kept, "COM_STMT_PREPARE");
    const int64_t llPrepares1 = SessionCounter(kept, "COM_STMT_PREPARE");
    ASSERT_GE(llPrepares0, 0);
    const int64_t llReadCost = llPrepares1 - llPrepares0;
    std::map<std::string, SQLHSTMT> mapHandles;
    for (size_t i = 0; i < std::size(calls); ++i) {
        const Call& c = calls[i];
        // The same call on a fresh connection prepares its statement anew.
        CDBInterface fresh;
        ASSERT_TRUE(fresh.Open());
        const std::vector<int32_t> vFresh = RunCall(fresh, c);
        EXPECT_EQ(vFresh, vExpected[i]) << i << " " << c.lpszName;
        EXPECT_EQ(RunCall(kept, c), vFresh) << i << " " << c.lpszName;
        // Each procedure runs on the statement it was first prepared on.
        const auto it = mapHandles.emplace(c.lpszName, kept.Statement().Handle()).first;
        EXPECT_EQ(kept.Statement().Handle(), it->second) << i << " " << c.lpszName;
    }
    EXPECT_EQ(kept.Statement().KeptCount(), mapHandles.size());
    // The server prepared each procedure once.
    const int64_t llPrepares2 = SessionCounter(kept, "COM_STMT_PREPARE");
    EXPECT_EQ(llPrepares2 - llPrepares1 - llReadCost, static_cast<int64_t>(mapHandles.size()));
    // A statement a call failed on is prepared afresh by the next call of
    // its text; a good one is not.
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(kept.ExecSP(kept.Statement(), DB_EXEC_DRAIN, "qs_test.fail_always"));
        EXPECT_NE(std::string(kept.StatementError()).find("refused by test"), std::string::npos);
        EXPECT_TRUE(kept.ExecSP(kept.Statement(), DB_EXEC_DRAIN, "qs_test.no_params"));
    }
    EXPECT_EQ(SessionCounter(kept, "COM_STMT_PREPARE") - llPrepares2 - llReadCost, 3);
    // No call of the sequence needed a reconnect.
    const Reconnects r = CountReconnects(LogSinceStart());
    EXPECT_EQ(r.iBefore + r.iAfter, 0) << LogSinceStart();
}

// The session's max_statement_time cuts off a call on a kept statement as on
// a fresh one: the game connection reopens, runs it once more (cut off again)
// and returns false.
TEST_F(KeptStatementTest, KeptStatementIsBoundByTheQueryTimeout) {
    ASSERT_TRUE(Configure({"qp_game_user_db/query_timeout=1"}));
    CDBInterface db;
    ASSERT_TRUE(db.Open());
    const std::string strKey = Key("kept-timeout");
    ASSERT_TRUE(SlowCall(db, DB_EXEC_DRAIN, strKey, 0));  // kept, run 1, quick
    MarkLog();
    EXPECT_FALSE(SlowCall(db, DB_EXEC_DRAIN, strKey, 5));  // runs 2 and 3 sleep
    EXPECT_EQ(Attempts(strKey), 3);
    const std::string strLog = LogSinceStart();
    EXPECT_NE(strLog.find("Get ErrorState:HY018!"), std::string::npos) << strLog;
    EXPECT_TRUE(db.ExecSP(db.Statement(), DB_EXEC_DRAIN, "qs_test.no_params"));
}

// The link dies between two calls (the session killed on the server, or the
// server restarted). The next call repairs it: before its execute when the
// liveness check runs (the connection idled past "liveness_idle_ms", the last
// call failed, or the call runs at most once), else after the execute failed
// (a read, which runs again on the new link). Either way every statement of
// the old link is gone and the call's own is prepared on the new one.
TEST_F(KeptStatementTest, LinkDeathBetweenCallsIsRepairedWithStatementsPreparedAgain) {
    QsStackGuard guard;
    struct Case {
        const char* lpszName;
        bool bRestart;         // else the session is killed
        const char* lpszIdle;  // liveness_idle_ms
        int iIdleMs;           // pause before the call
        bool bFailFirst;       // a failing call before the death
        bool bAtMostOnce;      // the call is a write
        bool bCheckedBefore;   // expected: found by the liveness check
    } cases[] = {
        {"killed, then idle", false, "50", 200, false, false, true},
        {"killed, not idle", false, "600000", 0, false, false, false},
        {"killed after a failed call", false, "600000", 0, true, false, true},
        {"killed, a write follows", false, "600000", 0, false, true, true},
        {"restarted, not idle", true, "600000", 0, false, false, false},
        {"restarted, idle", true, "50", 0, false, false, true},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Configure({std::string("qp_game_user_db/liveness_idle_ms=") + c.lpszIdle}));
        CDBInterface db;
        ASSERT_TRUE(db.Open()) << c.lpszName;
        ASSERT_EQ(RunCall(db, {"qs_test.row_if_positive", DB_EXEC_FETCH, 5, 10}),
                  std::vector<int32_t>{5});
        ASSERT_EQ(RunCall(db, {"qs_test.two_results", DB_EXEC_DRAIN, 1, 0}),
                  std::vector<int32_t>{1});
        const std::string strKey = Key(c.lpszName);
        ASSERT_TRUE(SlowCall(db, DB_EXEC_DRAIN, strKey, 0));
        ASSERT_EQ(db.Statement().KeptCount(), 3u);
        if (c.bFailFirst) {
            ASSERT_FALSE(db.ExecSP(db.Statement(), DB_EXEC_DRAIN, "qs_test.fail_always"));
        }
        if (c.bRestart) {
            ASSERT_TRUE(StopMariaDb());
            ASSERT_TRUE(StartStack());
        } else {
            const long lId = SessionId(db);
            ASSERT_NE(lId, 0) << c.lpszName;
            ASSERT_TRUE(KillSession(lId));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(c.iIdleMs));
        MarkLog();
        if (c.bAtMostOnce) {
            EXPECT_TRUE(SlowCall(db, DB_EXEC_DRAIN | DB_EXEC_AT_MOST_ONCE, strKey, 0))
                << c.lpszName;
            EXPECT_EQ(Attempts(strKey), 2) << c.lpszName;  // once on each link
            EXPECT_FALSE(db.OutcomeUnknown()) << c.lpszName;
        } else {
            EXPECT_EQ(RunCall(db, {"qs_test.row_if_positive", DB_EXEC_FETCH, 6, 10}),
                      std::vector<int32_t>{6})
                << c.lpszName;
        }
        const std::string strLog = LogSinceStart();
        const Reconnects r = CountReconnects(strLog);
        EXPECT_EQ(r.iBefore, c.bCheckedBefore ? 1 : 0) << c.lpszName << "\n" << strLog;
        EXPECT_EQ(r.iAfter, c.bCheckedBefore ? 0 : 1) << c.lpszName << "\n" << strLog;
        EXPECT_EQ(db.Statement().KeptCount(), 1u) << c.lpszName;
        // The other texts are prepared again on the new link as they come.
        EXPECT_EQ(RunCall(db, {"qs_test.two_results", DB_EXEC_DRAIN, 2, 0}),
                  std::vector<int32_t>{1})
            << c.lpszName;
        EXPECT_EQ(db.Statement().KeptCount(), 2u) << c.lpszName;
    }
}

// The session is killed while the call sleeps on the server, i.e. after its
// execute on a kept statement: a read runs again on a new link, a call that
// runs at most once does not (its outcome is unknown), and the connection
// serves the next call.
TEST_F(KeptStatementTest, CallWhoseLinkDiesAfterItWasSentRunsAgainOnlyWhenRepeatable) {
    struct Case {
        const char* lpszName;
        uint64_t ulOnce;
        bool bResult;
        int iAttempts;  // a quick run first, the killed one, then a retry if any
    } cases[] = {
        {"read", 0, true, 3},
        {"write", DB_EXEC_AT_MOST_ONCE, false, 2},
    };
    for (const Case& c : cases) {
        CDBInterface db;
        ASSERT_TRUE(db.Open());
        const std::string strKey = Key(c.lpszName);
        ASSERT_TRUE(SlowCall(db, DB_EXEC_DRAIN, strKey, 0));  // kept
        const long lId = SessionId(db);
        ASSERT_NE(lId, 0);
        // Kills the session once it sleeps inside the call (bounded wait).
        std::thread killer([lId] {
            const std::string strQuery =
                "SELECT COUNT(*) FROM information_schema.processlist WHERE id = " +
                std::to_string(lId) + " AND state = 'User sleep';";
            for (int i = 0; i < 100; ++i) {
                if (atoi(RunSql(strQuery).c_str()) == 1) {
                    KillSession(lId);
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
            }
        });
        MarkLog();
        // Runs 2 (killed) and, if repeated, 3 (quick) of the key.
        const bool bResult = SlowCall(db, DB_EXEC_DRAIN | c.ulOnce, strKey, 2);
        killer.join();
        EXPECT_EQ(bResult, c.bResult) << c.lpszName;
        EXPECT_EQ(Attempts(strKey), c.iAttempts) << c.lpszName;
        EXPECT_EQ(db.OutcomeUnknown(), !c.bResult) << c.lpszName;
        EXPECT_EQ(LogSinceStart().find("outcome is unknown") != std::string::npos, !c.bResult)
            << c.lpszName;
        EXPECT_TRUE(db.ExecSP(db.Statement(), DB_EXEC_DRAIN, "qs_test.no_params")) << c.lpszName;
    }
}

}  // namespace
