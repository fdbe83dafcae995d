// The web game coin store against the reference database web_game_kq.
#include <unistd.h>

#include <string>

#include "DbTestFixture.h"
#include "src/DBWebGame.h"

namespace {

// Gives each test two user ids, m_iUser and m_iUser + 1, with no coin or change rows at the start.
class WebGameTest : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        // User ids of this process only, so reruns start from no row.
        m_iUser = 1000000 + static_cast<int32_t>(getpid() % 1000000);
        // The id must be set before this text is built from it. It lies between 1000000 and
        // 1999999: process id 4321 gives 1004321, and 1004322 is cleared as well for the test that
        // needs a user without a row.
        RunSql("DELETE FROM web_game_kq.web_game_coin WHERE user_id IN (" +
               std::to_string(m_iUser) + "," + std::to_string(m_iUser + 1) + ");" +
               "DELETE FROM web_game_kq.web_game_coin_change WHERE user_id IN (" +
               std::to_string(m_iUser) + "," + std::to_string(m_iUser + 1) + ");");
    }
    int32_t m_iUser = 0;
};

TEST_F(WebGameTest, BalanceWithAndWithoutRow) {
    DBWebGame web;
    ASSERT_TRUE(web.Open());
    EXPECT_NE(LogSinceStart().find("name[web_game_db], dsn[qs_webgame], db.Open() MySQL success !"),
              std::string::npos);
    // The balance is 2^53 + 1, which a double cannot hold: a conversion through floating point
    // would return 9007199254740992 and fail the comparison.
    RunSql("INSERT INTO web_game_kq.web_game_coin (user_id, coin) VALUES (" +
           std::to_string(m_iUser) + ", 9007199254740993);");
    struct Case {
        int32_t iUser;
        int64_t llExpected;
    } cases[] = {{m_iUser, 9007199254740993LL}, {m_iUser + 1, 0}};
    // A user without a row is no error: the call still returns 0 and the balance reads 0.
    for (const Case& c : cases) {
        int64_t llCoin = 0;
        EXPECT_EQ(web.get_webgame_coin(c.iUser, llCoin), 0);
        EXPECT_EQ(llCoin, c.llExpected);
    }
}

TEST_F(WebGameTest, UpdatesApplyEveryChangeIncludingZero) {
    DBWebGame web;
    ASSERT_TRUE(web.Open());
    // The cases build on each other, so their order matters: 0, then 5000000000, which exceeds 32
    // bits, then 4999999999 after -1, and the last zero leaves that unchanged.
    struct Case {
        int64_t llChange, llBalance;
    } cases[] = {{0, 0}, {5000000000LL, 5000000000LL}, {-1, 4999999999LL}, {0, 4999999999LL}};
    for (const Case& c : cases) {
        // The first and last cases log identical text, so the mark is set before each update to
        // keep an earlier line from satisfying the search.
        MarkLog();
        EXPECT_EQ(web.gameend_updata_webgame_coin(m_iUser, c.llChange), 0);
        EXPECT_NE(LogSinceStart().find("DBWebGame userid[" + std::to_string(m_iUser) +
                                       "], update_webgamecoin[" + std::to_string(c.llChange) + "]"),
                  std::string::npos);
        // Starting from -1, which no case expects, exposes a read that reports success without
        // storing a balance.
        int64_t llCoin = -1;
        ASSERT_EQ(web.get_webgame_coin(m_iUser, llCoin), 0);
        EXPECT_EQ(llCoin, c.llBalance);
    }
    const std::string strChanges =
        RunSql("SELECT COUNT(*) FROM web_game_kq.web_game_coin_change WHERE user_id = " +
               std::to_string(m_iUser) + ";");
    // Four updates must leave four change rows, so the two zero changes are recorded too. The
    // count relies on SetUp having removed older rows.
    EXPECT_EQ(atoi(strChanges.c_str()), 4);
}

TEST_F(WebGameTest, FailuresAreLoggedWithTheirLines) {
    DBWebGame web;
    ASSERT_TRUE(web.Open());
    // Renaming the table makes both calls fail on the server while the connection stays open. The
    // results are kept and checked only after the table is renamed back, so a failed expectation
    // cannot leave it missing for other tests.
    RunSql("USE web_game_kq; RENAME TABLE web_game_coin TO web_game_coin_away;");
    int64_t llCoin = 0;
    const int32_t iResult = web.get_webgame_coin(m_iUser, llCoin);
    const int32_t iUpdate = web.gameend_updata_webgame_coin(m_iUser, 1);
    RunSql("USE web_game_kq; RENAME TABLE web_game_coin_away TO web_game_coin;");
    EXPECT_EQ(iResult, -1);
    EXPECT_EQ(iUpdate, -1);
    // A missing table is a definite failure, so the update must not be reported as one that may
    // have been applied.
    EXPECT_FALSE(web.OutcomeUnknown());
    const std::string strLog = LogSinceStart();
    EXPECT_NE(strLog.find("userid[" + std::to_string(m_iUser) + "] ExecSP() error ! info: "),
              std::string::npos)
        << strLog;
    EXPECT_NE(strLog.find("UserID = [" + std::to_string(m_iUser) + "],---ExecSP() error ! info: "),
              std::string::npos)
        << strLog;
    // 42S02 is the SQLSTATE for a table that does not exist, which ties the logged failure to the
    // rename.
    EXPECT_NE(strLog.find("Get ErrorState:42S02!"), std::string::npos) << strLog;
}

}  // namespace
