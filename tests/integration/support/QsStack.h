// Test support for the integration tests that run against the local stack
// (scripts/stack.sh, started by the CTest fixture qs_stack). It reads the
// stack's settings from $QS_STACK_DIR/stack.env, writes QueueServer.cfg with
// scripts/make-config.sh, runs SQL through the mariadb client over the
// stack's socket, and restarts the stack's MariaDB.
//
// Failures are results (false, empty text) with a message on stderr, so a
// test states what it expects with its own assertion.
#pragma once

#include <string>
#include <vector>

struct QsStack {
    std::string strDir;            // QS_STACK_DIR
    std::string strSourceDir;      // QS_SOURCE_DIR (repository root)
    std::string strBinDir;         // QS_BIN_DIR (build/bin)
    std::string strMariaDbSocket;  // QS_MARIADB_SOCKET
    std::string strDbUser;         // QS_DB_USER
    std::string strDbPassword;     // QS_DB_PASSWORD (plain)
    std::string strRedisPassword;  // QS_REDIS_PASSWORD
    int iMariaDbPort = 0;          // QS_MARIADB_PORT
    int iRedisPort = 0;            // QS_REDIS_PORT
    bool bLoaded = false;          // stack.env was read

    // The settings of the running stack, read once.
    static const QsStack& Get();
};

// A fresh directory under $TMPDIR, removed with its contents on destruction.
class QsTempDir {
public:
    explicit QsTempDir(const char* lpszPrefix = "qs-test");
    ~QsTempDir();
    QsTempDir(const QsTempDir&) = delete;
    QsTempDir& operator=(const QsTempDir&) = delete;
    const std::string& Path() const { return m_strPath; }

private:
    std::string m_strPath;
};

// Writes dir/QueueServer.cfg with scripts/make-config.sh for listen address
// strListen; each override is "section/key=value" ("-" removes the key).
// Returns the file's path, empty on failure.
std::string WriteConfig(const std::string& strDir, const std::string& strListen,
                        const std::vector<std::string>& vOverrides = {});

// WriteConfig, then loads the file into g_cfg and the AES key into g_szKey
// (aes_load_key). False when a step fails.
bool LoadConfig(const std::string& strDir, const std::string& strListen = "127.0.0.1:0",
                const std::vector<std::string>& vOverrides = {});

// Runs SQL text (several statements allowed) as root through the mariadb
// client over the stack's socket, in batch mode without column names.
// Returns its output (tab-separated rows); *lpOk tells whether it succeeded.
std::string RunSql(const std::string& strSql, bool* lpOk = nullptr);

// The "pwd" form of a plain password under the stack's AES key
// (queue-cli encrypt-password). Empty on failure.
std::string EncryptPassword(const std::string& strPlain);

// Stops the stack's MariaDB by its pid file and waits (bounded) until it is
// gone. False when it did not stop in time.
bool StopMariaDb();
// scripts/stack.sh start (idempotent): brings everything of the stack up.
bool StartStack();

// Keeps the stack up for the tests that follow: starts it again on
// destruction, whatever happened in between.
class QsStackGuard {
public:
    QsStackGuard() = default;
    ~QsStackGuard() { StartStack(); }
    QsStackGuard(const QsStackGuard&) = delete;
    QsStackGuard& operator=(const QsStackGuard&) = delete;
};
