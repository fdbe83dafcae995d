// CDBConnection: the shared base of the database connection classes
// (CDBInterface, DBWebGame, DBInsertLog). It opens one ODBC connection and
// one statement from a section of "QueueServer.cfg" (password stored
// AES-encrypted), and runs stored procedures with ExecSP: it builds the call
// text, binds the parameters, executes, and on a dead connection or a
// time-out reconnects and tries once more.
//
// A derived class states only what differs, in a DBConnectionTraits passed to
// the constructor: its section (whose settings and their defaults are rows of
// the settings table, SettingsCatalogue.cpp), a statement run after opening,
// its log texts and module names, and the SQLSTATEs that make ExecSP reopen.
// Its request methods then read:
//
//   int DBInsertLog::insert_x(const XLog& rec) {
//       int32_t iUserID = rec.iUserID;
//       DBParam params[] = {DBParamInt(iUserID), DBParamInt64(rec.llCoin)};
//       if (!ExecSP(m_ctxQPGameData, DB_EXEC_DRAIN, "qp_coin_interface_db.x", params)) {
//           __log(_ERROR, "insert_x", "ExecSP() error ! info: %s", StatementError());
//           return -1;
//       }
//       return 0;
//   }
//
// Each call text is prepared once per connection on a statement of its own
// (ODBCContext::PrepareKept) and executed again by later calls: one round
// trip per call instead of a prepare, an execute and a liveness check. The
// results are drained as before, every kept statement goes with the
// connection at every reopen, and a statement a call failed on is prepared
// afresh by the next call of its text. The liveness check
// (SQL_ATTR_CONNECTION_DEAD, a server ping) runs only before a call on a
// connection idle for "liveness_idle_ms" (default 1000), after a failed
// call, and before every DB_EXEC_AT_MOST_ONCE call.
//
// Every statement is also bounded on the server: after each open the session
// gets max_statement_time = "query_timeout" (the MariaDB driver ignores
// SQL_ATTR_QUERY_TIMEOUT); a call cut off that way fails with SQLSTATE HY018,
// which counts as a time-out where the traits list "HYT00".
//
// Every wait on the server is bounded: the connect by "connect_timeout", each
// read and write of a call by "read_timeout" (both passed in the connection
// string, so they hold whatever odbc.ini says). A database that made a call
// wait until such a time-out (a connect, or a link that died after a long
// wait) is marked down (one _ERROR line): ExecSP then fails at once without
// sending anything (a plain failure, OutcomeUnknown() false) while a probe on
// a helper thread checks the database at most once per back-off interval; the
// first call after a good probe reopens the connection and the database is up
// again (one _WARN line). A hung server thus costs the one call that found it
// hung. A quick failure (connection refused, a link the server closed) does
// not mark it down: the next call reopens at once.
//
// The down mark belongs to the server (host and port of the data source,
// DBServerRegistry), not to the section: every section on a server that was
// marked down fails at once too, so a hung server costs one time-out in all.
//
// "dsn" may list several data sources separated by commas, tried in order.
// A source that cannot be opened, or whose server is marked down, moves the
// connection to the next one (one _WARN line: section, from, to); it stays
// on a working source, never moving back by itself. A call that may have
// reached the server before its link died is not sent again on the next
// source when it runs at most once.
//
// Threading: each object is used by one thread only (the server worker for
// CDBInterface and DBWebGame, the log worker for DBInsertLog); the probe's
// thread works on its own connection and copies of the settings.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "BackendProbe.h"
#include "Common/log.h"
#include "DBBinding.h"
#include "DBServerRegistry.h"
#include "ODBCExt/ODBCExt.h"

// ExecSP modes (ulExecFlag).
constexpr uint64_t DB_EXEC_DRAIN = 0;  // consume every result; nothing left to fetch
constexpr uint64_t DB_EXEC_FETCH = 2;  // leave the first result set open for the caller
// Added to a mode for a call that changes coins or stored account state: it
// runs at most once. It is still sent on a repaired connection when the link
// died before it, but once it may have reached the server (it was executed
// and the link died or the call was cut off) it is never run again: ExecSP
// fails and OutcomeUnknown() tells the caller to report it for reconciling.
constexpr uint64_t DB_EXEC_AT_MOST_ONCE = 0x100;
constexpr uint64_t DB_EXEC_MODE_MASK = 0xFF;

