/*
 * Runs a private copy of the service binary as a child process in a temporary directory and
 * reports its log and exit status. The constructor makes the directory and the copy, Configure
 * writes the settings beside it, and Start forks and executes it. The waiting methods then poll
 * the log files or the child until a deadline. A positive m_pid means a child that has not been
 * reaped; once it has been, m_iExit keeps the result for later calls. The destructor kills what
 * still runs before it hands the logs to KeepLogs and removes the directory.
 */
#include "ServiceProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "KeptLogs.h"
#include "QsStack.h"

namespace qs_test {

namespace {

bool CopyFile(const std::string& strFrom, const std::string& strTo) {
    std::ifstream in(strFrom, std::ios::binary);
    std::ofstream out(strTo, std::ios::binary | std::ios::trunc);
    if (!in || !out)
        return false;
    out << in.rdbuf();
    // Closed before the result is judged, so that a failed last write counts. Linux also refuses
    // to execute a file that is still open for writing.
    out.close();
    return out.good() && chmod(strTo.c_str(), 0755) == 0;
}

// Callback for nftw: a result other than 0 ends the walk, so the first entry that cannot be
// removed leaves the rest in place.
int RemoveEntry(const char* lpszPath, const struct stat*, int, struct FTW*) {
    return remove(lpszPath);
}

const auto kPoll = std::chrono::milliseconds(10);

// A sanitizer build's report in the service's output (which goes with its
// directory) is copied to the test's own output, so that the failing test
// says why the service ended: from the report's first line, at most 200 lines.
void ShowSanitizerReport(const std::string& strOut) {
    std::ifstream in(strOut);
    std::string strLine;
    int iShown = 0;
    bool bInReport = false;
    while (iShown < 200 && std::getline(in, strLine)) {
        // Once set, bInReport stays set, so all later output is shown too. Lines before the report
        // do not count towards the 200.
        if (!bInReport && (strLine.find("Sanitizer") != std::string::npos ||
                           strLine.find("runtime error:") != std::string::npos)) {
            bInReport = true;
            fprintf(stderr, "--- sanitizer report of the service (%s):\n", strOut.c_str());
        }
        if (bInReport) {
            fprintf(stderr, "%s\n", strLine.c_str());
            ++iShown;
        }
    }
}

}  // namespace

ServiceProcess::ServiceProcess() {
    // An array rather than a literal, because mkdtemp writes the final name over the X characters.
    char szTemplate[] = "/tmp/qs-service-XXXXXX";
    if (mkdtemp(szTemplate) == nullptr)
        return;
    m_strDir = szTemplate;
    const char* lpszBin = getenv("QS_BIN_DIR");
    std::string strBinary = std::string(lpszBin != nullptr ? lpszBin : ".") + "/QueueServer";
    m_bReady = CopyFile(strBinary, m_strDir + "/QueueServer");
}

ServiceProcess::~ServiceProcess() {
    // The child must be gone before the directory is removed, or it could create files during the
    // walk. waitpid also clears the zombie.
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        int iStatus = 0;
        waitpid(m_pid, &iStatus, 0);
        m_pid = -1;
    }
    // Setting the variable to any value, even an empty one, keeps the directory, and then KeepLogs
    // is not called either.
    if (!m_strDir.empty() && getenv("QS_KEEP_SERVICE_DIRS") == nullptr) {
        KeepLogs(m_strDir);
        // FTW_DEPTH visits the contents before their directory, which remove could not delete
        // while full. FTW_PHYS does not follow symbolic links, so their targets stay untouched.
        nftw(m_strDir.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
}

bool ServiceProcess::Configure(const std::string& strListen,
                               const std::vector<std::string>& vOverrides) {
    return m_bReady && !WriteConfig(m_strDir, strListen, vOverrides).empty();
}

bool ServiceProcess::Start() {
    // A child that has ended but was not reaped still counts as running here. After Running or
    // WaitExit has reaped it, the same object can start again.
    if (!m_bReady || m_pid > 0)
        return false;
    std::string strBinary = m_strDir + "/QueueServer";
    std::string strOut = m_strDir + "/stdout.txt";
    // The argument vector is built before the fork: the child only execs.
    std::vector<std::string> vCopies{strBinary};
    vCopies.insert(vCopies.end(), m_vArgs.begin(), m_vArgs.end());
    std::vector<char*> vArgv;
    // The pointers lead into the strings of vCopies, which must therefore not change or go away
    // before the exec.
    for (std::string& a : vCopies) vArgv.push_back(a.data());
    vArgv.push_back(nullptr);
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        // A test that dies (a crash, a time-out of the test runner) takes its
        // service with it, so no service outlives it holding its port.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal covers only a parent that dies after prctl. If it died between fork and
        // that call, the child already has another parent, which this comparison detects.
        if (getppid() != parent)
            _exit(127);
        // Child: only async-signal-safe calls until exec. The test process may
        // block signals in some thread; the service starts with a clean mask
        // and default dispositions.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // exec resets handlers by itself but leaves ignored signals ignored, so a test that
        // ignores SIGPIPE would pass that on to the service.
        signal(SIGTERM, SIG_DFL);
        signal(SIGINT, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        if (chdir(m_strDir.c_str()) != 0)
            _exit(127);
        int fd = open(strOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            // Both streams share one open file and so one offset; neither overwrites the other.
            dup2(fd, 1);
            dup2(fd, 2);
            close(fd);
        }
        if (m_bRunAs) {
            umask(m_umask);
            // The user is changed last, since after setuid to an ordinary user the process may no
            // longer change its groups. Status 126 tells this failure from the 127 of the other
            // steps.
            if (setgroups(0, nullptr) != 0 || setgid(m_gid) != 0 || setuid(m_uid) != 0)
                _exit(126);
        }
        execv(strBinary.c_str(), vArgv.data());
        // Reached only when execv fails. _exit skips the test's exit handlers and does not write
        // its buffered output a second time. Start has returned true by then, so the failure shows
        // only as exit status 127.
        _exit(127);
    }
    m_pid = pid;
    m_iExit = kTimedOut;
    return true;
}

// Records the end of a child that waitpid has just returned. A death by signal becomes 128 plus
// its number, as in a shell: SIGABRT (6) gives 134.
int ServiceProcess::Reap(int iStatus) {
    m_pid = -1;
    if (WIFEXITED(iStatus)) {
        m_iExit = WEXITSTATUS(iStatus);
    } else if (WIFSIGNALED(iStatus)) {
        m_iExit = 128 + WTERMSIG(iStatus);
    }
    if (m_iExit != 0 && !m_strDir.empty())
        ShowSanitizerReport(m_strDir + "/stdout.txt");
    return m_iExit;
}

// Not a pure query: it reaps a child that has ended, and a later WaitExit or Stop then returns the
// stored result.
bool ServiceProcess::Running() {
    if (m_pid <= 0)
        return false;
    int iStatus = 0;
    pid_t r = waitpid(m_pid, &iStatus, WNOHANG);
    if (r == m_pid) {
        Reap(iStatus);
        return false;
    }
    return true;
}

bool ServiceProcess::WaitListening(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (Log().find("listen and start service success") != std::string::npos)
            return true;
        // Ends the wait early when the service has died, instead of using up the whole time.
        if (!Running())
            return false;
        std::this_thread::sleep_for(kPoll);
    }
    return false;
}

bool ServiceProcess::WaitForLog(const std::string& strNeedle, std::chrono::milliseconds timeout,
                                size_t lSkip) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // lSkip is the number of earlier occurrences to pass over: with 1, the wait lasts until
        // the text is there twice. The log is read before the clock, so even a zero timeout gets
        // one look.
        if (CountInLog(strNeedle) > lSkip)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kPoll);
    }
}

