// The ODBC access layer: ODBCEnvironment (the process-wide environment),
// ODBCExt (one database connection), ODBCContext (one statement on it) and
// GetDBError. Dialect-free: it only runs what its callers pass.
//
// Every operation that talks to ODBC returns the ODBC return code widened to
// a signed 64-bit integer (0 SQL_SUCCESS, 1 SQL_SUCCESS_WITH_INFO,
// 100 SQL_NO_DATA, -1 SQL_ERROR, -2 SQL_INVALID_HANDLE ...); an operation
// whose handle is missing returns -1. A call succeeded when ODBCSucceeded()
// holds (0 or 1). No operation logs or throws.
//
// Threading: no locks. One ODBCExt with its ODBCContext is used by one thread
// at a time.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "ODBCExt/DBError.h"
#include "ODBCExt/ODBCContext.h"
#include "ODBCExt/ODBCEnvironment.h"

// 0 or 1: the code with its lowest bit cleared is 0.
inline bool ODBCSucceeded(int64_t llCode) {
    return (llCode & ~int64_t{1}) == 0;
}

class ODBCExt {
public:
    ODBCExt() = default;
    virtual ~ODBCExt();
    ODBCExt(const ODBCExt&) = delete;
    ODBCExt& operator=(const ODBCExt&) = delete;

    // Connects to the data source (an open connection is closed first; the
    // connection handle is reused). The connect goes through SQLDriverConnect
    // with "DSN=..;UID=..;PWD=..;CONN_TIMEOUT=..;READ_TIMEOUT=..;WRITE_TIMEOUT=..":
    // keys of the connection string win over the data source's, so the
    // connect and every later read and write are bounded whatever odbc.ini
    // says (SQL_ATTR_LOGIN_TIMEOUT does not bound the MariaDB driver's
    // connect to a server that accepts TCP but does not answer; its
    // CONN_TIMEOUT does). A time-out of 0 leaves the data source's value.
    // Returns the code of SQLDriverConnect, or -1 for a null DSN, a DSN,
    // user or password the connection string cannot carry, no environment,
    // a handle that cannot be configured, or a driver that does not answer
    // the cursor questions (then closed again).
    int64_t Open(const char* lpszDSN, const char* lpszUser, const char* lpszPassword,
                 uint64_t ulConnectTimeout, uint64_t ulReadTimeout);

    // True when the connection must be treated as dead: it is not open,
    // SQL_ATTR_CONNECTION_DEAD cannot be read (no handle included) or says
    // so. One server round trip with the MariaDB driver: on a server that
    // stopped answering it waits for the read time-out.
    bool IsDisconnect();

    // Disconnects without the rollback of Close: for a link found dead or
    // hung, where a rollback would be one more wait for the read time-out
    // (every call runs in autocommit mode, so nothing is left to roll back).
    void Abandon();

    // SQLGetConnectAttr; -1 without a connection handle.
    int64_t GetDBCAttr(int64_t llAttr, void* lpValue, int64_t llLength, int64_t* lpOutLength);

    // Disconnects when open (rolling back first only in manual-commit mode);
    // the handle is kept for a reopen.
    void Close();

    // The connection's first diagnostic: its message, or its SQLSTATE when
    // bReturnState is true. Lives in this object until the next read.
    const char* GetErrorInfo(bool bReturnState);

    bool IsOpen() const { return m_bOpen; }
    bool SupportsTransactions() const { return m_bTransaction; }
    int64_t CursorType() const { return m_lCursorType; }
    int64_t Concurrency() const { return m_lConcurrency; }
    SQLHDBC Handle() const { return m_hDBC; }

private:
    friend class ODBCContext;  // reads the handle and keeps its texts here

    bool _init(uint64_t ulConnectTimeout);
    bool _getinfo();

    bool m_bOpen = false;
    int64_t m_lCursorType = SQL_CURSOR_FORWARD_ONLY;
    int64_t m_lConcurrency = SQL_CONCUR_READ_ONLY;
    bool m_bTransaction = false;
    SQLHDBC m_hDBC = SQL_NULL_HDBC;
    char m_szError[DB_ERROR_TEXT_SIZE] = {};
    char m_szState[DB_ERROR_STATE_SIZE] = {};
};
