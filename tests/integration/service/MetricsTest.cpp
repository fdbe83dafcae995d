// The metrics endpoint of the running service: after a known mix of requests
// (answered ones, one refused by its length rule, one of an unknown type)
// and one peer refused by listen/allow, its values are what was sent; it
// listens on loopback only for a port alone, is off without the setting, and
// queue-cli stat shows the same values.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <thread>

#include "CliRun.h"
#include "MetricsScrape.h"
#include "QsStack.h"
#include "ServiceHarness.h"

namespace qs_test {
namespace {

// Takes a first scrape as the baseline, sends the mix, scrapes until the closed connections are
// gone, and compares that last scrape first with the counts known from the mix and then with the
// output of queue-cli.
TEST(Metrics, CountersEqualAKnownMixOfRequests) {
    // The offset of 500 moves the metrics port 167 places (500 mod 333) from the port that offset
    // 0 gives for this test, wrapping inside the same block of ports.
    const uint16_t usMetricsPort = ServicePortForThisTest(500);
    ServiceUnderTest svc(
        {"metrics/addr=" + std::to_string(usMetricsPort), "listen/allow=127.0.0.1/32"});
    ASSERT_TRUE(svc.StartAndWait());
    std::vector<Sample> v = Scrape(usMetricsPort);
    ASSERT_FALSE(v.empty()) << "the endpoint does not answer";
    // Neither the wait for the start nor the scrape may count as an accepted connection, or the 3
    // expected at the end would not hold.
    EXPECT_EQ(Value(v, "queueserver_connections_accepted_total"), 0);
    // The service may have called the database before the first request, so only the growth from
    // here on is compared.
    const double dDbCallsBefore = Value(v, "queueserver_db_call_seconds_count");

    // Three answered game-data requests on one connection.
    auto c = svc.Connect();
    ASSERT_TRUE(c);
    // Each probe has its own routing value and waits for its reply, so all three are finished
    // before the next block starts.
    for (unsigned i = 0; i < 3; ++i) ASSERT_TRUE(ProbeAnswered(*c, 0x7100 + i));
    // A disconnect of the wrong length: refused, the connection closed.
    {
        auto bad = svc.Connect();
        ASSERT_TRUE(bad);
        GameUserDisconnect req{};
        // One byte less than the struct breaks the length rule; the request is counted below as
        // type 0x00d5 with the outcome refused.
        ASSERT_TRUE(bad->Send(GAME_USER_DISCONNECT, &req, sizeof(req) - 1));
        EXPECT_FALSE(bad->Recv(std::chrono::seconds(5))) << "the connection stays open";
    }
    // A type the service does not know: closed.
    {
        auto unknown = svc.Connect();
        ASSERT_TRUE(unknown);
        // Counted under the type "unknown" and not under 0x7777.
        ASSERT_TRUE(unknown->SendHeader(0x7777));
        EXPECT_FALSE(unknown->Recv(std::chrono::seconds(5)));
    }
    // A peer outside listen/allow (127.0.0.2 is loopback too).
    {
        // The connect itself succeeds, because the kernel completes it before the service looks at
        // the address. The refusal only shows in the recv, as a close without data.
        const int fd = ConnectFrom("127.0.0.2", "127.0.0.1", svc.Port());
        ASSERT_GE(fd, 0);
        char c1;
        EXPECT_LE(recv(fd, &c1, 1, 0), 0) << "the refused peer was served";
        close(fd);
        ASSERT_TRUE(svc.Process().WaitForLog("is not in listen/allow"));
    }

    // The closes reach the engine asynchronously: wait (bounded) for them.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // At least one scrape runs. The comma expression sleeps 20 ms and yields true, so it never
    // ends the loop. One open connection means that only c is left; after the deadline the last
    // scrape goes into the checks as it is and fails there.
    do {
        v = Scrape(usMetricsPort);
    } while (Value(v, "queueserver_connections_open") != 1 &&
             std::chrono::steady_clock::now() < deadline &&
             (std::this_thread::sleep_for(std::chrono::milliseconds(20)), true));

    const Labels gameData{{"type", "0xd080"}, {"name", "UserGameDataReq"}};
    // Takes the labels by value, so gameData stays without an outcome for the checks that sum over
    // it.
    auto with = [](Labels l, const char* k, const char* val) {
        l[k] = val;
        return l;
    };
    EXPECT_EQ(Value(v, "queueserver_requests_total", with(gameData, "outcome", "handled")), 3);
    EXPECT_EQ(Value(v, "queueserver_requests_total", with(gameData, "outcome", "refused")), 0);
    EXPECT_EQ(Value(v, "queueserver_request_seconds_count", gameData), 3);
    EXPECT_GT(Value(v, "queueserver_request_seconds_sum", gameData), 0);
    EXPECT_EQ(Value(v, "queueserver_requests_total", {{"type", "0x00d5"}, {"outcome", "refused"}}),
              1);
    EXPECT_EQ(Value(v, "queueserver_requests_total", {{"type", "0x00d5"}, {"outcome", "handled"}}),
              0);
    EXPECT_EQ(Value(v, "queueserver_requests_total", {{"type", "unknown"}}), 1);
    // Every request of the mix was one of these.
    EXPECT_EQ(Value(v, "queueserver_requests_total"), 5);

    EXPECT_EQ(Value(v, "queueserver_connections_accepted_total"), 3);
    EXPECT_EQ(Value(v, "queueserver_connections_open"), 1);
    EXPECT_EQ(Value(v, "queueserver_connections_refused_total", {{"reason", "allow"}}), 1);
    EXPECT_EQ(Value(v, "queueserver_connections_refused_total", {{"reason", "maxconnection"}}), 0);
    EXPECT_EQ(Value(v, "queueserver_send_ring_overflows_total"), 0);

    // The game-data requests ran their procedures; none failed.
    EXPECT_GE(Value(v, "queueserver_db_call_seconds_count") - dDbCallsBefore, 3);
    EXPECT_EQ(Value(v, "queueserver_db_call_failures_total"), 0);
    EXPECT_EQ(Value(v, "queueserver_db_reconnects_total"), 0);
    EXPECT_EQ(Value(v, "queueserver_coin_log_queue_depth"), 0);
    EXPECT_EQ(Value(v, "queueserver_coin_log_refused_total"), 0);
    EXPECT_EQ(Value(v, "queueserver_coin_log_unwritten_total"), 0);
    EXPECT_EQ(Value(v, "queueserver_redis_up"), 1);
    EXPECT_EQ(Value(v, "queueserver_redis_errors_total"), 0);

    // queue-cli stat shows the same.
    CliRun run = RunCli({"stat", "--metrics", "127.0.0.1:" + std::to_string(usMetricsPort)});
    EXPECT_EQ(run.iExit, 0) << run.strErr;
    std::istringstream out(run.strOut);
    bool bRow = false;
    for (std::string strLine; std::getline(out, strLine);) {
        std::istringstream row(strLine);
        std::string strType, strName;
        double dHandled = -1, dRefused = -1;
        // A line whose third and fourth words are not numbers, such as a heading, fails the
        // extraction and is passed over.
        if (row >> strType >> strName >> dHandled >> dRefused && strType == "0xd080") {
            bRow = true;
            EXPECT_EQ(strName, "UserGameDataReq");
            EXPECT_EQ(dHandled, 3);
            EXPECT_EQ(dRefused, 0);
        }
    }
    EXPECT_TRUE(bRow) << run.strOut;
    // The space after the 1 keeps 10 or 12 from matching.
    EXPECT_NE(run.strOut.find("refused (allow) 1 "), std::string::npos) << run.strOut;
    EXPECT_NE(run.strOut.find("redis        up"), std::string::npos) << run.strOut;
    EXPECT_EQ(svc.Process().Stop(SIGTERM), 0);
}

// Runs three configurations one after the other. The blocks end the first two services before the
// next one starts, because all of them get the same listening port from the test's name.
TEST(Metrics, LoopbackOnlyForAPortAndOffWithoutTheSetting) {
    const uint16_t usMetricsPort = ServicePortForThisTest(500);
    {
        ServiceUnderTest svc({"metrics/addr=" + std::to_string(usMetricsPort)});
        ASSERT_TRUE(svc.StartAndWait());
        EXPECT_FALSE(Scrape(usMetricsPort).empty());
        const int fd = ConnectFrom("127.0.0.1", "127.0.0.2", usMetricsPort);
        EXPECT_LT(fd, 0) << "the endpoint answers beyond 127.0.0.1";
        if (fd >= 0)
            close(fd);
        EXPECT_EQ(svc.Process().Stop(SIGTERM), 0);
    }
    {
        ServiceUnderTest svc;
        ASSERT_TRUE(svc.StartAndWait());
        EXPECT_LT(ConnectFrom("127.0.0.1", "127.0.0.1", usMetricsPort), 0)
            << "an endpoint without metrics/addr";
        EXPECT_EQ(svc.Process().Log().find("metrics on"), std::string::npos);
        EXPECT_EQ(svc.Process().Stop(SIGTERM), 0);
    }
    // A malformed address refuses the start.
    ServiceUnderTest svc({"metrics/addr=127.0.0.1:none"});
    // Only launches the process: StartAndWait would wait for a listener that never comes, while
    // here the exit code 1 is the expected result.
    ASSERT_TRUE(svc.Process().Start());
    EXPECT_EQ(svc.Process().WaitExit(), 1);
    EXPECT_NE(svc.Process().Log().find("metrics/addr [127.0.0.1:none] is not PORT or HOST:PORT"),
              std::string::npos);
}

}  // namespace
}  // namespace qs_test
