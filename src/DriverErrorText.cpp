#include "DriverErrorText.h"

#include <sqlext.h>

std::string_view TextBeforeQuote(std::string_view svText) {
    const size_t ulCut = svText.find_first_of("'\"`");
    return ulCut == std::string_view::npos ? svText : svText.substr(0, ulCut);
}

std::string QuoteFreeDiagnostic(SQLHSTMT hStmt) {
    if (hStmt == SQL_NULL_HSTMT)
        return "no statement";
    SQLCHAR szState[8] = {};
    SQLCHAR szText[512] = {};
    SQLINTEGER iNative = 0;
    SQLSMALLINT iTextLen = 0;
    const SQLRETURN rc = SQLGetDiagRec(SQL_HANDLE_STMT, hStmt, 1, szState, &iNative, szText,
                                       sizeof szText, &iTextLen);
    if (!SQL_SUCCEEDED(rc))
        return "no diagnostic";
    std::string strOut = "SQLSTATE[";
    strOut += reinterpret_cast<const char*>(szState);
    strOut += "] native[" + std::to_string(static_cast<long>(iNative)) + "] ";
    strOut += TextBeforeQuote(reinterpret_cast<const char*>(szText));
    return strOut;
}
