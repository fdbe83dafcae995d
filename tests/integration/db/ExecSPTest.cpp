// ExecSP, opening and reconnecting of the connection classes against the
// stack's MariaDB through the MariaDB ODBC driver.
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "DbTestFixture.h"
#include "src/DBInterface.h"
#include "src/DBWebGame.h"

namespace {

class ExecSPTest : public DbTest {
protected:
    static std::string Key(const char* lpszName) {
        return std::string(lpszName) + "-" + std::to_string(getpid());
    }
};

TEST_F(ExecSPTest, CallWithoutParametersHasNoParentheses) {
    CDBInterface db;
    ASSERT_TRUE(db.Open());
    EXPECT_TRUE(db.ExecSP(db.Statement(), DB_EXEC_DRAIN, "qs_test.no_params", 0));
    ASSERT_TRUE(db.ExecSP(db.Statement(), DB_EXEC_FETCH, "qs_test.no_params"));
    int32_t iValue = 0;
    DBColumn cols[] = {DBColInt(iValue)};
    EXPECT_EQ(db.FetchSingleRow("no_params", cols), 0);
    EXPECT_EQ(iValue, 42);
    // "(?)" for a procedure without parameters would fail with a wrong count.
    EXPECT_NE(LogSinceStart().find("db.Open() success"), std::string::npos);
}

TEST_F(ExecSPTest, DrainModeConsumesEveryResultAndFetchModeSeesTheFirst) {
    CDBInterface db;
    ASSERT_TRUE(db.Open());
    int32_t iA = 7;
    DBParam params[] = {DBParamInt(iA)};
    for (int i = 0; i < 2; ++i) {  // the statement is ready again after draining
        ASSERT_TRUE(db.ExecSP(db.Statement(), DB_EXEC_DRAIN, "qs_test.two_results", params));
        EXPECT_EQ(db.Statement().SQLMoreResults(), SQL_NO_DATA);
    }
    ASSERT_TRUE(db.ExecSP(db.Statement(), DB_EXEC_FETCH, "qs_test.two_results", params));
    int32_t iValue = 0;
    DBColumn cols[] = {DBColInt(iValue)};
    EXPECT_EQ(db.FetchSingleRow("two_results", cols), 0);
    EXPECT_EQ(iValue, 7);
    // The flat tuple form runs the same call.
    ASSERT_TRUE(db.ExecSP(db.Statement(), DB_EXEC_DRAIN, "qs_test.two_results", 1, &iA, 0, nullptr,
                          0, 0, SQL_INTEGER, SQL_C_SLONG, SQL_PARAM_INPUT));
    // A malformed flat list is refused before anything runs.
    EXPECT_FALSE(db.ExecSP(db.Statement(), DB_EXEC_DRAIN, "qs_test.two_results", 2, &iA, 0, nullptr,
                           0, 0, SQL_INTEGER, SQL_C_SLONG, SQL_PARAM_INPUT));
}

TEST_F(ExecSPTest, SingleRowReadWithoutRowKeepsThePresetTargets) {
    CDBInterface db;
    ASSERT_TRUE(db.Open());
    struct Case {
        int32_t iId, iExpected;
    } cases[] = {{5, 5}, {0, -77}, {-3, -77}, {9, 9}};
    for (const Case& c : cases) {
        int32_t iId = c.iId;
        DBParam params[] = {DBParamInt(iId)};
        ASSERT_TRUE(db.ExecSP(db.Statement(), DB_EXEC_FETCH, "qs_test.row_if_positive", params));
        int32_t iValue = -77;
        DBColumn cols[] = {DBColInt(iValue)};
        EXPECT_EQ(db.FetchSingleRow("row_if_positive", cols), 0) << c.iId;
        EXPECT_EQ(iValue, c.iExpected) << c.iId;
    }
}

TEST_F(ExecSPTest, FailingCallIsFalseWithItsStateAndNoRetry) {
    struct Case {
        const char* lpszGetSqlState;
        bool bStateLogged;
    } cases[] = {{"1", true}, {"0", false}};
    for (const Case& c : cases) {
        ASSERT_TRUE(Configure({std::string("qp_game_user_db/get_sql_state=") + c.lpszGetSqlState}));
        MarkLog();
        CDBInterface db;
        ASSERT_TRUE(db.Open());
        EXPECT_FALSE(db.ExecSP(db.Statement(), DB_EXEC_DRAIN, "qs_test.fail_always"));
        EXPECT_NE(std::string(db.StatementError()).find("refused by test"), std::string::npos);
        const std::string strLog = LogSinceStart();
        EXPECT_EQ(strLog.find("Get ErrorState:45000!") != std::string::npos, c.bStateLogged)
            << strLog;
        EXPECT_EQ(strLog.find("try open again!"), std::string::npos);
        // The connection stays usable.
        EXPECT_TRUE(db.ExecSP(db.Statement(), DB_EXEC_DRAIN, "qs_test.no_params"));
    }
}

// The server bounds every statement by "query_timeout" (max_statement_time);
// a cut-off call fails with HY018. The game connection reopens and runs a
// read once more, the web-game connection does not; with get_sql_state 0
// nothing is inspected and nothing retried. A call that changes stored state
// (DB_EXEC_AT_MOST_ONCE) is never run a second time once it was executed:
// the cut-off call may have committed part of its work.
TEST_F(ExecSPTest, CallOutlastingTheQueryTimeoutIsCutOff) {
    struct Case {
        const char* lpszName;
        bool bWebGame;
        int32_t iSlowRuns;
        const char* lpszGetSqlState;
        bool bResult;
        int iAttempts;
        uint64_t ulOnce;
    } cases[] = {
        {"game-once", false, 1, "1", true, 2, 0},    // second execution succeeds
        {"game-twice", false, 2, "1", false, 2, 0},  // never a third execution
        {"game-nostate", false, 1, "0", false, 1, 0},
        {"web-once", true, 1, "1", false, 1, 0},
        {"game-at-most-once", false, 1, "1", false, 1, DB_EXEC_AT_MOST_ONCE},
    };
    for (const Case& c : cases) {
        const std::string strSection = c.bWebGame ? "web_game_db" : "qp_game_user_db";
        ASSERT_TRUE(Configure(
            {strSection + "/query_timeout=1", strSection + "/get_sql_state=" + c.lpszGetSqlState}));
        MarkLog();
        CDBInterface game;
        DBWebGame web;
        CDBConnection& db = c.bWebGame ? static_cast<CDBConnection&>(web) : game;
        ASSERT_TRUE(db.Open()) << c.lpszName;
        const std::string strKey = Key(c.lpszName);
        int32_t iSlow = c.iSlowRuns, iSeconds = 5;
        DBParam params[] = {DBParamText(strKey.c_str(), strKey.size() + 1), DBParamInt(iSlow),
                            DBParamInt(iSeconds)};
        const bool bResult =
            db.ExecSP(db.Statement(), DB_EXEC_FETCH | c.ulOnce, "qs_test.slow_call", params);
        EXPECT_EQ(bResult, c.bResult) << c.lpszName;
        EXPECT_EQ(Attempts(strKey), c.iAttempts) << c.lpszName;
        // Cut off after its execute: whether it took effect is unknown,
        // whether or not the connection retries.
        EXPECT_EQ(db.OutcomeUnknown(), !bResult) << c.lpszName;
        EXPECT_EQ(LogSinceStart().find("outcome is unknown") != std::string::npos, c.ulOnce != 0)
            << c.lpszName;
        if (bResult) {
            int32_t iAttempt = 0;
            DBColumn cols[] = {DBColInt(iAttempt)};
            EXPECT_EQ(db.FetchSingleRow("slow_call", cols), 0);
            EXPECT_EQ(iAttempt, 2);
        }
        const std::string strLog = LogSinceStart();
        const bool bStateRead = std::string(c.lpszGetSqlState) == "1";
        EXPECT_EQ(strLog.find("Get ErrorState:HY018!") != std::string::npos, bStateRead)
            << c.lpszName << "\n"
            << strLog;
        EXPECT_EQ(strLog.find("try open again!") != std::string::npos, !c.bWebGame && bStateRead)
            << c.lpszName;
        // Whatever happened, the connection serves the next call.
        EXPECT_TRUE(db.ExecSP(db.Statement(), DB_EXEC_DRAIN, "qs_test.no_params")) << c.lpszName;
    }
}

TEST_F(ExecSPTest, ServerRestartedBetweenCallsReconnectsWithinTheNextCall) {
    QsStackGuard guard;  // the stack is up again afterwards, whatever happens
    // Every call checks the link first, however short the restart.
    ASSERT_TRUE(Configure({"qp_game_user_db/liveness_idle_ms=0"}));
    CDBInterface db;
    ASSERT_TRUE(db.Open());
    ASSERT_TRUE(db.ExecSP(db.Statement(), DB_EXEC_DRAIN, "qs_test.no_params"));
    ASSERT_TRUE(StopMariaDb());
    ASSERT_TRUE(StartStack());
    MarkLog();
    ASSERT_TRUE(db.ExecSP(db.Statement(), DB_EXEC_FETCH, "qs_test.no_params"));
    int32_t iValue = 0;
    DBColumn cols[] = {DBColInt(iValue)};
    EXPECT_EQ(db.FetchSingleRow("no_params", cols), 0);
    EXPECT_EQ(iValue, 42);
    const std::string strLog = LogSinceStart();
    EXPECT_NE(strLog.find("reconnect QPGameDataDB, ulExecFlag[2]"), std::string::npos) << strLog;
    EXPECT_NE(strLog.find("1111"), std::string::npos) << strLog;  // the before-attempt line
}

// While the server is down every call fails (after its reopens); both
// connections, each with a failed reopen behind it, work again once it is
// back.
TEST_F(ExecSPTest, CallsFailWhileTheServerIsDownAndRecoverAfterwards) {
    QsStackGuard guard;
    CDBInterface game;
    DBWebGame web;
    ASSERT_TRUE(game.Open());
    ASSERT_TRUE(web.Open());
    ASSERT_TRUE(StopMariaDb());
    int64_t llCoin = 0;
    EXPECT_FALSE(game.ExecSP(game.Statement(), DB_EXEC_DRAIN, "qs_test.no_params"));
    EXPECT_EQ(web.get_webgame_coin(1, llCoin), -1);
    EXPECT_FALSE(game.ExecSP(game.Statement(), DB_EXEC_DRAIN, "qs_test.no_params"));
    ASSERT_TRUE(StartStack());
    EXPECT_TRUE(game.ExecSP(game.Statement(), DB_EXEC_DRAIN, "qs_test.no_params"));
    EXPECT_EQ(web.get_webgame_coin(1, llCoin), 0);
    EXPECT_TRUE(game.ExecSP(game.Statement(), DB_EXEC_DRAIN, "qs_test.no_params"));
}

TEST_F(ExecSPTest, OpenFailsOnEveryBadSetting) {
    ASSERT_TRUE(Configure());
    const std::string strWrongPwd = EncryptPassword("not-the-password");
    ASSERT_FALSE(strWrongPwd.empty());
    struct Case {
        std::string strOverride, strLine;
    } cases[] = {
        {"qp_game_user_db/pwd=" + strWrongPwd, "name[qp_game_user_db], db.Open() error, "},
        {"qp_game_user_db/dsn=qs_no_such_dsn", "name[qp_game_user_db], db.Open() error, "},
        {"qp_game_user_db/dsn=-", "name[qp_game_user_db], g_cfg.GetValueStr() 'dsn' error !"},
        {"qp_game_user_db/usr=-", "name[qp_game_user_db], g_cfg.GetValueStr() 'usr' error !"},
        {"qp_game_user_db/pwd=-", "name[qp_game_user_db], g_cfg.GetValueStr() 'pwd' error !"},
        {"qp_game_user_db/pwd=abc", "decrypt() error !"},
        {"qp_game_user_db/pwd=" + std::string(200, 'a'),
         "name[qp_game_user_db], g_cfg.GetValueStr() 'pwd' error !"},  // longer than its buffer
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Configure({c.strOverride}));
        MarkLog();
        CDBInterface db;
        EXPECT_FALSE(db.Open()) << c.strOverride;
        EXPECT_FALSE(db.IsOpen());
        EXPECT_NE(LogSinceStart().find(c.strLine), std::string::npos) << c.strOverride << "\n"
                                                                      << LogSinceStart();
    }
    // The plain password never reaches the log.
    EXPECT_EQ(LogSinceStart().find(QsStack::Get().strDbPassword), std::string::npos);
    // A good setting after the bad ones opens.
    ASSERT_TRUE(Configure());
    CDBInterface db;
    EXPECT_TRUE(db.Open());
}