// Joins the files in the order readdir gives, which is not sorted, so positions in the result say
// nothing about time across files. Without a log directory the result is empty.
std::string ServiceProcess::Log() const {
    std::string strAll;
    DIR* lpDir = opendir(LogDir().c_str());
    if (lpDir == nullptr)
        return strAll;
    while (struct dirent* lpEntry = readdir(lpDir)) {
        if (lpEntry->d_name[0] == '.')
            continue;
        std::ifstream in(LogDir() + "/" + lpEntry->d_name, std::ios::binary);
        // A new stream for each file, because inserting an empty file sets the fail bit, which
        // would block the files after it.
        std::ostringstream ss;
        ss << in.rdbuf();
        strAll += ss.str();
    }
    closedir(lpDir);
    return strAll;
}

size_t ServiceProcess::CountInLog(const std::string& strNeedle) const {
    std::string strLog = Log();
    size_t n = 0;
    for (size_t pos = strLog.find(strNeedle); pos != std::string::npos;
         pos = strLog.find(strNeedle, pos + strNeedle.size())) {
        ++n;
    }
    return n;
}

int ServiceProcess::WaitExit(std::chrono::milliseconds timeout) {
    if (m_pid <= 0)
        return m_iExit;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        int iStatus = 0;
        pid_t r = waitpid(m_pid, &iStatus, WNOHANG);
        if (r == m_pid)
            return Reap(iStatus);
        // Checked after waitpid, so a child that ends just before the deadline still yields its
        // own status.
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(kPoll);
    }
    kill(m_pid, SIGKILL);
    int iStatus = 0;
    waitpid(m_pid, &iStatus, 0);
    m_pid = -1;
    // Stored in place of the 137 that the SIGKILL would give, so a service that hung can be told
    // from one that was killed.
    m_iExit = kTimedOut;
    return kTimedOut;
}

int ServiceProcess::Stop(int iSignal, std::chrono::milliseconds timeout) {
    if (m_pid <= 0)
        return m_iExit;
    // The signal cannot hit a stranger: until it is reaped, even a child that has ended keeps its
    // process number.
    kill(m_pid, iSignal);
    return WaitExit(timeout);
}

}  // namespace qs_test
