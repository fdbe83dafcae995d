#include "ODBCExt/ODBCContext.h"

#include <algorithm>
#include <cstring>

#include "ODBCExt/ODBCExt.h"

namespace {

// Results a drain moves past at most: a procedure call has a handful; a
// driver that kept answering SQL_SUCCESS would otherwise hold the caller.
constexpr int kDrainMax = 256;

// SQL_ERROR is -1, the same value this class returns for its own refusals, so passing -1 to Track
// marks an error. SQL_NO_DATA (100) and SQL_SUCCESS_WITH_INFO (1) are not errors.
bool IsError(int64_t llCode) {
    return llCode == SQL_ERROR || llCode == SQL_INVALID_HANDLE;
}

}  // namespace

ODBCContext::~ODBCContext() {
    Close();
}

bool ODBCContext::Initialize(ODBCExt* lpODBC) {
    if (lpODBC == nullptr || !lpODBC->m_bOpen)
        return false;
    // Stored before the allocation, and left alone by Close, so that after a failed allocation
    // GetErrorInfo can still reach the connection's diagnostics.
    m_odbc = lpODBC;
    Close();
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, lpODBC->m_hDBC, &m_hShared))) {
        m_hShared = SQL_NULL_HSTMT;
        return false;
    }
    // The shared statement must be selected before the attributes are set: SetStmtAttr works on
    // the selected handle and remembers a value only when that handle is the shared one. This is
    // how cursor type and concurrency reach the statements kept later.
    m_hStmt = m_hShared;
    return ODBCSucceeded(SetStmtAttr(SQL_ATTR_CURSOR_TYPE, lpODBC->m_lCursorType, 0)) &&
           ODBCSucceeded(SetStmtAttr(SQL_ATTR_CONCURRENCY, lpODBC->m_lConcurrency, 0));
}

void ODBCContext::Close() {
    // Kept statements first, the shared one last; all before the connection
    // goes (a disconnect frees them inside the driver manager).
    for (auto& [strSQL, kept] : m_mapKept) {
        if (kept.hStmt != SQL_NULL_HSTMT)
            SQLFreeHandle(SQL_HANDLE_STMT, kept.hStmt);
    }
    m_mapKept.clear();
    if (m_hShared != SQL_NULL_HSTMT) {
        SQLFreeHandle(SQL_HANDLE_STMT, m_hShared);
        m_hShared = SQL_NULL_HSTMT;
    }
    m_hStmt = SQL_NULL_HSTMT;
    m_lpSelectedKept = nullptr;
    m_bResultsOpen = false;
    m_bHadError = false;
    m_vAttrs.clear();
    ClearTargets();
}

void ODBCContext::ClearTargets() {
    m_vTextColumns.clear();
    m_vTargets.clear();
}

// Passes the code through unchanged, so calls can be wrapped in a return. The error flag is only
// ever raised here; selecting a statement or closing clears it. An execute that answers
// SQL_NO_DATA changes neither flag.
int64_t ODBCContext::Track(int64_t llCode, bool bExecute) {
    if (IsError(llCode))
        m_bHadError = true;
    else if (bExecute && ODBCSucceeded(llCode))
        m_bResultsOpen = true;
    return llCode;
}

void ODBCContext::FinishResults() {
    if (!m_bResultsOpen || m_hStmt == SQL_NULL_HSTMT)
        return;
    m_bResultsOpen = false;
    int64_t llCode = SQL_SUCCESS;
    // Rows followed by one status result take two calls: SQL_SUCCESS, then SQL_NO_DATA, which ends
    // the loop. The leading :: is needed because the member of the same name hides the ODBC
    // function.
    for (int i = 0; i < kDrainMax && ODBCSucceeded(llCode); ++i) {
        llCode = ::SQLMoreResults(m_hStmt);
    }
    if (llCode == SQL_NO_DATA)
        return;
    // Reached after an error or when the limit ran out while results kept coming. Track records
    // just the first case; closing the cursor discards what is left in both.
    Track(llCode, false);
    SQLFreeStmt(m_hStmt, SQL_CLOSE);
}

