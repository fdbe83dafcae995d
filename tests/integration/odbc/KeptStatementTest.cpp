// Kept statements of ODBCContext against the stack's MariaDB through the
// MariaDB ODBC driver: prepared once per text, executed again, drained
// between statements, bounded in number, gone with their connection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ODBCExt/ODBCExt.h"
#include "QsStack.h"

namespace {

class KeptStatementTest : public ::testing::Test {
protected:
    void SetUp() override {
        const QsStack& stack = QsStack::Get();
        ASSERT_TRUE(stack.bLoaded);
        ASSERT_TRUE(ODBCSucceeded(
            m_db.Open("qs_game", stack.strDbUser.c_str(), stack.strDbPassword.c_str(), 5, 10)))
            << m_db.GetErrorInfo(false);
        ASSERT_TRUE(m_ctx.Initialize(&m_db));
    }

    // Runs the kept statement of lpszSQL with one INT parameter and returns
    // the first column of up to nRows rows (-1 for a failed step).
    std::vector<int32_t> Run(const char* lpszSQL, int32_t iParam, size_t nRows = 100) {
        if (!ODBCSucceeded(m_ctx.PrepareKept(lpszSQL)))
            return {-1};
        m_iParam = iParam;
        if (!ODBCSucceeded(m_ctx.BindParam(1, &m_iParam, 0, nullptr, 0, 0, SQL_INTEGER, SQL_C_SLONG,
                                           SQL_PARAM_INPUT)) ||
            !ODBCSucceeded(m_ctx.SQLExec(0)) ||
            !ODBCSucceeded(m_ctx.BindColumns(1, &m_iValue, 0, nullptr, SQL_C_SLONG))) {
            return {-1};
        }
        std::vector<int32_t> vRows;
        while (vRows.size() < nRows && ODBCSucceeded(m_ctx.FetchNext())) vRows.push_back(m_iValue);
        return vRows;
    }

