#include "DBConnection.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AesLib/aes.h"
#include "Common/IniFile.h"
#include "DriverErrorText.h"
#include "ServiceMetrics.h"
#include "SettingsCatalogue.h"

namespace {

constexpr int PWD_SIZE = 128;
// Default of "read_timeout" beyond "query_timeout" (seconds): a server that
// accepts TCP but does not answer costs at most this long per read or write.
constexpr int kReadTimeoutMargin = 5;
// "read_timeout" default when "query_timeout" is 0 (statements unbounded on
// the server): the link itself stays bounded.
constexpr int kReadTimeoutUnbounded = 60;
// The check of a database that is down: a connect and a ping with the
// driver's shortest time-outs (whole seconds), on the probe's thread.
constexpr int kProbeTimeout = 1;
// A failure that took this long was a wait for a server that does not answer
// (a connect, read or write time-out): the database is marked down. A quick
// failure (connection refused, a link the server closed) is not: the next
// call tries again at the cost of a refused connect.
constexpr std::chrono::milliseconds kHungAfter{800};

using Clock = std::chrono::steady_clock;

bool WaitedLong(Clock::time_point tpStart) {
    return Clock::now() - tpStart >= kHungAfter;
}
// The placeholder list "(?,...,?)" is built in a buffer of this size.
constexpr int PLACEHOLDER_SIZE = 512;

// Reads one text setting. A value too long for its buffer counts as missing:
// the reader does not copy it, so the buffer would hold nothing usable.
bool ReadSetting(const char* lpszSection, const char* lpszKey, char* lpBuf, int iSize) {
    const int iLen = g_cfg.GetValueStr(lpszSection, lpszKey, lpBuf, iSize);
    if (iLen == 0 || iLen > iSize) {
        lpBuf[0] = '\0';
        return false;
    }
    return true;
}

const char* OrEmpty(const char* lpsz) {
    return lpsz ? lpsz : "";
}

// The comma-separated list of data sources of a "dsn" value, blanks around
// each name dropped, empty names skipped.
std::vector<std::string> SplitSources(const char* lpszList) {
    std::vector<std::string> v;
    std::string strCur;
    for (const char* p = lpszList;; ++p) {
        if (*p == ',' || *p == '\0') {
            const size_t b = strCur.find_first_not_of(" \t");
            if (b != std::string::npos)
                v.push_back(strCur.substr(b, strCur.find_last_not_of(" \t") - b + 1));
            strCur.clear();
            if (*p == '\0')
                break;
        } else {
            strCur += *p;
        }
    }
    return v;
}

}  // namespace

CDBConnection::CDBConnection(const DBConnectionTraits& traits) : m_traits(traits) {}

// Members go in reverse order: the statement first, then the connection.
CDBConnection::~CDBConnection() = default;

bool CDBConnection::Open() {
    m_ctxQPGameData.Close();
    m_dbQPGameData.Close();
    if (Reopen())
        m_bOpen = true;
    return m_bOpen;
}

DBServer& CDBConnection::ServerAt(size_t iSource) const {
    return DBServerRegistry::Get().ForDataSource(m_vSources[iSource]);
}

bool CDBConnection::ReadCredentials(const char* lpszSection, bool bLog, size_t iSource,
                                    char (&szDSN)[kDSNSize], char (&szUser)[kUserSize],
                                    char (&szPlain)[kPlainPwdSize],
                                    std::vector<std::string>& vSources) const {
    const char* lpszModule = m_traits.lpszOpenModule;
    char szPwd[PWD_SIZE];
    if (!ReadSetting(lpszSection, "dsn", szDSN, sizeof szDSN) ||
        (vSources = SplitSources(szDSN)).empty()) {
        __log(_ERROR, lpszModule, "name[%s], g_cfg.GetValueStr() 'dsn' error !", lpszSection);
        return false;
    }
    const std::string& strSource = vSources[std::min(iSource, vSources.size() - 1)];
    snprintf(szDSN, sizeof szDSN, "%s", strSource.c_str());
    if (!ReadSetting(lpszSection, "usr", szUser, sizeof szUser)) {
        __log(_ERROR, lpszModule, "name[%s], g_cfg.GetValueStr() 'usr' error !", lpszSection);
        return false;
    }
    if (!ReadSetting(lpszSection, "pwd", szPwd, sizeof szPwd)) {
        __log(_ERROR, lpszModule, "name[%s], g_cfg.GetValueStr() 'pwd' error !", lpszSection);
        return false;
    }
    const bool bDecrypted = decrypt(szPwd, szPlain, sizeof szPlain);
    explicit_bzero(szPwd, sizeof szPwd);
    if (!bDecrypted) {
        explicit_bzero(szPlain, sizeof szPlain);
        if (bLog)
            __log(_ERROR, lpszModule, "decrypt() error !");
        return false;
    }
    return true;
}