// What a connection class states about itself.
struct DBConnectionTraits {
    const char* lpszSection;            // configuration section, e.g. "web_game_db"
    const char* lpszInitStatement;      // run right after opening; null for none
    LOG_LEVEL eSuccessLevel;            // level of the open's success line
    const char* lpszSuccessFormat;      // "name[%s], dsn[%s], ..." (section, DSN)
    const char* lpszOpenModule;         // module name of the open's lines
    const char* lpszReconnectBefore;    // "...ulExecFlag[%d], errno[%d], info: %s !"
    const char* lpszReconnectAfter;     // same arguments, after a failed attempt
    const char* lpszReconnectModule;    // module name of the reconnect lines
    const char* lpszStateModule;        // module name of the SQLSTATE lines
    const char* const* lpReopenStates;  // null-terminated list of SQLSTATEs
    bool bStopAtFirstReopenState;       // stop logging at the first of them
};

class CDBConnection {
public:
    explicit CDBConnection(const DBConnectionTraits& traits);
    virtual ~CDBConnection();
    CDBConnection(const CDBConnection&) = delete;
    CDBConnection& operator=(const CDBConnection&) = delete;

    // Closes the statement and the connection, opens them again from the own
    // section. True once the first open succeeded (never reset afterwards).
    bool Open();

    // Opens db and ctx from the named section: reads "dsn", "usr", "pwd",
    // decrypts the password (wiped from memory after the connect, never
    // logged), connects, creates the statement, runs the init statement,
    // bounds statements by "query_timeout" on the server. Failure lines are
    // written only before the first successful open (missing keys always).
    bool OpenDSN(const char* lpszSection, ODBCExt& db, ODBCContext& ctx);

    // Runs one stored procedure, "{call name(?,...)}", in DB_EXEC_DRAIN or
    // DB_EXEC_FETCH mode with the parameters in procedure order: builds the
    // call, makes sure of the link, executes, and classifies a failure. At
    // most two executions, with a reopen between them when the connection is
    // dead or the first ended in one of the traits' SQLSTATEs. With
    // DB_EXEC_AT_MOST_ONCE the second execution never follows a first one
    // that may have reached the server (the connection is still reopened for
    // the next call). The statement of the call text is kept (see above);
    // in fetch mode the caller reads the first result set from ctx as
    // before, and what it leaves unread is drained by the next call. True on
    // success; the reason of a false result is StatementError().
    bool ExecSP(ODBCContext& ctx, uint64_t ulExecFlag, const char* lpszName, DBParam* lpParams,
                size_t nParams);
    template <size_t N>
    bool ExecSP(ODBCContext& ctx, uint64_t ulExecFlag, const char* lpszName, DBParam (&params)[N]) {
        return ExecSP(ctx, ulExecFlag, lpszName, params, N);
    }
    // Without parameters: "{call name}".
    bool ExecSP(ODBCContext& ctx, uint64_t ulExecFlag, const char* lpszName) {
        return ExecSP(ctx, ulExecFlag, lpszName, nullptr, 0);
    }
    // The flat form: a count and 8-value parameter tuples (see ODBCContext.h);
    // ExecSP(ctx, flag, name, 0) runs "{call name}".
    template <std::integral N, class... A>
    bool ExecSP(ODBCContext& ctx, uint64_t ulExecFlag, const char* lpszName, N n, A... args) {
        const int64_t t[] = {0, ODBCArg(args)...};
        if constexpr (std::is_signed_v<N>) {
            if (n < 0)
                return false;
        }
        if (sizeof...(A) != static_cast<size_t>(n) * ODBC_PARAM_TUPLE)
            return false;
        DBParam params[sizeof...(A) / ODBC_PARAM_TUPLE + 1];
        for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
            params[i] = TupleParam(t + 1 + i * ODBC_PARAM_TUPLE);
        }
        return ExecSP(ctx, ulExecFlag, lpszName, params, static_cast<size_t>(n));
    }

    // Steps 2 and 3 of a single-row read, after ExecSP in fetch mode: binds
    // the columns, fetches the first row and moves past it. 0 on success (no
    // row included: the targets keep their values), -1 after one _ERROR line
    // with lpszModule ("BindColumns() error ! ..." or "FetchNext() error ! ...").
    int FetchSingleRow(const char* lpszModule, DBColumn* lpColumns, size_t nColumns);
    template <size_t N>
    int FetchSingleRow(const char* lpszModule, DBColumn (&columns)[N]) {
        return FetchSingleRow(lpszModule, columns, N);
    }
    // Binds result columns for a caller that fetches several rows with
    // m_ctxQPGameData.FetchNext(); false after the "BindColumns() error" line.
    bool BindResultColumns(const char* lpszModule, DBColumn* lpColumns, size_t nColumns);
    // The binding of BindResultColumns without its line: the driver's code
    // of the first column that failed, or of the last one bound.
    int64_t BindColumnList(DBColumn* lpColumns, size_t nColumns);

    // True when the last ExecSP failed after its call may have reached the
    // server (dead link or time-out after the execute): whether it took
    // effect is unknown. Set for every mode; only DB_EXEC_AT_MOST_ONCE calls
    // are then left unrepeated.
    bool OutcomeUnknown() const { return m_eLastResult == CallResult::OutcomeUnknown; }

    // The statement's first diagnostic message; never null (empty when there
    // is none). After a call with a secret parameter (DBParamSecretText):
    // SQLSTATE, native code and the message cut before its first quote, so
    // that no value the driver quotes reaches a log line. Valid until the
    // next call of StatementError.
    const char* StatementError();

    // Seconds since the epoch of a database timestamp read as local time
    // (mktime, no daylight saving time); the fraction is ignored.
    static int64_t ConvertTimeToLong(const TIMESTAMP_STRUCT& ts);

    bool IsOpen() const { return m_bOpen; }
    // True while the server in use is marked down (calls fail at once).
    bool IsDown() const { return m_lpServer != nullptr && m_lpServer->IsDown(); }
    // True when the last ExecSP was refused without sending anything.
    bool FailedFast() const { return m_eLastResult == CallResult::NotSent; }
    // Calls that reached the execute, and calls failed without sending
    // anything ("database down, call not sent"), since the start: a request
    // whose calls all failed unsent changed nothing and may be run again.
    uint64_t ExecutedCalls() const { return m_ulExecuted; }
    uint64_t UnsentCalls() const { return m_ulUnsent; }
    const DBConnectionTraits& Traits() const { return m_traits; }
    ODBCExt& Connection() { return m_dbQPGameData; }
    ODBCContext& Statement() { return m_ctxQPGameData; }

    // Buffers of the open's settings (one more than the longest value kept).
    static constexpr int kDSNSize = 256;
    static constexpr int kUserSize = 32;
    static constexpr int kPlainPwdSize = 1024;

