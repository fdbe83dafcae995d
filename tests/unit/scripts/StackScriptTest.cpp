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
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ScriptProcess.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using qs_test::RunCommand;
using qs_test::SourceDir;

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

// A socket of this test on 127.0.0.1:iPort: listening, or only bound (then a
// connect is refused but a server cannot bind the port).
class PortBlocker {
public:
    PortBlocker(int iPort, bool bListen) {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(iPort));
        m_bOk = m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
                (!bListen || listen(m_fd, 4) == 0);
    }
    ~PortBlocker() {
        if (m_fd >= 0)
            close(m_fd);
    }
    bool Ok() const { return m_bOk; }

private:
    int m_fd = -1;
    bool m_bOk = false;
};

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
        m_strStackDir = m_dir.string();
    }

    void TearDown() override {
        Run("stop");
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    // Runs "stack.sh <cmd>" with a clean environment (bounded); its exit
    // status.
    int Run(const std::string& strCmd) {
        return RunCommand(
            {SourceDir() + "/scripts/stack.sh", strCmd},
            {"QS_STACK_DIR=" + m_strStackDir,
             "QS_MARIADB_PORT=" + m_strMariaDbPort.value_or(std::to_string(m_iMariaDbPort)),
             "QS_REDIS_PORT=" + std::to_string(m_iRedisPort)},
            (m_dir / "script.log").string(), std::chrono::seconds(90));
    }

    std::string ScriptLog() {
        std::ifstream in(m_dir / "script.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    int m_iMariaDbPort = 0;
    int m_iRedisPort = 0;
    std::optional<std::string> m_strMariaDbPort;  // a value that is not a port
    fs::path m_dir;
    std::string m_strStackDir;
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

// A start that cannot succeed ends with a non-zero status and a line that
// says what failed, never silently.
TEST_F(StackScript, AFailedStartSaysWhatFailed) {
    struct Case {
        const char* lpszWhat;
        // Prepares the failure; returns what keeps it in place (a socket).
        std::function<std::unique_ptr<PortBlocker>()> prepare;
        std::string strExpected;  // in the script's output
    };
    const Case cases[] = {
        {"another program listens on the MariaDB port",
         [this] { return std::make_unique<PortBlocker>(m_iMariaDbPort, true); },
         "for MariaDB on 127.0.0.1 is already in use"},
        {"another program listens on the Redis port",
         [this] { return std::make_unique<PortBlocker>(m_iRedisPort, true); },
         "for Redis on 127.0.0.1 is already in use"},
        // Seen only when mariadbd fails to bind: the script reads its log.
        {"a socket holds the MariaDB port without listening",
         [this] { return std::make_unique<PortBlocker>(m_iMariaDbPort, false); },
         "for MariaDB on 127.0.0.1 is already in use"},
        {"the MariaDB port is not a number",
         [this] {
             m_strMariaDbPort = "33o6";
             return nullptr;
         },
         "QS_MARIADB_PORT=33o6 is not a port number"},
        // No specific message: the ERR trap names the failing command.
        {"the stack directory cannot be made",
         [this] {
             m_strStackDir = "/proc/qs-no-such-dir/stack";
             return nullptr;
         },
         "stack: failed (status 1) at line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lpszWhat);
        m_strMariaDbPort.reset();
        m_strStackDir = (m_dir / "stack").string();
        std::error_code ec;
        fs::remove(m_dir / "script.log", ec);
        std::unique_ptr<PortBlocker> blocker = c.prepare();
        if (blocker) {
            ASSERT_TRUE(blocker->Ok());
        }
        EXPECT_NE(Run("start"), 0) << ScriptLog();
        EXPECT_NE(ScriptLog().find(c.strExpected), std::string::npos) << ScriptLog();
        m_strStackDir = (m_dir / "stack").string();
        EXPECT_EQ(Run("stop"), 0) << ScriptLog();
    }
}

}  // namespace
