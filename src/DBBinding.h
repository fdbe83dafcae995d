// Parameter and result-column descriptions for the stored-procedure calls of
// the database connection classes (CDBConnection and its derived classes).
//
// Every kind is bound with the explicit C type of its field's width and sign:
// the MariaDB driver reads SQL_C_DEFAULT parameters in the width of the SQL
// type (an unsigned byte 200 arrives as -56, a 32-bit source bound as BIGINT
// sends 8 bytes) and writes SQL_C_DEFAULT columns in its own way (BIGINT as
// text, timestamps not at all).
//
// The helpers keep a pointer to the caller's field, which must stay valid
// until the call has been executed (parameters) or fetched (columns); passing
// a temporary or a field of another width does not compile. Texts are bound
// with their buffer width and an explicit length (up to the first NUL within
// that width), so a fixed-width text from the wire without NUL is never read
// past its field.
//
//   DBParam params[] = {DBParamInt(iUserID), DBParamText(req.szName, sizeof req.szName)};
//   DBColumn cols[] = {DBColInt64(llCoin), DBColText(szNick, sizeof szNick)};
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

// One input parameter: the 8 values of an ODBC parameter tuple, plus room for
// the explicit length of a text (used when bOwnLength is set, so that an array
// of DBParam carries everything the binding needs).
struct DBParam {
    void* lpValue = nullptr;
    int64_t llBufferLength = 0;
    int64_t* lpIndicator = nullptr;
    uint64_t ulColumnSize = 0;
    int64_t llDecimalDigits = 0;
    int64_t llSqlType = 0;
    int64_t llCType = 0;
    int64_t llDirection = SQL_PARAM_INPUT;
    int64_t llLength = 0;
    bool bOwnLength = false;
    // The value is a password, token or code: the driver's error text of the
    // call is cut before anything it quotes (CDBConnection::StatementError).
    bool bSecret = false;
};

// One result column: the 4 values of an ODBC column tuple, plus its own
// length/indicator for texts.
struct DBColumn {
    void* lpTarget = nullptr;
    int64_t llBufferLength = 0;
    int64_t* lpIndicator = nullptr;
    int64_t llCType = 0;
    int64_t llIndicator = 0;
    bool bOwnIndicator = false;
};

namespace dbbinding_detail {
inline DBParam Scalar(const void* lpValue, int64_t llSqlType, int64_t llCType) {
    DBParam p;
    p.lpValue = const_cast<void*>(lpValue);
    p.llSqlType = llSqlType;
    p.llCType = llCType;
    return p;
}
inline DBColumn Column(void* lpTarget, int64_t llCType) {
    DBColumn c;
    c.lpTarget = lpTarget;
    c.llCType = llCType;
    return c;
}
}  // namespace dbbinding_detail

// Only an lvalue of exactly the named type binds: no temporaries, no silent
// widening of a narrower field.
#define QS_DB_EXACT_ONLY(fn)       \
    template <class T>             \
    DBParam fn(const T&) = delete; \
    template <class T>             \
    DBParam fn(const T&&) = delete

// int: signed 32-bit, SQL_INTEGER.
inline DBParam DBParamInt(const int32_t& i) {
    return dbbinding_detail::Scalar(&i, SQL_INTEGER, SQL_C_SLONG);
}
QS_DB_EXACT_ONLY(DBParamInt);
// int64: signed 64-bit, passed as SQL_DOUBLE with SQL_C_SBIGINT (exact with
// the MariaDB driver up to the full 64-bit range).
inline DBParam DBParamInt64(const int64_t& ll) {
    return dbbinding_detail::Scalar(&ll, SQL_DOUBLE, SQL_C_SBIGINT);
}
QS_DB_EXACT_ONLY(DBParamInt64);
// bigint: signed 64-bit, SQL_BIGINT.
inline DBParam DBParamBigInt(const int64_t& ll) {
    return dbbinding_detail::Scalar(&ll, SQL_BIGINT, SQL_C_SBIGINT);
}
QS_DB_EXACT_ONLY(DBParamBigInt);
// Unsigned 64-bit, SQL_BIGINT.
inline DBParam DBParamUBigInt(const uint64_t& ul) {
    return dbbinding_detail::Scalar(&ul, SQL_BIGINT, SQL_C_UBIGINT);
}
QS_DB_EXACT_ONLY(DBParamUBigInt);
// tinyint: unsigned 8-bit, SQL_TINYINT.
inline DBParam DBParamTinyInt(const uint8_t& c) {
    return dbbinding_detail::Scalar(&c, SQL_TINYINT, SQL_C_UTINYINT);
}
QS_DB_EXACT_ONLY(DBParamTinyInt);
// Signed 8-bit, SQL_TINYINT.
inline DBParam DBParamSTinyInt(const int8_t& c) {
    return dbbinding_detail::Scalar(&c, SQL_TINYINT, SQL_C_STINYINT);
}
QS_DB_EXACT_ONLY(DBParamSTinyInt);
// 16-bit, SQL_SMALLINT.
inline DBParam DBParamSmallInt(const int16_t& i) {
    return dbbinding_detail::Scalar(&i, SQL_SMALLINT, SQL_C_SSHORT);
}
QS_DB_EXACT_ONLY(DBParamSmallInt);
inline DBParam DBParamUSmallInt(const uint16_t& u) {
    return dbbinding_detail::Scalar(&u, SQL_SMALLINT, SQL_C_USHORT);
}
QS_DB_EXACT_ONLY(DBParamUSmallInt);

