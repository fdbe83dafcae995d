// queue-cli's command line as an operator meets it: help on the tool and on
// every command, the version, the default and bare-port addresses, the
// field list of one message, and the refusals that come before anything is
// sent or connected.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <set>

#include "CliProcess.h"
#include "rapidjson/document.h"

namespace qs_test {
namespace {

// A loopback port where nothing listens now: bound by the system, then let
// go.
int UnusedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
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

// The command names of "queue-cli --help": the first word of each line of
// its command list.
std::set<std::string> ListedCommands(const std::string& strHelp) {
    std::set<std::string> names;
    std::istringstream in(strHelp.substr(strHelp.find("commands:")));
    std::string strLine;
    std::getline(in, strLine);
    while (std::getline(in, strLine) && strLine.rfind("  ", 0) == 0)
        names.insert(strLine.substr(2, strLine.find(' ', 2) - 2));
    return names;
}

TEST(CliCommandLine, HelpOnTheToolAndEveryCommandExitsZero) {
    const CliOutput top = RunQueueCli({"--help"});
    ASSERT_EQ(top.iStatus, 0) << top.strErr;
    const char* const kCommands[] = {"send",      "stat",        "types",
                                     "bench",     "bench-db",    "idle",
                                     "bench-log", "bench-redis", "encrypt-password",
                                     "spool"};
    // Every command the tool lists is in the table, and the other way round.
    EXPECT_EQ(ListedCommands(top.strOut),
              std::set<std::string>(std::begin(kCommands), std::end(kCommands)))
        << top.strOut;
    for (const char* lpszCommand : kCommands) {
        for (const char* lpszHelp : {"--help", "-h"}) {
            SCOPED_TRACE(std::string(lpszCommand) + " " + lpszHelp);
            // Behind other options too, and before a missing value is noticed.
            const CliOutput run = RunQueueCli({lpszCommand, "--timeout", lpszHelp});
            EXPECT_EQ(run.iStatus, 0) << run.strErr;
            EXPECT_EQ(run.strOut.rfind(std::string("usage: queue-cli ") + lpszCommand, 0), 0u)
                << run.strOut;
            EXPECT_EQ(run.strErr, "");
        }
    }
    EXPECT_EQ(RunQueueCli({"-h"}).iStatus, 0);
    EXPECT_EQ(RunQueueCli({}).iStatus, 2);
    EXPECT_EQ(RunQueueCli({"no-such-command"}).iStatus, 2);
}

TEST(CliCommandLine, VersionNamesTheBuild) {
    const CliOutput run = RunQueueCli({"--version"});
    EXPECT_EQ(run.iStatus, 0);
    EXPECT_EQ(run.strOut.rfind("queue-cli 4.", 0), 0u) << run.strOut;
    EXPECT_EQ(run.strOut.back(), '\n');
}

TEST(CliCommandLine, TypesOfOneMessageListsItsFields) {
    CliOutput run = RunQueueCli({"types", "GameUserLoginReq"});
    ASSERT_EQ(run.iStatus, 0) << run.strErr;
    EXPECT_NE(run.strOut.find("0x00d1 GameUserLoginReq  request, 96 bytes"), std::string::npos)
        << run.strOut;
    EXPECT_NE(run.strOut.find("  szToken                     28    33  text[33]"),
              std::string::npos)
        << run.strOut;
    EXPECT_NE(run.strOut.find("  ulPlayerNode                80     8  uint64"), std::string::npos)
        << run.strOut;

    // A code sent both ways names both structures; --json is one document.
    run = RunQueueCli({"types", "0x00DE", "--json"});
    ASSERT_EQ(run.iStatus, 0) << run.strErr;
    rapidjson::Document doc;
    doc.Parse(run.strOut.c_str());
    ASSERT_FALSE(doc.HasParseError()) << run.strOut;
    ASSERT_TRUE(doc.IsArray() && doc.Size() == 2) << run.strOut;
    EXPECT_STREQ(doc[0]["name"].GetString(), "RecyleCoinReq_trans");
    EXPECT_STREQ(doc[1]["name"].GetString(), "RecyleCoinRes_trans");
    const rapidjson::Value& field = doc[0]["fields"][2];
    EXPECT_STREQ(field["name"].GetString(), "llRecyleCoin");
    EXPECT_EQ(field["offset"].GetInt(), 12);
    EXPECT_EQ(field["size"].GetInt(), 8);
    EXPECT_STREQ(field["kind"].GetString(), "int64");

    run = RunQueueCli({"types", "--json"});
    doc.Parse(run.strOut.c_str());
    ASSERT_TRUE(!doc.HasParseError() && doc.IsArray() && doc.Size() > 40) << run.strOut;
    EXPECT_FALSE(doc[0].HasMember("fields"));

    run = RunQueueCli({"types", "NoSuchReq"});
    EXPECT_EQ(run.iStatus, 2);
    EXPECT_NE(run.strErr.find("'NoSuchReq' is neither a structure name nor a type code"),
              std::string::npos)
        << run.strErr;
}

// What is refused before anything is sent, shown by a target where nothing
// listens: a refusal exits 2 with its reason, a request that would go out
// fails to connect (1) with the address named.
TEST(CliCommandLine, RefusalsComeBeforeConnecting) {
    const int iPort = UnusedPort();
    ASSERT_NE(iPort, 0);
    const std::string strPort = std::to_string(iPort);
    const std::string strTarget = "127.0.0.1:" + strPort;
    struct Case {
        std::vector<std::string> vArgs;
        int iStatus;
        std::string strError;
    };
    const Case cases[] = {
        // An unknown type code goes out only with --raw.
        {{"send", "--target", strTarget, "0x7777"}, 2, "type 0x7777 is not in the catalogue"},
        {{"send", "--target", strTarget, "0x7777", "--raw"}, 1, "connect to 127.0.0.1:" + strPort},
        {{"bench", "--target", strTarget, "--type", "0x7777", "-n", "1"}, 2, "--raw sends it"},
        {{"bench", "--target", strTarget, "0x00d2", "-n", "1"}, 2, "not in the catalogue"},
        {{"bench", "--target", strTarget, "GameUserLoginReq", "--json", R"({"iUserId": 1})"},
         2,
         "\"iUserId\" is not a field of GameUserLoginReq"},
        // A bare port is 127.0.0.1:PORT, for --target as for --metrics.
        {{"send", "--target", strPort, "GameUserDisconnect"}, 1, "connect to 127.0.0.1:" + strPort},
        {{"stat", "--metrics", strPort}, 1, "metrics endpoint 127.0.0.1:" + strPort},
        {{"stat", "--metrics", "host:"}, 2, "'host:' is not HOST:PORT or PORT"},
        {{"stat", "--metrics", strPort, "-n", "2"}, 2, "-n goes with -i"},
        {{"stat", "--metrics", strPort, "-i", "0"}, 2, "-i wants seconds"},
        // An unreadable file is named with the system's reason.
        {{"send", "--target", strTarget, "GameUserDisconnect", "--encode", "aes", "--config",
          "/nonexistent/QueueServer.cfg"},
         2,
         "/nonexistent/QueueServer.cfg: No such file or directory (errno 2)"},
        {{"bench-db", "--config", "/nonexistent/QueueServer.cfg"},
         1,
         "/nonexistent/QueueServer.cfg: No such file or directory (errno 2)"},
        {{"bench-redis", "--port", strPort, "--count", "1"},
         1,
         "connect to 127.0.0.1:" + strPort + " failed: Connection refused"},
    };
    for (const Case& c : cases) {
        std::string strArgs;
        for (const std::string& a : c.vArgs) strArgs += a + " ";
        SCOPED_TRACE(strArgs);
        const CliOutput run = RunQueueCli(c.vArgs);
        EXPECT_EQ(run.iStatus, c.iStatus) << run.strErr;
        EXPECT_NE(run.strErr.find(c.strError), std::string::npos) << run.strErr;
        EXPECT_EQ(run.strOut, "");
    }
}

TEST(CliCommandLine, TargetDefaultsToTheEnvironmentThenTheRunCommandsAddress) {
    const int iPort = UnusedPort();
    ASSERT_NE(iPort, 0);
    setenv("QS_TARGET", ("127.0.0.1:" + std::to_string(iPort)).c_str(), 1);
    CliOutput run = RunQueueCli({"send", "GameUserDisconnect", "--timeout", "2"});
    EXPECT_EQ(run.iStatus, 1);
    EXPECT_NE(run.strErr.find("connect to 127.0.0.1:" + std::to_string(iPort)), std::string::npos)
        << run.strErr;
    setenv("QS_TARGET", "nonsense", 1);
    run = RunQueueCli({"send", "GameUserDisconnect"});
    EXPECT_EQ(run.iStatus, 2);
    EXPECT_NE(run.strErr.find("$QS_TARGET: 'nonsense' is not HOST:PORT"), std::string::npos)
        << run.strErr;
    unsetenv("QS_TARGET");
}

}  // namespace
}  // namespace qs_test
