// scripts/stack.sh run as a developer runs it: a fresh stack directory, the
// search path of a normal Debian user, and pid files it may find there.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The search path a user who is not root gets on Debian: no /usr/sbin.
constexpr const char* kUserPath = "/usr/local/bin:/usr/bin:/bin";

std::string SourceDir() {
    const char* lpsz = getenv("QS_SOURCE_DIR");
    return lpsz != nullptr ? lpsz : ".";
}

// A port that is free on 127.0.0.1 now, chosen by the system (outside the
// fixed ranges that other tests take their ports from).
int FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return 0;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    int iPort = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        iPort = ntohs(addr.sin_port);
    }
    close(fd);
    return iPort;
}

class StackScript : public testing::Test {
protected:
    void SetUp() override {
        m_iMariaDbPort = FreePort();
        m_iRedisPort = FreePort();
        ASSERT_NE(m_iMariaDbPort, 0);
        ASSERT_NE(m_iRedisPort, 0);
        char szTemplate[] = "/tmp/qs-stack-script-XXXXXX";
        ASSERT_NE(mkdtemp(szTemplate), nullptr);
        m_dir = szTemplate;
    }

    void TearDown() override {
        Run("stop");
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    // Runs "stack.sh <cmd>" with a clean environment; its exit status.
    int Run(const std::string& strCmd) {
        std::string strCommand =
            "env -i HOME=/tmp PATH=" + std::string(kUserPath) + " QS_STACK_DIR=" + m_dir.string() +
            " QS_MARIADB_PORT=" + std::to_string(m_iMariaDbPort) +
            " QS_REDIS_PORT=" + std::to_string(m_iRedisPort) + " " + SourceDir() +
            "/scripts/stack.sh " + strCmd + " >>" + (m_dir / "script.log").string() + " 2>&1";
        int iStatus = system(strCommand.c_str());
        return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
    }

    std::string ScriptLog() {
        std::ifstream in(m_dir / "script.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    int m_iMariaDbPort = 0;
    int m_iRedisPort = 0;
    fs::path m_dir;
};

TEST_F(StackScript, StartsAndStopsWithTheSearchPathOfANormalUser) {
    ASSERT_EQ(Run("start"), 0) << ScriptLog();
    std::ifstream pidFile(m_dir / "mariadb" / "mysqld.pid");
    pid_t pid = 0;
    ASSERT_TRUE(pidFile >> pid) << ScriptLog();
    EXPECT_EQ(kill(pid, 0), 0);
    ASSERT_EQ(Run("stop"), 0) << ScriptLog();
    EXPECT_NE(kill(pid, 0), 0) << "mariadbd still runs after stop";
}

// Pid files left behind (a crash, a reboot) that now name a process the
// stack did not start: stop leaves that process alone.
TEST_F(StackScript, StopLeavesAProcessItDidNotStartAlone) {
    pid_t pid = 0;
    char szSleep[] = "sleep";
    char szSeconds[] = "60";
    char* argv[] = {szSleep, szSeconds, nullptr};
    ASSERT_EQ(posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ), 0);
    for (const char* lpszFile : {"redis/redis.pid", "mariadb/mysqld.pid"}) {
        fs::create_directories((m_dir / lpszFile).parent_path());
        std::ofstream(m_dir / lpszFile) << pid << "\n";
    }
    EXPECT_EQ(Run("stop"), 0) << ScriptLog();
    int iStatus = 0;
    EXPECT_EQ(waitpid(pid, &iStatus, WNOHANG), 0) << "the foreign process was ended";
    kill(pid, SIGKILL);
    waitpid(pid, &iStatus, 0);
}

}  // namespace
