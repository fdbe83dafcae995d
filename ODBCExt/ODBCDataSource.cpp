#include "ODBCExt/ODBCDataSource.h"

#include <odbcinst.h>

#include <cstdlib>

namespace {

constexpr int kValueSize = 256;
constexpr int kDefaultPort = 3306;

// One key of the data source's section; empty when absent. The driver reads
// its keys without regard to case; odbc.ini files written by hand use both.
std::string Key(const char* lpszDSN, const char* lpszUpper, const char* lpszMixed) {
    char szValue[kValueSize] = {};
    for (const char* lpszKey : {lpszUpper, lpszMixed}) {
        const int iLen =
            SQLGetPrivateProfileString(lpszDSN, lpszKey, "", szValue, sizeof szValue, "odbc.ini");
        if (iLen > 0 && szValue[0] != '\0')
            return szValue;
    }
    return "";
}

}  // namespace

std::string ODBCServerOfDataSource(const char* lpszDSN) {
    if (lpszDSN == nullptr || lpszDSN[0] == '\0')
        return "dsn:";
    const std::string strDriver = Key(lpszDSN, "DRIVER", "Driver");
    if (strDriver.empty())
        return std::string("dsn:") + lpszDSN;
    std::string strHost = Key(lpszDSN, "SERVER", "Server");
    const std::string strPort = Key(lpszDSN, "PORT", "Port");
    const std::string strSocket = Key(lpszDSN, "SOCKET", "Socket");
    if (strHost.empty())
        strHost = "localhost";
    if (strHost == "localhost" && !strSocket.empty())
        return strHost + ":" + strSocket;
    const long lPort = strPort.empty() ? kDefaultPort : strtol(strPort.c_str(), nullptr, 10);
    return strHost + ":" + std::to_string(lPort > 0 ? lPort : kDefaultPort);
}
