// GetDBError: the first diagnostic record of an ODBC handle as text.
#pragma once

#include <sql.h>

// Buffers the error text needs at least (message) and the SQLSTATE (five
// characters and the terminator).
constexpr int DB_ERROR_TEXT_SIZE = 513;
constexpr int DB_ERROR_STATE_SIZE = 6;

// Reads diagnostic record 1 of the statement handle if given, else of the
// connection handle, else of the environment handle: the SQLSTATE into
// lpszState and the message into lpszError (both emptied first). Returns
// lpszState when bReturnState is true, else lpszError; null, touching
// nothing, when there is no handle, lpszError is null or iErrorLen is 512 or
// less, or lpszState is null or iStateLen is 5 or less.
const char* GetDBError(SQLHENV hEnv, SQLHDBC hDBC, SQLHSTMT hStmt, char* lpszError, int iErrorLen,
                       char* lpszState, int iStateLen, bool bReturnState);
