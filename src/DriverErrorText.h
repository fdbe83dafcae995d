// The driver's diagnostic of a failed call in a form that holds none of the
// call's parameter values, for calls that carry a password, a token or a
// code. A driver quotes the value it refused ("Incorrect string value:
// '\xFFpass...' for column ..."), so the text is cut at its first quote.
//
// Pure functions; may be called from any thread (on a statement handle that
// thread owns).
#pragma once

#include <sql.h>

#include <string>
#include <string_view>

// The driver's message up to its first quote (', " or `): the part before any
// value or name it quotes.
std::string_view TextBeforeQuote(std::string_view svText);

// "SQLSTATE[s] native[n] " and TextBeforeQuote of the statement's first
// diagnostic record; "no statement" or "no diagnostic" when there is none.
std::string QuoteFreeDiagnostic(SQLHSTMT hStmt);
