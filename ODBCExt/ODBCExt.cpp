#include "ODBCExt/ODBCExt.h"

#include <string.h>

#include <string>

namespace {

// Appends ";KEY={value}" to a connection string. Inside braces only '}' is
// special (written twice), so a value may hold ';', '=' or '{'.
void AppendBraced(std::string& strOut, const char* lpszKey, const char* lpszValue) {
    strOut += ';';
    strOut += lpszKey;
    strOut += "={";
    for (const char* p = lpszValue != nullptr ? lpszValue : ""; *p != '\0'; ++p) {
        if (*p == '}')
            strOut += '}';
        strOut += *p;
    }
    strOut += '}';
}

}  // namespace

ODBCExt::~ODBCExt() {
    Close();
    if (m_hDBC != SQL_NULL_HDBC) {
        SQLFreeHandle(SQL_HANDLE_DBC, m_hDBC);
        m_hDBC = SQL_NULL_HDBC;
    }
}

bool ODBCExt::_init(uint64_t ulConnectTimeout) {
    Close();
    if (ODBCEnvironment::m_hEnv == SQL_NULL_HENV)
        return m_hDBC != SQL_NULL_HDBC;
    if (m_hDBC == SQL_NULL_HDBC &&
        !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, ODBCEnvironment::m_hEnv, &m_hDBC))) {
        m_hDBC = SQL_NULL_HDBC;
        return false;
    }
    // The login time-out is set for drivers that honour it; the MariaDB
    // driver takes CONN_TIMEOUT from the connection string instead.
    const bool bOk =
        SQL_SUCCEEDED(SQLSetConnectAttr(m_hDBC, SQL_ATTR_LOGIN_TIMEOUT,
                                        reinterpret_cast<SQLPOINTER>(ulConnectTimeout), 0)) &&
        SQL_SUCCEEDED(SQLSetConnectAttr(m_hDBC, SQL_ATTR_AUTOCOMMIT,
                                        reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0));
    if (!bOk) {
        SQLFreeHandle(SQL_HANDLE_DBC, m_hDBC);
        m_hDBC = SQL_NULL_HDBC;
    }
    return m_hDBC != SQL_NULL_HDBC;
}