bool ODBCContext::Reset() {
    ClearTargets();
    m_bResultsOpen = false;
    return SQL_SUCCEEDED(SQLFreeStmt(m_hStmt, SQL_CLOSE)) &&
           SQL_SUCCEEDED(SQLFreeStmt(m_hStmt, SQL_UNBIND)) &&
           SQL_SUCCEEDED(SQLFreeStmt(m_hStmt, SQL_RESET_PARAMS));
}

bool ODBCContext::SelectShared() {
    // Must come before the handle changes, since it drains whichever statement is selected. An
    // error during the drain is wiped by the flag reset below; a caller who needs it calls
    // FinishResults and HadError first.
    FinishResults();
    m_hStmt = m_hShared;
    m_lpSelectedKept = nullptr;
    m_bHadError = false;
    return m_hStmt != SQL_NULL_HSTMT && Reset();
}

SQLHSTMT ODBCContext::AllocStatement() {
    SQLHSTMT hStmt = SQL_NULL_HSTMT;
    if (m_odbc == nullptr ||
        !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, m_odbc->m_hDBC, &hStmt))) {
        return SQL_NULL_HSTMT;
    }
    // The list begins with the cursor settings from Initialize, followed by attributes set later
    // on the shared statement. They are applied here, before the caller prepares any text on the
    // new handle.
    for (const StmtAttr& attr : m_vAttrs) {
        const SQLRETURN rc = SQLSetStmtAttr(hStmt, static_cast<SQLINTEGER>(attr.llAttr),
                                            reinterpret_cast<SQLPOINTER>(attr.lValue),
                                            static_cast<SQLINTEGER>(attr.llLength));
        // The cursor attributes must hold as on the shared statement; an
        // attribute the driver changed to its default (01S02) counts as set.
        if (!SQL_SUCCEEDED(rc)) {
            SQLFreeHandle(SQL_HANDLE_STMT, hStmt);
            return SQL_NULL_HSTMT;
        }
    }
    return hStmt;
}

int64_t ODBCContext::PrepareKept(const char* lpszSQL) {
    if (m_hShared == SQL_NULL_HSTMT || lpszSQL == nullptr)
        return -1;
    auto it = m_mapKept.find(std::string_view(lpszSQL));
    if (it == m_mapKept.end()) {
        if (m_mapKept.size() >= kKeptMax) {
            if (!SelectShared())
                return Track(-1, false);
            return Track(
                ::SQLPrepare(m_hStmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(lpszSQL)),
                             SQL_NTS),
                false);
        }
        it = m_mapKept.emplace(lpszSQL, KeptStatement{}).first;
    }
    FinishResults();
    KeptStatement& kept = it->second;
    m_lpSelectedKept = &kept;
    m_bHadError = false;
    ClearTargets();
    if (kept.hStmt != SQL_NULL_HSTMT && !kept.bRetired) {
        // Prepared before on this connection: the caller's parameters go;
        // columns bound into its own buffers stay bound, those bound into a
        // caller's buffer go (with all the others).
        m_hStmt = kept.hStmt;
        bool bOk = true;
        if (kept.bForeignBinding) {
            bOk = SQL_SUCCEEDED(SQLFreeStmt(m_hStmt, SQL_UNBIND));
            kept.vColumns.clear();
            kept.bForeignBinding = false;
        }
        bOk = bOk && SQL_SUCCEEDED(SQLFreeStmt(m_hStmt, SQL_RESET_PARAMS));
        return Track(bOk ? SQL_SUCCESS : SQL_ERROR, false);
    }
    if (kept.hStmt != SQL_NULL_HSTMT)
        SQLFreeHandle(SQL_HANDLE_STMT, kept.hStmt);
    // The buffers go after the handle that was bound to them.
    kept.vColumns.clear();
    kept.bForeignBinding = false;
    kept.hStmt = AllocStatement();
    m_hStmt = kept.hStmt;
    if (m_hStmt == SQL_NULL_HSTMT) {
        kept.bRetired = true;
        return Track(-1, false);
    }
    const int64_t llCode =
        ::SQLPrepare(m_hStmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(lpszSQL)), SQL_NTS);
    // A statement whose prepare failed is prepared again at its next use.
    kept.bRetired = !ODBCSucceeded(llCode);
    return Track(llCode, false);
}