TEST_F(ExecSPTest, ReopenFailuresAfterTheFirstOpenAreSilent) {
    CDBInterface db;
    ASSERT_TRUE(db.Open());
    ASSERT_TRUE(Configure({"qp_game_user_db/dsn=qs_no_such_dsn"}));
    MarkLog();
    EXPECT_FALSE(db.OpenDSN("qp_game_user_db", db.Connection(), db.Statement()));
    EXPECT_TRUE(db.IsOpen());                     // never reset after the first open
    EXPECT_EQ(db.Statement().Handle(), nullptr);  // no handle outlives its connection
    EXPECT_EQ(LogSinceStart().find("db.Open() error"), std::string::npos);
    // The next call finds the connection dead, reopens from the good
    // settings and runs.
    ASSERT_TRUE(Configure());
    EXPECT_TRUE(db.ExecSP(db.Statement(), DB_EXEC_DRAIN, "qs_test.no_params"));
}

// A derived class states only its traits; the base honours them.
const char* const kTestReopenStates[] = {"45000", nullptr};
DBConnectionTraits TestTraits(const char* lpszInit) {
    return DBConnectionTraits{
        .lpszSection = "qp_game_user_db",
        .lpszInitStatement = lpszInit,
        .eSuccessLevel = _WARN,
        .lpszSuccessFormat = "name[%s], dsn[%s], test open !",
        .lpszOpenModule = "TestConnection::OpenDSN",
        .lpszReconnectBefore = "before ulExecFlag[%d], errno[%d], info: %s !",
        .lpszReconnectAfter = "after ulExecFlag[%d], errno[%d], info: %s !",
        .lpszReconnectModule = "TestConnection::ExecSP",
        .lpszStateModule = "TestConnection::ExecSP",
        .lpReopenStates = kTestReopenStates,
        .bStopAtFirstReopenState = false,
    };
}
class TestConnection : public CDBConnection {
public:
    explicit TestConnection(const DBConnectionTraits& traits) : CDBConnection(traits) {}
};

