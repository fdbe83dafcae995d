#include "ODBCExt/ODBCContext.h"

#include <cstring>

#include "ODBCExt/ODBCExt.h"

ODBCContext::~ODBCContext() {
    Close();
}

bool ODBCContext::Initialize(ODBCExt* lpODBC) {
    if (lpODBC == nullptr || !lpODBC->m_bOpen)
        return false;
    m_odbc = lpODBC;
    Close();
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, lpODBC->m_hDBC, &m_hStmt))) {
        m_hStmt = SQL_NULL_HSTMT;
        return false;
    }
    return ODBCSucceeded(SetStmtAttr(SQL_ATTR_CURSOR_TYPE, lpODBC->m_lCursorType, 0)) &&
           ODBCSucceeded(SetStmtAttr(SQL_ATTR_CONCURRENCY, lpODBC->m_lConcurrency, 0));
}

void ODBCContext::Close() {
    if (m_hStmt != SQL_NULL_HSTMT) {
        SQLFreeHandle(SQL_HANDLE_STMT, m_hStmt);
        m_hStmt = SQL_NULL_HSTMT;
    }
    m_vTextColumns.clear();
}

bool ODBCContext::Reset() {
    m_vTextColumns.clear();
    return SQL_SUCCEEDED(SQLFreeStmt(m_hStmt, SQL_CLOSE)) &&
           SQL_SUCCEEDED(SQLFreeStmt(m_hStmt, SQL_UNBIND)) &&
           SQL_SUCCEEDED(SQLFreeStmt(m_hStmt, SQL_RESET_PARAMS));
}

int64_t ODBCContext::PrepareTuples(const char* lpszSQL, uint64_t n, const int64_t* lpTuples,
                                   size_t nValues) {
    if (m_hStmt == SQL_NULL_HSTMT || lpszSQL == nullptr || nValues != n * ODBC_PARAM_TUPLE) {
        return -1;
    }
    if (!Reset())
        return -1;
    const int64_t rc =
        ::SQLPrepare(m_hStmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(lpszSQL)), SQL_NTS);
    if (ODBCSucceeded(rc) && n > 0)
        return BindParams(n, lpTuples);
    return rc;
}

int64_t ODBCContext::ExecTuples(uint64_t n, const int64_t* lpTuples, size_t nValues) {
    if (m_hStmt == SQL_NULL_HSTMT || nValues != n * ODBC_PARAM_TUPLE)
        return -1;
    if (n > 0 && Reset())
        BindParams(n, lpTuples);
    return SQLExecute(m_hStmt);
}

int64_t ODBCContext::SQLExec(const char* lpszSQL) {
    if (m_hStmt == SQL_NULL_HSTMT || lpszSQL == nullptr || !Reset())
        return -1;
    return SQLExecDirect(m_hStmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(lpszSQL)), SQL_NTS);
}

int64_t ODBCContext::SQLMoreResults() {
    if (m_hStmt == SQL_NULL_HSTMT)
        return -1;
    return ::SQLMoreResults(m_hStmt);
}

int64_t ODBCContext::BindParams(uint64_t n, const int64_t* lpTuples) {
    if (lpTuples == nullptr)
        return -1;
    int64_t rc = -1;
    for (uint64_t i = 0; i < n; ++i) {
        const int64_t* t = lpTuples + i * ODBC_PARAM_TUPLE;
        rc = BindParam(i + 1, reinterpret_cast<void*>(t[0]), t[1], reinterpret_cast<int64_t*>(t[2]),
                       static_cast<uint64_t>(t[3]), t[4], t[5], t[6], t[7]);
        if (!ODBCSucceeded(rc))
            break;
    }
    return rc;
}

int64_t ODBCContext::BindParam(uint64_t ulNumber, void* lpValue, int64_t llBufferLength,
                               int64_t* lpIndicator, uint64_t ulColumnSize, int64_t llDecimalDigits,
                               int64_t llSqlType, int64_t llCType, int64_t llDirection) {
    if (m_hStmt == SQL_NULL_HSTMT)
        return -1;
    static_assert(sizeof(SQLLEN) == sizeof(int64_t), "64-bit SQLLEN expected");
    return SQLBindParameter(
        m_hStmt, static_cast<SQLUSMALLINT>(ulNumber), static_cast<SQLSMALLINT>(llDirection),
        static_cast<SQLSMALLINT>(llCType), static_cast<SQLSMALLINT>(llSqlType),
        static_cast<SQLULEN>(ulColumnSize), static_cast<SQLSMALLINT>(llDecimalDigits), lpValue,
        static_cast<SQLLEN>(llBufferLength), reinterpret_cast<SQLLEN*>(lpIndicator));
}