void CDBConnection::ReadTimeouts(const char* lpszSection, int& iQueryTimeout, int& iConnectTimeout,
                                 int& iReadTimeout) const {
    iQueryTimeout = static_cast<int>(ServiceSettingInt(g_cfg, lpszSection, "query_timeout"));
    iConnectTimeout = static_cast<int>(ServiceSettingInt(g_cfg, lpszSection, "connect_timeout"));
    // The table's default for "read_timeout" is 0: derived from the query's.
    iReadTimeout = static_cast<int>(ServiceSettingInt(g_cfg, lpszSection, "read_timeout"));
    if (iReadTimeout < 1)
        iReadTimeout =
            iQueryTimeout > 0 ? iQueryTimeout + kReadTimeoutMargin : kReadTimeoutUnbounded;
}

int CDBConnection::ReadLivenessIdle(const char* lpszSection) {
    return static_cast<int>(ServiceSettingInt(g_cfg, lpszSection, "liveness_idle_ms"));
}

bool CDBConnection::OpenDSN(const char* lpszSection, ODBCExt& db, ODBCContext& ctx) {
    const char* lpszModule = m_traits.lpszOpenModule;
    const bool bFirstOpen = !m_bOpen;
    char szDSN[kDSNSize];
    char szUser[kUserSize];
    char szPlain[kPlainPwdSize];
    if (!ReadCredentials(lpszSection, bFirstOpen, m_iSource, szDSN, szUser, szPlain, m_vSources))
        return false;
    m_iSource = std::min(m_iSource, m_vSources.size() - 1);
    // The server of this source: a connect that waits for its time-out marks
    // it down for every section that reaches it.
    m_lpServer = &ServerAt(m_iSource);
    int iQueryTimeout = 0;
    int iConnectTimeout = 0;
    int iReadTimeout = 0;
    ReadTimeouts(lpszSection, iQueryTimeout, iConnectTimeout, iReadTimeout);
    // The statement goes before its connection: a disconnect frees it inside
    // the driver manager, and a handle kept past that could later name a
    // statement of another connection.
    ctx.Close();
    // An old link may be hung: no rollback on it (autocommit, nothing to undo).
    db.Abandon();
    const Clock::time_point tpConnect = Clock::now();
    const int64_t llCode = db.Open(szDSN, szUser, szPlain, static_cast<uint64_t>(iConnectTimeout),
                                   static_cast<uint64_t>(iReadTimeout));
    // The plain password is needed by the connect only.
    explicit_bzero(szPlain, sizeof szPlain);
    if (!ODBCSucceeded(llCode)) {
        ServiceMetrics::Get().DbState(lpszSection, false);
        const char* lpszError = OrEmpty(db.GetErrorInfo(false));
        if (bFirstOpen) {
            __log(_ERROR, lpszModule, "name[%s], db.Open() error, %s !", lpszSection, lpszError);
            __log(_ERROR, lpszModule,
                  "database section [%s], data source [%s], user [%s] cannot be opened: %s",
                  lpszSection, szDSN, szUser, lpszError);
        }
        if (WaitedLong(tpConnect))
            MarkDown(lpszError);
        return false;
    }
    if (!StartSession(lpszSection, db, ctx, iQueryTimeout, bFirstOpen))
        return false;
    MarkOpened(lpszSection, ctx, szDSN, iQueryTimeout, bFirstOpen);
    return true;
}

