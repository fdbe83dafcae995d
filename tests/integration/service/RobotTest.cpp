// Robot accounts, robot status clearing and the restart clean-up through the
// running service against the reference databases and Redis: the robot
// reply's ids, count and length, the clamp and the coin limits as the
// procedure receives them, the clearings in the database, the online lists
// and markers in Redis, and the length rule of the three handlers.
//
// Robot accounts 4900001-4901999 (a table only this suite uses), users
// 49101-49199, servers 4950-4999.
#include <signal.h>

#include <cstdint>
#include <set>

#include "BankTestSupport.h"
#include "QsStack.h"
#include "RedisTestSupport.h"

namespace qs_test {
namespace {

// The start of the range that SetUp empties; the tests seed their robots from here upwards.
constexpr int kFirstRobot = 4900001;

// Gives every test a freshly started service, one framed connection to it, and a Redis connection
// of the test's own for planting and checking keys without going through the service.
class Robots : public ::testing::Test {
protected:
    void SetUp() override {
        redistest::StackRedis redis;
        std::string strErr;
        ASSERT_TRUE(redistest::LoadStackRedis(redis, strErr)) << strErr;
        ASSERT_TRUE(m_redis.Connect(redis.iPort, redis.strPasswd));
        ASSERT_TRUE(
            Sql("DELETE FROM plat_user_db.robot_account WHERE user_id BETWEEN 4900001 AND "
                "4901999"));
        // The robots of earlier runs are deleted by now, so no request can be answered with one of
        // them.
        ASSERT_TRUE(m_svc.StartAndWait());
        // Listening does not yet mean that the Redis side is running, and the restart clean-up
        // needs it.
        ASSERT_TRUE(m_svc.Process().WaitForLog("Create RedisThread Success"));
        m_c = m_svc.Connect();
        ASSERT_TRUE(m_c);
    }
    void TearDown() override {
        // The client goes first, then the service has to end with status 0, which every test of
        // the suite checks this way.
        m_c.reset();
        EXPECT_EQ(m_svc.Process().Stop(SIGTERM), 0);
    }

    // iCount free robots from iFirst on with llCoin coins each.
    static ::testing::AssertionResult SeedRobots(int iFirst, int iCount, long long llCoin) {
        // seq_1_to_N is a virtual table of MariaDB's sequence engine that yields 1 to N. With
        // iFirst 4900001 and iCount 3 the ids are 4900000 + 1 to 3, so 4900001 to 4900003. The
        // remaining columns keep their defaults, which is what makes the robots free.
        return Sql("INSERT INTO plat_user_db.robot_account (user_id, game_coin) SELECT " +
                   std::to_string(iFirst - 1) + " + seq, " + std::to_string(llCoin) +
                   " FROM plat_user_db.seq_1_to_" + std::to_string(iCount));
    }

    static GameRobotAccountRequest RobotReq(int iGame, int iServer, long long llMin,
                                            long long llMax, int iCount) {
        GameRobotAccountRequest req;
        // Clears padding as well, so the bytes sent are the same on each run.
        memset(&req, 0, sizeof(req));
        req.iGameID = iGame;
        req.iServerID = iServer;
        req.lMinCoinLimit = llMin;
        req.lMaxCoinLimit = llMax;
        req.iRobotCount = iCount;
        return req;
    }