int64_t ODBCContext::BindColumnTuples(uint64_t n, const int64_t* lpTuples) {
    if (n == 0 || lpTuples == nullptr)
        return -1;
    int64_t rc = -1;
    for (uint64_t i = 0; i < n; ++i) {
        const int64_t* t = lpTuples + i * ODBC_COLUMN_TUPLE;
        rc = BindColumn(i + 1, reinterpret_cast<void*>(t[0]), t[1],
                        reinterpret_cast<int64_t*>(t[2]), t[3]);
        if (!ODBCSucceeded(rc))
            break;
    }
    return rc;
}

int64_t ODBCContext::BindColumn(uint64_t ulNumber, void* lpBuffer, int64_t llBufferLength,
                                int64_t* lpIndicator, int64_t llCType) {
    if (m_hStmt == SQL_NULL_HSTMT)
        return -1;
    const int64_t rc = SQLBindCol(
        m_hStmt, static_cast<SQLUSMALLINT>(ulNumber), static_cast<SQLSMALLINT>(llCType), lpBuffer,
        static_cast<SQLLEN>(llBufferLength), reinterpret_cast<SQLLEN*>(lpIndicator));
    if (ODBCSucceeded(rc) && llCType == SQL_C_CHAR && lpBuffer != nullptr && llBufferLength > 0) {
        m_vTextColumns.push_back({static_cast<char*>(lpBuffer), llBufferLength});
    }
    return rc;
}

int64_t ODBCContext::SetStmtAttr(int64_t llAttr, intptr_t lValue, int64_t llLength) {
    if (m_hStmt == SQL_NULL_HSTMT)
        return -1;
    return SQLSetStmtAttr(m_hStmt, static_cast<SQLINTEGER>(llAttr),
                          reinterpret_cast<SQLPOINTER>(lValue), static_cast<SQLINTEGER>(llLength));
}

int64_t ODBCContext::FetchNext() {
    if (m_hStmt == SQL_NULL_HSTMT)
        return -1;
    const int64_t rc = SQLFetchScroll(m_hStmt, SQL_FETCH_NEXT, 0);
    if (ODBCSucceeded(rc)) {
        // A value as long as its buffer or longer arrives without NUL:
        // truncate it to the buffer's width, terminated.
        for (const TextColumn& col : m_vTextColumns) {
            const size_t nLen = static_cast<size_t>(col.llLength);
            if (memchr(col.lpBuffer, '\0', nLen) == nullptr)
                col.lpBuffer[nLen - 1] = '\0';
        }
    }
    return rc;
}

const char* ODBCContext::GetErrorInfo(bool bReturnState) {
    if (m_odbc == nullptr)
        return nullptr;
    return GetDBError(ODBCEnvironment::m_hEnv, m_odbc->m_hDBC, m_hStmt, m_odbc->m_szError,
                      sizeof m_odbc->m_szError, m_odbc->m_szState, sizeof m_odbc->m_szState,
                      bReturnState);
}

void ODBCContext::GetDiagRecords(int16_t iCode, std::vector<std::string>& vStates) {
    vStates.clear();
    if (iCode == SQL_INVALID_HANDLE || m_hStmt == SQL_NULL_HSTMT)
        return;
    for (SQLSMALLINT iRec = 1;; ++iRec) {
        SQLCHAR szState[DB_ERROR_STATE_SIZE] = {};
        SQLCHAR szMessage[1000];
        SQLINTEGER iNative = 0;
        SQLSMALLINT iTextLen = 0;
        if (SQLGetDiagRec(SQL_HANDLE_STMT, m_hStmt, iRec, szState, &iNative, szMessage,
                          sizeof szMessage, &iTextLen) != SQL_SUCCESS) {
            break;
        }
        vStates.emplace_back(reinterpret_cast<char*>(szState));
    }
}