int64_t ODBCExt::Open(const char* lpszDSN, const char* lpszUser, const char* lpszPassword,
                      uint64_t ulConnectTimeout, uint64_t ulReadTimeout) {
    // A data source name is written bare: one holding a separator or a brace
    // would name another source or add keys.
    if (lpszDSN == nullptr || lpszDSN[0] == '\0' || strpbrk(lpszDSN, ";{}=") != nullptr ||
        ODBCEnvironment::m_hEnv == SQL_NULL_HENV || !_init(ulConnectTimeout)) {
        return -1;
    }
    std::string strConn = "DSN=";
    strConn += lpszDSN;
    AppendBraced(strConn, "UID", lpszUser);
    AppendBraced(strConn, "PWD", lpszPassword);
    if (ulConnectTimeout > 0)
        strConn += ";CONN_TIMEOUT=" + std::to_string(ulConnectTimeout);
    if (ulReadTimeout > 0) {
        strConn += ";READ_TIMEOUT=" + std::to_string(ulReadTimeout);
        strConn += ";WRITE_TIMEOUT=" + std::to_string(ulReadTimeout);
    }
    const SQLRETURN rc =
        SQLDriverConnect(m_hDBC, nullptr, reinterpret_cast<SQLCHAR*>(strConn.data()), SQL_NTS,
                         nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    // The text held the password.
    explicit_bzero(strConn.data(), strConn.size());
    if (!SQL_SUCCEEDED(rc))
        return rc;
    // Connected: Close must now disconnect whatever _getinfo decides.
    m_bOpen = true;
    if (!_getinfo()) {
        Close();
        return -1;
    }
    return rc;
}

bool ODBCExt::_getinfo() {
    m_lCursorType = SQL_CURSOR_FORWARD_ONLY;
    m_lConcurrency = SQL_CONCUR_READ_ONLY;
    SQLUINTEGER uMask = 0;
    if (!SQL_SUCCEEDED(SQLGetInfo(m_hDBC, SQL_SCROLL_OPTIONS, &uMask, sizeof uMask, nullptr))) {
        return false;
    }
    if (uMask & SQL_SO_STATIC) {
        m_lCursorType = SQL_CURSOR_STATIC;
    } else if (uMask & SQL_SO_DYNAMIC) {
        m_lCursorType = SQL_CURSOR_DYNAMIC;
    } else if (uMask & SQL_SO_KEYSET_DRIVEN) {
        m_lCursorType = SQL_CURSOR_KEYSET_DRIVEN;
    }
    bool bResult = false;
    uMask = 0;
    if (SQL_SUCCEEDED(SQLGetInfo(m_hDBC, SQL_SCROLL_CONCURRENCY, &uMask, sizeof uMask, nullptr))) {
        if (uMask & SQL_SCCO_OPT_ROWVER) {
            m_lConcurrency = SQL_CONCUR_ROWVER;
        } else if (uMask & SQL_SCCO_OPT_VALUES) {
            m_lConcurrency = SQL_CONCUR_VALUES;
        } else if (uMask & SQL_SCCO_LOCK) {
            m_lConcurrency = SQL_CONCUR_LOCK;
        }
        bResult = true;
    }
    SQLUSMALLINT iTxn = 0;
    if (SQL_SUCCEEDED(SQLGetInfo(m_hDBC, SQL_TXN_CAPABLE, &iTxn, sizeof iTxn, nullptr))) {
        m_bTransaction = iTxn != 0;
    }
    return bResult;
}

bool ODBCExt::IsDisconnect() {
    if (!m_bOpen)
        return true;
    SQLULEN ulDead = 0;
    if (!ODBCSucceeded(GetDBCAttr(SQL_ATTR_CONNECTION_DEAD, &ulDead, sizeof ulDead, nullptr))) {
        return true;
    }
    return ulDead == SQL_CD_TRUE;
}

int64_t ODBCExt::GetDBCAttr(int64_t llAttr, void* lpValue, int64_t llLength, int64_t* lpOutLength) {
    if (m_hDBC == SQL_NULL_HDBC)
        return -1;
    SQLINTEGER iOut = 0;
    const SQLRETURN rc = SQLGetConnectAttr(m_hDBC, static_cast<SQLINTEGER>(llAttr), lpValue,
                                           static_cast<SQLINTEGER>(llLength), &iOut);
    if (lpOutLength != nullptr)
        *lpOutLength = iOut;
    return rc;
}

void ODBCExt::Close() {
    if (!m_bOpen)
        return;
    // Only a connection left in manual-commit mode has work to roll back; in
    // autocommit mode (set by every open) the rollback would be one more
    // round trip, which a hung server answers only after the read time-out.
    SQLULEN ulAutoCommit = SQL_AUTOCOMMIT_ON;
    if (SQL_SUCCEEDED(SQLGetConnectAttr(m_hDBC, SQL_ATTR_AUTOCOMMIT, &ulAutoCommit,
                                        sizeof ulAutoCommit, nullptr)) &&
        ulAutoCommit == SQL_AUTOCOMMIT_OFF) {
        SQLEndTran(SQL_HANDLE_DBC, m_hDBC, SQL_ROLLBACK);
    }
    SQLDisconnect(m_hDBC);
    m_bOpen = false;
}

void ODBCExt::Abandon() {
    if (!m_bOpen)
        return;
    SQLDisconnect(m_hDBC);
    m_bOpen = false;
}

const char* ODBCExt::GetErrorInfo(bool bReturnState) {
    return GetDBError(ODBCEnvironment::m_hEnv, m_hDBC, SQL_NULL_HSTMT, m_szError, sizeof m_szError,
                      m_szState, sizeof m_szState, bReturnState);
}