    ServiceUnderTest m_svc;
    std::unique_ptr<FramedClient> m_c;
    redistest::DirectClient m_redis;
};

// Each case has its own server id, id range and coin band, so robots left over from one case
// cannot answer the next.
TEST_F(Robots, RobotRequestsAnswerTheWantedIdsWithinTheCoinLimits) {
    struct Case {
        const char* lpszName;
        // With 0 the case seeds two robots of its own, on either side of the truncated limit.
        int iSeeded;             // robots of the case's coin band
        long long llMin, llMax;  // 0/0: the case's band
        int iAsked;
        int iGot;
        int iPassed;  // the count the procedure received
    } cases[] = {
        {"5 of 8", 8, 0, 0, 5, 5, 5},
        {"5 of 3", 3, 0, 0, 5, 3, 5},
        {"none asked", 4, 0, 0, 0, 0, 0},
        {"2000 clamped to 1021", 1100, 0, 0, 2000, 1021, 1021},
        {"a negative count asks for none", 4, 0, 0, -3, 0, 0},
        // The upper limit's low 32 bits are 100000 + 2500: robots of the band
        // up to 102500 coins only.
        {"a limit beyond 32 bits", 0, 100000, (1LL << 32) + 102500, 10, 1, 10},
    };
    int iFirst = kFirstRobot;
    int iServer = 4950;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.lpszName);
        // Server 4950 gets the limits 10000 to 10999 and robots with 10500 coins, server 4951 gets
        // 20000 to 20999, and so on, so the bands never overlap.
        const long long llBand = 10000LL * (iServer - 4949);
        long long llMin = llBand, llMax = llBand + 999;
        if (k.iSeeded > 0) {
            ASSERT_TRUE(SeedRobots(iFirst, k.iSeeded, llBand + 500));
        } else {
            llMin = k.llMin;
            llMax = k.llMax;
            // Against the low 32 bits of the limit, 102500, the robot with 101000 coins fits and
            // the one with 104000 does not. Were the whole limit used, both would be returned and
            // the expected 1 would fail.
            ASSERT_TRUE(SeedRobots(iFirst, 1, 101000));
            ASSERT_TRUE(SeedRobots(iFirst + 1, 1, 104000));
        }
        auto req = RobotReq(7, iServer, llMin, llMax, k.iAsked);
        ASSERT_TRUE(m_c->SendMsg(GAME_ROBOT_ACCOUNT_REQ, req));
        auto m = m_c->Recv();
        ASSERT_TRUE(m);
        EXPECT_EQ(m->type, GAME_ROBOT_ACCOUNT_RES);
        // 12 fixed bytes and 4 for each id: 3 robots make 24 bytes, the full 1021 make 4096.
        ASSERT_EQ(m->size(), 12u + 4u * k.iGot);
        GameRobotAccountResponse res;
        // Copies only what arrived, which the check above has tied to the expected count; entries
        // of robots past iGot stay unset and are not read.
        memcpy(&res, m->bytes.data(), m->size());
        ASSERT_EQ(res.iRobotCount, k.iGot);
        for (int i = 0; i < k.iGot; ++i) EXPECT_EQ(res.robots[i], iFirst + i) << i;
        // The ids handed out are in use at the server; the others stay free.
        EXPECT_EQ(SqlRows("SELECT COUNT(*) FROM plat_user_db.robot_account WHERE in_use=1 AND "
                          "game_id=7 AND server_id=" +
                          std::to_string(iServer)),
                  std::to_string(k.iGot));
        // The log shows the limits as they were sent, so the last case logs 4295069796 as its
        // upper limit. The robot count, however, is the one after the clamp.
        EXPECT_TRUE(m_svc.Process().WaitForLog(
            "serverid[" + std::to_string(iServer) + "] coinlimit[" + std::to_string(llMin) + "-" +
            std::to_string(llMax) + "], robotcount[" + std::to_string(k.iPassed) + "]->getcount[" +
            std::to_string(k.iGot) + "] maxrobotcount[1021]"));
        EXPECT_TRUE(m_svc.Process().WaitForLog("robot_account_data_select robotcount[" +
                                               std::to_string(k.iPassed) + "]."));
        // At least 2, because the case with iSeeded 0 seeds two robots. The cases together use
        // 1121 ids, well inside the range SetUp empties.
        iFirst += std::max(k.iSeeded, 2);
        ++iServer;
    }
}

TEST_F(Robots, AFailingRobotProcedureGetsNoReply) {
    ASSERT_TRUE(SeedRobots(kFirstRobot, 2, 500));
    // Game id 0 is refused by the procedure; the next request's reply is the
    // first message that comes.
    auto bad = RobotReq(0, 4960, 0, 1000, 2);
    auto good = RobotReq(7, 4960, 0, 1000, 2);
    ASSERT_TRUE(m_c->SendMsg(GAME_ROBOT_ACCOUNT_REQ, bad));
    ASSERT_TRUE(m_c->SendMsg(GAME_ROBOT_ACCOUNT_REQ, good));
    auto m = m_c->Recv();
    ASSERT_TRUE(m);
    // 12 + 2 * 4 bytes: both robots are still free for the second request, so the refused one has
    // not taken any.
    ASSERT_EQ(m->size(), 20u);
    // A late answer to the first request would turn up within this wait.
    EXPECT_FALSE(m_c->Recv(std::chrono::milliseconds(300)));
    EXPECT_TRUE(m_svc.Process().WaitForLog(
        "gameid[0] serverid[4960] needcount[2] ExecSP() error ! info: "));
    EXPECT_TRUE(m_svc.Process().WaitForLog("result[-1] gameid[0] serverid[4960]"));
}

