// The stack and run commands as on a fresh clone: a new stack directory and
// no port variables, so scripts/stack.sh takes its default ports (23306 for
// MariaDB, 26379 for Redis), and the README's run command from its first
// step to a served connection and a Ctrl-C.
//
// The test stack of the other tests uses ports of its own
// (cmake/QsHelpers.cmake); CTest runs these cases one at a time
// (RESOURCE_LOCK qs_default_ports). A default port held by a server that is
// not this test's (a developer's running stack, say) skips the case with the
// holder's name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "FramedClient.h"
#include "ScriptProcess.h"
#include "queue_msg.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qs_test::PortInUse;
using qs_test::RunCommand;
using qs_test::ScriptProcess;
using qs_test::SourceDir;

constexpr int kMariaDbDefaultPort = 23306;
constexpr int kRedisDefaultPort = 26379;
// Listen ports of the run command's service: below the ephemeral range,
// apart from the service tests' 21000-22399.
constexpr int kListenPortFirst = 22400;
constexpr int kListenPortLast = 22449;

std::map<std::string, std::string> ReadEnvFile(const fs::path& path) {
    std::map<std::string, std::string> values;
    std::ifstream in(path);
    std::string strLine;
    while (std::getline(in, strLine)) {
        size_t eq = strLine.find('=');
        if (eq != std::string::npos)
            values[strLine.substr(0, eq)] = strLine.substr(eq + 1);
    }
    return values;
}

pid_t ReadPid(const fs::path& path) {
    std::ifstream in(path);
    pid_t pid = 0;
    in >> pid;
    return pid;
}

class FreshClone : public testing::Test {
protected:
    void SetUp() override {
        // The default ports are the machine's: the test command runs the
        // tests of its builds at the same time, and other checkouts may run
        // theirs. One case at a time holds this lock (a bounded wait).
        m_iLock = open("/tmp/queueserver-default-ports.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        ASSERT_GE(m_iLock, 0) << strerror(errno);
        const auto deadline = std::chrono::steady_clock::now() + 150s;
        while (flock(m_iLock, LOCK_EX | LOCK_NB) != 0) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline)
                << "the default ports' lock stayed held for 150 s";
            std::this_thread::sleep_for(100ms);
        }
        for (auto [iPort, lpszName] :
             {std::pair{kMariaDbDefaultPort, "MariaDB"}, std::pair{kRedisDefaultPort, "Redis"}}) {
            if (PortInUse(iPort)) {
                GTEST_SKIP() << "port " << iPort << " (the default " << lpszName
                             << " port of scripts/stack.sh) is held by "
                             << qs_test::PortHolder(iPort)
                             << ", a server this test did not start; it needs the port free";
            }
        }
        char szTemplate[] = "/tmp/qs-fresh-clone-XXXXXX";
        ASSERT_NE(mkdtemp(szTemplate), nullptr);
        m_dir = szTemplate;
        m_stackDir = m_dir / "stack";  // not made: the script makes it
    }

    void TearDown() override {
        if (m_dir.empty())
            return;
        if (fs::exists(m_stackDir)) {
            std::string strOut;
            EXPECT_EQ(RunCommand({SourceDir() + "/scripts/stack.sh", "stop"},
                                 {"QS_STACK_DIR=" + m_stackDir.string()},
                                 (m_dir / "stop.txt").string(), 60s, &strOut),
                      0)
                << strOut;
        }
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    // After TearDown: the case's stack is stopped by then.
    ~FreshClone() override {
        if (m_iLock >= 0)
            close(m_iLock);
    }

    int m_iLock = -1;
    fs::path m_dir;
    fs::path m_stackDir;
};

