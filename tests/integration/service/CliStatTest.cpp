// queue-cli stat -i against the running service: one line per interval,
// bounded by -n, with the rates and quantiles of what the service did in
// that interval (and none where it did nothing).
#include <signal.h>

#include <sstream>

#include "CliRun.h"
#include "ServiceHarness.h"
#include "rapidjson/document.h"

namespace qs_test {
namespace {

TEST(CliStat, IntervalsShowRatesAndQuantilesOfWhatHappenedInThem) {
    const uint16_t usMetrics = ServicePortForThisTest(500);
    ServiceUnderTest svc({"metrics/addr=" + std::to_string(usMetrics)});
    ASSERT_TRUE(svc.StartAndWait());

    // Three intervals of 1 s; the requests go out in a burst during them.
    CliRun run;
    std::thread stat([&] {
        run = RunCli(
            {"stat", "--metrics", std::to_string(usMetrics), "-i", "1", "-n", "3", "--json"});
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    auto client = svc.Connect();
    ASSERT_NE(client, nullptr);
    for (int i = 0; i < 20; ++i) {
        GameUserDisconnect req{};
        req.iUserID = 49990;  // nobody: the procedure deletes nothing
        ASSERT_TRUE(client->SendMsg(GAME_USER_DISCONNECT, req));
    }
    ASSERT_TRUE(ProbeAnswered(*client, 77));
    stat.join();

    EXPECT_EQ(run.iExit, 0) << run.strErr;
    std::istringstream in(run.strOut);
    std::vector<rapidjson::Document> vLines;
    for (std::string strLine; std::getline(in, strLine);) {
        vLines.emplace_back();
        vLines.back().Parse(strLine.c_str());
        ASSERT_FALSE(vLines.back().HasParseError()) << strLine;
    }
    ASSERT_EQ(vLines.size(), 3u) << run.strOut;
    // The burst lies in one interval (or two): the others saw nothing and
    // have no quantiles.
    double dRequests = 0;
    int iIdle = 0;
    bool bQuantiles = false;
    for (const rapidjson::Document& line : vLines) {
        dRequests += line["requests_per_s"].GetDouble() * line["seconds"].GetDouble();
        if (line["requests_per_s"].GetDouble() == 0) {
            ++iIdle;
            EXPECT_TRUE(line["request_p50_ms"].IsNull()) << run.strOut;
            continue;
        }
        bQuantiles = true;
        EXPECT_GT(line["request_p50_ms"].GetDouble(), 0);
        EXPECT_GE(line["request_p99_ms"].GetDouble(), line["request_p50_ms"].GetDouble());
        EXPECT_GT(line["db_calls_per_s"].GetDouble(), 0);
        EXPECT_FALSE(line["db_p99_ms"].IsNull());
    }
    EXPECT_GE(iIdle, 1) << run.strOut;
    // 20 disconnects and the probe's game-data request.
    EXPECT_NEAR(dRequests, 21, 0.5) << run.strOut;
    EXPECT_TRUE(bQuantiles) << run.strOut;

    // The table form: a header, then one line.
    run = RunCli({"stat", "--metrics", std::to_string(usMetrics), "-i", "0.2", "-n", "1"});
    EXPECT_EQ(run.iExit, 0) << run.strErr;
    EXPECT_EQ(run.strOut.rfind("time         req/s   other/s     p50 ms     p99 ms", 0), 0u)
        << run.strOut;
    EXPECT_EQ(std::count(run.strOut.begin(), run.strOut.end(), '\n'), 2) << run.strOut;
    EXPECT_EQ(svc.Process().Stop(SIGTERM), 0);
}

}  // namespace
}  // namespace qs_test
