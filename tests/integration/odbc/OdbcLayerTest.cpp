// The ODBC access layer against the stack's MariaDB through the MariaDB
// ODBC driver (data source qs_game).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ODBCExt/ODBCExt.h"
#include "QsStack.h"

namespace {

// Exercises the connection class, the statement class and GetDBError on live sessions. Each test
// opens its own ODBCExt with the fixture's credentials; an ODBCContext is then initialised on that
// connection and runs statements. Results follow one order: execute, bind columns by address,
// fetch, then read the bound variables. After a failure the SQLSTATE and text are read back from
// the object whose call failed.
class OdbcLayerTest : public ::testing::Test {
protected:
    // A fatal assertion here makes gtest skip the test body, so no test tries to log in with empty
    // credentials.
    void SetUp() override {
        const QsStack& stack = QsStack::Get();
        ASSERT_TRUE(stack.bLoaded);
        m_strUser = stack.strDbUser;
        m_strPassword = stack.strDbPassword;
    }
    // Hands back the raw return code; callers judge it with ODBCSucceeded and read the reason from
    // db itself.
    int64_t OpenGame(ODBCExt& db) {
        return db.Open("qs_game", m_strUser.c_str(), m_strPassword.c_str(), 5, 10);
    }
    std::string m_strUser, m_strPassword;
};

TEST_F(OdbcLayerTest, MissingDataSourceFailsWithTheDriverManagersMessage) {
    ODBCExt db;
    EXPECT_EQ(db.Open(nullptr, "u", "p", 5, 10), -1);
    EXPECT_EQ(db.Handle(), nullptr);  // a null DSN touches nothing

    // The driver manager rejects an unknown name before any driver is loaded, so this failure does
    // not depend on the server.
    const int64_t rc = db.Open("qs_no_such_dsn", m_strUser.c_str(), m_strPassword.c_str(), 5, 10);
    EXPECT_LT(rc, 0);
    EXPECT_FALSE(db.IsOpen());
    // Must be fatal: the next check builds a std::string from this pointer, which is undefined for
    // null.
    ASSERT_NE(db.GetErrorInfo(false), nullptr);
    EXPECT_NE(std::string(db.GetErrorInfo(false)).find("Data source name not found"),
              std::string::npos)
        << db.GetErrorInfo(false);
    // With true GetErrorInfo yields the five-character SQLSTATE, with false the message text.
    EXPECT_STREQ(db.GetErrorInfo(true), "IM002");
    EXPECT_TRUE(db.IsDisconnect());

    // The same handle serves the next, successful open.
    const SQLHDBC hFirst = db.Handle();
    ASSERT_NE(hFirst, nullptr);
    EXPECT_TRUE(ODBCSucceeded(OpenGame(db)));
    EXPECT_TRUE(db.IsOpen());
    EXPECT_EQ(db.Handle(), hFirst);
    EXPECT_FALSE(db.IsDisconnect());
    // MariaDB's driver offers static cursors and optimistic values.
    EXPECT_EQ(db.CursorType(), SQL_CURSOR_STATIC);
    EXPECT_EQ(db.Concurrency(), SQL_CONCUR_VALUES);

    // Open on an open connection closes it first and connects again.
    EXPECT_TRUE(ODBCSucceeded(OpenGame(db)));
    EXPECT_TRUE(db.IsOpen());
    db.Close();
    EXPECT_FALSE(db.IsOpen());
    EXPECT_TRUE(db.IsDisconnect());
}

TEST_F(OdbcLayerTest, PreparesAndExecutesWithAndWithoutParameters) {
    ODBCExt db;
    ASSERT_TRUE(ODBCSucceeded(OpenGame(db))) << db.GetErrorInfo(false);
    // Until Initialize ties the context to a connection, calls return -1 or null instead of
    // reaching the driver.
    ODBCContext ctx;
    EXPECT_EQ(ctx.GetErrorInfo(false), nullptr);  // never initialised
    EXPECT_EQ(ctx.SQLExec(0), -1);
    EXPECT_EQ(ctx.SQLPrepare("SELECT 1", 0), -1);
    ASSERT_TRUE(ctx.Initialize(&db));

    int32_t iValue = 0;
    ASSERT_TRUE(ODBCSucceeded(ctx.SQLPrepare("SELECT 41 + 1", 0)));
    ASSERT_TRUE(ODBCSucceeded(ctx.SQLExec(0)));
    ASSERT_TRUE(ODBCSucceeded(ctx.BindColumns(1, &iValue, 0, nullptr, SQL_C_SLONG)));
    ASSERT_TRUE(ODBCSucceeded(ctx.FetchNext()));
    EXPECT_EQ(iValue, 42);
    // The query yields a single row, so the second fetch reports the end of the result, which is
    // not an error.
    EXPECT_EQ(ctx.FetchNext(), SQL_NO_DATA);

    // A parameter bound by the prepare, then executed again with the
    // parameters bound before, then re-bound by the execute.
    int32_t iParam = 9;
    // After the count come eight values per parameter. The first is the variable's address, so
    // iParam has to stay alive as long as this binding is used.
    ASSERT_TRUE(ODBCSucceeded(ctx.SQLPrepare("SELECT ? * 2", 1, &iParam, 0, nullptr, 0, 0,
                                             SQL_INTEGER, SQL_C_SLONG, SQL_PARAM_INPUT)));
    for (int32_t iInput : {9, 21}) {
        // The driver reads the bound variable at execution time, so assigning it is enough: 9
        // gives 18, then 21 gives 42 without binding again.
        iParam = iInput;
        ASSERT_TRUE(ODBCSucceeded(ctx.SQLExec(0)));
        ASSERT_TRUE(ODBCSucceeded(ctx.BindColumns(1, &iValue, 0, nullptr, SQL_C_SLONG)));
        ASSERT_TRUE(ODBCSucceeded(ctx.FetchNext()));
        EXPECT_EQ(iValue, iInput * 2);
        // An open cursor would make the next execution fail. SQL_CLOSE discards only the result;
        // the prepared statement and its bound parameter stay usable.
        SQLFreeStmt(ctx.Handle(), SQL_CLOSE);
    }
    int32_t iOther = 50;
    // Passing a parameter list to the execute replaces the binding to iParam: the result is 50 * 2
    // = 100, not 42 from the last loop value.
    ASSERT_TRUE(ODBCSucceeded(
        ctx.SQLExec(1, &iOther, 0, nullptr, 0, 0, SQL_INTEGER, SQL_C_SLONG, SQL_PARAM_INPUT)));
    ASSERT_TRUE(ODBCSucceeded(ctx.BindColumns(1, &iValue, 0, nullptr, SQL_C_SLONG)));
    ASSERT_TRUE(ODBCSucceeded(ctx.FetchNext()));
    EXPECT_EQ(iValue, 100);

    // Direct execution.
    EXPECT_TRUE(ODBCSucceeded(ctx.SQLExec("SET @qs_probe = 1")));
}

TEST_F(OdbcLayerTest, BindingCountsOfZeroAndMalformedListsAreRefused) {
    ODBCExt db;
    ASSERT_TRUE(ODBCSucceeded(OpenGame(db))) << db.GetErrorInfo(false);
    ODBCContext ctx;
    ASSERT_TRUE(ctx.Initialize(&db));
    ASSERT_TRUE(ODBCSucceeded(ctx.SQLPrepare("SELECT ?", 0)));
    // One well-formed parameter group, so the refusal below can only come from the count of 0.
    const int64_t tuple[8] = {0, 0, 0, 0, 0, SQL_INTEGER, SQL_C_SLONG, SQL_PARAM_INPUT};
    EXPECT_EQ(ctx.BindParams(0, tuple), -1);
    EXPECT_EQ(ctx.BindParams(1, nullptr), -1);
    EXPECT_EQ(ctx.BindColumns(0), -1);
    int32_t i = 0;
    // A list that is not count times the tuple size.
    EXPECT_EQ(ctx.BindColumns(2, &i, 0, nullptr, SQL_C_SLONG), -1);
    // One parameter needs eight values and only three follow the count.
    EXPECT_EQ(ctx.SQLExec(1, &i, 0, nullptr), -1);
}

TEST_F(OdbcLayerTest, FailingCallListsItsSqlStates) {
    ODBCExt db;
    ASSERT_TRUE(ODBCSucceeded(OpenGame(db))) << db.GetErrorInfo(false);
    ODBCContext ctx;
    ASSERT_TRUE(ctx.Initialize(&db));
    // Seeded so that the front() check also proves the list is replaced: an appended state would
    // leave "stale" first.
    std::vector<std::string> vStates = {"stale"};

    struct Case {
        const char* lpszSql;
        const char* lpszState;
    } cases[] = {
        {"SELECT * FROM qp_game_user_db.no_such_table", "42S02"},
        {"SELEC 1", "42000"},
        {"SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused by test'", "45000"},
    };
    for (const Case& c : cases) {
        const int64_t rc = ctx.SQLExec(c.lpszSql);
        ASSERT_EQ(rc, SQL_ERROR) << c.lpszSql;
        ctx.GetDiagRecords(static_cast<int16_t>(rc), vStates);
        ASSERT_FALSE(vStates.empty()) << c.lpszSql;
        EXPECT_EQ(vStates.front(), c.lpszState) << c.lpszSql;
        EXPECT_STREQ(ctx.GetErrorInfo(true), c.lpszState);
        EXPECT_NE(std::string(ctx.GetErrorInfo(false)), "");
    }
    // The context still reports the last failure of the loop, whose text is the one given to
    // SIGNAL.
    EXPECT_NE(std::string(ctx.GetErrorInfo(false)).find("refused by test"), std::string::npos);
    // An invalid handle has no records to read; the list must still be emptied of the 45000 left
    // by the last case.
    ctx.GetDiagRecords(SQL_INVALID_HANDLE, vStates);
    EXPECT_TRUE(vStates.empty());
}

TEST_F(OdbcLayerTest, GetDBErrorKeepsToItsBufferLimits) {
    ODBCExt db;
    ASSERT_TRUE(ODBCSucceeded(OpenGame(db))) << db.GetErrorInfo(false);
    ODBCContext ctx;
    ASSERT_TRUE(ctx.Initialize(&db));
    // Leaves a syntax error on the statement; the cases below read its diagnostics repeatedly
    // without executing anything again.
    ASSERT_EQ(ctx.SQLExec("SELEC 1"), SQL_ERROR);

    // The cases pin both limits: a text buffer of 512 is refused and 513 accepted, a state buffer
    // of 5 is refused and 6 accepted, since a SQLSTATE is five characters plus NUL. The last case
    // has valid sizes but no handle at all.
    struct Case {
        int iErrorLen, iStateLen;
        bool bHandle, bExpectText;
    } cases[] = {
        {512, 6, true, false},  {513, 6, true, true},   {513, 5, true, false},
        {2048, 16, true, true}, {513, 6, false, false},
    };
    for (const Case& c : cases) {
        // Filled without any NUL, so a refused call that wrote something, or an accepted one that
        // left out the terminator, shows up.
        std::vector<char> error(static_cast<size_t>(c.iErrorLen), 'E');
        std::vector<char> state(static_cast<size_t>(c.iStateLen), 'S');
        const char* lpsz =
            GetDBError(SQL_NULL_HENV, SQL_NULL_HDBC, c.bHandle ? ctx.Handle() : SQL_NULL_HSTMT,
                       error.data(), c.iErrorLen, state.data(), c.iStateLen, false);
        if (!c.bExpectText) {
            EXPECT_EQ(lpsz, nullptr) << c.iErrorLen << "/" << c.iStateLen;
            EXPECT_EQ(error[0], 'E');  // untouched
            EXPECT_EQ(state[0], 'S');
            continue;
        }
        ASSERT_EQ(lpsz, error.data());
        // strnlen returns the full size when no NUL is found, so 513 would fail against the limit
        // of 512.
        EXPECT_LE(strnlen(error.data(), error.size()), static_cast<size_t>(c.iErrorLen - 1));
        EXPECT_NE(std::string(error.data()).find("SQL syntax"), std::string::npos);
        EXPECT_STREQ(state.data(), "42000");
    }
    // A handle without diagnostics gives empty texts.
    char szError[513], szState[6];
    // A separate context is needed because ctx still carries the syntax error.
    ODBCContext fresh;
    ASSERT_TRUE(fresh.Initialize(&db));
    ASSERT_TRUE(ODBCSucceeded(fresh.SQLExec("SET @qs_probe = 2")));
    EXPECT_STREQ(GetDBError(SQL_NULL_HENV, SQL_NULL_HDBC, fresh.Handle(), szError, sizeof szError,
                            szState, sizeof szState, true),
                 "");
}

TEST_F(OdbcLayerTest, TextColumnAsLongAsItsBufferIsTerminated) {
    ODBCExt db;
    ASSERT_TRUE(ODBCSucceeded(OpenGame(db))) << db.GetErrorInfo(false);
    ODBCContext ctx;
    ASSERT_TRUE(ctx.Initialize(&db));
    struct Case {
        const char* lpszSql;
        const char* lpszExpected;
    } cases[] = {
        {"SELECT 'abc'", "abc"},       // shorter than the buffer
        {"SELECT 'abcd'", "abc"},      // exactly the buffer: no NUL from the driver
        {"SELECT 'abcdefgh'", "abc"},  // longer: truncated
    };
    for (const Case& c : cases) {
        // Room for three characters and the NUL.
        char szText[4];
        memset(szText, 'X', sizeof szText);
        int64_t llLen = 0;
        ASSERT_TRUE(ODBCSucceeded(ctx.SQLExec(c.lpszSql)));
        // Bound anew on each pass because szText and llLen live only for one iteration, and the
        // fetch writes through these addresses.
        ASSERT_TRUE(ODBCSucceeded(ctx.BindColumns(1, szText, sizeof szText, &llLen, SQL_C_CHAR)));
        // ODBC reports truncation as success with information, so the overlong value must pass
        // this check too.
        ASSERT_TRUE(ODBCSucceeded(ctx.FetchNext()));
        EXPECT_STREQ(szText, c.lpszExpected) << c.lpszSql;
    }
}

// A text column bound again before each fetch (as a loop over one prepared
// statement does) is terminated in its current buffer only: an earlier
// buffer, which the caller may have let go, is never written again.
TEST_F(OdbcLayerTest, TextColumnBoundAgainLeavesItsEarlierBufferAlone) {
    ODBCExt db;
    ASSERT_TRUE(ODBCSucceeded(OpenGame(db))) << db.GetErrorInfo(false);
    ODBCContext ctx;
    ASSERT_TRUE(ctx.Initialize(&db));
    ASSERT_TRUE(ODBCSucceeded(ctx.SQLPrepare("SELECT 'abcdefgh'", 0)));
    char szOld[4], szNew[4];
    memset(szOld, 'X', sizeof szOld);
    int64_t llLen = 0;
    ASSERT_TRUE(ODBCSucceeded(ctx.SQLExec(0)));
    ASSERT_TRUE(ODBCSucceeded(ctx.BindColumns(1, szOld, sizeof szOld, &llLen, SQL_C_CHAR)));
    ASSERT_TRUE(ODBCSucceeded(ctx.FetchNext()));
    EXPECT_STREQ(szOld, "abc");
    SQLFreeStmt(ctx.Handle(), SQL_CLOSE);
    // The earlier buffer now holds the caller's other data, without a NUL.
    memset(szOld, 'Y', sizeof szOld);
    ASSERT_TRUE(ODBCSucceeded(ctx.SQLExec(0)));
    ASSERT_TRUE(ODBCSucceeded(ctx.BindColumns(1, szNew, sizeof szNew, &llLen, SQL_C_CHAR)));
    ASSERT_TRUE(ODBCSucceeded(ctx.FetchNext()));
    EXPECT_STREQ(szNew, "abc");
    EXPECT_EQ(std::string(szOld, sizeof szOld), "YYYY");
}

}  // namespace