bool CDBConnection::StartSession(const char* lpszSection, ODBCExt& db, ODBCContext& ctx,
                                 int iQueryTimeout, bool bFirstOpen) {
    const char* lpszModule = m_traits.lpszOpenModule;
    if (!ctx.Initialize(&db)) {
        if (bFirstOpen) {
            __log(_ERROR, lpszModule, "name[%s], ctx.Initialize() error, %s !", lpszSection,
                  OrEmpty(ctx.GetErrorInfo(false)));
        }
        CloseHalfOpen(db, ctx);
        return false;
    }
    if (m_traits.lpszInitStatement != nullptr) {
        const int64_t llInit = ctx.SQLExec(m_traits.lpszInitStatement);
        if (!ODBCSucceeded(llInit) && llInit != SQL_NO_DATA) {
            if (bFirstOpen) {
                __log(_ERROR, lpszModule, "name[%s], 'set ansi_warnings on' error, %s !",
                      lpszSection, OrEmpty(ctx.GetErrorInfo(false)));
            }
            CloseHalfOpen(db, ctx);
            return false;
        }
    }

    // The driver ignores SQL_ATTR_QUERY_TIMEOUT, so the server bounds every
    // statement of the session instead (0: no bound). A server without the
    // variable still works, unbounded, after one warning.
    char szLimit[64];
    snprintf(szLimit, sizeof szLimit, "SET SESSION max_statement_time=%d", iQueryTimeout);
    if (!ODBCSucceeded(ctx.SQLExec(szLimit)) && bFirstOpen) {
        __log(_WARN, lpszModule, "name[%s], 'set max_statement_time' error, %s !", lpszSection,
              OrEmpty(ctx.GetErrorInfo(false)));
    }
    return true;
}

void CDBConnection::MarkOpened(const char* lpszSection, ODBCContext& ctx, const char* lpszDSN,
                               int iQueryTimeout, bool bFirstOpen) {
    // A fresh link needs no check until it has been idle or a call failed.
    m_idleCheck = std::chrono::milliseconds(ReadLivenessIdle(lpszSection));
    m_tpLastCall = Clock::now();
    m_bCheckLink = false;
    if (!bFirstOpen)
        ServiceMetrics::Get().DbReconnect();
    __log(m_traits.eSuccessLevel, m_traits.lpszOpenModule, m_traits.lpszSuccessFormat, lpszSection,
          lpszDSN);
    ctx.SetStmtAttr(SQL_ATTR_QUERY_TIMEOUT, iQueryTimeout, 0);
    ServiceMetrics::Get().DbState(lpszSection, true);
    if (m_lpServer->MarkUp()) {
        __log(_WARN, m_traits.lpszReconnectModule,
              "database [%s] answers again, back in use (server [%s])", lpszSection,
              m_lpServer->Address().c_str());
    }
    m_ulDownSeen = m_lpServer->DownCount();
    ServiceMetrics::Get().DbSource(m_traits.lpszSection, lpszDSN);
}

void CDBConnection::MarkDown(const char* lpszReason) {
    // A link that failed is not pinged again: every ping of a hung server
    // waits for the read time-out.
    m_ctxQPGameData.Close();
    m_dbQPGameData.Abandon();
    ServiceMetrics::Get().DbState(m_traits.lpszSection, false);
    if (m_lpServer != nullptr && m_lpServer->MarkDown()) {
        __log(_ERROR, m_traits.lpszReconnectModule,
              "database [%s] does not answer (%s): calls fail at once until a probe connects "
              "(server [%s], every section on it)",
              m_traits.lpszSection, OrEmpty(lpszReason), m_lpServer->Address().c_str());
    }
}

BackendProbe::Check CDBConnection::MakeCheck(size_t iSource) const {
    char szDSN[kDSNSize];
    char szUser[kUserSize];
    char szPlain[kPlainPwdSize];
    std::vector<std::string> vSources;
    if (!ReadCredentials(m_traits.lpszSection, false, iSource, szDSN, szUser, szPlain, vSources))
        return nullptr;
    auto lpPlain = std::make_shared<std::string>(szPlain);
    explicit_bzero(szPlain, sizeof szPlain);
    return [strDSN = std::string(szDSN), strUser = std::string(szUser), lpPlain]() {
        ODBCExt db;
        const bool bOk = ODBCSucceeded(db.Open(strDSN.c_str(), strUser.c_str(), lpPlain->c_str(),
                                               kProbeTimeout, kProbeTimeout)) &&
                         !db.IsDisconnect();
        explicit_bzero(lpPlain->data(), lpPlain->size());
        db.Abandon();
        return bOk;
    };
}

