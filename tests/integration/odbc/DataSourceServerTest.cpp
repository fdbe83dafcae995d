// The server behind a data source, as the driver manager's odbc.ini names it:
// the key under which database sections share a down mark. Two sources of one
// server (other databases, keys written in either case) share it; another
// port, a socket, or a name no odbc.ini defines do not.
#include <stdlib.h>

#include <fstream>

#include "ODBCExt/ODBCDataSource.h"
#include "QsStack.h"

namespace {

TEST(DataSourceServer, SourcesOfOneHostAndPortShareTheirServer) {
    QsTempDir dir("qs-odbc-servers");
    const std::string strIni = dir.Path() + "/odbc.ini";
    std::ofstream(strIni) << "[a]\nDriver = MariaDB\nSERVER = 127.0.0.1\nPORT = 26599\n"
                             "DATABASE = qp_game_user_db\n\n"
                             "[b]\nDriver = MariaDB\nServer = 127.0.0.1\nPort = 26599\n"
                             "DATABASE = web_game_kq\n\n"
                             "[other_port]\nDriver = MariaDB\nSERVER = 127.0.0.1\nPORT = 26598\n\n"
                             "[no_port]\nDriver = MariaDB\nSERVER = db.example\n\n"
                             "[socket]\nDriver = MariaDB\nSOCKET = /run/x.sock\n\n";
    ASSERT_EQ(setenv("ODBCINI", strIni.c_str(), 1), 0);
    const struct {
        const char* lpszDSN;
        const char* lpszServer;
    } cases[] = {
        {"a", "127.0.0.1:26599"},
        {"b", "127.0.0.1:26599"},
        {"other_port", "127.0.0.1:26598"},
        {"no_port", "db.example:3306"},
        {"socket", "localhost:/run/x.sock"},
        {"missing", "dsn:missing"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ODBCServerOfDataSource(c.lpszDSN), c.lpszServer) << c.lpszDSN;
    }
}

}  // namespace
