// Start-up and stop of the service as a real process on the local stack.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ServiceHarness.h"

namespace qs_test {
namespace {

// One start that has to fail. Each text in vLines must occur somewhere in the log, as a part of a
// line, so a case can name both the cause and the message of the caller that gave up.
struct StartFailure {
    const char* lpszName;
    std::vector<std::string> vOverrides;
    bool bOccupyPort;  // another socket listens on the service's port first
    std::vector<std::string> vLines;
};

// The service may get some way before it fails here: the database cases fail while opening and the
// taken port while listening. Hence only the exit status, the expected lines and the missing
// success line are checked, not how far the start got.
TEST(ServiceStartup, EachFailedStageRefusesWithItsLineAndANonZeroStatus) {
    const StartFailure cases[] = {
        {"no listen address", {"listen/addr=-"}, false, {"g_cfg.GetValueStr() 'addr' error !"}},
        {"game database data source unknown",
         {"qp_game_user_db/dsn=qs_no_such_source"},
         false,
         {"name[qp_game_user_db], db.Open() error", "m_db.Open() error !"}},
        {"web game database refuses the user",
         {"web_game_db/usr=qs_nobody"},
         false,
         {"name[web_game_db], db.Open() error", "m_db.Open() error !"}},
        {"malformed allow-list",
         {"listen/allow=10.0.0.0/8, 10.0.0.300"},
         false,
         {"listen/allow is malformed: '10.0.0.300' is not an IPv4 address"}},
        {"port out of range",
         {"listen/addr=127.0.0.1:70000"},
         false,
         {"listen/addr[127.0.0.1:70000] is not HOST:PORT (at most 31 characters, port 1 to "
          "65535), the service does not start !"}},
        {"address too long",
         {"listen/addr=127.000.000.001:32000000000000000000000"},
         false,
         {"listen/addr[127.000.000.001:32000000000000000000000] is not HOST:PORT"}},
        {"no port", {"listen/addr=127.0.0.1"}, false, {"listen/addr[127.0.0.1] is not HOST:PORT"}},
        {"no cipher key", {"crypto/aes_key=-"}, false, {"crypto/aes_key is missing or invalid"}},
        {"port taken", {}, true, {"GameProvider::Create() error, host[127.0.0.1], port["}},
    };
    int iOffset = 0;
    for (const StartFailure& c : cases) {
        SCOPED_TRACE(c.lpszName);
        ServiceUnderTest svc(c.vOverrides, "127.0.0.1", iOffset++);
        ASSERT_TRUE(svc.ConfigWritten());
        // Stays -1 unless the case occupies the port, and the close at the end of the loop goes by
        // that.
        int fdBusy = -1;
        if (c.bOccupyPort) {
            fdBusy = socket(AF_INET, SOCK_STREAM, 0);
            // A connection of an earlier test may still wait out its close on
            // this port; only a listener keeps the service from it.
            const int iOn = 1;
            ASSERT_EQ(setsockopt(fdBusy, SOL_SOCKET, SO_REUSEADDR, &iOn, sizeof(iOn)), 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            // The port is known before the service runs, so the test can take it first. The
            // address is the loopback one that the service is told to listen on, so the two
            // collide.
            addr.sin_port = htons(svc.Port());
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ASSERT_EQ(bind(fdBusy, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
            // On Linux two sockets that both set SO_REUSEADDR may bind the same port as long as
            // neither listens. Without this call a service that sets the option too could still
            // start. It has to come before Start().
            ASSERT_EQ(listen(fdBusy, 1), 0);
        }
        ASSERT_TRUE(svc.Process().Start());
        // Status 1 means that the service ended by itself. A crash would give 128 plus the signal,
        // such as 139 for SIGSEGV, and a service that kept running would give kTimedOut.
        EXPECT_EQ(svc.Process().WaitExit(), 1);
        // Read after the exit, so the log is complete and needs no polling.
        std::string strLog = svc.Process().Log();
        for (const std::string& strLine : c.vLines) {
            EXPECT_NE(strLog.find(strLine), std::string::npos) << strLine << "\nlog:\n" << strLog;
        }
        EXPECT_EQ(strLog.find("listen and start service success"), std::string::npos);
        if (fdBusy >= 0)
            close(fdBusy);
    }
}

// One value of one key in the network section. The same text goes into the configuration and into
// the brackets of the expected refusal.
struct NetworkSettingCase {
    const char* lpszKey;
    const char* lpszValue;  // "-": the key is absent
    bool bStarts;           // else refused with the key's line
};

// Every value the engine cannot work with is refused before anything starts,
// with one line that names it; absent keys take their defaults.
TEST(ServiceStartup, NetworkSettingsOutOfRangeRefuseTheStartWithTheirLine) {
    // The rows sit at the edges of what is accepted. For the two COUNT keys 0 starts while 1 is
    // refused, so 0 stands apart from the range above it. "20 seconds" makes sure that a number
    // followed by text is not read as 20.
    const NetworkSettingCase cases[] = {
        {"interval", "-1", false},
        {"interval", "0", false},
        {"interval", "1", true},
        {"interval", "-", true},
        {"interval", "20 seconds", false},
        {"timeout", "-1", false},
        {"timeout", "0", false},
        {"timeout", "1", true},
        {"timeout", "-", true},
        {"MAX_SEND_COUNT", "-1", false},
        {"MAX_SEND_COUNT", "0", true},
        {"MAX_SEND_COUNT", "1", false},
        {"MAX_SEND_COUNT", "-", true},
        {"MAX_RECV_COUNT", "-1", false},
        {"MAX_RECV_COUNT", "0", true},
        {"MAX_RECV_COUNT", "1", false},
        {"MAX_RECV_COUNT", "-", true},
        {"send_deadline", "-1", false},
        {"send_deadline", "0", false},
        {"send_deadline", "1", true},
        {"send_deadline", "-", true},
        {"buffer_memory_mb", "-1", false},
        {"buffer_memory_mb", "0", false},
        {"buffer_memory_mb", "1", false},
        {"buffer_memory_mb", "-", true},
        {"poll_threads", "-1", false},
        {"poll_threads", "2", true},
        {"poll_threads", "1025", false},
        {"poll_realtime", "0", true},
        {"poll_realtime", "2", false},
        {"message_timeout", "0", false},
        {"message_timeout", "3601", false},
    };
    int iOffset = 0;
    for (const NetworkSettingCase& c : cases) {
        const std::string strSetting = std::string(c.lpszKey) + "=" + c.lpszValue;
        SCOPED_TRACE(strSetting);
        ServiceUnderTest svc({"network/" + strSetting}, "127.0.0.1", iOffset++);
        ASSERT_TRUE(svc.ConfigWritten());
        // For interval and "20 seconds" this gives "network/interval[20 seconds] is not an integer
        // between". The limits are left out, as they differ from key to key.
        const std::string strLine =
            "network/" + std::string(c.lpszKey) + "[" + c.lpszValue + "] is not an integer between";
        if (c.bStarts) {
            ASSERT_TRUE(svc.StartAndWait());
            auto client = svc.Connect();
            ASSERT_TRUE(client);
            // A value that passes the check must also leave a service that works, so a client has
            // to get an answer under it.
            EXPECT_TRUE(ProbeAnswered(*client, 0x5300));
            EXPECT_EQ(svc.Process().Stop(SIGTERM), 0);
            // Counted after the stop, when nothing more can be logged.
            EXPECT_EQ(svc.Process().CountInLog("is not an integer between"), 0u);
            continue;
        }
        ASSERT_TRUE(svc.Process().Start());
        EXPECT_EQ(svc.Process().WaitExit(), 1);
        const std::string strLog = svc.Process().Log();
        // The first count ties the refusal to this key and value. The second, without the key,
        // shows that no other network setting was refused along with it.
        EXPECT_EQ(svc.Process().CountInLog(strLine), 1u) << strLog;
        EXPECT_EQ(svc.Process().CountInLog("is not an integer between"), 1u) << strLog;
        EXPECT_EQ(strLog.find("listen and start service success"), std::string::npos);
        // Refused before the databases are opened.
        EXPECT_EQ(strLog.find("db.Open()"), std::string::npos) << strLog;
    }
}

// Each signal gets a service of its own, with a client still connected when the signal arrives.
TEST(ServiceStartup, TermAndIntStopWithStatusZeroAndCloseTheConnections) {
    const int signals[] = {SIGTERM, SIGINT};
    int iOffset = 0;
    for (int iSignal : signals) {
        SCOPED_TRACE(strsignal(iSignal));
        ServiceUnderTest svc({}, "127.0.0.1", iOffset++);
        ASSERT_TRUE(svc.StartAndWait());
        // Without listen/allow the defaults are named in the log.
        EXPECT_TRUE(
            svc.Process().WaitForLog("peers allowed from loopback and private networks "
                                     "[127.0.0.0/8,10.0.0.0/8,172.16.0.0/12,192.168.0.0/16]"));
        auto c = svc.Connect();
        ASSERT_TRUE(c);
        // The client registers first, so the stop has to deal with a connection that has been
        // used, not just an accepted socket.
        QServerRegisterReq reg{};
        reg.iServerID = 31;
        ASSERT_TRUE(c->Send(QSERVER_REGISTER_REQ, &reg, sizeof(reg)));
        ASSERT_TRUE(ProbeAnswered(*c, 0x5100));

        // A service that did not handle the signal would die of it and give 143 for SIGTERM (128 +
        // 15) or 130 for SIGINT (128 + 2), so 0 proves an orderly end.
        EXPECT_EQ(svc.Process().Stop(iSignal), 0) << svc.Process().Log();
        // WaitClosed is false when a message comes first, so this also requires that the service
        // sends nothing more before it closes.
        EXPECT_TRUE(c->WaitClosed());
        EXPECT_EQ(svc.Process().CountInLog("has been exit !"), 1u) << svc.Process().Log();
    }
}

TEST(ServiceStartup, ListensOnEveryAddressForTheWildcardHost) {
    ServiceUnderTest svc({}, "0.0.0.0");
    ASSERT_TRUE(svc.StartAndWait());
    // The log must show the host as configured, not an address chosen in its place.
    EXPECT_TRUE(svc.Process().WaitForLog("listen and start service success, host[0.0.0.0], port[" +
                                         std::to_string(svc.Port()) + "]"));
    auto c = svc.Connect();
    ASSERT_TRUE(c);
    EXPECT_TRUE(ProbeAnswered(*c, 0x5200));
    EXPECT_EQ(svc.Process().Stop(SIGTERM), 0);
}

}  // namespace
}  // namespace qs_test