bool CDBConnection::OpenAt(size_t iSource, size_t iFrom) {
    m_iSource = iSource;
    if (!OpenDSN(m_traits.lpszSection, m_dbQPGameData, m_ctxQPGameData))
        return false;
    if (iSource != iFrom && iFrom < m_vSources.size()) {
        __log(_WARN, m_traits.lpszReconnectModule, "database [%s] moves from source [%s] to [%s]",
              m_traits.lpszSection, m_vSources[iFrom].c_str(), m_vSources[iSource].c_str());
    }
    return true;
}

bool CDBConnection::Reopen() {
    // The list comes with the first open (and is read again by each one).
    bool bTriedFirst = false;
    if (m_vSources.empty()) {
        if (OpenAt(0, 0))
            return true;
        if (m_vSources.empty())
            return false;
        bTriedFirst = true;
    }
    const size_t n = m_vSources.size();
    const size_t iFrom = m_iSource % n;
    // From the source in use on, in list order: it stays in use while it
    // opens, and a source that fails hands over to the next.
    for (size_t k = bTriedFirst ? 1 : 0; k < n; ++k) {
        const size_t i = (iFrom + k) % n;
        if (!ServerAt(i).IsDown() && OpenAt(i, iFrom))
            return true;
    }
    // None opened: the first server marked down that a probe found answering.
    for (size_t k = 0; k < n; ++k) {
        const size_t i = (iFrom + k) % n;
        DBServer& server = ServerAt(i);
        if (server.IsDown() && server.ProbeSucceeded([&] { return MakeCheck(i); }) &&
            OpenAt(i, iFrom))
            return true;
    }
    m_iSource = iFrom;
    m_lpServer = &ServerAt(iFrom);
    return false;
}

bool CDBConnection::Available() {
    if (m_lpServer == nullptr || !m_lpServer->IsDown())
        return true;
    // The server in use is down (marked by this section or another one):
    // another source, or a server that answers a probe again.
    return Reopen();
}

// A connection whose open failed after the connect is closed again, so that
// the next call's liveness check sees it dead and reopens it (left open, it
// would look alive while its statement is missing, and every later call would
// fail without a reopen).
void CDBConnection::CloseHalfOpen(ODBCExt& db, ODBCContext& ctx) {
    ctx.Close();
    db.Close();
}

void CDBConnection::LogReconnect(const char* lpszFormat, uint64_t ulExecFlag) const {
    const int iErr = errno;
    char szBuf[128];
    const char* lpszText = strerror_r(iErr, szBuf, sizeof szBuf);
    __log(_ERROR, m_traits.lpszReconnectModule, lpszFormat, static_cast<int>(ulExecFlag), iErr,
          lpszText);
}

bool CDBConnection::IsReopenState(const char* lpszState) const {
    for (const char* const* p = m_traits.lpReopenStates; p != nullptr && *p != nullptr; ++p) {
        if (strcmp(*p, lpszState) == 0)
            return true;
    }
    return false;
}

bool CDBConnection::IsTimeoutState(const char* lpszState) {
    return strcmp(lpszState, "HY008") == 0 || strcmp(lpszState, "HYT00") == 0 ||
           strcmp(lpszState, "HY018") == 0;
}

DBParam CDBConnection::TupleParam(const int64_t* t) {
    DBParam p;
    p.lpValue = reinterpret_cast<void*>(t[0]);
    p.llBufferLength = t[1];
    p.lpIndicator = reinterpret_cast<int64_t*>(t[2]);
    p.ulColumnSize = static_cast<uint64_t>(t[3]);
    p.llDecimalDigits = t[4];
    p.llSqlType = t[5];
    p.llCType = t[6];
    p.llDirection = t[7];
    return p;
}

