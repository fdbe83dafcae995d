/*
 * Reads one diagnostic record into the caller's two buffers and hands back a pointer to one of
 * them, so the result lives only as long as those buffers. The most specific handle given decides
 * whose diagnostics are read.
 */
#include "ODBCExt/DBError.h"

#include <sqlext.h>

#include <climits>

const char* GetDBError(SQLHENV hEnv, SQLHDBC hDBC, SQLHSTMT hStmt, char* lpszError, int iErrorLen,
                       char* lpszState, int iStateLen, bool bReturnState) {
    SQLSMALLINT iType = SQL_HANDLE_STMT;
    SQLHANDLE hHandle = hStmt;
    if (hHandle == SQL_NULL_HANDLE) {
        iType = SQL_HANDLE_DBC;
        hHandle = hDBC;
    }
    if (hHandle == SQL_NULL_HANDLE) {
        iType = SQL_HANDLE_ENV;
        hHandle = hEnv;
    }
    if (hHandle == SQL_NULL_HANDLE || lpszError == nullptr || iErrorLen <= DB_ERROR_TEXT_SIZE - 1 ||
        lpszState == nullptr || iStateLen <= DB_ERROR_STATE_SIZE - 1) {
        return nullptr;
    }
    lpszError[0] = '\0';
    lpszState[0] = '\0';
    // The message length is a 16-bit count; larger buffers are used up to it.
    const SQLSMALLINT iMsgLen =
        static_cast<SQLSMALLINT>(iErrorLen > SHRT_MAX ? SHRT_MAX : iErrorLen);
    SQLINTEGER iNative = 0;
    SQLSMALLINT iTextLen = 0;
    // Both texts are filled whichever one is returned. A message longer than the buffer gives
    // SQL_SUCCESS_WITH_INFO, which passes the check below, so the caller gets the cut text rather
    // than an empty one.
    SQLRETURN rc = SQLGetDiagRec(iType, hHandle, 1, reinterpret_cast<SQLCHAR*>(lpszState), &iNative,
                                 reinterpret_cast<SQLCHAR*>(lpszError), iMsgLen, &iTextLen);
    if (!SQL_SUCCEEDED(rc)) {
        // No record (SQL_NO_DATA) or an unreadable one: both texts stay empty.
        lpszError[0] = '\0';
        lpszState[0] = '\0';
    }
    return bReturnState ? lpszState : lpszError;
}
