/*
 * Reads the stack's settings once from stack.env and drives the stack through child processes and
 * signals. WriteConfig, RunSql, EncryptPassword and StartStack go through Run, which feeds a
 * child's standard input, collects its output and reduces its exit to a success flag; StopMariaDb
 * works from the pid file instead. A config has to be written before EncryptPassword can find the
 * AES key, and LoadConfig changes the process-wide g_cfg and key.
 */
#include "QsStack.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "AesLib/aes.h"
#include "Common/IniFile.h"
#include "KeptLogs.h"

namespace {

std::string Env(const char* lpszName, const std::string& strDefault = "") {
    const char* lpsz = getenv(lpszName);
    return lpsz ? std::string(lpsz) : strDefault;
}

// Runs argv with strInput on its standard input; returns its standard output.
std::string Run(const std::vector<std::string>& vArgs, const std::string& strInput, bool* lpOk) {
    // Set first, so the early returns for a failed pipe or fork already report failure.
    if (lpOk)
        *lpOk = false;
    int inPipe[2], outPipe[2];
    if (pipe(inPipe) != 0)
        return "";
    if (pipe(outPipe) != 0) {
        close(inPipe[0]);
        close(inPipe[1]);
        return "";
    }
    const pid_t pid = fork();
    if (pid < 0) {
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1]}) close(fd);
        return "";
    }
    if (pid == 0) {
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        // The pipe ends now exist as descriptors 0 and 1. Keeping inPipe[1] open here would leave
        // the child holding a writer of its own input, and it would never see end of file.
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1]}) close(fd);
        std::vector<char*> argv;
        for (const std::string& s : vArgs) argv.push_back(const_cast<char*>(s.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // While the parent held outPipe[1], the read loop below would never reach end of file.
    close(inPipe[0]);
    close(outPipe[1]);
    // The input is small (SQL text, a password): the pipe buffer takes it.
    signal(SIGPIPE, SIG_IGN);
    size_t nDone = 0;
    while (nDone < strInput.size()) {
        // write may take less than asked. With SIGPIPE ignored, a child that has gone makes it
        // return -1, which ends the loop and not the test process.
        const ssize_t n = write(inPipe[1], strInput.data() + nDone, strInput.size() - nDone);
        if (n <= 0)
            break;
        nDone += static_cast<size_t>(n);
    }
    close(inPipe[1]);
    std::string strOut;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(outPipe[0], buf, sizeof buf);
        if (n <= 0)
            break;
        strOut.append(buf, static_cast<size_t>(n));
    }
    close(outPipe[0]);
    int iStatus = 0;
    // Reaped after the output is drained, because a child blocked on a full pipe would not exit.
    waitpid(pid, &iStatus, 0);
    if (lpOk)
        *lpOk = WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0;
    return strOut;
}

}  // namespace

const QsStack& QsStack::Get() {
    // The lambda runs on the first call alone, so later changes to the environment or to stack.env
    // have no effect in this process.
    static const QsStack stack = [] {
        QsStack s;
        s.strSourceDir = Env("QS_SOURCE_DIR", ".");
        s.strDir = Env("QS_STACK_DIR", s.strSourceDir + "/build/test-stack");
        s.strBinDir = Env("QS_BIN_DIR", s.strSourceDir + "/build/bin");
        std::ifstream in(s.strDir + "/stack.env");
        std::string strLine;
        while (std::getline(in, strLine)) {
            // The first '=' splits the line, so a value may contain more of them: A=b=c gives key
            // A and value b=c.
            const size_t eq = strLine.find('=');
            if (eq == std::string::npos)
                continue;
            const std::string k = strLine.substr(0, eq), v = strLine.substr(eq + 1);
            s.bLoaded = true;
            if (k == "QS_MARIADB_SOCKET")
                s.strMariaDbSocket = v;
            if (k == "QS_DB_USER")
                s.strDbUser = v;
            if (k == "QS_DB_PASSWORD")
                s.strDbPassword = v;
            if (k == "QS_REDIS_PASSWORD")
                s.strRedisPassword = v;
            if (k == "QS_MARIADB_PORT")
                s.iMariaDbPort = atoi(v.c_str());
            if (k == "QS_REDIS_PORT")
                s.iRedisPort = atoi(v.c_str());
        }
        if (!s.bLoaded)
            fprintf(stderr, "QsStack: %s/stack.env not readable\n", s.strDir.c_str());
        return s;
    }();
    return stack;
}