bool CDBConnection::BuildCall(const char* lpszName, size_t nParams, std::string& strCall) {
    char szPlaceholders[PLACEHOLDER_SIZE] = {};
    if (nParams > 0) {
        if (nParams * 2 + 1 >= sizeof szPlaceholders)
            return false;
        size_t i = 0;
        szPlaceholders[i++] = '(';
        for (size_t p = 0; p < nParams; ++p) {
            if (p > 0)
                szPlaceholders[i++] = ',';
            szPlaceholders[i++] = '?';
        }
        szPlaceholders[i] = ')';
    }
    strCall = "{call ";
    strCall += lpszName;
    strCall += szPlaceholders;
    strCall += '}';
    return true;
}

bool CDBConnection::LinkCheckDue(ODBCContext& ctx, bool bAtMostOnce) const {
    // The liveness check costs a round trip to the server, so it is made only
    // where a dead link is likely or costly: the connection was idle for
    // "liveness_idle_ms" (servers drop idle sessions), the last call failed,
    // or the call runs at most once (found dead only after its execute, the
    // call's outcome would be unknown; found before, it runs on a repaired
    // connection). A link that dies unseen under a repeatable call fails its
    // execute and is repaired by the retry. A server that another section
    // marked down since this link opened may have dropped it.
    return m_bCheckLink || ctx.HadError() || bAtMostOnce ||
           Clock::now() - m_tpLastCall >= m_idleCheck ||
           (m_lpServer != nullptr && m_lpServer->DownCount() != m_ulDownSeen);
}

bool CDBConnection::EnsureLink(bool bCheck, uint64_t ulExecFlag) {
    const Clock::time_point tpStart = Clock::now();
    if (!bCheck || !m_dbQPGameData.IsDisconnect())
        return true;
    // A check that waited long means a server that does not answer: down,
    // and the call may go to another source (nothing was sent).
    if (WaitedLong(tpStart))
        MarkDown("the liveness check timed out");
    else
        LogReconnect(m_traits.lpszReconnectBefore, ulExecFlag);
    return Reopen();
}

bool CDBConnection::BindParams(ODBCContext& ctx, DBParam* lpParams, size_t nParams) {
    for (size_t p = 0; p < nParams; ++p) {
        DBParam& prm = lpParams[p];
        int64_t* lpInd = prm.bOwnLength ? &prm.llLength : prm.lpIndicator;
        if (!ODBCSucceeded(ctx.BindParam(p + 1, prm.lpValue, prm.llBufferLength, lpInd,
                                         prm.ulColumnSize, prm.llDecimalDigits, prm.llSqlType,
                                         prm.llCType, prm.llDirection)))
            return false;
    }
    return true;
}

int64_t CDBConnection::DrainResults(ODBCContext& ctx) {
    for (;;) {
        const int64_t llMore = ctx.SQLMoreResults();
        if (llMore == SQL_NO_DATA || !ODBCSucceeded(llMore))
            return llMore;
    }
}

CDBConnection::Execution CDBConnection::ExecuteOnce(ODBCContext& ctx, const std::string& strCall,
                                                    uint64_t ulMode, DBParam* lpParams,
                                                    size_t nParams) {
    Execution exec;
    // Prepared once per connection and text, executed again afterwards.
    if (!ODBCSucceeded(ctx.PrepareKept(strCall.c_str())))
        return exec;
    if (!BindParams(ctx, lpParams, nParams)) {
        exec.bBindFailed = true;
        return exec;
    }
    exec.bExecuted = true;
    ++m_ulExecuted;
    exec.llCode = ctx.SQLExec(0);
    if (ODBCSucceeded(exec.llCode)) {
        if (ulMode == DB_EXEC_FETCH) {
            exec.bOk = true;
            return exec;
        }
        const int64_t llMore = DrainResults(ctx);
        if (llMore == SQL_NO_DATA)
            exec.bOk = true;
        else
            exec.llCode = llMore;
    } else if (exec.llCode == SQL_NO_DATA) {
        exec.bOk = true;
    }
    return exec;
}

