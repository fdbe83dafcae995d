// Addresses on queue-cli's command lines: "HOST:PORT", or a bare "PORT" for
// 127.0.0.1, as the service's own settings take them; absent, the value of
// an environment variable (QS_TARGET for the service, QS_METRICS for its
// metrics endpoint) and then the run command's default.
//
// Pure functions, any thread.
#pragma once

#include <cstdlib>
#include <string>

struct CliAddress {
    std::string strHost;
    int iPort = 0;
};

// The service's address when --target is not given, and the metrics
// endpoint's when --metrics is not.
constexpr const char* kDefaultTarget = "127.0.0.1:9500";
constexpr const char* kDefaultMetrics = "127.0.0.1:9501";

// Reads "HOST:PORT" or "PORT" into addr. False with the reason in strError.
inline bool ParseCliAddress(const std::string& strText, CliAddress& addr, std::string& strError) {
    const size_t ulColon = strText.rfind(':');
    const std::string strPort =
        ulColon == std::string::npos ? strText : strText.substr(ulColon + 1);
    char* lpEnd = nullptr;
    const long lPort = strPort.empty() ? 0 : strtol(strPort.c_str(), &lpEnd, 10);
    if (lPort <= 0 || lPort > 65535 || *lpEnd != '\0' || ulColon == 0) {
        strError = "'" + strText + "' is not HOST:PORT or PORT (1 to 65535)";
        return false;
    }
    addr.strHost = ulColon == std::string::npos ? "127.0.0.1" : strText.substr(0, ulColon);
    addr.iPort = static_cast<int>(lPort);
    return true;
}

// The address of an option: its value when given (lpszValue not null), else
// $lpszEnv when set and not empty, else lpszDefault. strError names where a
// malformed value came from.
inline bool ResolveCliAddress(const char* lpszValue, const char* lpszOption, const char* lpszEnv,
                              const char* lpszDefault, CliAddress& addr, std::string& strError) {
    const char* lpszEnvValue = getenv(lpszEnv);
    std::string strWhere = lpszOption;
    const char* lpszText = lpszValue;
    if (lpszText == nullptr && lpszEnvValue != nullptr && *lpszEnvValue != '\0') {
        lpszText = lpszEnvValue;
        strWhere = std::string("$") + lpszEnv;
    }
    if (lpszText == nullptr) {
        lpszText = lpszDefault;
        strWhere = "the default";
    }
    if (!ParseCliAddress(lpszText, addr, strError)) {
        strError = strWhere + ": " + strError;
        return false;
    }
    return true;
}
