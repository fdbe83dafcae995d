// The service under a service manager and logrotate: the systemd unit as
// systemd reads it, READY=1 and STOPPING=1 on a notify socket of the test's
// own, and SIGHUP with the log file moved away.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "MetricsScrape.h"
#include "QsStack.h"
#include "ServiceHarness.h"

namespace qs_test {
namespace {

std::string Slurp(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The unit as "cmake --install" writes it, for a service in strServiceDir.
std::string UnitFor(const std::string& strServiceDir) {
    std::string strUnit = Slurp(QsStack::Get().strSourceDir + "/dist/queueserver.service.in");
    for (const auto& [strFrom, strTo] :
         {std::pair<std::string, std::string>{"@QS_SERVICE_DIR@", strServiceDir},
          {"@QS_LOG_DIR@", strServiceDir + "/log"},
          {"@QS_CONFIG_FILE@", strServiceDir + "/QueueServer.cfg"},
          {"@QS_SPOOL_DIR@", strServiceDir + "/spool"}}) {
        for (size_t at; (at = strUnit.find(strFrom)) != std::string::npos;)
            strUnit.replace(at, strFrom.size(), strTo);
    }
    return strUnit;
}

// The value of the first "key=value" line of a file's text, or "".
std::string ValueOf(const std::string& strText, const std::string& strKey) {
    std::istringstream in(strText);
    for (std::string strLine; std::getline(in, strLine);) {
        if (strLine.compare(0, strKey.size() + 1, strKey + "=") == 0)
            return strLine.substr(strKey.size() + 1);
    }
    return "";
}

TEST(SystemdUnit, VerifiesAndAllowsADescriptorForEveryConnection) {
    ServiceProcess svc;  // a directory holding a copy of the service
    ASSERT_TRUE(svc.Ready());
    const std::string strUnit = UnitFor(svc.Dir());
    EXPECT_EQ(ValueOf(strUnit, "Type"), "notify");
    EXPECT_EQ(ValueOf(strUnit, "WorkingDirectory"), svc.Dir());
    EXPECT_EQ(ValueOf(strUnit, "Restart"), "on-failure");
    const std::string strExample = Slurp(QsStack::Get().strSourceDir + "/QueueServer.cfg.example");
    const long lMaxConnection = atol(ValueOf(strExample, "maxconnection").c_str());
    ASSERT_GT(lMaxConnection, 0);
    EXPECT_GT(atol(ValueOf(strUnit, "LimitNOFILE").c_str()), lMaxConnection)
        << "LimitNOFILE must leave room beyond network/maxconnection";

    if (access("/usr/bin/systemd-analyze", X_OK) != 0 && access("/bin/systemd-analyze", X_OK) != 0)
        GTEST_SKIP() << "systemd-analyze is not installed: the unit was not verified";
    const std::string strPath = svc.Dir() + "/queueserver.service";
    std::ofstream(strPath) << strUnit;
    const std::string strOut = svc.Dir() + "/verify.txt";
    const int rc = system(
        ("timeout 60 systemd-analyze verify '" + strPath + "' >'" + strOut + "' 2>&1").c_str());
    EXPECT_EQ(rc, 0) << Slurp(strOut);
    EXPECT_EQ(Slurp(strOut), "") << "systemd-analyze has remarks";
}

// The hardening as systemd itself scores it ("systemd-analyze security",
// offline: no running manager needed), and the settings an operator looks
// for by name.
TEST(SystemdUnit, HardenedToAnExposureOfAtMostFourAndGivesUpARestartLoop) {
    ServiceProcess svc;
    ASSERT_TRUE(svc.Ready());
    const std::string strUnit = UnitFor(svc.Dir());
    for (const auto& [lpszKey, lpszValue] :
         {std::pair{"User", "queueserver"}, std::pair{"ProtectSystem", "strict"},
          std::pair{"NoNewPrivileges", "yes"}, std::pair{"PrivateTmp", "yes"},
          std::pair{"ProtectHome", "yes"}, std::pair{"UMask", "0027"},
          std::pair{"RestrictAddressFamilies", "AF_INET AF_INET6 AF_UNIX"}}) {
        EXPECT_EQ(ValueOf(strUnit, lpszKey), lpszValue) << lpszKey;
    }
    EXPECT_EQ(ValueOf(strUnit, "ReadWritePaths"),
              "-" + svc.Dir() + "/log -" + svc.Dir() + "/spool");
    EXPECT_GT(atol(ValueOf(strUnit, "StartLimitBurst").c_str()), 0);
    EXPECT_GT(atol(ValueOf(strUnit, "StartLimitIntervalSec").c_str()), 0);
    // The stop bound: the engine's 3 s plus drain_timeout's default of 30 s.
    EXPECT_GT(atol(ValueOf(strUnit, "TimeoutStopSec").c_str()), 33);

    if (access("/usr/bin/systemd-analyze", X_OK) != 0 && access("/bin/systemd-analyze", X_OK) != 0)
        GTEST_SKIP() << "systemd-analyze is not installed: the unit's exposure was not scored";
    const std::string strPath = svc.Dir() + "/queueserver.service";
    std::ofstream(strPath) << strUnit;
    const std::string strOut = svc.Dir() + "/security.txt";
    const int rc = system(("timeout 60 systemd-analyze security --offline=yes --threshold=40 '" +
                           strPath + "' >'" + strOut + "' 2>&1")
                              .c_str());
    const std::string strReport = Slurp(strOut);
    EXPECT_EQ(rc, 0) << strReport;
    const size_t at = strReport.find("Overall exposure level for queueserver.service: ");
    ASSERT_NE(at, std::string::npos) << strReport;
    const double dExposure = atof(strReport.c_str() + at + 49);
    EXPECT_LE(dExposure, 4.0) << strReport;
    fprintf(stderr, "systemd-analyze security: exposure %.1f\n", dExposure);
}

// What the unit's User= and UMask= mean for the service: it runs without
// root (no real-time priority, /proc read as itself), and its log is the
// user's and not readable by others.
TEST(ServiceUser, RunsUnprivilegedAndWritesItsLogWithTheUnitsUmask) {
    if (geteuid() != 0)
        GTEST_SKIP() << "not root: the service cannot be started as another user";
    const uid_t kNobody = 65534;
    const uint16_t usMetricsPort = ServicePortForThisTest(500);
    ServiceUnderTest svc({"metrics/addr=" + std::to_string(usMetricsPort)});
    ASSERT_TRUE(svc.ConfigWritten());
    ASSERT_EQ(system(("chown -R 65534:65534 '" + svc.Process().Dir() + "'").c_str()), 0);
    svc.Process().RunAs(kNobody, kNobody, 0027);
    ASSERT_TRUE(svc.StartAndWait());
    auto c = svc.Connect();
    ASSERT_TRUE(c);
    EXPECT_TRUE(ProbeAnswered(*c, 0x5100));
    struct stat st {};
    ASSERT_EQ(stat((svc.Process().LogDir() + "/QueueServer.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_mode & 0007, 0u) << "the log is readable by others";
    EXPECT_EQ(st.st_mode & 0600, 0600u);
    // The endpoint's figures come from /proc as the user sees it. The
    // service listens before its last start-up stages: ready a moment later.
    int iHealth = 0;
    for (int i = 0; i < 100 && iHealth != 200; ++i) {
        iHealth = HttpGet(usMetricsPort, "/healthz").iStatus;
        if (iHealth != 200)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(iHealth, 200);
    EXPECT_GT(Value(Scrape(usMetricsPort), "process_open_fds"), 5);
    EXPECT_EQ(svc.Process().Stop(SIGTERM), 0);
}

// A unix datagram socket for NOTIFY_SOCKET, bound in a directory of its own,
// set in this process's environment (the service inherits it) while it lives.
class NotifySocket {
public:
    NotifySocket() {
        m_strPath = m_dir.Path() + "/notify";
        m_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", m_strPath.c_str());
        m_bBound = m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
        setenv("NOTIFY_SOCKET", m_strPath.c_str(), 1);
    }
    ~NotifySocket() {
        unsetenv("NOTIFY_SOCKET");
        if (m_fd >= 0)
            close(m_fd);
    }
    bool Bound() const { return m_bBound; }

    // The next datagram, or "" when none comes within the time-out.
    std::string Next(std::chrono::milliseconds timeout) {
        pollfd pfd{m_fd, POLLIN, 0};
        if (poll(&pfd, 1, static_cast<int>(timeout.count())) != 1)
            return "";
        char buf[4096];
        const ssize_t n = recv(m_fd, buf, sizeof(buf), 0);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
    }

private:
    QsTempDir m_dir{"qs-notify"};
    std::string m_strPath;
    int m_fd = -1;
    bool m_bBound = false;
};

TEST(ServiceNotify, ReadyOnceUpAndStoppingAtTheStop) {
    NotifySocket notify;
    ASSERT_TRUE(notify.Bound());
    ServiceUnderTest svc;
    ASSERT_TRUE(svc.Process().Start());
    const std::string strReady = notify.Next(std::chrono::seconds(20));
    EXPECT_EQ(strReady, "READY=1");
    // Ready means listening, with the start-up done.
    EXPECT_NE(svc.Process().Log().find("listen and start service success"), std::string::npos);
    auto c = svc.Connect();
    ASSERT_TRUE(c);
    EXPECT_TRUE(ProbeAnswered(*c, 0x5000));
    EXPECT_EQ(notify.Next(std::chrono::milliseconds(100)), "") << "a state before the stop";

    EXPECT_EQ(svc.Process().Stop(SIGTERM), 0);
    EXPECT_EQ(notify.Next(std::chrono::seconds(5)), "STOPPING=1");
}

TEST(ServiceNotify, FailedStartIsNeverReady) {
    NotifySocket notify;
    ASSERT_TRUE(notify.Bound());
    ServiceUnderTest svc({"listen/addr=-"});
    ASSERT_TRUE(svc.Process().Start());
    EXPECT_EQ(svc.Process().WaitExit(), 1);
    EXPECT_EQ(notify.Next(std::chrono::milliseconds(200)), "");
}

TEST(LogReopen, SighupWithTheFileMovedAwayStartsANewFileAndLosesNothing) {
    ServiceUnderTest svc;
    ASSERT_TRUE(svc.StartAndWait());
    auto c = svc.Connect();
    ASSERT_TRUE(c);
    // A disconnect writes "userid[N], res[...]": one line per request, by user.
    auto disconnect = [&](int iUserID) {
        GameUserDisconnect req{};
        req.iUserID = iUserID;
        EXPECT_TRUE(c->SendMsg(GAME_USER_DISCONNECT, req));
        EXPECT_TRUE(ProbeAnswered(*c, 0x6000 + static_cast<unsigned>(iUserID)));
    };
    const std::string strLog = svc.Process().LogDir() + "/QueueServer.log";
    const std::string strMoved = strLog + ".1";
    disconnect(50040);
    ASSERT_EQ(rename(strLog.c_str(), strMoved.c_str()), 0);
    disconnect(50041);  // after the move, before the signal: still the moved file

    ASSERT_EQ(kill(svc.Process().Pid(), SIGHUP), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Slurp(strLog).find("log file reopened") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    disconnect(50042);  // the same connection goes on being served
    ASSERT_TRUE(svc.Process().WaitForLog("userid[50042], res["));

    const std::string strOld = Slurp(strMoved), strNew = Slurp(strLog);
    for (const char* lpszLine :
         {"userid[50040], res[", "userid[50041], res[", "reopening the log file"}) {
        EXPECT_NE(strOld.find(lpszLine), std::string::npos) << lpszLine << " not in the moved file";
        EXPECT_EQ(strNew.find(lpszLine), std::string::npos) << lpszLine << " in the new file";
    }
    for (const char* lpszLine : {"log file reopened", "userid[50042], res["}) {
        EXPECT_NE(strNew.find(lpszLine), std::string::npos) << lpszLine << " not in the new file";
        EXPECT_EQ(strOld.find(lpszLine), std::string::npos) << lpszLine << " in the moved file";
    }
    EXPECT_TRUE(svc.Process().Running());
    EXPECT_EQ(svc.Process().Stop(SIGTERM), 0);
    EXPECT_NE(Slurp(strLog).find("received, stopping"), std::string::npos);
}

}  // namespace
}  // namespace qs_test
