/*
 * Runs private MariaDB and Redis servers for fault tests and breaks them on demand. A whole stack
 * starts and stops through a shell script that gets the directory, ports and passwords in its
 * environment, while a single server is stopped by signalling the pid in its pid file. SQL travels
 * in files to the mariadb command line client, whose exit status decides success; sessions are cut
 * through that client or a direct Redis connection. Start must have succeeded before the other
 * calls have servers to act on, and the destructor stops the stack.
 */
#include "FaultStack.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "RedisTestSupport.h"

namespace qs_test {
namespace {

using Clock = std::chrono::steady_clock;

bool FileExists(const std::string& strPath) {
    struct stat st;
    return stat(strPath.c_str(), &st) == 0;
}

std::string ReadFile(const std::string& strPath) {
    std::ifstream in(strPath);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

PrivateStack::PrivateStack(const char* lpszName)
    : m_dir(lpszName), m_iMariaDbPort(redistest::FreePort()), m_iRedisPort(redistest::FreePort()) {
    // Two free ports asked for one after the other may come back equal.
    while (m_iRedisPort == m_iMariaDbPort) m_iRedisPort = redistest::FreePort();
}

PrivateStack::PrivateStack(const char* lpszName, int iMariaDbPort, int iRedisPort)
    : m_dir(lpszName), m_iMariaDbPort(iMariaDbPort), m_iRedisPort(iRedisPort) {}

PrivateStack::~PrivateStack() {
    // Members are destroyed after this body, so m_dir is still there for the script and for the
    // log it appends to.
    Script("stop");
}

bool PrivateStack::Start() {
    return Script("start");
}

bool PrivateStack::Script(const char* lpszVerb) {
    const QsStack& stack = QsStack::Get();
    // The settings are assignments in front of the command, so they hold for this one script run.
    // The passwords stand in single quotes to keep the shell from expanding them. Each verb
    // appends to its own log, such as stack-start.log.
    const std::string strCmd =
        "QS_STACK_DIR=" + Dir() + " QS_MARIADB_PORT=" + std::to_string(m_iMariaDbPort) +
        " QS_REDIS_PORT=" + std::to_string(m_iRedisPort) + " QS_DB_PASSWORD='" +
        stack.strDbPassword + "' QS_REDIS_PASSWORD='" + stack.strRedisPassword + "' " +
        stack.strSourceDir + "/scripts/stack.sh " + lpszVerb + " >> " + Dir() + "/stack-" +
        lpszVerb + ".log 2>&1";
    return std::system(strCmd.c_str()) == 0;
}

pid_t PrivateStack::ReadPid(const std::string& strFile) {
    // A missing file leaves -1 and unreadable content gives 0. Callers must reject both before
    // signalling, because kill() takes 0 as the caller's process group and -1 as every process it
    // may signal.
    pid_t pid = -1;
    std::ifstream(strFile) >> pid;
    return pid;
}

bool PrivateStack::WaitGone(pid_t pid, const std::string& strPidFile) {
    const Clock::time_point tpEnd = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < tpEnd) {
        // A process that has ended but was not yet reaped still answers signal 0, so its state is
        // read from /proc, where "Z" follows the name's closing parenthesis. Should the entry
        // vanish between the two checks, the text is empty and the next round settles it.
        const bool bAlive =
            kill(pid, 0) == 0 &&
            ReadFile("/proc/" + std::to_string(pid) + "/stat").find(") Z") == std::string::npos;
        if (!bAlive || !FileExists(strPidFile))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool PrivateStack::StopMariaDb() {
    const std::string strPidFile = Dir() + "/mariadb/mysqld.pid";
    const pid_t pid = ReadPid(strPidFile);
    if (pid <= 0 || kill(pid, SIGTERM) != 0)
        return false;
    if (!WaitGone(pid, strPidFile))
        return false;
    // The pid lingers briefly after the socket is gone; the restart waits
    // for the port, so only the process itself matters here.
    const Clock::time_point tpEnd = Clock::now() + std::chrono::seconds(10);
    // This wait is bounded and its outcome is not reported: true comes back whether the process
    // ended or the ten seconds ran out.
    while (kill(pid, 0) == 0 && Clock::now() < tpEnd)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return true;
}

bool PrivateStack::StopRedis() {
    const std::string strPidFile = Dir() + "/redis/redis.pid";
    const pid_t pid = ReadPid(strPidFile);
    if (pid <= 0 || kill(pid, SIGTERM) != 0)
        return false;
    const Clock::time_point tpEnd = Clock::now() + std::chrono::seconds(10);
    while (kill(pid, 0) == 0 && Clock::now() < tpEnd)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Unlike StopMariaDb, success here depends on the pid alone; a removed pid file does not
    // count.
    return kill(pid, 0) != 0;
}

std::string PrivateStack::Query(const std::string& strSql, bool* lpOk) const {
    // One file per calling thread: the scenario thread and a load thread may
    // both query.
    const std::string strFile =
        Dir() + "/query-" +
        std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())) + ".sql";
    // Passing the SQL in a file spares it any shell quoting. The temporary stream closes at the
    // end of the statement, so the client finds the text complete.
    std::ofstream(strFile) << strSql;
    const std::string strOut = strFile + ".out";
    const std::string strCmd = "mariadb --no-defaults -uroot -N -B --socket=" + Dir() +
                               "/mariadb/mysqld.sock < " + strFile + " > " + strOut + " 2>&1";
    const bool bOk = std::system(strCmd.c_str()) == 0;
    if (lpOk != nullptr)
        *lpOk = bOk;
    // The client's error output was merged into this file, so after a failure the returned string
    // is the error text and not rows. Callers need lpOk to tell the two apart.
    std::string strRes = ReadFile(strOut);
    while (!strRes.empty() && (strRes.back() == '\n' || strRes.back() == '\r')) strRes.pop_back();
    if (!bOk)
        fprintf(stderr, "query on %s failed: %s\n", Dir().c_str(), strRes.c_str());
    return strRes;
}

long long SqlTarget::Count(const std::string& strSql) const {
    bool bOk = false;
    const std::string strRes = Query(strSql, &bOk);
    if (!bOk || strRes.empty())
        return -1;
    // The query must yield a number: text such as NULL makes stoll throw, which is why sums that
    // may cover no rows need a COALESCE.
    return std::stoll(strRes);
}

int PrivateStack::KillServiceSessions() const {
    std::string strSql;
    int iKilled = 0;
    // The service's session may be between a close and its reopen at this
    // moment (the log worker reconnects on its own schedule): look again
    // for a short while before reporting that there is none.
    for (int iTry = 0; iTry < 20 && iKilled == 0; ++iTry) {
        if (iTry > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // GROUP_CONCAT puts the ids on one line: "12 15" becomes two KILL statements and a count
        // of 2. With no session the client prints NULL, which is skipped, and the loop tries
        // again, pausing about 1.9 seconds in total.
        const std::string strIds = Query(
            "SELECT GROUP_CONCAT(id SEPARATOR ' ') FROM information_schema.processlist WHERE "
            "user='" +
            QsStack::Get().strDbUser + "'");
        std::stringstream ss(strIds);
        for (std::string id; ss >> id;) {
            if (id == "NULL")
                continue;
            strSql += "KILL CONNECTION " + id + ";";
            ++iKilled;
        }
    }
    if (iKilled == 0) {
        fprintf(stderr, "no session of %s on %s; sessions: %s\n", QsStack::Get().strDbUser.c_str(),
                Dir().c_str(),
                Query("SELECT CONCAT_WS('/', id, user, db, command) FROM "
                      "information_schema.processlist")
                    .c_str());
        return 0;
    }
    // A session may end by itself between the two statements: the client
    // carries on after an unknown id (--force).
    const std::string strFile = Dir() + "/kill.sql";
    std::ofstream(strFile) << strSql;
    const std::string strCmd = "mariadb --no-defaults -uroot --force --socket=" + Dir() +
                               "/mariadb/mysqld.sock < " + strFile + " > /dev/null 2>&1";
    (void)std::system(strCmd.c_str());
    // Counts the sessions that were listed; one that ended by itself before its KILL is included.
    return iKilled;
}

int PrivateStack::KillRedisClients() const {
    redistest::DirectClient direct;
    if (!direct.Connect(m_iRedisPort, QsStack::Get().strRedisPassword))
        return -1;
    // SKIPME spares the connection that sends this command, so the reply can still arrive. Redis
    // answers with the number of clients closed.
    redisReply* lpReply = direct.Command({"CLIENT", "KILL", "TYPE", "normal", "SKIPME", "yes"});
    if (lpReply == nullptr)
        return -1;
    const int iKilled = lpReply->type == REDIS_REPLY_INTEGER ? (int)lpReply->integer : -1;
    freeReplyObject(lpReply);
    return iKilled;
}

std::string WriteSplitOdbcIni(const PrivateStack& game, const PrivateStack& log) {
    std::ifstream in(game.Dir() + "/odbc.ini");
    if (!in)
        return "";
    std::string strOut;
    bool bLogSection = false;
    for (std::string strLine; std::getline(in, strLine);) {
        if (!strLine.empty() && strLine[0] == '[')
            bLogSection = strLine == "[qs_log]";
        if (bLogSection && strLine.rfind("PORT", 0) == 0)
            strLine = "PORT = " + std::to_string(log.MariaDbPort());
        strOut += strLine + "\n";
    }
    const std::string strPath = game.Dir() + "/odbc-split.ini";
    std::ofstream(strPath) << strOut;
    return strPath;
}

}  // namespace qs_test