CDBConnection::Next CDBConnection::AfterLinkDied(const Execution& exec, bool bAtMostOnce,
                                                 uint64_t ulExecFlag, Clock::time_point tpStart,
                                                 CallResult& eFailure) {
    LogReconnect(m_traits.lpszReconnectAfter, ulExecFlag);
    if (exec.bExecuted)
        eFailure = CallResult::OutcomeUnknown;
    // A link that died after a long wait is a server that does not answer:
    // down, the probe finds when it is back. A quick death (a restart, a
    // killed session) is repaired at once. A call that may have run is not
    // sent again (also not to another source); the next call finds the
    // connection repaired or moved.
    const bool bMayHaveRun = bAtMostOnce && exec.bExecuted;
    if (WaitedLong(tpStart)) {
        MarkDown("a call timed out on the link");
        if (bMayHaveRun)
            return Next::Stop;
    }
    if (!Reopen() || bMayHaveRun)
        return Next::Stop;
    return Next::Retry;
}

CDBConnection::Next CDBConnection::AfterErrorStates(ODBCContext& ctx, const Execution& exec,
                                                    bool bAtMostOnce, CallResult& eFailure) {
    std::vector<std::string> vStates;
    ctx.GetDiagRecords(static_cast<int16_t>(exec.llCode), vStates);
    // A call cut off by a time-out may have committed part or all of its
    // work before it was stopped.
    for (const std::string& strState : vStates) {
        if (exec.bExecuted && IsTimeoutState(strState.c_str()))
            eFailure = CallResult::OutcomeUnknown;
    }
    if (ServiceSettingInt(g_cfg, m_traits.lpszSection, "get_sql_state") != 1)
        return Next::Stop;
    bool bReopen = false;
    for (const std::string& strState : vStates) {
        __log(_ERROR, m_traits.lpszStateModule, "Get ErrorState:%s!", strState.c_str());
        if (IsReopenState(strState.c_str())) {
            bReopen = true;
            if (m_traits.bStopAtFirstReopenState)
                break;
        }
    }
    if (!bReopen)
        return Next::Stop;
    __log(_DEBUG, m_traits.lpszStateModule, "try open again!");
    if (!Reopen())
        return Next::Stop;
    // Reopened for the next call, but not run a second time.
    if (bAtMostOnce && eFailure == CallResult::OutcomeUnknown)
        return Next::Stop;
    return Next::Retry;
}

CDBConnection::CallResult CDBConnection::RunCall(ODBCContext& ctx, const std::string& strCall,
                                                 uint64_t ulExecFlag, DBParam* lpParams,
                                                 size_t nParams) {
    const bool bAtMostOnce = (ulExecFlag & DB_EXEC_AT_MOST_ONCE) != 0;
    ulExecFlag &= DB_EXEC_MODE_MASK;
    // What the previous caller left unread goes first; a failure there, or
    // in what the caller did with the previous call, counts as a failed call.
    ctx.FinishResults();
    if (ctx.HadError())
        ctx.RetireSelected();
    bool bCheck = LinkCheckDue(ctx, bAtMostOnce);
    // Turns into OutcomeUnknown once an attempt may have reached the server.
    CallResult eFailure = CallResult::Failed;
    for (int iAttempt = 0; iAttempt <= 1; ++iAttempt) {
        // A connection that died between calls is repaired before the
        // attempt; when the reopen fails nothing more was sent.
        if (!EnsureLink(bCheck, ulExecFlag))
            return eFailure == CallResult::OutcomeUnknown ? eFailure : CallResult::NotSent;
        // Every attempt after the first follows a failure: always checked.
        bCheck = true;
        const Clock::time_point tpStart = Clock::now();
        const Execution exec = ExecuteOnce(ctx, strCall, ulExecFlag, lpParams, nParams);
        if (exec.bBindFailed)
            return eFailure;
        Next next = Next::Stop;
        if (!exec.bOk && m_dbQPGameData.IsDisconnect())
            next = AfterLinkDied(exec, bAtMostOnce, ulExecFlag, tpStart, eFailure);
        else if (exec.bOk)
            return CallResult::Done;
        else if (exec.llCode == SQL_SUCCESS_WITH_INFO || exec.llCode == SQL_ERROR)
            next = AfterErrorStates(ctx, exec, bAtMostOnce, eFailure);
        if (next == Next::Stop)
            break;
    }
    return eFailure;
}

