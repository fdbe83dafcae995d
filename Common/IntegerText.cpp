/*
 * Reads a text as one decimal number that must fill it apart from outer blanks, and stores the
 * result only after every check has passed.
 */
#include "Common/IntegerText.h"

#include <climits>

#include "Common/Helpers.h"

bool ParseDecimalInteger(const char* lpszText, long long& llValue) {
    if (lpszText == nullptr)
        return false;
    const char* s = lpszText;
    while (IsBlank(*s)) ++s;
    bool bNegative = false;
    if (*s == '+' || *s == '-')
        bNegative = *s++ == '-';
    if (*s < '0' || *s > '9')
        return false;
    // Accumulated as a negative number: its range holds LLONG_MIN as well.
    long long llAcc = 0;
    for (; *s >= '0' && *s <= '9'; ++s) {
        const int iDigit = *s - '0';
        // With a last digit of 8 the limit is -922337203685477580, which just reaches LLONG_MIN;
        // with a 9 it is -922337203685477579, so the same prefix is refused.
        if (llAcc < (LLONG_MIN + iDigit) / 10)
            return false;
        llAcc = llAcc * 10 - iDigit;
    }
    while (IsBlank(*s)) ++s;
    if (*s != '\0')
        return false;
    if (!bNegative) {
        if (llAcc == LLONG_MIN)
            return false;
        llAcc = -llAcc;
    }
    llValue = llAcc;
    return true;
}