void ODBCContext::RetireSelected() {
    if (m_lpSelectedKept != nullptr)
        m_lpSelectedKept->bRetired = true;
}

int64_t ODBCContext::PrepareTuples(const char* lpszSQL, uint64_t n, const int64_t* lpTuples,
                                   size_t nValues) {
    // Two parameters need exactly 2 * 8 = 16 values. A wrong count is refused before the selection
    // changes, so the current statement and its open results are untouched.
    if (m_hShared == SQL_NULL_HSTMT || lpszSQL == nullptr || nValues != n * ODBC_PARAM_TUPLE) {
        return -1;
    }
    if (!SelectShared())
        return -1;
    const int64_t rc = Track(
        ::SQLPrepare(m_hStmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(lpszSQL)), SQL_NTS),
        false);
    if (ODBCSucceeded(rc) && n > 0)
        return BindParams(n, lpTuples);
    return rc;
}

int64_t ODBCContext::ExecTuples(uint64_t n, const int64_t* lpTuples, size_t nValues) {
    if (m_hStmt == SQL_NULL_HSTMT || nValues != n * ODBC_PARAM_TUPLE)
        return -1;
    // With n at 0 the parameters bound earlier stay in force, so a prepared statement can be run
    // again with new values in the same buffers. With n above 0 the reset also unbinds the
    // columns, which must then be bound again before fetching.
    if (n > 0 && Reset())
        BindParams(n, lpTuples);
    return Track(SQLExecute(m_hStmt), true);
}

int64_t ODBCContext::SQLExec(const char* lpszSQL) {
    if (m_hShared == SQL_NULL_HSTMT || lpszSQL == nullptr || !SelectShared())
        return -1;
    return Track(
        SQLExecDirect(m_hStmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(lpszSQL)), SQL_NTS),
        true);
}

int64_t ODBCContext::SQLMoreResults() {
    if (m_hStmt == SQL_NULL_HSTMT)
        return -1;
    const int64_t llCode = Track(::SQLMoreResults(m_hStmt), false);
    // SQL_NO_DATA or an error ends the sequence, so the next selection has nothing to drain. A
    // success leaves the flag up because further results may follow.
    if (!ODBCSucceeded(llCode))
        m_bResultsOpen = false;
    return llCode;
}

int64_t ODBCContext::BindParams(uint64_t n, const int64_t* lpTuples) {
    if (lpTuples == nullptr)
        return -1;
    int64_t rc = -1;
    for (uint64_t i = 0; i < n; ++i) {
        // Parameter numbers start at 1 while tuples start at 0: i = 1 reads values 8 to 15 and
        // binds parameter 2.
        const int64_t* t = lpTuples + i * ODBC_PARAM_TUPLE;
        rc = BindParam(i + 1, reinterpret_cast<void*>(t[0]), t[1], reinterpret_cast<int64_t*>(t[2]),
                       static_cast<uint64_t>(t[3]), t[4], t[5], t[6], t[7]);
        if (!ODBCSucceeded(rc))
            break;
    }
    return rc;
}