bool CDBConnection::ExecSP(ODBCContext& ctx, uint64_t ulExecFlag, const char* lpszName,
                           DBParam* lpParams, size_t nParams) {
    m_bSecretCall = false;
    for (size_t p = 0; p < nParams && lpParams != nullptr; ++p) {
        m_bSecretCall = m_bSecretCall || lpParams[p].bSecret;
    }
    if (lpszName == nullptr || (nParams > 0 && lpParams == nullptr))
        return false;
    DbCallTimer timer(lpszName);
    std::string strCall;
    if (!BuildCall(lpszName, nParams, strCall))
        return false;
    // A database that is down is not waited for: the call fails at once and
    // was never sent (a plain failure, its outcome is known).
    if (!Available()) {
        m_eLastResult = CallResult::NotSent;
        ++m_ulUnsent;
        return false;
    }
    m_eLastResult = RunCall(ctx, strCall, ulExecFlag, lpParams, nParams);
    const bool bDone = m_eLastResult == CallResult::Done;
    if (m_eLastResult == CallResult::NotSent)
        ++m_ulUnsent;
    m_bCheckLink = !bDone;
    m_tpLastCall = Clock::now();
    // The statement the call failed on is prepared afresh next time.
    if (!bDone)
        ctx.RetireSelected();
    if (m_eLastResult == CallResult::OutcomeUnknown && (ulExecFlag & DB_EXEC_AT_MOST_ONCE) != 0) {
        __log(_ERROR, m_traits.lpszReconnectModule,
              "%s may have reached the server: not run again, its outcome is unknown", lpszName);
    }
    return timer.Finish(bDone);
}

int64_t CDBConnection::BindColumnList(DBColumn* lpColumns, size_t nColumns) {
    int64_t llCode = -1;
    for (size_t i = 0; i < nColumns && lpColumns != nullptr; ++i) {
        DBColumn& col = lpColumns[i];
        int64_t* lpInd = col.bOwnIndicator ? &col.llIndicator : col.lpIndicator;
        llCode =
            m_ctxQPGameData.BindColumn(i + 1, col.lpTarget, col.llBufferLength, lpInd, col.llCType);
        if (!ODBCSucceeded(llCode))
            break;
    }
    return llCode;
}

bool CDBConnection::BindResultColumns(const char* lpszModule, DBColumn* lpColumns,
                                      size_t nColumns) {
    if (!ODBCSucceeded(BindColumnList(lpColumns, nColumns))) {
        __log(_ERROR, lpszModule, "BindColumns() error ! info: %s", StatementError());
        return false;
    }
    return true;
}

int CDBConnection::FetchSingleRow(const char* lpszModule, DBColumn* lpColumns, size_t nColumns) {
    if (!BindResultColumns(lpszModule, lpColumns, nColumns))
        return -1;
    const int64_t llCode = m_ctxQPGameData.FetchNext();
    if (ODBCSucceeded(llCode) || llCode == SQL_NO_DATA) {
        m_ctxQPGameData.SQLMoreResults();
        return 0;
    }
    __log(_ERROR, lpszModule, "FetchNext() error ! info: %s", StatementError());
    return -1;
}

const char* CDBConnection::StatementError() {
    if (FailedFast())
        return "database down, call not sent";
    if (m_bSecretCall) {
        m_strSecretSafeError = QuoteFreeDiagnostic(m_ctxQPGameData.Handle());
        return m_strSecretSafeError.c_str();
    }
    return OrEmpty(m_ctxQPGameData.GetErrorInfo(false));
}

int64_t CDBConnection::ConvertTimeToLong(const TIMESTAMP_STRUCT& ts) {
    struct tm tmTime = {};
    tmTime.tm_year = ts.year - 1900;
    tmTime.tm_mon = ts.month - 1;
    tmTime.tm_mday = ts.day;
    tmTime.tm_hour = ts.hour;
    tmTime.tm_min = ts.minute;
    tmTime.tm_sec = ts.second;
    tmTime.tm_isdst = 0;
    // mktime reads the time zone under a lock of the C library that the
    // thread checker cannot see; with request lanes several threads convert
    // at once, so they take turns on a lock of their own.
    static std::mutex s_mutMktime;
    std::lock_guard<std::mutex> lock(s_mutMktime);
    return static_cast<int64_t>(mktime(&tmTime));
}