TEST_F(FreshClone, StackStartsOnItsDefaultPortsAndStopsCleanly) {
    std::string strOut;
    ASSERT_EQ(RunCommand({SourceDir() + "/scripts/stack.sh", "start"},
                         {"QS_STACK_DIR=" + m_stackDir.string()}, (m_dir / "start.txt").string(),
                         90s, &strOut),
              0)
        << strOut;

    std::map<std::string, std::string> env = ReadEnvFile(m_stackDir / "stack.env");
    EXPECT_EQ(env["QS_MARIADB_PORT"], std::to_string(kMariaDbDefaultPort));
    EXPECT_EQ(env["QS_REDIS_PORT"], std::to_string(kRedisDefaultPort));
    EXPECT_TRUE(PortInUse(kMariaDbDefaultPort));
    EXPECT_TRUE(PortInUse(kRedisDefaultPort));
    pid_t mariadb = ReadPid(m_stackDir / "mariadb" / "mysqld.pid");
    pid_t redis = ReadPid(m_stackDir / "redis" / "redis.pid");
    ASSERT_GT(mariadb, 0);
    ASSERT_GT(redis, 0);

    ASSERT_EQ(RunCommand({SourceDir() + "/scripts/stack.sh", "stop"},
                         {"QS_STACK_DIR=" + m_stackDir.string()}, (m_dir / "stop.txt").string(),
                         60s, &strOut),
              0)
        << strOut;
    EXPECT_NE(kill(mariadb, 0), 0) << "mariadbd still runs after stop";
    EXPECT_NE(kill(redis, 0), 0) << "redis-server still runs after stop";
    // Free again for the run command.
    EXPECT_FALSE(PortInUse(kMariaDbDefaultPort));
    EXPECT_FALSE(PortInUse(kRedisDefaultPort));
}

// scripts/run.sh from a clean state: a new stack and run directory, the
// current build directory (its build is then a no-op), the packages already
// installed (test.sh installs them first). It must serve a registering
// server, stop with status 0 on Ctrl-C, and leave the stack running.
TEST_F(FreshClone, RunCommandServesAConnectionAndStopsOnCtrlC) {
    const char* lpszBuild = getenv("QS_BUILD_DIR");
    ASSERT_NE(lpszBuild, nullptr) << "QS_BUILD_DIR is not set";
    // The service's port and its metrics endpoint's (the run command turns
    // it on), both of this test's range.
    int iListenPort = 0, iMetricsPort = 0;
    for (int iPort = kListenPortFirst; iPort <= kListenPortLast && iMetricsPort == 0; ++iPort) {
        if (PortInUse(iPort))
            continue;
        (iListenPort == 0 ? iListenPort : iMetricsPort) = iPort;
    }
    ASSERT_NE(iMetricsPort, 0) << "no two free ports in " << kListenPortFirst << "-"
                               << kListenPortLast;
    const fs::path runDir = m_dir / "run";

    ScriptProcess run;
    ASSERT_TRUE(run.Start(
        {SourceDir() + "/scripts/run.sh"},
        {"QS_BUILD_DIR=" + std::string(lpszBuild), "QS_STACK_DIR=" + m_stackDir.string(),
         "QS_RUN_DIR=" + runDir.string(), "QS_LISTEN=127.0.0.1:" + std::to_string(iListenPort),
         "QS_METRICS=127.0.0.1:" + std::to_string(iMetricsPort)},
        (m_dir / "run.txt").string()));
    auto ServiceLog = [&] { return qs_test::ReadFiles((runDir / "log").string()); };
    auto WaitForLog = [&](const std::string& strNeedle, std::chrono::seconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (ServiceLog().find(strNeedle) == std::string::npos) {
            if (!run.Running() || std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    };
    // Configure, build (nothing to do), a new stack (install-db, SQL), start.
    ASSERT_TRUE(WaitForLog("listen and start service success", 150s))
        << run.Output() << "\nservice log:\n"
        << ServiceLog();

    qs_test::FramedClient client;
    ASSERT_TRUE(client.Connect(static_cast<uint16_t>(iListenPort)));
    QServerRegisterReq req{};
    req.iServerID = 4242;
    ASSERT_TRUE(client.SendMsg(QSERVER_REGISTER_REQ, req));
    ASSERT_TRUE(WaitForLog("register serverid[4242]", 10s)) << ServiceLog();

    const pid_t runGroup = run.Pid();
    run.SignalGroup(SIGINT);
    EXPECT_EQ(run.Wait(30s), 0) << run.Output() << "\nservice log:\n" << ServiceLog();

    // Ctrl-C stops the service only: the stack's servers are outside the
    // command's process group, never saw the signal, and still run.
    for (auto [lpszName, pidFile] : {std::pair{"MariaDB", m_stackDir / "mariadb" / "mysqld.pid"},
                                     std::pair{"Redis", m_stackDir / "redis" / "redis.pid"}}) {
        SCOPED_TRACE(lpszName);
        pid_t pid = ReadPid(pidFile);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(kill(pid, 0), 0) << "stopped";
        EXPECT_NE(getpgid(pid), runGroup);
    }
    std::ifstream redisLog(m_stackDir / "redis" / "redis.log");
    std::string strRedisLog(std::istreambuf_iterator<char>(redisLog), {});
    EXPECT_EQ(strRedisLog.find("SIGINT"), std::string::npos) << strRedisLog;
}

}  // namespace