QsTempDir::QsTempDir(const char* lpszPrefix) {
    std::string strTemplate = Env("TMPDIR", "/tmp") + "/" + lpszPrefix + "-XXXXXX";
    // mkdtemp overwrites the X's in place and needs a writable, terminated buffer. If it fails,
    // m_strPath stays empty and the destructor does nothing.
    std::vector<char> buf(strTemplate.begin(), strTemplate.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) != nullptr)
        m_strPath = buf.data();
}

QsTempDir::~QsTempDir() {
    if (m_strPath.empty())
        return;
    qs_test::KeepLogs(m_strPath);
    std::error_code ec;
    // With ec, a failed removal is reported there and ignored instead of being thrown from a
    // destructor.
    std::filesystem::remove_all(m_strPath, ec);
}

std::string WriteConfig(const std::string& strDir, const std::string& strListen,
                        const std::vector<std::string>& vOverrides) {
    const QsStack& stack = QsStack::Get();
    const std::string strPath = strDir + "/QueueServer.cfg";
    std::vector<std::string> vArgs = {stack.strSourceDir + "/scripts/make-config.sh", strPath,
                                      strListen};
    vArgs.insert(vArgs.end(), vOverrides.begin(), vOverrides.end());
    bool bOk = false;
    Run(vArgs, "", &bOk);
    if (!bOk) {
        fprintf(stderr, "WriteConfig: make-config.sh failed for %s\n", strPath.c_str());
        return "";
    }
    return strPath;
}

bool LoadConfig(const std::string& strDir, const std::string& strListen,
                const std::vector<std::string>& vOverrides) {
    const std::string strPath = WriteConfig(strDir, strListen, vOverrides);
    if (strPath.empty())
        return false;
    if (g_cfg.InitFile(strPath.c_str()) != 1) {
        fprintf(stderr, "LoadConfig: %s not loaded\n", strPath.c_str());
        return false;
    }
    return aes_load_key(g_cfg);
}

std::string RunSql(const std::string& strSql, bool* lpOk) {
    const QsStack& stack = QsStack::Get();
    bool bOk = false;
    // The SQL goes in on standard input. --no-defaults stands first because the client accepts it
    // only there. Output produced before a failure is still returned, so *lpOk is what tells the
    // two apart.
    std::string strOut =
        Run({"mariadb", "--no-defaults", "-uroot", "--socket=" + stack.strMariaDbSocket, "--batch",
             "--skip-column-names"},
            strSql, &bOk);
    if (!bOk)
        fprintf(stderr, "RunSql: failed: %s\n", strSql.c_str());
    if (lpOk)
        *lpOk = bOk;
    return strOut;
}

std::string EncryptPassword(const std::string& strPlain) {
    const QsStack& stack = QsStack::Get();
    std::string strKey;
    std::ifstream in(stack.strDir + "/secrets");
    std::string strLine;
    while (std::getline(in, strLine)) {
        // The prefix is 12 characters long; with several such lines the last one counts.
        if (strLine.rfind("AES_KEY_GEN=", 0) == 0)
            strKey = strLine.substr(12);
    }
    if (strKey.empty()) {
        fprintf(stderr, "EncryptPassword: no AES key yet (write a config first)\n");
        return "";
    }
    bool bOk = false;
    std::string strOut = Run({stack.strBinDir + "/queue-cli", "encrypt-password", "--key", strKey},
                             strPlain + "\n", &bOk);
    while (!strOut.empty() && (strOut.back() == '\n' || strOut.back() == '\r')) strOut.pop_back();
    return bOk ? strOut : "";
}

bool StopMariaDb() {
    const QsStack& stack = QsStack::Get();
    const std::string strPidFile = stack.strDir + "/mariadb/mysqld.pid";
    std::ifstream in(strPidFile);
    long lPid = 0;
    // A pid of 0 or below is refused because kill would then address a process group or more.
    if (!(in >> lPid) || lPid <= 0)
        return true;  // not running
    if (kill(static_cast<pid_t>(lPid), SIGTERM) != 0)
        return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        // Signal 0 sends nothing and fails once the pid is gone. The server is not a direct child,
        // so waitpid cannot be used.
        if (kill(static_cast<pid_t>(lPid), 0) != 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    fprintf(stderr, "StopMariaDb: pid %ld still running\n", lPid);
    return false;
}

bool StartStack() {
    const QsStack& stack = QsStack::Get();
    bool bOk = false;
    // Run waits for end of file, so this returns once the processes holding the script's standard
    // output have closed it.
    Run({stack.strSourceDir + "/scripts/stack.sh", "start"}, "", &bOk);
    if (!bOk)
        fprintf(stderr, "StartStack: scripts/stack.sh start failed\n");
    return bOk;
}