int64_t ODBCContext::BindParam(uint64_t ulNumber, void* lpValue, int64_t llBufferLength,
                               int64_t* lpIndicator, uint64_t ulColumnSize, int64_t llDecimalDigits,
                               int64_t llSqlType, int64_t llCType, int64_t llDirection) {
    if (m_hStmt == SQL_NULL_HSTMT)
        return -1;
    // The caller's int64_t indicators are handed to the driver as SQLLEN pointers, here and in
    // BindColumn, so both types must have the same size.
    static_assert(sizeof(SQLLEN) == sizeof(int64_t), "64-bit SQLLEN expected");
    return Track(
        SQLBindParameter(
            m_hStmt, static_cast<SQLUSMALLINT>(ulNumber), static_cast<SQLSMALLINT>(llDirection),
            static_cast<SQLSMALLINT>(llCType), static_cast<SQLSMALLINT>(llSqlType),
            static_cast<SQLULEN>(ulColumnSize), static_cast<SQLSMALLINT>(llDecimalDigits), lpValue,
            static_cast<SQLLEN>(llBufferLength), reinterpret_cast<SQLLEN*>(lpIndicator)),
        false);
}

int64_t ODBCContext::BindColumnTuples(uint64_t n, const int64_t* lpTuples) {
    if (n == 0 || lpTuples == nullptr)
        return -1;
    int64_t rc = -1;
    for (uint64_t i = 0; i < n; ++i) {
        const int64_t* t = lpTuples + i * ODBC_COLUMN_TUPLE;
        rc = BindColumn(i + 1, reinterpret_cast<void*>(t[0]), t[1],
                        reinterpret_cast<int64_t*>(t[2]), t[3]);
        if (!ODBCSucceeded(rc))
            break;
    }
    return rc;
}

size_t ODBCContext::OwnedColumnSize(int64_t llCType, int64_t llBufferLength) {
    switch (llCType) {
        case SQL_C_CHAR:
        case SQL_C_BINARY:
            return llBufferLength > 0 ? static_cast<size_t>(llBufferLength) : 0;
        case SQL_C_SLONG:
        case SQL_C_ULONG:
        case SQL_C_LONG:
        case SQL_C_FLOAT:
            return 4;
        case SQL_C_SSHORT:
        case SQL_C_USHORT:
        case SQL_C_SHORT:
            return 2;
        case SQL_C_STINYINT:
        case SQL_C_UTINYINT:
        case SQL_C_TINYINT:
        case SQL_C_BIT:
            return 1;
        case SQL_C_SBIGINT:
        case SQL_C_UBIGINT:
        case SQL_C_DOUBLE:
            return 8;
        case SQL_C_TYPE_TIMESTAMP:
        case SQL_C_TIMESTAMP:
            return sizeof(SQL_TIMESTAMP_STRUCT);
        case SQL_C_TYPE_DATE:
        case SQL_C_DATE:
            return sizeof(SQL_DATE_STRUCT);
        case SQL_C_TYPE_TIME:
        case SQL_C_TIME:
            return sizeof(SQL_TIME_STRUCT);
        default:
            return 0;
    }
}

int64_t ODBCContext::BindOwnedColumn(uint64_t ulNumber, void* lpBuffer, int64_t llBufferLength,
                                     int64_t* lpIndicator, int64_t llCType, size_t uSize) {
    KeptStatement& kept = *m_lpSelectedKept;
    if (kept.vColumns.size() < ulNumber)
        kept.vColumns.resize(ulNumber);
    std::unique_ptr<OwnedColumn>& lpSlot = kept.vColumns[ulNumber - 1];
    int64_t rc = SQL_SUCCESS;
    if (lpSlot == nullptr || lpSlot->llCType != llCType ||
        lpSlot->llBufferLength != llBufferLength) {
        auto lpColumn = std::make_unique<OwnedColumn>();
        lpColumn->llCType = llCType;
        lpColumn->llBufferLength = llBufferLength;
        lpColumn->uSize = uSize;
        lpColumn->lpBuffer = std::make_unique<char[]>(uSize);
        rc = Track(SQLBindCol(m_hStmt, static_cast<SQLUSMALLINT>(ulNumber),
                              static_cast<SQLSMALLINT>(llCType), lpColumn->lpBuffer.get(),
                              static_cast<SQLLEN>(llBufferLength), &lpColumn->llIndicator),
                   false);
        if (!ODBCSucceeded(rc)) {
            // Whatever the driver kept of the column goes at the next
            // selection; the old buffer stays until then.
            kept.bForeignBinding = true;
            return rc;
        }
        // The old buffer goes only now that the driver no longer points at it.
        lpSlot = std::move(lpColumn);
    }
    // A column bound again in the same call: the later target replaces the
    // earlier one, as a second SQLBindCol would.
    auto it = std::find_if(m_vTargets.begin(), m_vTargets.end(),
                           [&](const ColumnTarget& t) { return t.lpColumn == lpSlot.get(); });
    if (it != m_vTargets.end())
        *it = {lpSlot.get(), lpBuffer, lpIndicator};
    else
        m_vTargets.push_back({lpSlot.get(), lpBuffer, lpIndicator});
    return rc;
}