protected:
    // Opens the own connection again: on the source in use, else on the
    // next ones whose server is not marked down, else (every server down) on
    // the first whose probe found it answering; that check never waits.
    // False when none could be opened.
    bool Reopen();

    bool m_bOpen = false;
    ODBCExt m_dbQPGameData;
    ODBCContext m_ctxQPGameData;

private:
    // How the last ExecSP ended. NotSent: refused or its link could not be
    // repaired before anything was sent (database down). OutcomeUnknown: it
    // failed after it may have reached the server (dead link or time-out
    // after the execute).
    enum class CallResult : uint8_t { Done, NotSent, Failed, OutcomeUnknown };
    // One execution of the call text on the current link.
    struct Execution {
        int64_t llCode = -1;
        bool bExecuted = false;  // reached the execute: it may have run
        bool bOk = false;
        bool bBindFailed = false;
    };
    // What follows a failed attempt.
    enum class Next : uint8_t { Stop, Retry };

    // "{call name(?,...)}"; false when the placeholders do not fit.
    static bool BuildCall(const char* lpszName, size_t nParams, std::string& strCall);
    // The attempts of one call with its mode and flags: at most two, the
    // second only after a repair and never after a first one that may have
    // reached the server when the call runs at most once.
    CallResult RunCall(ODBCContext& ctx, const std::string& strCall, uint64_t ulExecFlag,
                       DBParam* lpParams, size_t nParams);
    bool LinkCheckDue(ODBCContext& ctx, bool bAtMostOnce) const;
    // Repairs a link found dead by the check (when bCheck); false when the
    // reopen failed (nothing sent on this attempt).
    bool EnsureLink(bool bCheck, uint64_t ulExecFlag);
    Execution ExecuteOnce(ODBCContext& ctx, const std::string& strCall, uint64_t ulMode,
                          DBParam* lpParams, size_t nParams);
    static bool BindParams(ODBCContext& ctx, DBParam* lpParams, size_t nParams);
    // Reads every further result: SQL_NO_DATA at the end, else the failure.
    static int64_t DrainResults(ODBCContext& ctx);
    // The link died under an attempt started at tpStart; eFailure becomes
    // OutcomeUnknown when the attempt reached the execute.
    Next AfterLinkDied(const Execution& exec, bool bAtMostOnce, uint64_t ulExecFlag,
                       std::chrono::steady_clock::time_point tpStart, CallResult& eFailure);
    // The attempt ended in SQL_ERROR or SQL_SUCCESS_WITH_INFO: logs the
    // SQLSTATEs (when "get_sql_state" is 1) and reopens on the traits' ones.
    Next AfterErrorStates(ODBCContext& ctx, const Execution& exec, bool bAtMostOnce,
                          CallResult& eFailure);

    // Reads "dsn", "usr" and "pwd" of the section and deciphers the password
    // (the caller wipes szPlain); szDSN receives source iSource of the "dsn"
    // list (the last one when the list is shorter), vSources the whole list.
    // False after one line (decrypt's only when bLog).
    bool ReadCredentials(const char* lpszSection, bool bLog, size_t iSource,
                         char (&szDSN)[kDSNSize], char (&szUser)[kUserSize],
                         char (&szPlain)[kPlainPwdSize], std::vector<std::string>& vSources) const;
    // Opens source iSource (now the one in use) from the own section; the move
    // line when it is not iFrom.
    bool OpenAt(size_t iSource, size_t iFrom);
    // The check of a probe of source iSource's server: a connect and a ping
    // with copies of the settings (null when they cannot be read).
    BackendProbe::Check MakeCheck(size_t iSource) const;
    DBServer& ServerAt(size_t iSource) const;
    // "query_timeout", "connect_timeout" and "read_timeout" (the table's
    // defaults for values it refuses; read_timeout derived when absent).
    void ReadTimeouts(const char* lpszSection, int& iQueryTimeout, int& iConnectTimeout,
                      int& iReadTimeout) const;
    // On a connected db: the statement, the init statement and the server's
    // bound of every statement; a failed step closes both again.
    bool StartSession(const char* lpszSection, ODBCExt& db, ODBCContext& ctx, int iQueryTimeout,
                      bool bFirstOpen);
    // The open's success: its line, metrics, and the server marked up.
    void MarkOpened(const char* lpszSection, ODBCContext& ctx, const char* lpszDSN,
                    int iQueryTimeout, bool bFirstOpen);
    // "liveness_idle_ms" of the section (the table's default when refused).
    static int ReadLivenessIdle(const char* lpszSection);
    // Drops the own link without touching the server and marks its server
    // down; the line is written on the change only (once per server).
    void MarkDown(const char* lpszReason);
    // True when calls may go to the database: its server is up, or the
    // connection moved to another source, or a probe has just found a
    // server answering and the reopen worked. Starts probes when due; never
    // waits for one.
    bool Available();
    static DBParam TupleParam(const int64_t* t);
    static void CloseHalfOpen(ODBCExt& db, ODBCContext& ctx);
    bool IsReopenState(const char* lpszState) const;
    void LogReconnect(const char* lpszFormat, uint64_t ulExecFlag) const;
    // HY008, HYT00, HY018: the call was cancelled or cut off by a time-out.
    static bool IsTimeoutState(const char* lpszState);

    uint64_t m_ulExecuted = 0;
    uint64_t m_ulUnsent = 0;
    CallResult m_eLastResult = CallResult::Done;
    bool m_bSecretCall = false;  // the last ExecSP carried a secret parameter
    std::string m_strSecretSafeError;
    // The next call checks the link first: nothing opened yet, or the last
    // call failed.
    bool m_bCheckLink = true;
    // End of the last call or open, and the idle time after which the next
    // call checks the link.
    std::chrono::steady_clock::time_point m_tpLastCall{};
    std::chrono::milliseconds m_idleCheck{0};
    // The section's "dsn" list, the source in use and its server (null
    // before the first open), and the server's down count at the open.
    std::vector<std::string> m_vSources;
    size_t m_iSource = 0;
    DBServer* m_lpServer = nullptr;
    uint64_t m_ulDownSeen = 0;
    const DBConnectionTraits& m_traits;
};