// Both robots are in use at the same server, but only one is named in the message. The other must
// stay as it is, which shows that the clearing goes by user id and not by server.
TEST_F(Robots, StatusClearingFreesTheNamedRobotWithItsFlag) {
    ASSERT_TRUE(SeedRobots(kFirstRobot, 2, 500));
    ASSERT_TRUE(
        Sql("UPDATE plat_user_db.robot_account SET in_use=1, game_id=7, server_id=4961 "
            "WHERE user_id BETWEEN 4900001 AND 4900002"));
    GameRobotStatusClearMsg msg;
    memset(&msg, 0, sizeof(msg));
    msg.iGameID = 7;
    msg.iServerID = 4961;
    msg.iUserID = kFirstRobot;
    msg.ucNeedClear = 200;  // above 127: passed as an unsigned byte
    ASSERT_TRUE(m_c->SendMsg(GAME_ROBOT_STATUS_CLEAR, msg));
    EXPECT_TRUE(m_svc.Process().WaitForLog("result[0] gameid[7] serverid[4961] userid[4900001]."));
    // The wait for the log line above comes first, so the update is done when the rows are read.
    // Read as a signed byte, the flag 200 would have become -56.
    EXPECT_EQ(SqlRows("SELECT CONCAT_WS(' ', user_id, in_use, server_id, clear_flag) FROM "
                      "plat_user_db.robot_account WHERE user_id BETWEEN 4900001 AND 4900002 "
                      "ORDER BY user_id"),
              "4900001 0 0 200\n4900002 1 4961 0");
}

// Each case plants a list, markers and two online rows, sends one clean-up message, and then
// checks Redis, the database and the part of the log written since.
TEST_F(Robots, RestartCleanUpRemovesTheListedMarkersAndTheList) {
    struct Case {
        const char* lpszName;
        int iServer;
        // Several entries are near misses. 4295016417 is 2^32 + 49121, so cutting it to 32 bits
        // would hit user 49121, whose marker must stay; -2147483649 is one below the smallest
        // 32-bit integer.
        std::string strList;
        std::vector<int> vGone;  // markers deleted
        // A 0 here plants the marker of user id 0, which would disappear if a skipped entry were
        // turned into 0 instead of being left out.
        std::vector<int> vKept;  // markers that stay
        // The negative server id makes the procedure fail. The list and its markers have to go all
        // the same; only the database rows stay.
        bool bProcFails;
        // Whether the service logs that entries of the list were skipped. Lists that cannot be
        // used as a whole do not produce this line.
        bool bSkipLine;
    } cases[] = {
        {"listed users",
         4970,
         R"({"lUserID":[49101,49102]})",
         {49101, 49102},
         {49103},
         false,
         false},
        {"mixed entries",
         4971,
         R"({"lUserID":[49111,"49113",49112]})",
         {49111, 49112},
         {49113, 0},
         false,
         true},
        {"outside 32 bits and fractions",
         4972,
         R"({"lUserID":[4295016417,49121.0,-2147483649,49122]})",
         {49122},
         {49121, 0},
         false,
         true},
        {"not an array", 4973, R"({"lUserID":49131})", {}, {49131}, false, false},
        {"not an object", 4974, "[49141]", {}, {49141}, false, false},
        {"not JSON", 4975, "49151 garbage", {}, {49151}, false, false},
        {"failing procedure", -4976, R"({"lUserID":[49161]})", {49161}, {}, true, false},
    };
    auto marker = [](int u) { return "OnLine:UserID:" + std::to_string(u); };
    auto list = [](int s) { return "Game:OnLine:ServerID:" + std::to_string(s); };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.lpszName);
        ASSERT_TRUE(m_redis.Set(list(k.iServer), k.strList));
        for (int u : k.vGone) ASSERT_TRUE(m_redis.Set(marker(u), "1"));
        for (int u : k.vKept) ASSERT_TRUE(m_redis.Set(marker(u), "1"));
        // The same users listed for another server, for example 4990 next to 4970. This list has
        // to survive, so the clean-up may touch only the server it was sent for.
        const std::string strOtherList = list(k.iServer + 20);
        ASSERT_TRUE(m_redis.Set(strOtherList, k.strList));
        // Database state of the server and of another one.
        const std::string s = std::to_string(k.iServer);
        ASSERT_TRUE(
            Sql("DELETE FROM qp_game_user_db.user_online WHERE user_id IN (49198, 49199);"
                "INSERT INTO qp_game_user_db.user_online (user_id, game_id, server_id) "
                "VALUES (49198, 7, " +
                s + "), (49199, 7, 4999)"));

        GameRestartStatusClearMsg msg;
        memset(&msg, 0, sizeof(msg));
        msg.iServerID = k.iServer;
        // Taken before the message is sent, so that the searches below see this case's lines only
        // and not those of earlier cases.
        const size_t lLogBefore = m_svc.Process().Log().size();
        ASSERT_TRUE(m_c->SendMsg(GAME_RESTART_STATUS_CLEAR, msg));
        // Redis and the database are read right after this line without further waiting, so the
        // service has to log it after the clean-up. The server id makes the line unique to the
        // case.
        ASSERT_TRUE(m_svc.Process().WaitForLog("result[" + std::string(k.bProcFails ? "-1" : "0") +
                                               "] serverid[" + s + "] clear game status."));
        for (int u : k.vGone) EXPECT_FALSE(m_redis.Exists(marker(u))) << u;
        for (int u : k.vKept) EXPECT_TRUE(m_redis.Exists(marker(u))) << u;
        // The list goes in every case, also when its text could not be read as JSON or the
        // procedure failed.
        EXPECT_FALSE(m_redis.Exists(list(k.iServer)));
        EXPECT_TRUE(m_redis.Exists(strOtherList));
        EXPECT_EQ(SqlRows("SELECT GROUP_CONCAT(user_id ORDER BY user_id) FROM "
                          "qp_game_user_db.user_online WHERE "
                          "user_id IN (49198, 49199)"),
                  k.bProcFails ? "49198,49199" : "49199");
        const std::string strLog = m_svc.Process().Log().substr(lLogBefore);
        EXPECT_EQ(strLog.find("online list has ") != std::string::npos, k.bSkipLine) << strLog;
        if (k.bProcFails) {
            EXPECT_NE(strLog.find("game_restart_clear_status serverid[" + s + "] info: "),
                      std::string::npos);
        }
        // What the service had to leave alone is removed here; user id 0 is shared by two cases,
        // and nothing should stay for later runs.
        m_redis.Del(strOtherList);
        for (int u : k.vKept) m_redis.Del(marker(u));
    }
}