int64_t ODBCContext::BindColumn(uint64_t ulNumber, void* lpBuffer, int64_t llBufferLength,
                                int64_t* lpIndicator, int64_t llCType) {
    if (m_hStmt == SQL_NULL_HSTMT)
        return -1;
    const size_t uOwned = m_lpSelectedKept != nullptr && lpBuffer != nullptr && ulNumber >= 1 &&
                                  ulNumber <= kOwnedColumnsMax
                              ? OwnedColumnSize(llCType, llBufferLength)
                              : 0;
    if (uOwned > 0) {
        const int64_t rc =
            BindOwnedColumn(ulNumber, lpBuffer, llBufferLength, lpIndicator, llCType, uOwned);
        if (ODBCSucceeded(rc)) {
            NoteTextColumn(ulNumber, llCType == SQL_C_CHAR ? static_cast<char*>(lpBuffer) : nullptr,
                           llBufferLength);
        }
        return rc;
    }
    if (m_lpSelectedKept != nullptr) {
        // Straight into the caller's buffer: no owned binding of this column
        // is current, and every binding of the statement goes at its next
        // selection, before the buffer may be gone.
        m_lpSelectedKept->bForeignBinding = true;
        if (ulNumber >= 1 && ulNumber <= m_lpSelectedKept->vColumns.size()) {
            const OwnedColumn* lpOld = m_lpSelectedKept->vColumns[ulNumber - 1].get();
            std::erase_if(m_vTargets, [&](const ColumnTarget& t) { return t.lpColumn == lpOld; });
        }
    }
    const int64_t rc = Track(
        SQLBindCol(m_hStmt, static_cast<SQLUSMALLINT>(ulNumber), static_cast<SQLSMALLINT>(llCType),
                   lpBuffer, static_cast<SQLLEN>(llBufferLength),
                   reinterpret_cast<SQLLEN*>(lpIndicator)),
        false);
    if (ODBCSucceeded(rc)) {
        const bool bText = llCType == SQL_C_CHAR && lpBuffer != nullptr && llBufferLength > 0;
        NoteTextColumn(ulNumber, bText ? static_cast<char*>(lpBuffer) : nullptr, llBufferLength);
    }
    return rc;
}

void ODBCContext::NoteTextColumn(uint64_t ulNumber, char* lpBuffer, int64_t llLength) {
    // A column bound again, as a caller that binds before every fetch does,
    // must not leave its earlier buffer here: the next fetch would write a
    // terminator into memory the caller may have let go, and the list would
    // grow by one entry per call.
    std::erase_if(m_vTextColumns, [&](const TextColumn& t) { return t.ulNumber == ulNumber; });
    if (lpBuffer != nullptr)
        m_vTextColumns.push_back({ulNumber, lpBuffer, llLength});
}

