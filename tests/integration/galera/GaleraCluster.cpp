/*
 * Drives a Galera cluster from outside through shell commands, pid files and signals, holding no
 * database connection or process handle. Node state is read afresh from disk and /proc on each
 * call, so a node killed or restarted between calls is noticed. Query relies on that to pass over
 * dead nodes, and Kill to see when its target is gone.
 */
#include "GaleraCluster.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "QsStack.h"

namespace qs_test {
namespace {

pid_t ReadPid(const std::string& strFile) {
    // A missing file leaves -1 and non-numeric text gives 0, so callers treat anything not above 0
    // as no process.
    pid_t pid = -1;
    std::ifstream(strFile) >> pid;
    return pid;
}

std::string ReadFile(const std::string& strPath) {
    std::ifstream in(strPath);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

int FailoverPort(int iOffset) {
    const char* lpszBase = getenv("QS_FAILOVER_PORT_BASE");
    // With the variable unset, offset 45 gives 25455.
    return (lpszBase != nullptr ? atoi(lpszBase) : 25410) + iOffset;
}

GaleraCluster::GaleraCluster() {
    const char* lpszDir = getenv("QS_GALERA_DIR");
    if (lpszDir == nullptr)
        return;
    m_strDir = lpszDir;
    m_bLoaded = !ReadFile(m_strDir + "/galera.env").empty();
}

std::string GaleraCluster::Socket(int n) const {
    return m_strDir + "/node" + std::to_string(n) + "/mysqld.sock";
}

bool GaleraCluster::Running(int n) const {
    const pid_t pid = ReadPid(m_strDir + "/node" + std::to_string(n) + "/mysqld.pid");
    // Signal 0 only tests that the process exists. A killed but unreaped process still passes that
    // test, so state Z in its stat file counts as not running.
    return pid > 0 && kill(pid, 0) == 0 &&
           ReadFile("/proc/" + std::to_string(pid) + "/stat").find(") Z") == std::string::npos;
}

bool GaleraCluster::Start() {
    const QsStack& stack = QsStack::Get();
    const std::string strCmd = "QS_GALERA_DIR=" + m_strDir + " QS_DB_PASSWORD='" +
                               stack.strDbPassword + "' " + stack.strSourceDir +
                               "/scripts/galera.sh start >> " + m_strDir + "/start.log 2>&1";
    return std::system(strCmd.c_str()) == 0;
}

bool GaleraCluster::Kill(int n) {
    const pid_t pid = ReadPid(m_strDir + "/node" + std::to_string(n) + "/mysqld.pid");
    // The pid check must come first: kill() with 0 or -1 would signal a whole group of processes.
    if (pid <= 0 || kill(pid, SIGKILL) != 0)
        return false;
    const auto tpEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Running(n) && std::chrono::steady_clock::now() < tpEnd)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !Running(n);
}

std::string GaleraCluster::Query(const std::string& strSql, bool* lpOk) const {
    const std::string strFile =
        m_strDir + "/query-" +
        std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())) + ".sql";
    // The temporary stream closes at the end of this statement, so the SQL is on disk before the
    // client reads it.
    std::ofstream(strFile) << "SET SESSION wsrep_sync_wait=15;\n" << strSql;
    const std::string strOut = strFile + ".out";
    bool bOk = false;
    std::string strRes;
    for (int n = 1; n <= kNodes && !bOk; ++n) {
        if (!Running(n))
            continue;
        const std::string strCmd =
            "timeout 60 mariadb --no-defaults -uroot -N -B --socket=" + Socket(n) + " < " +
            strFile + " > " + strOut + " 2>&1";
        bOk = std::system(strCmd.c_str()) == 0;
        // Stderr is captured too, so after a failure this holds the error text of the last node
        // tried.
        strRes = ReadFile(strOut);
    }
    if (lpOk != nullptr)
        *lpOk = bOk;
    while (!strRes.empty() && (strRes.back() == '\n' || strRes.back() == '\r')) strRes.pop_back();
    if (!bOk)
        fprintf(stderr, "query on the cluster failed: %s\n", strRes.c_str());
    return strRes;
}

}  // namespace qs_test