    ODBCExt m_db;
    ODBCContext m_ctx;
    int32_t m_iParam = 0;
    int32_t m_iValue = 0;
};

const char kTimesTwo[] = "SELECT ? * 2";
const char kThreeRows[] = "SELECT ? UNION ALL SELECT 2 UNION ALL SELECT 3";

TEST_F(KeptStatementTest, ExecutedAgainWithNewParametersAndLeftoversDrained) {
    struct Case {
        const char* lpszSQL;
        int32_t iParam;
        size_t nRows;  // rows read; the rest is left for the next call to drain
        std::vector<int32_t> vExpected;
    } cases[] = {
        {kTimesTwo, 4, 100, {8}},    {kTimesTwo, 21, 100, {42}},
        {kThreeRows, 1, 1, {1}},  // two rows left unread
        {kTimesTwo, -5, 100, {-10}}, {kThreeRows, 7, 100, {7, 2, 3}},
        {kThreeRows, 9, 2, {9, 2}},  {kThreeRows, 1, 100, {1, 2, 3}},
    };
    SQLHSTMT hFirst[2] = {SQL_NULL_HSTMT, SQL_NULL_HSTMT};
    for (const Case& c : cases) {
        EXPECT_EQ(Run(c.lpszSQL, c.iParam, c.nRows), c.vExpected) << c.lpszSQL << " " << c.iParam;
        // Each text keeps the statement it was first prepared on.
        SQLHSTMT& hKept = hFirst[c.lpszSQL == kThreeRows];
        if (hKept == SQL_NULL_HSTMT)
            hKept = m_ctx.Handle();
        EXPECT_EQ(m_ctx.Handle(), hKept) << c.lpszSQL;
    }
    EXPECT_EQ(m_ctx.KeptCount(), 2u);
    EXPECT_FALSE(m_ctx.HadError());
    // Kept statements carry the connection's cursor type, as the shared one:
    // a static cursor holds its rows on the client, so statements interleave.
    SQLULEN ulCursor = 0;
    ASSERT_TRUE(
        SQL_SUCCEEDED(SQLGetStmtAttr(m_ctx.Handle(), SQL_ATTR_CURSOR_TYPE, &ulCursor, 0, nullptr)));
    EXPECT_EQ(static_cast<int64_t>(ulCursor), m_db.CursorType());
    // The shared statement works between kept ones and leaves them intact.
    ASSERT_TRUE(ODBCSucceeded(m_ctx.SQLExec("SELECT 5")));
    EXPECT_NE(m_ctx.Handle(), hFirst[0]);
    EXPECT_EQ(Run(kTimesTwo, 50), std::vector<int32_t>{100});
    EXPECT_EQ(m_ctx.Handle(), hFirst[0]);
}

TEST_F(KeptStatementTest, TextsBeyondTheBoundArePreparedOnTheSharedStatement) {
    const size_t nTexts = ODBCContext::kKeptMax + 6;
    std::vector<std::string> vTexts;
    for (size_t i = 0; i < nTexts; ++i) vTexts.push_back("SELECT ? + " + std::to_string(i));
    SQLHSTMT hFirst = SQL_NULL_HSTMT;
    for (int iRound = 0; iRound < 2; ++iRound) {
        for (size_t i = 0; i < nTexts; ++i) {
            EXPECT_EQ(Run(vTexts[i].c_str(), 1000),
                      std::vector<int32_t>{1000 + static_cast<int32_t>(i)})
                << vTexts[i];
        }
        EXPECT_EQ(m_ctx.KeptCount(), ODBCContext::kKeptMax);
        // The kept ones stay kept and reused.
        EXPECT_EQ(Run(vTexts[0].c_str(), 1), std::vector<int32_t>{1});
        if (hFirst == SQL_NULL_HSTMT)
            hFirst = m_ctx.Handle();
        EXPECT_EQ(m_ctx.Handle(), hFirst);
    }
}

TEST_F(KeptStatementTest, FailedPrepareIsRetriedAndCloseDropsEveryStatement) {
    const char kProbe[] = "SELECT COUNT(*) + ? FROM qp_game_user_db.qs_kept_probe";
    // The table does not exist yet: the prepare fails and its state is
    // readable on the selected statement.
    EXPECT_EQ(Run(kProbe, 0), std::vector<int32_t>{-1});
    EXPECT_STREQ(m_ctx.GetErrorInfo(true), "42S02");
    EXPECT_TRUE(m_ctx.HadError());
    // Prepared afresh at its next use: now it finds the table.
    ASSERT_TRUE(ODBCSucceeded(
        m_ctx.SQLExec("CREATE TEMPORARY TABLE qp_game_user_db.qs_kept_probe (v INT)")));
    EXPECT_EQ(Run(kProbe, 3), std::vector<int32_t>{3});
    EXPECT_FALSE(m_ctx.HadError());
    // A retired statement is prepared again too.
    m_ctx.RetireSelected();
    EXPECT_EQ(Run(kProbe, 4), std::vector<int32_t>{4});
    EXPECT_EQ(Run(kTimesTwo, 2), std::vector<int32_t>{4});
    EXPECT_EQ(m_ctx.KeptCount(), 2u);

    // A new connection starts without kept statements; its first call of a
    // text prepares it there (the temporary table went with the old session).
    m_ctx.Close();
    EXPECT_EQ(m_ctx.KeptCount(), 0u);
    EXPECT_EQ(m_ctx.Handle(), nullptr);
    EXPECT_EQ(m_ctx.PrepareKept(kTimesTwo), -1);  // no statement without a connection
    const QsStack& stack = QsStack::Get();
    ASSERT_TRUE(ODBCSucceeded(
        m_db.Open("qs_game", stack.strDbUser.c_str(), stack.strDbPassword.c_str(), 5, 10)));
    ASSERT_TRUE(m_ctx.Initialize(&m_db));
    EXPECT_EQ(Run(kTimesTwo, 8), std::vector<int32_t>{16});
    EXPECT_EQ(Run(kProbe, 0), std::vector<int32_t>{-1});
    EXPECT_EQ(m_ctx.KeptCount(), 2u);
}

}  // namespace
