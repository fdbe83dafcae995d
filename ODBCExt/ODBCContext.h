// ODBCContext: one statement on an ODBCExt connection, with the binding
// operations of the stored-procedure runner and the request methods.
//
// Binding tuples are flat lists of 64-bit values:
//   parameter, 8 values: value pointer, buffer length, length/indicator
//     pointer (may be null), column size, decimal digits, SQL type, C type,
//     direction (SQL_PARAM_INPUT);
//   column, 4 values: target pointer, buffer length, length/indicator pointer
//     (may be null), C type.
// The variadic forms are templates that widen every argument (pointer or
// integer) to 64 bits themselves, so a plain 0 or a 32-bit value can never be
// read as garbage; a list whose length is not count times the tuple size is
// refused with -1. Pointed-to values must stay valid until the statement has
// been executed (parameters) or fetched (columns).
//
// Text columns (SQL_C_CHAR) are NUL-terminated within their buffer after
// every successful FetchNext: the MariaDB driver fills a buffer completely,
// without terminator, when the value is as long as the buffer or longer.
//
// Threading: one thread at a time, the thread that owns the connection.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <concepts>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

class ODBCExt;

constexpr int ODBC_PARAM_TUPLE = 8;
constexpr int ODBC_COLUMN_TUPLE = 4;

// One value of a binding tuple, widened to 64 bits.
template <class T>
constexpr int64_t ODBCArg(T v) {
    if constexpr (std::is_pointer_v<T>) {
        return static_cast<int64_t>(reinterpret_cast<intptr_t>(v));
    } else if constexpr (std::is_null_pointer_v<T>) {
        return 0;
    } else {
        static_assert(std::is_integral_v<T> || std::is_enum_v<T>,
                      "binding tuples hold pointers and integers only");
        return static_cast<int64_t>(v);
    }
}

class ODBCContext {
public:
    ODBCContext() = default;
    virtual ~ODBCContext();
    ODBCContext(const ODBCContext&) = delete;
    ODBCContext& operator=(const ODBCContext&) = delete;

    // Frees any previous statement and allocates a new one on the open
    // connection with its cursor type and concurrency. False when the
    // connection is null or not open, or a step fails (an allocated handle is
    // kept).
    bool Initialize(ODBCExt* lpODBC);

    // Resets the statement and prepares lpszSQL; with a count above 0 the
    // parameter tuples are bound and the binding's code is the result.
    template <std::integral N, class... A>
    int64_t SQLPrepare(const char* lpszSQL, N n, A... args) {
        const int64_t t[] = {0, ODBCArg(args)...};
        return PrepareTuples(lpszSQL, static_cast<uint64_t>(n), t + 1, sizeof...(A));
    }
    // Executes the prepared statement; with a count above 0 the parameter
    // tuples are bound first (after a reset). Code of SQLExecute.
    template <std::integral N, class... A>
    int64_t SQLExec(N n, A... args) {
        const int64_t t[] = {0, ODBCArg(args)...};
        return ExecTuples(static_cast<uint64_t>(n), t + 1, sizeof...(A));
    }
    // Resets the statement and executes lpszSQL directly (SQLExecDirect).
    // Never pass a statement that begins with SET and returns rows: the
    // MariaDB driver loses its result; prepare such a text instead.
    int64_t SQLExec(const char* lpszSQL);
    int64_t SQLMoreResults();
    void Close();

    // Binds count parameter tuples read from lpTuples (count * 8 values);
    // stops after the first binding that fails. Code of the last binding, -1
    // for a null list or a count of 0.
    int64_t BindParams(uint64_t n, const int64_t* lpTuples);
    int64_t BindParam(uint64_t ulNumber, void* lpValue, int64_t llBufferLength,
                      int64_t* lpIndicator, uint64_t ulColumnSize, int64_t llDecimalDigits,
                      int64_t llSqlType, int64_t llCType, int64_t llDirection);

    // Binds count column tuples; -1 for a count of 0.
    template <std::integral N, class... A>
    int64_t BindColumns(N n, A... args) {
        const int64_t t[] = {0, ODBCArg(args)...};
        if (sizeof...(A) != static_cast<uint64_t>(n) * ODBC_COLUMN_TUPLE)
            return -1;
        return BindColumnTuples(static_cast<uint64_t>(n), t + 1);
    }
    int64_t BindColumnTuples(uint64_t n, const int64_t* lpTuples);
    int64_t BindColumn(uint64_t ulNumber, void* lpBuffer, int64_t llBufferLength,
                       int64_t* lpIndicator, int64_t llCType);

    // SQLSetStmtAttr with the value passed in the pointer-sized argument; -1
    // without a statement handle.
    int64_t SetStmtAttr(int64_t llAttr, intptr_t lValue, int64_t llLength);

    // SQLFetchScroll(SQL_FETCH_NEXT, 0); terminates the bound text columns.
    int64_t FetchNext();

    // The statement's first diagnostic (the connection's when the statement
    // handle is missing), kept in the connection object; null when the
    // statement was never initialised.
    const char* GetErrorInfo(bool bReturnState);

    // The SQLSTATE of every diagnostic record of the statement, in record
    // order; empty after SQL_INVALID_HANDLE.
    void GetDiagRecords(int16_t iCode, std::vector<std::string>& vStates);

    SQLHSTMT Handle() const { return m_hStmt; }

private:
    int64_t PrepareTuples(const char* lpszSQL, uint64_t n, const int64_t* lpTuples, size_t nValues);
    int64_t ExecTuples(uint64_t n, const int64_t* lpTuples, size_t nValues);
    bool Reset();

    struct TextColumn {
        char* lpBuffer;
        int64_t llLength;
    };

    ODBCExt* m_odbc = nullptr;
    SQLHSTMT m_hStmt = SQL_NULL_HSTMT;
    std::vector<TextColumn> m_vTextColumns;
};