TEST_F(ExecSPTest, DerivedClassTraitsDecideTextsAndReopens) {
    const DBConnectionTraits good = TestTraits(nullptr);
    TestConnection db(good);
    ASSERT_TRUE(db.Open());
    EXPECT_NE(LogSinceStart().find("name[qp_game_user_db], dsn[qs_game], test open !"),
              std::string::npos);
    MarkLog();
    // Its own reopen state: reopened after each of the two executions.
    EXPECT_FALSE(db.ExecSP(db.Statement(), DB_EXEC_DRAIN, "qs_test.fail_always"));
    const std::string strLog = LogSinceStart();
    size_t nReopens = 0;
    for (size_t at = strLog.find("try open again!"); at != std::string::npos;
         at = strLog.find("try open again!", at + 1)) {
        ++nReopens;
    }
    EXPECT_EQ(nReopens, 2u) << strLog;
    EXPECT_TRUE(db.ExecSP(db.Statement(), DB_EXEC_DRAIN, "qs_test.no_params"));

    // A failing statement after opening fails the open and leaves no
    // half-open connection behind.
    const DBConnectionTraits bad = TestTraits("SELEC 1");
    TestConnection broken(bad);
    EXPECT_FALSE(broken.Open());
    EXPECT_FALSE(broken.Connection().IsOpen());
    EXPECT_NE(LogSinceStart().find("'set ansi_warnings on' error"), std::string::npos);
}

TEST(ConvertTimeToLong, IsLocalMktimeOfTheFields) {
    TIMESTAMP_STRUCT ts = {2026, 12, 18, 10, 20, 30, 999};
    struct tm tmExpected = {};
    tmExpected.tm_year = 126;
    tmExpected.tm_mon = 11;
    tmExpected.tm_mday = 18;
    tmExpected.tm_hour = 10;
    tmExpected.tm_min = 20;
    tmExpected.tm_sec = 30;
    EXPECT_EQ(CDBConnection::ConvertTimeToLong(ts), static_cast<int64_t>(mktime(&tmExpected)));
}

}  // namespace
