// A process with records still queued, stopped with SIGTERM: it writes every
// record before it exits, or, when the drain runs out of time, says how many
// it could not write and logs each of them in full.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>

#include "LogTestSupport.h"
#include "QsStack.h"

namespace {

constexpr int kFirstUser = 73000;
constexpr int kLastUser = 73999;
constexpr int kRecords = 120;
// The host queues kWrittenTypes in turn; the fourth (coin recycling) is the
// first whose table the tests lock.
constexpr int kFirstLockedRecord = 3;

std::string ReadFile(const std::string& strPath) {
    std::ifstream in(strPath);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

size_t CountOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) {
        ++n;
    }
    return n;
}

int LoggedRows() {
    std::string strRange = " WHERE user_id BETWEEN " + std::to_string(kFirstUser) + " AND " +
                           std::to_string(kLastUser);
    return CountRows(
        "SELECT (SELECT COUNT(*) FROM qp_coin_interface_db.bankcoin_operation_log" + strRange +
        ") + (SELECT COUNT(*) FROM qp_coin_interface_db.gameend_update_log" + strRange +
        ") + (SELECT COUNT(*) FROM qp_coin_interface_db.gamecoin_update_log" + strRange +
        ") + (SELECT COUNT(*) FROM qp_coin_interface_db.bankcoin_update_log" + strRange +
        ") + (SELECT COUNT(*) FROM qp_game_log_db.web_game_coin_log" + strRange + ")");
}

// The host process, started in its own directory beside its configuration,
// its output in out.txt there. Killed on destruction if still running.
class HostProcess {
public:
    bool Start(const std::string& strDir) {
        std::string strExe = strDir + "/logqueue_worker_host";
        std::filesystem::copy_file(QsStack::Get().strBinDir + "/logqueue_worker_host", strExe,
                                   std::filesystem::copy_options::overwrite_existing);
        m_strOut = strDir + "/out.txt";
        m_pid = fork();
        if (m_pid == 0) {
            int fd = open(m_strOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            std::string strCount = std::to_string(kRecords), strFirst = std::to_string(kFirstUser);
            execl(strExe.c_str(), strExe.c_str(), strCount.c_str(), strFirst.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        return m_pid > 0;
    }
    // Waits (bounded) for the process to end; its exit status, or -1.
    int Wait(int iSeconds) {
        int iStatus = 0;
        bool bDone = WaitFor(
            [&] {
                pid_t r = waitpid(m_pid, &iStatus, WNOHANG);
                return r == m_pid;
            },
            iSeconds);
        if (!bDone) {
            return -1;
        }
        m_pid = -1;
        return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : 128 + WTERMSIG(iStatus);
    }
    void Signal(int iSignal) {
        if (m_pid > 0)
            kill(m_pid, iSignal);
    }
    std::string Output() const { return ReadFile(m_strOut); }
    ~HostProcess() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }

private:
    pid_t m_pid = -1;
    std::string m_strOut;
};

struct StopCase {
    const char* lpszName;
    int iSignal;
    int iDrainTimeout;
    bool bReleaseAfterStop;  // the table lock ends once the stop is under way
    const char* lpszLine;
};

// Test names in listings show the case, not its bytes.
void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.lpszName;
}

class LogShutdown : public testing::TestWithParam<StopCase> {};

TEST_P(LogShutdown, QueuedRecordsAtStop) {
    const StopCase& c = GetParam();
    DeleteLogRows(kFirstUser, kLastUser);
    QsTempDir dir("qs-logstop");
    ASSERT_FALSE(
        WriteConfig(dir.Path(), "127.0.0.1:0",
                    {"qp_coin_interface_db/drain_timeout=" + std::to_string(c.iDrainTimeout)})
            .empty());
    // The worker's first write of the prop record waits for the table, so the
    // records pile up in the queue.
    TableLock lock("qp_coin_interface_db.gamecoin_update_log");
    ASSERT_TRUE(lock.IsHeld());
    HostProcess host;
    ASSERT_TRUE(host.Start(dir.Path()));
    ASSERT_TRUE(WaitFor([&] {
        return host.Output().find("records queued") != std::string::npos &&
               !WaitingLogSessions().empty();
    })) << host.Output();

    host.Signal(c.iSignal);
    ASSERT_TRUE(WaitFor([&] {
        return host.Output().find("queued records before exit") != std::string::npos;
    })) << host.Output();
    // The stop found records still queued.
    EXPECT_EQ(host.Output().find("writing [0] queued records"), std::string::npos);
    if (c.bReleaseAfterStop) {
        lock.Release();
    }
    int iStatus = host.Wait(c.iDrainTimeout + 20);
    std::string out = host.Output();
    lock.Release();
    EXPECT_EQ(iStatus, 0) << out;
    EXPECT_NE(out.find(c.lpszLine), std::string::npos) << out;
    if (c.bReleaseAfterStop) {
        EXPECT_EQ(LoggedRows(), kRecords) << out;
    } else {
        // The records before the first one for the locked table were written;
        // every later one is in the log in full: the one being written and
        // the queued ones.
        const int iWritten = kFirstLockedRecord;
        EXPECT_NE(out.find("[" + std::to_string(kRecords - iWritten) + "] left unwritten"),
                  std::string::npos)
            << out;
        EXPECT_EQ(CountOf(out, "record not written (being written at exit"), 1u) << out;
        EXPECT_EQ(CountOf(out, "record not written (left in the queue at exit)"),
                  static_cast<size_t>(kRecords - iWritten - 1))
            << out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Stops, LogShutdown,
    testing::Values(StopCase{"SigtermWritesEveryRecord", SIGTERM, 30, true, "log queue drained, ["},
                    StopCase{"SigintWritesEveryRecord", SIGINT, 30, true, "none left"},
                    StopCase{"DrainOutOfTimeLogsWhatIsLeft", SIGTERM, 1, false, "left unwritten"}),
    [](const testing::TestParamInfo<StopCase>& info) { return info.param.lpszName; });

}  // namespace
