/*
 * Forks a command into its own process group, follows it by polling waitpid, and offers helpers
 * that look at ports and log files. A started child is held in m_pid until it is reaped; m_iExit
 * then keeps its result, so later waits return the same value. Running does the reaping for Wait,
 * and Kill takes over at a deadline or in the destructor. RunCommand strings these steps together
 * for callers that need only the result and the output.
 */
#include "ScriptProcess.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace qs_test {

namespace {

const auto kPoll = std::chrono::milliseconds(20);

// The '=' is part of the comparison, so "PATHS=/x" does not count as PATH.
bool HasVar(const std::vector<std::string>& vEnv, const std::string& strName) {
    for (const std::string& s : vEnv) {
        if (s.compare(0, strName.size() + 1, strName + "=") == 0)
            return true;
    }
    return false;
}

}  // namespace

std::string SourceDir() {
    const char* lpsz = getenv("QS_SOURCE_DIR");
    return lpsz != nullptr ? lpsz : ".";
}

ScriptProcess::~ScriptProcess() {
    Kill();
}

// False means no child exists. A program that cannot be executed still gives true, and shows up as
// exit result 127 from Wait.
bool ScriptProcess::Start(const std::vector<std::string>& vArgs,
                          const std::vector<std::string>& vEnv, const std::string& strOutput) {
    if (m_pid > 0 || vArgs.empty())
        return false;
    m_strOutput = strOutput;
    std::vector<std::string> vAll = vEnv;
    if (!HasVar(vAll, "PATH"))
        vAll.push_back(std::string("PATH=") + kUserPath);
    if (!HasVar(vAll, "HOME"))
        vAll.push_back("HOME=/tmp");
    // Everything the child needs is built before the fork.
    std::vector<char*> argv, envp;
    // These pointers refer to the strings in vArgs and vAll, so neither vector may change from
    // here until the exec.
    for (const std::string& s : vArgs) argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    for (const std::string& s : vAll) envp.push_back(const_cast<char*>(s.c_str()));
    envp.push_back(nullptr);
    // Close-on-exec keeps both originals out of the command; the dup2 copies on 0, 1 and 2 lack
    // the flag and stay open.
    int fdOut = open(strOutput.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    int fdIn = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fdOut < 0 || fdIn < 0) {
        if (fdOut >= 0)
            close(fdOut);
        if (fdIn >= 0)
            close(fdIn);
        return false;
    }
    pid_t pid = fork();
    if (pid == 0) {
        // A group of its own, a clean signal mask and default dispositions,
        // as a shell gives a foreground job.
        setpgid(0, 0);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int iSig : {SIGINT, SIGTERM, SIGPIPE, SIGQUIT}) signal(iSig, SIG_DFL);
        dup2(fdIn, 0);
        dup2(fdOut, 1);
        dup2(fdOut, 2);
        // Set before execvp, which takes its search path from the current environment.
        environ = envp.data();
        execvp(argv[0], argv.data());
        // Reached only when the exec failed. _exit skips the exit handlers and stdio buffers
        // copied from the test process.
        _exit(127);
    }
    close(fdOut);
    close(fdIn);
    if (pid < 0)
        return false;
    // Done in the parent too, so that the group exists before a caller can signal it.
    setpgid(pid, pid);  // either side may run first
    m_pid = pid;
    m_iExit = kTimedOut;
    return true;
}

// Exit status 3 gives 3; death by SIGKILL (9) gives 137. Clearing m_pid keeps later signals away
// from a reused pid and lets Start run again.
int ScriptProcess::Reap(int iStatus) {
    m_pid = -1;
    if (WIFEXITED(iStatus))
        m_iExit = WEXITSTATUS(iStatus);
    else if (WIFSIGNALED(iStatus))
        m_iExit = 128 + WTERMSIG(iStatus);
    return m_iExit;
}

bool ScriptProcess::Running() {
    if (m_pid <= 0)
        return false;
    int iStatus = 0;
    if (waitpid(m_pid, &iStatus, WNOHANG) == m_pid) {
        Reap(iStatus);
        return false;
    }
    return true;
}

void ScriptProcess::SignalGroup(int iSignal) {
    if (m_pid > 0)
        kill(-m_pid, iSignal);
}

// The child is checked before the deadline, so a command that has already ended yields its status
// even with a zero timeout.
int ScriptProcess::Wait(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Running()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            Kill();
            return kTimedOut;
        }
        std::this_thread::sleep_for(kPoll);
    }
    return m_iExit;
}

void ScriptProcess::Kill() {
    if (m_pid <= 0)
        return;
    // SIGKILL cannot be caught or ignored, which is why the waitpid below may block without a
    // deadline.
    kill(-m_pid, SIGKILL);
    int iStatus = 0;
    waitpid(m_pid, &iStatus, 0);
    m_pid = -1;
    m_iExit = kTimedOut;
}

std::string ScriptProcess::Output() const {
    std::ifstream in(m_strOutput, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

int RunCommand(const std::vector<std::string>& vArgs, const std::vector<std::string>& vEnv,
               const std::string& strOutputFile, std::chrono::milliseconds timeout,
               std::string* lpOutput) {
    ScriptProcess p;
    int iResult = p.Start(vArgs, vEnv, strOutputFile) ? p.Wait(timeout) : 127;
    if (lpOutput != nullptr)
        *lpOutput = p.Output();
    return iResult;
}

bool PortInUse(int iPort) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return true;
    // Without this, old connections in TIME_WAIT could make a free port look taken; a listening
    // socket still fails the bind.
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(iPort));
    bool bInUse = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0;
    close(fd);
    return bInUse;
}

std::string PortHolder(int iPort) {
    // timeout(1) bounds pclose's wait.
    std::string strCommand =
        "timeout 5 ss -Hltnp 'sport = :" + std::to_string(iPort) + "' 2>/dev/null";
    std::string strOut;
    if (FILE* fp = popen(strCommand.c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, fp) != nullptr) strOut += buf;
        pclose(fp);
    }
    // Keeps the first match up to its line end, such as users:(("redis-server",pid=7,fd=6)).
    size_t pos = strOut.find("users:((");
    if (pos == std::string::npos)
        return "another program";
    std::string strUsers = strOut.substr(pos);
    return strUsers.substr(0, strUsers.find('\n'));
}

// A directory that does not exist yet reads as empty, so callers can poll before the service
// creates it. Files come in readdir order, which is not sorted.
std::string ReadFiles(const std::string& strDir) {
    std::string strAll;
    DIR* lpDir = opendir(strDir.c_str());
    if (lpDir == nullptr)
        return strAll;
    while (struct dirent* lpEntry = readdir(lpDir)) {
        if (lpEntry->d_name[0] == '.')
            continue;
        std::ifstream in(strDir + "/" + lpEntry->d_name, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        strAll += ss.str();
    }
    closedir(lpDir);
    return strAll;
}

}  // namespace qs_test
