// Bad settings against the real binary: each is either refused at start with
// one line naming the section, the key and the value (exit status 1, before
// anything is opened), or the service starts with one _WARN line and the
// default. None passes silently.
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "ServiceHarness.h"

namespace qs_test {
namespace {

std::string ReadAll(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

size_t Count(const std::string& strText, const std::string& strNeedle) {
    size_t n = 0;
    for (size_t pos = strText.find(strNeedle); pos != std::string::npos;
         pos = strText.find(strNeedle, pos + strNeedle.size()))
        ++n;
    return n;
}

struct RefusedCase {
    std::string strOverride;
    std::string strLine;                      // the one refusal line
    std::string strModule = "CheckSettings";  // its module: the check, or the reader
};

TEST(SettingsAtStart, BadValuesRefuseTheStartWithOneLineEach) {
    const std::string kRefused = ", the service does not start !";
    const std::string strLongName(300, 'n');
    const std::string strLongUser(40, 'u');
    const std::string strLongPasswd(200, 'p');
    const RefusedCase cases[] = {
        // A queue that would take gigabytes, or a number read as its prefix.
        {"qp_coin_interface_db/msgque_size=100000000",
         "qp_coin_interface_db/msgque_size[100000000] is not an integer between 1 and 1000000" +
             kRefused},
        {"qp_coin_interface_db/msgque_size=0", "qp_coin_interface_db/msgque_size[0] is not"},
        {"Redis/msgque_size=1e11", "Redis/msgque_size[1e11] is not an integer between"},
        {"qp_coin_interface_db/drain_timeout=abc",
         "qp_coin_interface_db/drain_timeout[abc] is not an integer between 0 and 3600" + kRefused},
        {"qp_game_user_db/query_timeout=abc", "qp_game_user_db/query_timeout[abc] is not"},
        {"web_game_db/query_timeout=-5", "web_game_db/query_timeout[-5] is not an integer"},
        {"qp_game_user_db/read_timeout=xyz", "qp_game_user_db/read_timeout[xyz] is not"},
        {"qp_coin_interface_db/reopen_interval=0",
         "qp_coin_interface_db/reopen_interval[0] is not an integer between 1 and 3600"},
        {"web_game_db/liveness_idle_ms=-1", "web_game_db/liveness_idle_ms[-1] is not"},
        {"qp_coin_interface_db/connect_timeout=0",
         "qp_coin_interface_db/connect_timeout[0] is not"},
        {"qp_game_user_db/get_sql_state=yes", "qp_game_user_db/get_sql_state[yes] is not"},
        {"listen/maxconnection=abc", "listen/maxconnection[abc] is not an integer"},
        {"listen/maxconnection=0", "listen/maxconnection[0] is not an integer"},
        {"listen/maxconnection=-1", "listen/maxconnection[-1] is not an integer"},
        {"listen/maxconnection=99999999999",
         "listen/maxconnection[99999999999] is not an integer between 1 and 1000000" + kRefused},
        {"Redis/timeout=0", "Redis/timeout[0] is not an integer between 1 and 3600"},
        {"Redis/redis_server=localhost", "Redis/redis_server[localhost] is not HOST:PORT"},
        {"qp_game_user_db/usr=" + strLongUser,
         "qp_game_user_db/usr[" + strLongUser + "] is longer than 31 characters" + kRefused},
        // A secret is named, never shown.
        {"Redis/szPasswd=" + strLongPasswd,
         "Redis/szPasswd[(hidden)] is longer than 127 characters" + kRefused},
        // The log itself cannot be opened: the line goes to standard output.
        {"log/FileName=" + strLongName, "log/FileName[nnnn"},
        // Checked by their readers, before anything is opened all the same.
        {"listen/allow=10.0.0.0/33", "listen/allow is malformed", "Start"},
        {"Redis/szPasswdEnc=zz12", "decrypt() error ! (Redis/szPasswdEnc)", "StartRedisServer"},
        {"qp_coin_interface_db/spool_fsync=sometimes",
         "qp_coin_interface_db/spool_fsync[sometimes] is not \"always\" or 0 to 60000 ms" +
             kRefused,
         "CQueueServer::Start"},
    };
    int iOffset = 0;
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.strOverride.substr(0, 60));
        ServiceUnderTest svc({c.strOverride}, "127.0.0.1", iOffset++);
        ASSERT_TRUE(svc.ConfigWritten());
        ASSERT_TRUE(svc.Process().Start());
        EXPECT_EQ(svc.Process().WaitExit(), 1);
        const std::string strOut = ReadAll(svc.Process().Dir() + "/stdout.txt");
        EXPECT_EQ(Count(strOut, c.strLine), 1u) << strOut;
        EXPECT_EQ(Count(strOut, "[ERROR] [" + c.strModule + "]"), 1u) << strOut;
        EXPECT_EQ(Count(strOut, "[ERROR]"), 2u) << strOut;  // and "Start() error [-1]"
        EXPECT_EQ(Count(strOut, "[WARN] [CheckSettings]"), 0u) << strOut;
        // Refused before anything is opened.
        EXPECT_EQ(strOut.find("db.Open()"), std::string::npos) << strOut;
        EXPECT_EQ(strOut.find("listen and start service success"), std::string::npos);
        EXPECT_EQ(strOut.find(strLongPasswd), std::string::npos);
        if (c.strOverride.rfind("log/", 0) != 0) {
            EXPECT_EQ(svc.Process().CountInLog(c.strLine), 1u);
        }
    }
}

struct WarnedCase {
    const char* lpszName;
    std::vector<std::string> vOverrides;
    bool bByteOrderMark;  // the file begins with one
    std::string strLine;  // the one _WARN line; empty: none at all
};

TEST(SettingsAtStart, HarmlessOddsStartWithOneWarningAndTheDefault) {
    const WarnedCase cases[] = {
        // Every level is written, as for no level at all: the DEBUG lines of
        // the start are there.
        {"unknown level",
         {"log/level=LOUD"},
         false,
         "log/level[LOUD] is not one of DEBUG|WARN|ERROR|ALL (any case): the default [ALL] is "
         "used"},
        {"misspelt key",
         {"qp_game_user_db/query_timout=5"},
         false,
         "qp_game_user_db/query_timout at line "},
        {"misspelt section", {"Reddis/timeout=5"}, false, "[Reddis] at line "},
        // The first section is read: the log goes to its file, not test.log.
        {"byte order mark", {}, true, ""},
    };
    int iOffset = 0;
    for (const WarnedCase& c : cases) {
        SCOPED_TRACE(c.lpszName);
        ServiceUnderTest svc(c.vOverrides, "127.0.0.1", iOffset++);
        ASSERT_TRUE(svc.ConfigWritten());
        if (c.bByteOrderMark) {
            const std::string strConfig = ReadAll(svc.Process().ConfigPath());
            ASSERT_EQ(strConfig.rfind("[log]", 0), 0u);
            std::ofstream out(svc.Process().ConfigPath(), std::ios::binary | std::ios::trunc);
            out << "\xEF\xBB\xBF" << strConfig;
        }
        ASSERT_TRUE(svc.StartAndWait());
        auto client = svc.Connect();
        ASSERT_TRUE(client);
        EXPECT_TRUE(ProbeAnswered(*client, 0x5400));
        EXPECT_EQ(svc.Process().Stop(SIGTERM), 0);
        const std::string strLog = svc.Process().Log();
        EXPECT_EQ(Count(strLog, "[ERROR] [CheckSettings]"), 0u) << strLog;
        if (c.strLine.empty()) {
            EXPECT_EQ(Count(strLog, "[CheckSettings]"), 0u) << strLog;
        } else {
            EXPECT_EQ(Count(strLog, "[WARN] [CheckSettings]"), 1u) << strLog;
            EXPECT_EQ(Count(strLog, c.strLine), 1u) << strLog;
        }
        EXPECT_NE(strLog.find("[DEBUG] [Start] listen and start service success"),
                  std::string::npos);
        EXPECT_EQ(access((svc.Process().LogDir() + "/QueueServer.log").c_str(), F_OK), 0);
        EXPECT_NE(access((svc.Process().LogDir() + "/test.log").c_str(), F_OK), 0);
    }
}

// Resident memory of a running service, in KiB (0 when unreadable).
long ResidentKb(ServiceUnderTest& svc) {
    const std::string strStatus =
        ReadAll("/proc/" + std::to_string(svc.Process().Pid()) + "/status");
    const size_t ulPos = strStatus.find("VmRSS:");
    if (ulPos == std::string::npos)
        return 0;
    return strtol(strStatus.c_str() + ulPos + 6, nullptr, 10);
}

// The largest queue capacity costs no memory until records wait: the
// service starts with it within a few MB of a service with the default
// capacity, far below what a queue allocated in full would take (about
// 340 MB). Compared with a twin rather than a fixed figure, since the
// base (threads per processor, a sanitizer's own memory) depends on the
// machine and the build.
TEST(SettingsAtStart, LargestQueueCapacityStartsWithoutItsMemory) {
    long lBaseKb = 0;
    {
        ServiceUnderTest svc;
        ASSERT_TRUE(svc.StartAndWait());
        ASSERT_TRUE(svc.Process().WaitForLog("Create Success que_size["));
        lBaseKb = ResidentKb(svc);
        EXPECT_EQ(svc.Process().Stop(SIGTERM), 0);
    }
    ASSERT_GT(lBaseKb, 0);
    ServiceUnderTest svc({"qp_coin_interface_db/msgque_size=1000000"});
    ASSERT_TRUE(svc.StartAndWait());
    EXPECT_TRUE(svc.Process().WaitForLog("Create Success que_size[1000000]"));
    const long lRssKb = ResidentKb(svc);
    EXPECT_GT(lRssKb, 0);
    EXPECT_LT(lRssKb - lBaseKb, 32 * 1024)
        << "default " << lBaseKb << " KiB, largest " << lRssKb << " KiB";
    EXPECT_EQ(svc.Process().Stop(SIGTERM), 0);
}

}  // namespace
}  // namespace qs_test
