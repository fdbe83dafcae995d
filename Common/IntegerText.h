// Strict reading of a decimal integer setting: the whole text must be the
// number, so that "abc", "1e11", "30s" or an empty value are refused instead
// of being read as 0, 1 or 30 the way atoi does.
#pragma once

// True when lpszText is an optional sign and one or more decimal digits,
// with blanks or tabs before and after allowed (values keep trailing blanks),
// and the number fits in 64 bits; llValue then holds it. False for anything
// else (llValue untouched): letters, exponents, hex, inner blanks, overflow.
bool ParseDecimalInteger(const char* lpszText, long long& llValue);
