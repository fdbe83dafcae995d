// Departures and robot selections whose database session dies after the
// procedure changed its data: the change stays applied once (never run a
// second time), nothing is recorded or answered for it, and one line says
// that its outcome is unknown.
//
// Users 49801-49899, robot accounts 4902001-4902099, servers 4990-4998.
#include <signal.h>

#include "BankTestSupport.h"
#include "QsStack.h"

namespace qs_test {
namespace {

// Each test gets its own fixture object and so its own service run, which means a log line found
// by one test cannot come from the calls of another.
class GameResultsAtMostOnce : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_svc.StartAndWait());
        m_c = m_svc.Connect();
        ASSERT_TRUE(m_c);
    }
    void TearDown() override {
        // This also runs when SetUp stopped at a failed assertion; m_c is then null and reset()
        // does nothing.
        m_c.reset();
        EXPECT_EQ(m_svc.Process().Stop(SIGTERM), 0);
    }
    ServiceUnderTest m_svc;
    std::unique_ptr<FramedClient> m_c;
};

TEST_F(GameResultsAtMostOnce, ADepartureCutOffAfterItsCommitIsBookedOnce) {
    ASSERT_TRUE(
        Sql("DELETE FROM qp_game_coin_db.user_coin WHERE user_id=49801;"
            "DELETE FROM qp_coin_interface_db.gameend_update_log WHERE user_id=49801;"
            "DELETE FROM qp_game_user_db.game_leave_result WHERE user_id=49801;"
            "INSERT INTO qp_game_coin_db.user_coin (user_id, game_coin) VALUES "
            "(49801, 1000)"));
    UserLeaveUpdateData req;
    memset(&req, 0, sizeof(req));
    req.iUserID = 49801;
    req.iGameID = 5;
    req.iServerID = 4990;
    req.llRdGameCoin = 250;
    {
        // The block bounds the life of the pause object, so it is gone before the second departure
        // goes through the same procedure.
        CutAtPause pause("game_over_realtime_update_646_1011");
        ASSERT_TRUE(m_c->SendMsg(USER_LEAVE_UPDATE_DATA, req));
        ASSERT_TRUE(pause.Cut());
    }
    EXPECT_TRUE(
        m_svc.Process().WaitForLog("userid[49801] type[0x00D4] amount[250]: the call may have "
                                   "reached the database and is not run again, its outcome is "
                                   "unknown",
                                   std::chrono::seconds(20)));
    // The connection serves the next call, whose record is the only one.
    req.llRdGameCoin = 1;
    // The amount is now 1 instead of 250, so that a record in the log table shows which of the two
    // departures it came from.
    ASSERT_TRUE(m_c->SendMsg(USER_LEAVE_UPDATE_DATA, req));
    EXPECT_TRUE(WaitUntil([] {
        return SqlRows(
                   "SELECT COUNT(*) FROM qp_coin_interface_db.gameend_update_log WHERE "
                   "user_id=49801") == "1";
    }));
    // Together with the count of 1 this shows that the cut call left no record: its row would
    // carry 250.
    EXPECT_EQ(SqlRows("SELECT game_coin FROM qp_coin_interface_db.gameend_update_log WHERE "
                      "user_id=49801"),
              "1");
    // The seed 1000 plus 250 plus 1 gives 1251. A second run of the cut call would give 1501, a
    // lost change 1001.
    EXPECT_EQ(SqlRows("SELECT game_coin FROM qp_game_coin_db.user_coin WHERE user_id=49801"),
              "1251")
        << "not booked exactly once";
}

TEST_F(GameResultsAtMostOnce, ARobotSelectionCutOffTakesItsRobotsOnceAndIsNotAnswered) {
    // The sequence table yields 1 to 6, so robots 4902001 to 4902006 exist with 700 coins each.
    ASSERT_TRUE(
        Sql("DELETE FROM plat_user_db.robot_account WHERE user_id BETWEEN 4902001 AND 4902099;"
            "INSERT INTO plat_user_db.robot_account (user_id, game_coin) SELECT 4902000 + seq, "
            "700 FROM plat_user_db.seq_1_to_6"));
    GameRobotAccountRequest req;
    memset(&req, 0, sizeof(req));
    req.iGameID = 7;
    req.iServerID = 4991;
    // Equal limits narrow the selection to the balance that the robots were seeded with.
    req.lMinCoinLimit = 700;
    req.lMaxCoinLimit = 700;
    req.iRobotCount = 2;
    {
        CutAtPause pause("robot_account_data_select");
        ASSERT_TRUE(m_c->SendMsg(GAME_ROBOT_ACCOUNT_REQ, req));
        ASSERT_TRUE(pause.Cut());
    }
    EXPECT_TRUE(m_svc.Process().WaitForLog(
        "gameid[7] serverid[4991] type[0xD08A] robotcount[2]: the call may have reached the "
        "database and is not run again, its outcome is unknown",
        std::chrono::seconds(20)));
    // The wait starts only after the log line was seen, when the service has already given the
    // call up, so a short time is enough.
    EXPECT_FALSE(m_c->Recv(std::chrono::milliseconds(300))) << "a reply for an unknown outcome";
    // Two of six robots were asked for, which leaves four that a second run could take; the list
    // would then hold more than two ids. The ordering inside GROUP_CONCAT keeps the text stable.
    EXPECT_EQ(SqlRows("SELECT GROUP_CONCAT(user_id ORDER BY user_id) FROM "
                      "plat_user_db.robot_account WHERE in_use=1 AND server_id=4991"),
              "4902001,4902002")
        << "robots taken more than once";
}

}  // namespace
}  // namespace qs_test
