// Kept statements of ODBCContext against the stack's MariaDB through the
// MariaDB ODBC driver: prepared once per text, executed again, drained
// between statements, bounded in number, gone with their connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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

// The targets of one row of kRow, filled with a mark before each call, so
// that every byte the fetch did or did not write shows.
struct RowTargets {
    int32_t iValue = -77;
    char szText[40];
    int64_t llTextInd = -99;
    int32_t iNullable = -77;
    int64_t llNullableInd = -99;
    RowTargets() { memset(szText, '#', sizeof szText); }
    bool operator==(const RowTargets& o) const {
        return iValue == o.iValue && memcmp(szText, o.szText, sizeof szText) == 0 &&
               llTextInd == o.llTextInd && iNullable == o.iNullable &&
               llNullableInd == o.llNullableInd;
    }
};

// An INT, a text of the asked length, and an INT that is NULL for 0.
const char kRow[] = "SELECT ? * 1, REPEAT('x', ?), NULLIF(?, 0)";

TEST_F(KeptStatementTest, ColumnsBoundOnceFillEachCallsTargetsAsADirectBinding) {
    struct Case {
        int32_t iValue, iTextLen, iNullable;
        int64_t llWidth;  // text buffer given to the binding
    } cases[] = {
        {1, 10, 5, 16}, {2, 3, 0, 16},  // shorter after longer: nothing of the old value; NULL
        {3, 16, 7, 16},                 // as long as the buffer: cut to 15 and terminated
        {4, 40, 0, 16},                 // longer
        {5, 2, 9, 8},                   // another width: bound again
        {6, 12, 1, 8},                  // longer than the new width
        {7, 5, 2, 16},                  // back to the first width
    };
    // One call of kRow on the kept statement (bKept) or prepared on the
    // shared one, whose columns the driver writes straight into the targets.
    auto Call = [&](const Case& c, bool bKept, RowTargets& t) {
        int32_t iParams[3] = {c.iValue, c.iTextLen, c.iNullable};
        const int64_t llPrepare = bKept ? m_ctx.PrepareKept(kRow) : m_ctx.SQLPrepare(kRow, 0);
        if (!ODBCSucceeded(llPrepare))
            return false;
        for (uint64_t p = 0; p < 3; ++p) {
            if (!ODBCSucceeded(m_ctx.BindParam(p + 1, &iParams[p], 0, nullptr, 0, 0, SQL_INTEGER,
                                               SQL_C_SLONG, SQL_PARAM_INPUT)))
                return false;
        }
        return ODBCSucceeded(m_ctx.SQLExec(0)) &&
               ODBCSucceeded(m_ctx.BindColumn(1, &t.iValue, 0, nullptr, SQL_C_SLONG)) &&
               ODBCSucceeded(m_ctx.BindColumn(2, t.szText, c.llWidth, &t.llTextInd, SQL_C_CHAR)) &&
               ODBCSucceeded(m_ctx.BindColumn(3, &t.iNullable, 0, &t.llNullableInd, SQL_C_SLONG)) &&
               ODBCSucceeded(m_ctx.FetchNext());
    };
    SQLHSTMT hKept = SQL_NULL_HSTMT;
    for (const Case& c : cases) {
        RowTargets kept, direct;
        ASSERT_TRUE(Call(c, true, kept)) << c.iValue << ": " << m_ctx.GetErrorInfo(false);
        if (hKept == SQL_NULL_HSTMT)
            hKept = m_ctx.Handle();
        EXPECT_EQ(m_ctx.Handle(), hKept);
        ASSERT_TRUE(Call(c, false, direct)) << c.iValue << ": " << m_ctx.GetErrorInfo(false);
        EXPECT_TRUE(kept == direct) << "case " << c.iValue << ": kept [" << kept.szText
                                    << "] direct [" << direct.szText << "]";
        // And what that is: the value, the text cut to the width and
        // terminated with the caller's bytes behind, NULL untouched.
        EXPECT_EQ(kept.iValue, c.iValue);
        const size_t uText = std::min<size_t>(c.iTextLen, c.llWidth - 1);
        EXPECT_EQ(std::string(kept.szText), std::string(uText, 'x')) << c.iValue;
        EXPECT_EQ(kept.szText[uText + 1], '#') << c.iValue;
        EXPECT_EQ(kept.llTextInd, c.iTextLen);
        EXPECT_EQ(kept.iNullable, c.iNullable == 0 ? -77 : c.iNullable);
        EXPECT_EQ(kept.llNullableInd, c.iNullable == 0 ? SQL_NULL_DATA : 4);
    }
    // A column of a type bound into the caller's buffer (the default C
    // type) in between: the next call of the text still fills its targets.
    ASSERT_TRUE(ODBCSucceeded(m_ctx.PrepareKept(kRow)));
    int32_t iParams[3] = {8, 4, 3};
    for (uint64_t p = 0; p < 3; ++p) {
        ASSERT_TRUE(ODBCSucceeded(m_ctx.BindParam(p + 1, &iParams[p], 0, nullptr, 0, 0, SQL_INTEGER,
                                                  SQL_C_SLONG, SQL_PARAM_INPUT)));
    }
    int32_t iDefault = 0;
    ASSERT_TRUE(ODBCSucceeded(m_ctx.SQLExec(0)));
    ASSERT_TRUE(ODBCSucceeded(m_ctx.BindColumn(1, &iDefault, 0, nullptr, SQL_C_DEFAULT)));
    ASSERT_TRUE(ODBCSucceeded(m_ctx.FetchNext()));
    RowTargets after;
    ASSERT_TRUE(Call({9, 6, 4, 16}, true, after));
    EXPECT_EQ(after.iValue, 9);
    EXPECT_STREQ(after.szText, "xxxxxx");
    EXPECT_EQ(after.iNullable, 4);
    EXPECT_FALSE(m_ctx.HadError());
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
