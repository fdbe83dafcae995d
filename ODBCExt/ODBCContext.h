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
// Kept statements: besides its shared statement (the one Initialize makes,
// used by SQLPrepare and the direct SQLExec), a context keeps up to
// kKeptMax statements of their own, each prepared once for one SQL text
// (PrepareKept) and executed again by later calls of the same text, so that a
// repeated call costs one round trip instead of a prepare and an execute. The
// operations below (binding, executing, fetching, diagnostics, Handle) work
// on the statement selected last: the shared one after Initialize,
// SQLPrepare or SQLExec(text), the kept one after PrepareKept. Before another
// statement is selected, or the same one again, the results still open on
// the selected one are drained (SQLMoreResults until SQL_NO_DATA) and its
// cursor closed, so that a caller that read only the first row of a
// procedure's result never leaves the connection out of sync. Close (and so
// every Initialize, i.e. every reopen of the connection) frees every kept
// statement: none outlives its connection, and each is prepared again on the
// next one.
//
// Result columns of a kept statement are bound once into buffers the
// statement owns, one per column, and copied to the caller's targets by
// each FetchNext: a later call of the same text that binds the same C types
// and buffer lengths costs no SQLBindCol (a few driver calls per column
// saved on every call). The copy writes what the driver would have written
// into the target itself: the value of a fixed-size type, the text and its
// NUL (the whole buffer when the value is as long or longer), the bytes of a
// binary value, the indicator; a NULL value leaves the target as it was. A
// column of another C type (SQL_C_DEFAULT, say), or one on the shared
// statement, is bound straight into the caller's buffer as before, and the
// next selection of that kept statement unbinds all its columns.
//
// Threading: one thread at a time, the thread that owns the connection.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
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
    // Most SQL texts kept per context. The callers' texts are a fixed set (a
    // few dozen stored procedures); should more arrive, the texts beyond this
    // bound are prepared on the shared statement at every call, as without
    // keeping, and the kept ones stay as they are (no eviction, so a
    // changing set of texts cannot churn handles or the server's statements).
    static constexpr size_t kKeptMax = 64;
    // Columns of a kept statement bound into its own buffers at most (the
    // widest result of the callers has 30); columns beyond are bound into
    // the caller's buffers.
    static constexpr size_t kOwnedColumnsMax = 128;

    ODBCContext() = default;
    virtual ~ODBCContext();
    ODBCContext(const ODBCContext&) = delete;
    ODBCContext& operator=(const ODBCContext&) = delete;

    // Frees any previous statement (kept ones included) and allocates the
    // shared one on the open connection with its cursor type and concurrency.
    // False when the connection is null or not open, or a step fails (an
    // allocated handle is kept).
    bool Initialize(ODBCExt* lpODBC);

    // Selects the statement kept for lpszSQL, preparing it first when it is
    // new or was retired; a kept one is reused as it is, with its columns
    // unbound and its parameters reset for the caller to bind again. Beyond
    // kKeptMax texts lpszSQL is prepared on the shared statement instead.
    // Code of the prepare (-1 without a statement or for a null text), or of
    // the reset of a reused statement.
    int64_t PrepareKept(const char* lpszSQL);
    // Retires the selected kept statement: it stays selected, so that its
    // diagnostics can still be read, and is freed and prepared afresh when
    // its text is used next. For a call that failed on it: a statement never
    // carries a failure's state into the next call. No effect on the shared
    // statement.
    void RetireSelected();
    // Drains the results still open on the selected statement
    // (SQLMoreResults until SQL_NO_DATA; the cursor is closed when that
    // fails). Done by every selection; callable before to see HadError.
    void FinishResults();
    // Number of texts kept (retired ones included).
    size_t KeptCount() const { return m_mapKept.size(); }
    // True when an operation on the selected statement (the drain of its
    // results included) answered SQL_ERROR or SQL_INVALID_HANDLE since it
    // was selected.
    bool HadError() const { return m_bHadError; }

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

    // SQLSetStmtAttr with the value passed in the pointer-sized argument on
    // the selected statement; -1 without a statement handle. Set while the
    // shared statement is selected (as right after Initialize), the attribute
    // is also given to every statement kept later on this connection.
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
    // A text column's current target, by column number: binding the column
    // again replaces it, so the list holds each bound column once.
    struct TextColumn {
        uint64_t ulNumber;
        char* lpBuffer;
        int64_t llLength;
    };
    // A result column bound into a kept statement's own buffer.
    struct OwnedColumn {
        int64_t llCType = 0;
        int64_t llBufferLength = 0;  // as the caller gave it
        size_t uSize = 0;            // bytes of lpBuffer
        std::unique_ptr<char[]> lpBuffer;
        SQLLEN llIndicator = 0;
    };
    struct KeptStatement {
        SQLHSTMT hStmt = SQL_NULL_HSTMT;
        bool bRetired = false;  // freed and prepared again at its next use
        // Owned bindings by column number - 1 (null: none), kept from one
        // call to the next; freed only after the statement handle.
        std::vector<std::unique_ptr<OwnedColumn>> vColumns;
        // A column was bound into a caller's buffer: unbind all at the next
        // selection.
        bool bForeignBinding = false;
    };
    // This call's target of an owned column.
    struct ColumnTarget {
        const OwnedColumn* lpColumn;
        void* lpTarget;
        int64_t* lpIndicator;  // may be null
    };
    struct StmtAttr {
        int64_t llAttr;
        intptr_t lValue;
        int64_t llLength;
    };

    int64_t PrepareTuples(const char* lpszSQL, uint64_t n, const int64_t* lpTuples, size_t nValues);
    int64_t ExecTuples(uint64_t n, const int64_t* lpTuples, size_t nValues);
    // Resets the selected statement: cursor closed, columns unbound,
    // parameters reset.
    bool Reset();
    // Finishes the selected statement's results and selects the shared one,
    // reset.
    bool SelectShared();
    // Allocates a statement on the connection with the connection's cursor
    // type and concurrency and the remembered attributes; null on failure.
    SQLHSTMT AllocStatement();
    // Bytes of a column of llCType owned by a kept statement, 0 for a type
    // that is bound into the caller's buffer instead.
    static size_t OwnedColumnSize(int64_t llCType, int64_t llBufferLength);
    // Binds column ulNumber of the selected kept statement into its own
    // buffer (again only when its type or length changed) and records the
    // caller's target for FetchNext.
    int64_t BindOwnedColumn(uint64_t ulNumber, void* lpBuffer, int64_t llBufferLength,
                            int64_t* lpIndicator, int64_t llCType, size_t uSize);
    // Forgets the callers' targets of the selected statement.
    void ClearTargets();
    // After a successful binding of column ulNumber: its text target, if it
    // had one, goes; a text target (non-null lpBuffer) takes its place.
    void NoteTextColumn(uint64_t ulNumber, char* lpBuffer, int64_t llLength);
    // Keeps the code of an operation on the selected statement: an error is
    // remembered (HadError), a successful execute opens results.
    int64_t Track(int64_t llCode, bool bExecute);

    ODBCExt* m_odbc = nullptr;
    SQLHSTMT m_hShared = SQL_NULL_HSTMT;  // from Initialize
    SQLHSTMT m_hStmt = SQL_NULL_HSTMT;    // the selected statement
    KeptStatement* m_lpSelectedKept = nullptr;
    bool m_bResultsOpen = false;  // the selected statement may have results to drain
    bool m_bHadError = false;
    // Looked up by the caller's text without building a string.
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view sv) const { return std::hash<std::string_view>{}(sv); }
    };
    std::unordered_map<std::string, KeptStatement, TextHash, std::equal_to<>> m_mapKept;
    std::vector<StmtAttr> m_vAttrs;
    std::vector<TextColumn> m_vTextColumns;
    std::vector<ColumnTarget> m_vTargets;
};
