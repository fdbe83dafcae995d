// The game-login procedures as the service's driver sees them: parameter
// lists and the number, SQL type and size of every result column, read
// through the real MariaDB ODBC driver.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

#include "QsStack.h"

namespace {

struct Col {
    SQLSMALLINT sType;  // SQL type
    SQLULEN ulSize;     // characters for texts; 0: not checked
};

// A size of 0 leaves these to be compared by type alone; the texts below are compared by size as
// well.
const Col kInt{SQL_INTEGER, 0}, kBigInt{SQL_BIGINT, 0}, kTinyInt{SQL_TINYINT, 0},
    kDateTime{SQL_TYPE_TIMESTAMP, 0};
Col Text(SQLULEN n) {
    return Col{SQL_VARCHAR, n};
}

// Holds one environment and one connection for the whole test, while each Describe call uses a
// statement of its own. Open() has to be checked before the first call, since the constructor
// cannot report a failed connect.
class Odbc {
public:
    Odbc() {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &m_env);
        // Has to be set before the connection handle is allocated. ODBC 3 behaviour also makes
        // date-times come back as SQL_TYPE_TIMESTAMP, which kDateTime expects.
        SQLSetEnvAttr(m_env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
        SQLAllocHandle(SQL_HANDLE_DBC, m_env, &m_dbc);
        const QsStack& s = QsStack::Get();
        SQLRETURN rc =
            SQLConnect(m_dbc, (SQLCHAR*)"qs_game", SQL_NTS, (SQLCHAR*)s.strDbUser.c_str(), SQL_NTS,
                       (SQLCHAR*)s.strDbPassword.c_str(), SQL_NTS);
        m_bOpen = SQL_SUCCEEDED(rc);
    }
    ~Odbc() {
        // The order is fixed by ODBC: disconnect before freeing the connection, and free the
        // connection before its environment.
        if (m_bOpen)
            SQLDisconnect(m_dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, m_dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, m_env);
    }
    bool Open() const { return m_bOpen; }

    // Runs the call and describes its first result set (none: empty).
    std::vector<Col> Describe(const std::string& strCall, bool& bOk, bool& bRow) {
        std::vector<Col> v;
        SQLHSTMT st = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, m_dbc, &st);
        bOk = SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)strCall.c_str(), SQL_NTS));
        // Stays 0 when the call fails or has no result set, so the loop and the fetch below are
        // skipped and the list comes back empty.
        SQLSMALLINT n = 0;
        if (bOk)
            SQLNumResultCols(st, &n);
        // ODBC numbers result columns from 1.
        for (SQLSMALLINT i = 1; i <= n; ++i) {
            SQLCHAR szName[64];
            SQLSMALLINT nameLen = 0, sType = 0, sDigits = 0, sNull = 0;
            SQLULEN ulSize = 0;
            SQLDescribeCol(st, (SQLUSMALLINT)i, szName, sizeof(szName), &nameLen, &sType, &ulSize,
                           &sDigits, &sNull);
            v.push_back(Col{sType, ulSize});
        }
        // A fetch without a result set would be an error, hence the check of n first. One row is
        // enough to show that the procedure returned data.
        bRow = n > 0 && SQL_SUCCEEDED(SQLFetch(st));
        // Also drops the open cursor and any unread results, which leaves the connection free for
        // the next call.
        SQLFreeHandle(SQL_HANDLE_STMT, st);
        return v;
    }

private:
    SQLHENV m_env = SQL_NULL_HENV;
    SQLHDBC m_dbc = SQL_NULL_HDBC;
    bool m_bOpen = false;
};

void ExpectColumns(const std::vector<Col>& vGot, const std::vector<Col>& vWant) {
    // Ends this function before the loop can index past the shorter list; the caller goes on with
    // its next check.
    ASSERT_EQ(vGot.size(), vWant.size());
    for (size_t i = 0; i < vWant.size(); ++i) {
        EXPECT_EQ(vGot[i].sType, vWant[i].sType) << "column " << i + 1;
        if (vWant[i].ulSize != 0) {
            EXPECT_EQ(vGot[i].ulSize, vWant[i].ulSize) << "column " << i + 1;
        }
    }
}

// Account 41090 is written anew and its online row removed, so the calls start from the same state
// whatever an earlier run left. The calls then share one connection, and each is compared column
// by column, in order.
TEST(GameLoginProcedures, ResultColumnsHaveTheTypesTheServiceBinds) {
    bool bOk = false;
    RunSql(
        "REPLACE INTO qp_game_user_db.user_account (user_id, account) VALUES (41090, 'acc41090');"
        "DELETE FROM qp_game_user_db.user_online WHERE user_id=41090;",
        &bOk);
    ASSERT_TRUE(bOk);
    Odbc db;
    ASSERT_TRUE(db.Open());

    struct Case {
        const char* lpszCall;
        std::vector<Col> vColumns;  // empty: no result set
    };
    const Case cases[] = {
        {"{call qp_game_user_db.game_user_login_validate_select_vesk(41090,5,7,0,1,'x')}",
         {kInt,      Text(32), Text(32), kTinyInt, kInt,      kInt,     kInt,
          kInt,      kInt,     kBigInt,  kBigInt,  kInt,      kInt,     kInt,
          kInt,      kInt,     kInt,     kTinyInt, Text(17),  Text(32), Text(50),
          Text(256), kInt,     kInt,     Text(32), Text(16),  kInt,     Text(32),
          Text(64),  kInt,     kInt,     kTinyInt, kDateTime, kInt}},
        {"{call qp_game_data_db.game_login_gamedata_select_646(41090,5,7,'10.0.0.1')}",
         {kInt,    kInt,    kInt,    kInt,    kInt,    kInt, kInt, kInt, kInt, kBigInt,
          kBigInt, kBigInt, kBigInt, kBigInt, kBigInt, kInt, kInt, kInt, kInt, kInt,
          kInt,    kInt,    kInt,    kInt,    kInt,    kInt, kInt, kInt, kInt, kInt}},
        {"{call qp_game_user_db.game_user_online_status_delete(41090)}", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lpszCall);
        bool bRan = false, bRow = false;
        std::vector<Col> v = db.Describe(c.lpszCall, bRan, bRow);
        EXPECT_TRUE(bRan);
        ExpectColumns(v, c.vColumns);
        // A call with columns has to return a row, and one without columns must not.
        EXPECT_EQ(bRow, !c.vColumns.empty());
    }
}

}  // namespace