// Every case opens its own connection, because a message that is too short costs the connection it
// came on.
TEST_F(Robots, ShortMessagesCloseAfterTheirLineAndLongerTailsAreIgnored) {
    struct Case {
        uint16_t usType;
        // 39, 23 and 11 are each one byte short of their struct; 48 and 16 exceed it by 8 and 4
        // bytes.
        size_t lSent;
        const char* lpszLine;  // null: handled
    } cases[] = {
        {GAME_ROBOT_ACCOUNT_REQ, 39, "length[39] != sizeof(40)"},
        {GAME_ROBOT_STATUS_CLEAR, 23, "length[23] != sizeof(24)"},
        {GAME_RESTART_STATUS_CLEAR, 11, "length[11] != sizeof(12)"},
        {GAME_ROBOT_ACCOUNT_REQ, 48, nullptr},
        {GAME_RESTART_STATUS_CLEAR, 16, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.usType) + "/" + std::to_string(k.lSent));
        auto c = m_svc.Connect();
        ASSERT_TRUE(c);
        // Larger than the longest message sent, 48 bytes, and zeroed, so the extra tail has
        // defined content.
        char buf[64] = {0};
        if (k.usType == GAME_ROBOT_ACCOUNT_REQ) {
            // Asking for 0 robots makes the reply just its 12 fixed bytes, whatever the table
            // holds.
            auto req = RobotReq(7, 4980, 0, 1000, 0);
            memcpy(buf, &req, sizeof(req));
        } else {
            // The status clearing case is sent with these bytes too; at 23 bytes it is refused by
            // its length, so the content does not matter.
            GameRestartStatusClearMsg msg;
            memset(&msg, 0, sizeof(msg));
            msg.iServerID = 4981;
            memcpy(buf, &msg, sizeof(msg));
        }
        ASSERT_TRUE(c->Send(k.usType, buf, k.lSent));
        if (k.lpszLine != nullptr) {
            EXPECT_TRUE(c->WaitClosed()) << "a reply came before the close";
            EXPECT_TRUE(m_svc.Process().WaitForLog(std::string("buffer length is not match ! ") +
                                                   k.lpszLine));
        } else if (k.usType == GAME_ROBOT_ACCOUNT_REQ) {
            auto m = c->Recv();
            ASSERT_TRUE(m);
            EXPECT_EQ(m->size(), 12u);
        } else {
            EXPECT_TRUE(m_svc.Process().WaitForLog("result[0] serverid[4981] clear game status."));
        }
    }
}

}  // namespace
}  // namespace qs_test
