// The server behind an ODBC data source, read from the driver manager's
// odbc.ini (the files ODBCINI and ODBCSYSINI select, as SQLDriverConnect
// reads them): its SERVER and PORT, or its SOCKET for a local server.
//
// Threading: any thread (the driver manager serialises its profile reads).
#pragma once

#include <string>

// "host:port" of the data source (MariaDB driver keys; "localhost" and 3306
// when absent), "localhost:SOCKET" when it names a socket and no other host.
// A name that no odbc.ini defines gives "dsn:NAME": a server of its own.
std::string ODBCServerOfDataSource(const char* lpszDSN);
