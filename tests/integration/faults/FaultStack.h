// The backends of the fault scenarios: two private stacks (scripts/stack.sh
// with directories and ports of their own, the fixture's passwords), so that
// stopping a server never touches the stack the other suites share.
//
//   stack A: the game databases (qs_game, qs_webgame) and Redis
//   stack B: the log database (qs_log)
//
// The service reaches them through an odbc.ini of A whose qs_log data source
// points at B's port, and through A's Redis address.
//
// Not thread-safe: the test thread drives the stacks; Query may also be
// called from one other thread at a time (it runs the mariadb client).
#pragma once

#include <sys/types.h>

#include <string>

#include "QsStack.h"

namespace qs_test {

// Where SQL of a test goes as root: a private stack's server, or a node of a
// cluster.
class SqlTarget {
public:
    virtual ~SqlTarget() = default;
    // The output's rows ("\n") and columns ("\t") without the last line end.
    // *lpOk tells success.
    virtual std::string Query(const std::string& strSql, bool* lpOk = nullptr) const = 0;
    // A single integer result (-1 when the query fails).
    long long Count(const std::string& strSql) const;
};

class PrivateStack : public SqlTarget {
public:
    explicit PrivateStack(const char* lpszName);
    // On the given ports (a test whose ports are fixed).
    PrivateStack(const char* lpszName, int iMariaDbPort, int iRedisPort);
    ~PrivateStack();
    PrivateStack(const PrivateStack&) = delete;
    PrivateStack& operator=(const PrivateStack&) = delete;

    // stack.sh start: idempotent, brings up whatever of the stack is down.
    bool Start();
    const std::string& Dir() const { return m_dir.Path(); }
    int MariaDbPort() const { return m_iMariaDbPort; }
    int RedisPort() const { return m_iRedisPort; }

    // Stops the MariaDB server (SIGTERM by its pid) or the redis-server and
    // waits until it is gone (pid file or process gone, at most 15 s).
    bool StopMariaDb();
    bool StopRedis();

    // SQL as root over the server's socket.
    std::string Query(const std::string& strSql, bool* lpOk = nullptr) const override;

    // Kills every session of the service's database user; the number killed.
    int KillServiceSessions() const;
    // CLIENT KILL of every normal Redis client; the number killed (-1 on error).
    int KillRedisClients() const;

private:
    bool Script(const char* lpszVerb);
    static pid_t ReadPid(const std::string& strFile);
    static bool WaitGone(pid_t pid, const std::string& strPidFile);

    QsTempDir m_dir;
    int m_iMariaDbPort;
    int m_iRedisPort;
};

// Starts what was stopped again when it goes out of scope, on every path.
class RestartGuard {
public:
    explicit RestartGuard(PrivateStack& stack) : m_stack(stack) {}
    ~RestartGuard() {
        if (m_bArmed)
            m_stack.Start();
    }
    RestartGuard(const RestartGuard&) = delete;
    RestartGuard& operator=(const RestartGuard&) = delete;
    // Starts now; the guard has nothing left to do.
    bool Restart() {
        m_bArmed = false;
        return m_stack.Start();
    }

private:
    PrivateStack& m_stack;
    bool m_bArmed = true;
};

// Writes dir/odbc.ini: the game stack's data sources, with qs_log on the
// log stack's port. Returns the path, empty on failure.
std::string WriteSplitOdbcIni(const PrivateStack& game, const PrivateStack& log);

}  // namespace qs_test
