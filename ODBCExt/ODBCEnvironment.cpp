#include "ODBCExt/ODBCEnvironment.h"

SQLHENV ODBCEnvironment::m_hEnv = SQL_NULL_HENV;

// The single instance. It lives in the same file as m_hEnv, which every
// connection reads, so the linker always keeps it.
static ODBCEnvironment g_odbcEnvironment;

ODBCEnvironment::ODBCEnvironment() {
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &m_hEnv))) {
        m_hEnv = SQL_NULL_HENV;
        return;
    }
    if (!SQL_SUCCEEDED(SQLSetEnvAttr(m_hEnv, SQL_ATTR_ODBC_VERSION,
                                     reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0))) {
        SQLFreeHandle(SQL_HANDLE_ENV, m_hEnv);
        m_hEnv = SQL_NULL_HENV;
    }
}

ODBCEnvironment::~ODBCEnvironment() {
    if (m_hEnv != SQL_NULL_HENV) {
        SQLFreeHandle(SQL_HANDLE_ENV, m_hEnv);
        m_hEnv = SQL_NULL_HENV;
    }
}
