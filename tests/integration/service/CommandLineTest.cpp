// The service's command line: --version and --help answer without starting
// anything, -c PATH runs on a configuration elsewhere with its log beside
// it, a configuration file that cannot be read stops the start with one
// line naming it, and the start-up lines that name what failed (the metrics
// address, the database's section and data source).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "CliRun.h"
#include "QsStack.h"
#include "ServiceHarness.h"

namespace qs_test {
namespace {

namespace fs = std::filesystem;

// The search resumes one character after each hit, so overlapping hits count as well: "aa" in
// "aaa" gives 2. No hit gives 0.
size_t Count(const std::string& strText, const std::string& strNeedle) {
    size_t n = 0;
    for (size_t at = strText.find(strNeedle); at != std::string::npos;
         at = strText.find(strNeedle, at + 1)) {
        ++n;
    }
    return n;
}

// The process writes its output to a file in its own directory, so a test can still read it after
// the process has exited.
std::string Stdout(ServiceProcess& svc) {
    return Slurp(svc.Dir() + "/stdout.txt");
}

// Each case runs a fresh process that has a usable configuration. An argument that was ignored
// would therefore let the service start, and the check for the log directory would notice it.
TEST(ServiceCommandLine, VersionAndHelpAnswerWithoutStarting) {
    struct Case {
        std::vector<std::string> vArgs;
        int iExit;
        const char* lpszOut;  // start of standard output and error
    };
    const Case cases[] = {
        {{"--version"}, 0, "QueueServer 4."},
        {{"-V"}, 0, "QueueServer 4."},
        {{"--help"}, 0, "usage: QueueServer [-c PATH]"},
        {{"-h"}, 0, "usage: QueueServer [-c PATH]"},
        {{"--no-such-option"}, 2, "QueueServer: unknown argument '--no-such-option'"},
        {{"-c"}, 2, "QueueServer: -c wants the path of the configuration file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vArgs[0]);
        ServiceProcess svc;
        ASSERT_TRUE(svc.Configure("127.0.0.1:" + std::to_string(ServicePortForThisTest())));
        svc.SetArguments(c.vArgs);
        ASSERT_TRUE(svc.Start());
        EXPECT_EQ(svc.WaitExit(), c.iExit);
        // rfind with position 0 can only match at the very start, so this is a prefix test and the
        // rest of the output is free to change.
        EXPECT_EQ(Stdout(svc).rfind(c.lpszOut, 0), 0u) << Stdout(svc);
        EXPECT_FALSE(fs::exists(svc.LogDir())) << "the service started";
    }
    // One version for both programs.
    ServiceProcess svc;
    // No configuration is written for this process, so the version has to be printed without one.
    svc.SetArguments({"--version"});
    ASSERT_TRUE(svc.Start());
    ASSERT_EQ(svc.WaitExit(), 0);
    // Cuts off the 12 characters of the program name and keeps the version with its line end. The
    // comparison below therefore covers everything queue-cli prints, up to the newline.
    const std::string strVersion = Stdout(svc).substr(strlen("QueueServer "));
    const CliRun cli = RunCli({"--version"});
    EXPECT_EQ(cli.strOut, "queue-cli " + strVersion);
}

TEST(ServiceCommandLine, ConfigurationElsewhereKeepsItsLogBesideIt) {
    struct Case {
        const char* lpszName;
        bool bRelative;
        const char* lpszLogDir;  // log/dir, or null; relative to conf/
        const char* lpszLogAt;   // where the log then is, relative to conf/
    };
    const Case cases[] = {
        {"absolute path", false, nullptr, "log"},
        // The service starts in its own directory: a relative path is taken
        // from there.
        {"relative path", true, nullptr, "log"},
        {"log/dir", false, "../elsewhere", "../elsewhere"},
    };
    // The index also picks the port, so each run listens on its own. The bound is written out and
    // has to grow with the table.
    for (int i = 0; i < 3; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.lpszName);
        ServiceProcess svc;
        const std::string strConf = svc.Dir() + "/conf";
        // create_directory returns false for a directory that already exists, so this also checks
        // that the service's directory is fresh.
        ASSERT_TRUE(fs::create_directory(strConf));
        const uint16_t usPort = ServicePortForThisTest(i);
        std::vector<std::string> vOverrides;
        if (c.lpszLogDir != nullptr)
            vOverrides.push_back(std::string("log/dir=") + c.lpszLogDir);
        ASSERT_FALSE(
            WriteConfig(strConf, "127.0.0.1:" + std::to_string(usPort), vOverrides).empty());
        // With the default name gone, the service can only find its settings through the path
        // given to -c.
        fs::rename(strConf + "/QueueServer.cfg", strConf + "/prod.cfg");
        svc.SetArguments({"-c", c.bRelative ? "conf/prod.cfg" : strConf + "/prod.cfg"});
        ASSERT_TRUE(svc.Start());
        const std::string strLog = strConf + "/" + c.lpszLogAt + "/QueueServer.log";
        // Polls every 20 ms for at most 15 s. The loop also ends when the process dies, so a
        // failed start is reported at once by the check below and not after the whole wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (Slurp(strLog).find("listen and start service success") == std::string::npos &&
               svc.Running() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_NE(Slurp(strLog).find("listen and start service success"), std::string::npos)
            << Stdout(svc);
        // The log names the file with the service's directory in front, also in the case where the
        // argument was only conf/prod.cfg.
        EXPECT_NE(Slurp(strLog).find("configuration file [" + strConf + "/prod.cfg]"),
                  std::string::npos);
        FramedClient client;
        // The port stands only in the renamed file, so a connection shows that its contents were
        // used.
        EXPECT_TRUE(client.Connect(usPort));
        EXPECT_FALSE(fs::exists(svc.LogDir())) << "a log beside the binary";
        if (c.lpszLogDir != nullptr) {
            EXPECT_FALSE(fs::exists(strConf + "/log")) << "a log beside the file";
        }
        EXPECT_EQ(svc.Stop(SIGTERM), 0);
    }
}

TEST(ServiceCommandLine, ConfigurationThatCannotBeReadIsOneErrorLine) {
    struct Case {
        const char* lpszName;
        std::string strFile;  // relative to the service's directory; "" for no -c
        std::function<void(const std::string& strDir)> prepare;
        std::string strLine;  // after "configuration file [<dir>/<file>] "
    };
    const Case cases[] = {
        {"missing beside the binary", "", [](const std::string&) {},
         "cannot be read, errno[2] No such file or directory"},
        {"missing", "missing.cfg", [](const std::string&) {},
         "cannot be read, errno[2] No such file or directory"},
        {"a directory", "adir", [](const std::string& d) { fs::create_directory(d + "/adir"); },
         "cannot be read, errno[21] Is a directory"},
        {"empty", "empty.cfg", [](const std::string& d) { std::ofstream(d + "/empty.cfg"); },
         "is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lpszName);
        ServiceProcess svc;
        // The file or directory has to be in place before the start, because the service reads its
        // configuration while starting.
        c.prepare(svc.Dir());
        if (!c.strFile.empty())
            svc.SetArguments({"-c", svc.Dir() + "/" + c.strFile});
        ASSERT_TRUE(svc.Start());
        // An unreadable configuration ends with 1, while the argument errors tested above end with
        // 2.
        EXPECT_EQ(svc.WaitExit(), 1);
        const std::string strOut = Stdout(svc);
        // Without -c the service looks for QueueServer.cfg in its own directory, and the error
        // line has to name that path.
        const std::string strPath =
            svc.Dir() + "/" + (c.strFile.empty() ? std::string("QueueServer.cfg") : c.strFile);
        const std::string strWanted =
            "[ERROR] [main] configuration file [" + strPath + "] " + c.strLine;
        EXPECT_NE(strOut.find(strWanted), std::string::npos) << strOut;
        // The line is expected once on standard output and once in the log file. Counting the
        // level tag also catches a second error that follows from the first.
        EXPECT_EQ(Count(strOut, "[ERROR]"), 1u) << strOut;
        EXPECT_EQ(Count(svc.Log(), "[ERROR]"), 1u) << svc.Log();
    }
    // A directory that cannot be entered has no log file: the line goes to
    // standard output alone.
    ServiceProcess svc;
    svc.SetArguments({"-c", "/nonexistent/QueueServer.cfg"});
    ASSERT_TRUE(svc.Start());
    EXPECT_EQ(svc.WaitExit(), 1);
    EXPECT_NE(Stdout(svc).find("configuration file [/nonexistent/QueueServer.cfg] cannot be read: "
                               "its directory cannot be entered, errno[2]"),
              std::string::npos)
        << Stdout(svc);
}

TEST(ServiceCommandLine, StartUpNamesTheTakenMetricsAddressAndTheDatabase) {
    // A port held by this test, chosen by the system.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    // The port in addr is still 0, which lets the system choose a free one; getsockname then reads
    // back the number chosen.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0) << strerror(errno);
    // The socket has to listen and not merely be bound: on Linux a listening socket keeps the
    // address taken even for a second socket that sets SO_REUSEADDR.
    ASSERT_EQ(listen(fd, 1), 0);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const uint16_t usMetrics = ntohs(addr.sin_port);
    struct Case {
        std::vector<std::string> vOverrides;
        std::string strLine;
    };
    const Case cases[] = {
        {{"metrics/addr=" + std::to_string(usMetrics)},
         "metrics endpoint [127.0.0.1:" + std::to_string(usMetrics) +
             "] cannot listen: errno[98] Address already in use"},
        {{"qp_game_user_db/dsn=qs_no_such_source"},
         "database section [qp_game_user_db], data source [qs_no_such_source], user [" +
             QsStack::Get().strDbUser + "] cannot be opened: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strLine);
        ServiceUnderTest svc(c.vOverrides);
        ASSERT_TRUE(svc.ConfigWritten());
        ASSERT_TRUE(svc.Process().Start());
        EXPECT_EQ(svc.Process().WaitExit(), 1);
        const std::string strLog = svc.Process().Log();
        // The position is kept so that the search for the driver's text starts here; the same
        // words earlier in the log would not count.
        const size_t ulAt = strLog.find(c.strLine);
        ASSERT_NE(ulAt, std::string::npos) << strLog;
        // The driver's own words follow the data source.
        if (c.strLine.back() == ' ') {
            EXPECT_NE(strLog.find("Data source name not found", ulAt), std::string::npos) << strLog;
        }
    }
    // The socket stays open until the service has exited, since closing it earlier would free the
    // port and let the metrics endpoint start.
    close(fd);
}

}  // namespace
}  // namespace qs_test