int64_t ODBCContext::SetStmtAttr(int64_t llAttr, intptr_t lValue, int64_t llLength) {
    if (m_hStmt == SQL_NULL_HSTMT)
        return -1;
    const int64_t llCode =
        SQLSetStmtAttr(m_hStmt, static_cast<SQLINTEGER>(llAttr),
                       reinterpret_cast<SQLPOINTER>(lValue), static_cast<SQLINTEGER>(llLength));
    // Attributes set on a kept statement, or rejected by the driver, are not remembered for
    // others.
    if (m_hStmt != m_hShared || !ODBCSucceeded(llCode))
        return llCode;
    for (StmtAttr& attr : m_vAttrs) {
        if (attr.llAttr == llAttr) {
            // Replaced in place, so setting the same attribute twice leaves one entry holding the
            // latest value.
            attr = {llAttr, lValue, llLength};
            return llCode;
        }
    }
    m_vAttrs.push_back({llAttr, lValue, llLength});
    return llCode;
}

int64_t ODBCContext::FetchNext() {
    if (m_hStmt == SQL_NULL_HSTMT)
        return -1;
    const int64_t rc = Track(SQLFetchScroll(m_hStmt, SQL_FETCH_NEXT, 0), false);
    if (ODBCSucceeded(rc)) {
        // Owned columns: into the callers' targets what the driver would
        // have written there.
        for (const ColumnTarget& t : m_vTargets) {
            const OwnedColumn& col = *t.lpColumn;
            const SQLLEN llInd = col.llIndicator;
            if (t.lpIndicator != nullptr)
                *t.lpIndicator = llInd;
            if (llInd == SQL_NULL_DATA)
                continue;
            size_t uCopy = col.uSize;
            const bool bFits = llInd >= 0 && static_cast<size_t>(llInd) < col.uSize;
            if (col.llCType == SQL_C_CHAR && bFits)
                uCopy = static_cast<size_t>(llInd) + 1;  // the text and its NUL
            else if (col.llCType == SQL_C_BINARY && bFits)
                uCopy = static_cast<size_t>(llInd);
            memcpy(t.lpTarget, col.lpBuffer.get(), uCopy);
        }
        // A value as long as its buffer or longer arrives without NUL:
        // truncate it to the buffer's width, terminated.
        for (const TextColumn& col : m_vTextColumns) {
            const size_t nLen = static_cast<size_t>(col.llLength);
            if (memchr(col.lpBuffer, '\0', nLen) == nullptr)
                col.lpBuffer[nLen - 1] = '\0';
        }
    }
    return rc;
}

const char* ODBCContext::GetErrorInfo(bool bReturnState) {
    if (m_odbc == nullptr)
        return nullptr;
    // The text lands in the connection's buffers, so a later call through the same connection
    // overwrites it; copy it if it must last.
    return GetDBError(ODBCEnvironment::m_hEnv, m_odbc->m_hDBC, m_hStmt, m_odbc->m_szError,
                      sizeof m_odbc->m_szError, m_odbc->m_szState, sizeof m_odbc->m_szState,
                      bReturnState);
}

void ODBCContext::GetDiagRecords(int16_t iCode, std::vector<std::string>& vStates) {
    vStates.clear();
    if (iCode == SQL_INVALID_HANDLE || m_hStmt == SQL_NULL_HSTMT)
        return;
    // Records are numbered from 1, and asking past the last one gives SQL_NO_DATA, which ends the
    // loop. Reading does not consume the records, so GetErrorInfo can still be called afterwards.
    for (SQLSMALLINT iRec = 1;; ++iRec) {
        SQLCHAR szState[DB_ERROR_STATE_SIZE] = {};
        SQLCHAR szMessage[1000];
        SQLINTEGER iNative = 0;
        SQLSMALLINT iTextLen = 0;
        if (SQLGetDiagRec(SQL_HANDLE_STMT, m_hStmt, iRec, szState, &iNative, szMessage,
                          sizeof szMessage, &iTextLen) != SQL_SUCCESS) {
            break;
        }
        vStates.emplace_back(reinterpret_cast<char*>(szState));
    }
}