// A timestamp, SQL_TYPE_TIMESTAMP in whole seconds.
inline DBParam DBParamTimestamp(const TIMESTAMP_STRUCT& ts) {
    DBParam p = dbbinding_detail::Scalar(&ts, SQL_TYPE_TIMESTAMP, SQL_C_TYPE_TIMESTAMP);
    p.llBufferLength = sizeof ts;
    p.ulColumnSize = 19;  // "YYYY-MM-DD hh:mm:ss"
    return p;
}
QS_DB_EXACT_ONLY(DBParamTimestamp);

// text n: a char[n] field, SQL_VARCHAR of n; its length is the text up to the
// first NUL within the n bytes.
inline DBParam DBParamText(const char* lpszText, size_t nWidth) {
    DBParam p;
    p.lpValue = const_cast<char*>(lpszText);
    p.llBufferLength = static_cast<int64_t>(nWidth);
    p.ulColumnSize = nWidth;
    p.llSqlType = SQL_VARCHAR;
    p.llCType = SQL_C_CHAR;
    p.llLength = lpszText ? static_cast<int64_t>(strnlen(lpszText, nWidth)) : 0;
    p.bOwnLength = true;
    return p;
}
// A char array field: its width is its size.
template <size_t N>
inline DBParam DBParamText(const char (&szText)[N]) {
    return DBParamText(szText, N);
}
// text n holding a password, a login token or a code: bound like DBParamText;
// no driver text of the call that carries it is ever shown whole.
inline DBParam DBParamSecretText(const char* lpszText, size_t nWidth) {
    DBParam p = DBParamText(lpszText, nWidth);
    p.bSecret = true;
    return p;
}
template <size_t N>
inline DBParam DBParamSecretText(const char (&szText)[N]) {
    return DBParamSecretText(szText, N);
}

#undef QS_DB_EXACT_ONLY
#define QS_DB_EXACT_ONLY(fn)  \
    template <class T>        \
    DBColumn fn(T&) = delete; \
    template <class T>        \
    DBColumn fn(const T&&) = delete

// int: signed 32-bit.
inline DBColumn DBColInt(int32_t& i) {
    return dbbinding_detail::Column(&i, SQL_C_SLONG);
}
QS_DB_EXACT_ONLY(DBColInt);
// Unsigned 32-bit.
inline DBColumn DBColUInt(uint32_t& u) {
    return dbbinding_detail::Column(&u, SQL_C_ULONG);
}
QS_DB_EXACT_ONLY(DBColUInt);
// int64: signed 64-bit.
inline DBColumn DBColInt64(int64_t& ll) {
    return dbbinding_detail::Column(&ll, SQL_C_SBIGINT);
}
QS_DB_EXACT_ONLY(DBColInt64);
// Unsigned 64-bit.
inline DBColumn DBColUInt64(uint64_t& ul) {
    return dbbinding_detail::Column(&ul, SQL_C_UBIGINT);
}
QS_DB_EXACT_ONLY(DBColUInt64);
// byte: one byte, by its sign (char is signed on this platform).
inline DBColumn DBColByte(uint8_t& c) {
    return dbbinding_detail::Column(&c, SQL_C_UTINYINT);
}
inline DBColumn DBColByte(int8_t& c) {
    return dbbinding_detail::Column(&c, SQL_C_STINYINT);
}
inline DBColumn DBColByte(char& c) {
    return dbbinding_detail::Column(&c, SQL_C_STINYINT);
}
QS_DB_EXACT_ONLY(DBColByte);
// A 16-bit field (also where a byte column fills a 16-bit field: the whole
// field is written).
inline DBColumn DBColShort(uint16_t& u) {
    return dbbinding_detail::Column(&u, SQL_C_USHORT);
}
inline DBColumn DBColShort(int16_t& i) {
    return dbbinding_detail::Column(&i, SQL_C_SSHORT);
}
QS_DB_EXACT_ONLY(DBColShort);
// timestamp: an ODBC TIMESTAMP_STRUCT.
inline DBColumn DBColTimestamp(TIMESTAMP_STRUCT& ts) {
    return dbbinding_detail::Column(&ts, SQL_C_TYPE_TIMESTAMP);
}
QS_DB_EXACT_ONLY(DBColTimestamp);
// text n: a char[n] field; after the fetch it holds the value truncated to
// n - 1 characters and NUL-terminated.
inline DBColumn DBColText(char* lpszText, size_t nWidth) {
    DBColumn c = dbbinding_detail::Column(lpszText, SQL_C_CHAR);
    c.llBufferLength = static_cast<int64_t>(nWidth);
    c.bOwnIndicator = true;
    return c;
}
template <size_t N>
inline DBColumn DBColText(char (&szText)[N]) {
    return DBColText(szText, N);
}

#undef QS_DB_EXACT_ONLY
