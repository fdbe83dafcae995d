// queue-cli bench against queue-echo: a progress line each second when its
// standard output is a terminal (a pseudo-terminal here), none when it is a
// file, and the summary either way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Without QS_BIN_DIR the programs are looked for in the current directory.
std::string BinDir() {
    const char* lpszBin = getenv("QS_BIN_DIR");
    return lpszBin != nullptr ? lpszBin : ".";
}

// A free loopback port: one the kernel hands out for a moment.
int FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    int iPort = -1;
    // The port in addr is zero, which lets the kernel choose one; getsockname then writes the
    // choice into addr. If either call fails, -1 is returned and SetUp stops.
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        iPort = ntohs(addr.sin_port);
    }
    close(fd);
    return iPort;
}

// Tries a connection and drops it at once; success means that something listens on the port.
bool Accepts(int iPort) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(iPort));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool bOk = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    close(fd);
    return bOk;
}

// Waits (bounded) for pid; kills it by its pid at the deadline. Exit status,
// or -1.
int WaitFor(pid_t pid, std::chrono::seconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    int iStatus = 0;
    // With WNOHANG, waitpid returns 0 as long as the child runs, so the loop can watch the clock
    // between the calls.
    while (waitpid(pid, &iStatus, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            // Collects the killed child so that it does not stay behind as a zombie.
            waitpid(pid, &iStatus, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
}

class BenchProgress : public ::testing::Test {
protected:
    void SetUp() override {
        m_iPort = FreePort();
        ASSERT_GT(m_iPort, 0);
        const std::string strEcho = BinDir() + "/queue-echo";
        const std::string strPort = std::to_string(m_iPort);
        m_echo = fork();
        ASSERT_GE(m_echo, 0);
        if (m_echo == 0) {
            int fd = open("/dev/null", O_WRONLY);
            dup2(fd, 1);
            dup2(fd, 2);
            execl(strEcho.c_str(), strEcho.c_str(), strPort.c_str(), "127.0.0.1", (char*)nullptr);
            // Reached only if execl fails. _exit ends the copy of the test process at once, so
            // that it neither goes on running tests nor flushes buffers inherited from the parent.
            _exit(127);
        }
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
        // The server needs a moment before it listens, so the port is tried every 10 ms for up to
        // 10 seconds.
        while (!Accepts(m_iPort) && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(Accepts(m_iPort)) << "queue-echo does not listen";
    }
    void TearDown() override {
        // m_echo is -1 if the fork failed or was never reached, and kill with -1 would signal
        // every process it may reach.
        if (m_echo > 0) {
            kill(m_echo, SIGTERM);
            // The server must end by itself with status 0 on SIGTERM; if the signal simply killed
            // it, WaitFor would return -1.
            EXPECT_EQ(WaitFor(m_echo, std::chrono::seconds(10)), 0);
        }
    }

    std::vector<std::string> Args() {
        return {BinDir() + "/queue-cli",
                "bench",
                "--target",
                "127.0.0.1:" + std::to_string(m_iPort),
                "--duration",
                "2.5",
                "--raw"};  // queue-echo's default type is no request of the catalogue
    }

    int m_iPort = -1;
    pid_t m_echo = -1;
};

// The pointers refer into vArgs, which therefore must outlive the result and stay unchanged until
// exec.
std::vector<char*> Argv(std::vector<std::string>& vArgs) {
    std::vector<char*> v;
    for (std::string& a : vArgs) v.push_back(a.data());
    v.push_back(nullptr);
    return v;
}

// The progress lines of an output: "bench <t> s  requests <n>  requests/s <r>",
// checked to count upwards.
int ProgressLines(const std::string& strOut) {
    std::istringstream in(strOut);
    int iLines = 0;
    long long llLast = 0;
    for (std::string strLine; std::getline(in, strLine);) {
        // Two blanks after "bench" mark a progress line; other lines are skipped.
        if (strLine.compare(0, 7, "bench  ") != 0)
            continue;
        double dSeconds = 0, dRate = 0;
        long long llDone = 0;
        // A blank in the format matches any run of blanks, so the double ones in the line fit.
        EXPECT_EQ(sscanf(strLine.c_str(), "bench %lf s requests %lld requests/s %lf", &dSeconds,
                         &llDone, &dRate),
                  3)
            << strLine;
        // Equal counts are allowed, as a second may pass without a finished request.
        EXPECT_GE(llDone, llLast) << strLine;
        llLast = llDone;
        ++iLines;
    }
    return iLines;
}

TEST_F(BenchProgress, LinesEachSecondOnATerminalOnly) {
    // On a pseudo-terminal.
    std::vector<std::string> vArgs = Args();
    std::vector<char*> vArgv = Argv(vArgs);
    int iMaster = -1;
    // The child gets the new terminal as standard input, output and error. Its argument list was
    // built before the fork, so it has nothing to do but exec.
    const pid_t pid = forkpty(&iMaster, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execv(vArgv[0], vArgv.data());
        _exit(127);
    }
    std::string strTerminal;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
        pollfd pfd{iMaster, POLLIN, 0};
        // Reading goes on while the child runs, or it could block on a full terminal buffer. The
        // 100 ms limit brings the loop back to the deadline.
        if (poll(&pfd, 1, 100) <= 0)
            continue;
        char buf[4096];
        const ssize_t n = read(iMaster, buf, sizeof(buf));
        if (n <= 0)
            break;  // the child closed the terminal (EIO)
        strTerminal.append(buf, static_cast<size_t>(n));
    }
    close(iMaster);
    EXPECT_EQ(WaitFor(pid, std::chrono::seconds(10)), 0) << strTerminal;
    // A run of 2.5 seconds spans two full seconds; asking for one line leaves room for a slow
    // machine.
    EXPECT_GE(ProgressLines(strTerminal), 1) << strTerminal;
    EXPECT_NE(strTerminal.find("requests/s"), std::string::npos);
    EXPECT_NE(strTerminal.find("latency us"), std::string::npos) << "no summary";

    // Into a file: the summary alone.
    char szOut[] = "/tmp/qs-bench-out-XXXXXX";
    const int fdOut = mkstemp(szOut);
    ASSERT_GE(fdOut, 0);
    const pid_t pidFile = fork();
    ASSERT_GE(pidFile, 0);
    if (pidFile == 0) {
        // Only standard output is redirected, since that is what decides about the progress lines.
        dup2(fdOut, 1);
        execv(vArgv[0], vArgv.data());
        _exit(127);
    }
    close(fdOut);
    EXPECT_EQ(WaitFor(pidFile, std::chrono::seconds(30)), 0);
    std::ifstream in(szOut);
    std::ostringstream ss;
    ss << in.rdbuf();
    // The text is already in ss, so the file can go before the checks.
    unlink(szOut);
    EXPECT_EQ(ProgressLines(ss.str()), 0) << ss.str();
    EXPECT_NE(ss.str().find("latency us"), std::string::npos) << ss.str();
}

}  // namespace
