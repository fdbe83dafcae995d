// ODBCEnvironment: the one process-wide ODBC environment handle (ODBC 3
// behaviour), shared by every connection.
//
// Threading: the handle is written only during static initialisation and at
// process exit; in between it is read from any thread.
#pragma once

#include <sql.h>
#include <sqlext.h>

class ODBCEnvironment {
public:
    // Allocates the environment handle and selects ODBC 3; on any failure the
    // handle stays null and every ODBCExt::Open then returns -1.
    ODBCEnvironment();
    ~ODBCEnvironment();
    ODBCEnvironment(const ODBCEnvironment&) = delete;
    ODBCEnvironment& operator=(const ODBCEnvironment&) = delete;

    static SQLHENV m_hEnv;
};
