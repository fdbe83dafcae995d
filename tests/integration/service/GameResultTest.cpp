// Game results, props, control logs and consumption flags through the running
// service against the reference databases and Redis: what each procedure
// stored, the coin-change records in the log database, the lost-coin rule,
// the 32-bit record fields, the flag check's replies and keys, and the
// length rule of every handler.
//
// Users 49001-49999 (49999 marks the log's progress), servers 4900-4999;
// user 9999 is checked only within those servers.
#include <signal.h>

#include <cstdint>

#include "BankTestSupport.h"
#include "QsStack.h"
#include "RedisTestSupport.h"
#include "mysql_log_msg.h"

namespace qs_test {
namespace {

// FlushLog counts this user's records, so no test case may use the id for its own rows.
constexpr int kMarkerUser = 49999;
// Two to the power of 32. A multiple of it has 32 zero low bits, so a value cut to 32 bits on its
// way shows up as 0 or as the small number that was added.
constexpr long long k2p32 = 4294967296LL;

// Every test starts its own service and talks to it over one connection. The usual course is to
// seed users, send all messages, call FlushLog, and only then read the tables, because departures,
// game ends and prop changes are sent without waiting for a reply.
class GameResults : public ::testing::Test {
protected:
    void SetUp() override {
        redistest::StackRedis redis;
        std::string strErr;
        ASSERT_TRUE(redistest::LoadStackRedis(redis, strErr)) << strErr;
        ASSERT_TRUE(m_redis.Connect(redis.iPort, redis.strPasswd));
        ASSERT_TRUE(m_svc.StartAndWait());
        // The flag check needs Redis, so the tests wait until the service reports its Redis thread
        // before they send anything.
        ASSERT_TRUE(m_svc.Process().WaitForLog("Create RedisThread Success"));
        m_c = m_svc.Connect();
        ASSERT_TRUE(m_c);
        // The seed also removes the marker's old records. Each FlushLog adds one coin to its
        // balance.
        ASSERT_TRUE(SeedUser(kMarkerUser, 1000000));
    }
    void TearDown() override {
        m_c.reset();
        EXPECT_EQ(m_svc.Process().Stop(SIGTERM), 0);
    }

    // A user with llCoin game coins (no coin row when llCoin < 0) and none of
    // the rows these tests look at.
    static ::testing::AssertionResult SeedUser(int iUser, long long llCoin) {
        // The id goes into every statement as plain text, which is fine for an int. Running the
        // seed again gives the same state, since it deletes before it inserts.
        const std::string id = std::to_string(iUser);
        // User 9999 is shared with nobody's ranges only within our servers.
        const std::string strMine =
            iUser == 9999 ? " AND server_id BETWEEN 4900 AND 4999" : std::string();
        // The coin and prop rows are deleted without the server condition, so for user 9999 the
        // balance is replaced as a whole, while its result and log rows outside 4900-4999 stay.
        std::string strSql =
            "DELETE FROM qp_game_coin_db.user_coin WHERE user_id=" + id + ";" +
            "DELETE FROM qp_game_coin_db.user_prop WHERE user_id=" + id + ";" +
            "DELETE FROM qp_game_user_db.game_leave_result WHERE user_id=" + id + strMine + ";" +
            "DELETE FROM qp_game_user_db.game_end_result WHERE user_id=" + id + strMine + ";" +
            "DELETE FROM qp_game_user_db.user_lose_coin WHERE user_id=" + id + strMine + ";" +
            "DELETE FROM qp_coin_interface_db.gameend_update_log WHERE user_id=" + id + strMine +
            ";" + "DELETE FROM qp_coin_interface_db.gamecoin_update_log WHERE user_id=" + id +
            strMine + ";";
        // A balance of 0 still creates a row; only a negative value leaves the user without one,
        // which is how the cases make a procedure fail.
        if (llCoin >= 0) {
            strSql += "INSERT INTO qp_game_coin_db.user_coin (user_id, game_coin) VALUES (" + id +
                      "," + std::to_string(llCoin) + ");";
        }
        return Sql(strSql);
    }

    // The fixed values come back in the expected records: site 3 at the front, and team tag 11,
    // flag 12 and register type 13 after the account, as in "3/5/1000/-300/out49001/11/12/13".
    // Fields not set here stay 0 through the memset.
    static UserLeaveUpdateData Leave(int iUser, int iGame, int iServer, long long llCoin) {
        UserLeaveUpdateData req;
        memset(&req, 0, sizeof(req));
        req.iUserID = iUser;
        req.iGameID = iGame;
        req.iServerID = iServer;
        req.iSiteID = 3;
        req.llRdGameCoin = llCoin;
        FillText(req.szOutAccount, ("out" + std::to_string(iUser)).c_str());
        req.iTeamTag = 11;
        req.iLianyunFlag = 12;
        req.usRegisterType = 13;
        return req;
    }

    // Every record queued before now is written: a departure of the marker
    // user and its row (the log worker writes in queue order).
    ::testing::AssertionResult FlushLog() {
        // The count is taken before the marker is sent; taken afterwards, it could already include
        // the new row and the wait would never end in success.
        const std::string strCount =
            "SELECT COUNT(*) FROM qp_coin_interface_db.gameend_update_log WHERE user_id=" +
            std::to_string(kMarkerUser);
        const int iBefore = std::stoi(SqlRows(strCount));
        // The amount must not be 0, because a departure without a coin change leaves no record and
        // the marker would never show up. It travels on the same connection as the test's messages
        // and therefore behind them.
        UserLeaveUpdateData req = Leave(kMarkerUser, 5, 4999, 1);
        if (!m_c->SendMsg(USER_LEAVE_UPDATE_DATA, req))
            return ::testing::AssertionFailure() << "marker not sent";
        if (!WaitUntil([&] { return std::stoi(SqlRows(strCount)) == iBefore + 1; }))
            return ::testing::AssertionFailure() << "marker not written";
        return ::testing::AssertionSuccess();
    }

    // "site/game/org/coin/out/team/lianyun/register" of the user's 1001 rows
    // at the server, one per line.
    static std::string CoinRecords(int iUser, int iServer) {
        // CONCAT_WS skips NULL values, so a column left NULL shortens the text and the comparison
        // fails. A record written twice adds a second line and fails it too.
        return SqlRows(
            "SELECT CONCAT_WS('/', site_id, game_id, org_game_coin, game_coin, out_account, "
            "team_tag, lianyun_flag, register_type) FROM qp_coin_interface_db.gameend_update_log "
            "WHERE user_id=" +
            std::to_string(iUser) + " AND server_id=" + std::to_string(iServer) + " ORDER BY id");
    }

    // The lost coins booked for the user at the server ("" when none).
    static std::string LostCoins(int iUser, int iServer) {
        // The server is part of the condition because each case has its own, which keeps rows of
        // other cases out. A second booking would show as an extra line.
        return SqlRows(
            "SELECT CONCAT(game_id, '/', lose_coin) FROM qp_game_user_db.user_lose_coin "
            "WHERE user_id=" +
            std::to_string(iUser) + " AND server_id=" + std::to_string(iServer));
    }

    static std::string GameCoins(int iUser) {
        return SqlRows("SELECT game_coin FROM qp_game_coin_db.user_coin WHERE user_id=" +
                       std::to_string(iUser));
    }

    ServiceUnderTest m_svc;
    std::unique_ptr<FramedClient> m_c;
    redistest::DirectClient m_redis;
};

TEST_F(GameResults, DeparturesBookTheirResultsRecordAndLostCoins) {
    // Lost coins are expected only for games 138 and 198, with a lose count above 0, a coin change
    // other than 0, a procedure that succeeded and a user other than 9999. The amount is
    // llLosePoints as sent, not multiplied by the count: count 2 with 300 points books 300.
    struct Case {
        const char* lpszName;
        int iUser, iGame;
        long long llSeed;  // < 0: no coin row, so the procedure fails
        long long llCoin;
        int iLoseCount;
        long long llLosePoints;
        const char* lpszRecord;  // "" for none
        const char* lpszLost;    // "" for none
        const char* lpszCoins;   // balance afterwards ("" without a row)
    } cases[] = {
        {"a loss", 49001, 5, 1000, -300, 1, 300, "3/5/1000/-300/out49001/11/12/13", "", "700"},
        {"no coin change books nothing", 49002, 198, 1000, 0, 2, 300, "", "", "1000"},
        {"change beyond 32 bits", 49003, 5, 1000, k2p32 + 5, 0, 0, "3/5/1000/5/out49003/11/12/13",
         "", "4294968301"},
        {"game 198 books its lost coins", 49004, 198, 1000, 200, 2, 300,
         "3/198/1000/200/out49004/11/12/13", "198/300", "1200"},
        {"game 138 too", 49005, 138, 1000, -50, 1, 70, "3/138/1000/-50/out49005/11/12/13", "138/70",
         "950"},
        {"no lose count books nothing", 49006, 198, 1000, 10, 0, 300,
         "3/198/1000/10/out49006/11/12/13", "", "1010"},
        {"user 9999 books nothing", 9999, 198, 1000, 10, 2, 300, "3/198/1000/10/out9999/11/12/13",
         "", "1010"},
        {"failing procedure", 49008, 198, -1, 10, 2, 300, "", "", ""},
        {"a balance below 0 is refused", 49009, 5, 100, -101, 0, 0, "", "", "100"},
    };
    // The cases take the servers 4900 to 4908 in table order. The checking loop counts again from
    // the same start, so both loops must walk the table alike; a case inserted in the middle moves
    // the servers of those after it.
    int iServer = 4900;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.lpszName);
        ASSERT_TRUE(SeedUser(k.iUser, k.llSeed));
        UserLeaveUpdateData req = Leave(k.iUser, k.iGame, iServer++, k.llCoin);
        req.iRdLoseCount = k.iLoseCount;
        req.llRdLosePoints = k.llLosePoints;
        ASSERT_TRUE(m_c->SendMsg(USER_LEAVE_UPDATE_DATA, req));
    }
    // One flush after all departures is enough, as the marker queues behind every record they
    // caused. Without it, the cases that expect an empty record could pass simply because nothing
    // was written yet.
    ASSERT_TRUE(FlushLog());
    iServer = 4900;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.lpszName);
        // The third field of a record is the balance before the change and the fourth is the
        // change: 1000 and -300 for the first case, whose balance afterwards is 700.
        EXPECT_EQ(CoinRecords(k.iUser, iServer), k.lpszRecord);
        EXPECT_EQ(LostCoins(k.iUser, iServer), k.lpszLost);
        // The refused case would go from 100 to -1, so its balance stays at 100. A change of
        // 4294967301 reaches the balance in full and gives 4294968301, although its record holds
        // only 5.
        EXPECT_EQ(GameCoins(k.iUser), k.lpszCoins);
        ++iServer;
    }
    const std::string strLog = m_svc.Process().Log();
    // 4294967301 is 2^32 + 5, so its low 32 bits are 5.
    EXPECT_NE(strLog.find("userid[49003] amount[4294967301] does not fit the record's 32-bit "
                          "iGameCoin, the log database receives 5"),
              std::string::npos);
    EXPECT_NE(strLog.find("userid[49008] ExecSP() error ! info: "), std::string::npos);
    // Server 4903 is the fourth case. The 300 in this line is the case's lose points; its lose
    // count is 2.
    EXPECT_NE(strLog.find("userid[49004],gameid[198],serverid[4903],iLoseCount[300]"),
              std::string::npos);
    EXPECT_NE(strLog.find("userid[49009] ExecSP() error ! info: "), std::string::npos);
}

// Nearly every field has a value of its own, so two swapped parameters change the text that is
// compared. Give a new field an unused number as well.
TEST_F(GameResults, DepartureParametersReachTheirColumns) {
    ASSERT_TRUE(SeedUser(49010, 1000));
    UserLeaveUpdateData req = Leave(49010, 7, 4910, k2p32 * 3 + 1);
    req.iCleanOnlineFlag = 1;
    req.iRdLobbyExp = 2;
    req.iRdWinCount = 3;
    req.iRdLoseCount = 4;
    req.iRdTiecount = 5;
    req.iRdFleecount = 6;
    req.iRdGameDuration = 7;
    req.iRdOnlineDuration = 8;
    req.iRdGameExp = 9;
    // The 64-bit fields are set to multiples of 2^32. Cut to 32 bits each would become 0, while
    // the whole value divided by 2^32 gives the small number back, here 10.
    req.llRdGameNetPoints = k2p32 * 10;
    req.llRdWinPoints = k2p32 * 11;
    req.llRdLosePoints = k2p32 * 12;
    req.llNetPointsA = k2p32 * 13;
    // The negative value checks the sign as well: divided by 2^32 it must come back as -14.
    req.llNetPointsB = -k2p32 * 14;
    req.iPlatContributNum = 15;
    req.llBetCoin = k2p32 * 16;
    req.llGameTax = k2p32 * 17;
    req.tmNow = 1700000000;
    // This online row has the same user, game and server as the departure, which is sent with
    // iCleanOnlineFlag 1; the last check expects it to be gone.
    ASSERT_TRUE(
        Sql("REPLACE INTO qp_game_user_db.user_online (user_id, game_id, server_id) "
            "VALUES (49010, 7, 4910)"));
    ASSERT_TRUE(m_c->SendMsg(USER_LEAVE_UPDATE_DATA, req));
    ASSERT_TRUE(FlushLog());
    const std::string k = std::to_string(k2p32);
    // The columns are not read in the order of the numbers: bet coin and tax stand before the net
    // points, hence 16 17 13 -14 15. The final 1000 is not sent at all; it is the seeded balance
    // before the change.
    EXPECT_EQ(
        SqlRows("SELECT CONCAT_WS(' ', game_id, server_id, clean_online_flag, lobby_exp, "
                "game_coin, win_count, lose_count, tie_count, flee_count, game_duration, "
                "online_duration, game_exp, game_net_points DIV " +
                k + ", win_points DIV " + k + ", lose_points DIV " + k + ", bet_coin DIV " + k +
                ", game_tax DIV " + k + ", net_points_a DIV " + k + ", net_points_b DIV " + k +
                ", plat_contribut_num, tm_now, org_game_coin) FROM "
                "qp_game_user_db.game_leave_result WHERE user_id=49010"),
        "7 4910 1 2 " + std::to_string(k2p32 * 3 + 1) +
            " 3 4 5 6 7 8 9 10 11 12 16 17 13 -14 15 1700000000 1000");
    EXPECT_EQ(SqlRows("SELECT COUNT(*) FROM qp_game_user_db.user_online WHERE user_id=49010"), "0");
}

// Unlike a departure, a game end books its lost coins from iLoseCoin whether or not the procedure
// succeeds or the coins change. Game 138 or 198 is still needed, and user 9999 is still left out.
TEST_F(GameResults, GameEndsBookLostCoinsEvenWhenTheirProcedureFails) {
    struct Case {
        const char* lpszName;
        int iUser, iGame;
        // The failing case has neither record nor balance but still books 138/50, so the lost
        // coins cannot hang on the procedure's result.
        long long llSeed;  // < 0: no coin row, so the procedure fails
        long long llCoin;
        int iLoseCoin;
        const char* lpszRecord;
        const char* lpszLost;
        const char* lpszCoins;
    } cases[] = {
        {"a win", 49011, 5, 1000, 250, 0, "3/5/1000/250/out49011/11/12/13", "", "1250"},
        {"failing procedure still books lost coins", 49012, 138, -1, -50, 50, "", "138/50", ""},
        {"no coin change: lost coins, no record", 49013, 198, 1000, 0, 40, "", "198/40", "1000"},
        {"a loss beyond 32 bits", 49014, 198, 10000000000LL, -(k2p32 + 7), 9,
         "3/198/10000000000/-7/out49014/11/12/13", "198/9", "5705032697"},
        {"user 9999 books nothing", 9999, 198, 1000, -5, 5, "3/198/1000/-5/out9999/11/12/13", "",
         "995"},
    };
    // The servers run from 4920 to 4924 in table order, apart from those of the departure test,
    // and are counted again in the same way for the checks.
    int iServer = 4920;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.lpszName);
        ASSERT_TRUE(SeedUser(k.iUser, k.llSeed));
        GameEndUpdateUserDataReq req;
        memset(&req, 0, sizeof(req));
        req.iUserID = k.iUser;
        req.iSiteID = 3;
        req.iGameID = k.iGame;
        req.iServerID = iServer++;
        // Win, bet and tax are the same for all cases and do not touch the expected balance, which
        // moves by llCoinNum alone: 1000 + 250 = 1250 for the first case.
        req.iWinCoin = 300;
        req.iLoseCoin = k.iLoseCoin;
        req.iBetCoin = 20;
        req.iTaxCoin = 4;
        req.llCoinNum = k.llCoin;
        FillText(req.szOutAccount, ("out" + std::to_string(k.iUser)).c_str());
        req.iTeamTag = 11;
        req.iLianyunFlag = 12;
        req.usRegisterType = 13;
        req.tmNow = 1700000001;
        ASSERT_TRUE(m_c->SendMsg(GAME_END_UPDATE_USER_DATA_REQ, req));
    }
    ASSERT_TRUE(FlushLog());
    iServer = 4920;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.lpszName);
        EXPECT_EQ(CoinRecords(k.iUser, iServer), k.lpszRecord);
        EXPECT_EQ(LostCoins(k.iUser, iServer), k.lpszLost);
        // For the large loss, 10000000000 - 4294967303 = 5705032697. Its record keeps the full
        // balance before the change and only the change is cut, to -7.
        EXPECT_EQ(GameCoins(k.iUser), k.lpszCoins);
        ++iServer;
    }
    // The nine parameters in their columns.
    EXPECT_EQ(SqlRows("SELECT CONCAT_WS(' ', game_id, server_id, coin_num, win_coin, lose_coin, "
                      "bet_coin, tax_coin, tm_now, org_game_coin) FROM "
                      "qp_game_user_db.game_end_result WHERE user_id=49011"),
              "5 4920 250 300 0 20 4 1700000001 1000");
    EXPECT_TRUE(m_svc.Process().WaitForLog(
        "userid[49014] amount[-4294967303] does not fit the record's 32-bit iGameCoin, the log "
        "database receives -7"));
}

// The user starts with 10 props. Adding 5 gives 15 and a record with 10 as first value and 5 as
// change; taking 11 would give -1, so the count stays 10 and no record may appear.
TEST_F(GameResults, PropChangesRecordOnlyWhatWasBooked) {
    struct Case {
        const char* lpszName;
        int iUser;
        int iValue;
        const char* lpszRecord;
        const char* lpszCount;
    } cases[] = {
        {"an increase", 49021, 5, "3/7/4930/21/10/5/out49021/11/12/13", "15"},
        {"a decrease below 0 is refused", 49022, -11, "", "10"},
    };
    // Both cases share this server, as their rows are told apart by user id alone.
    int iServer = 4930;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.lpszName);
        ASSERT_TRUE(SeedUser(k.iUser, 0));
        // The prop type 1 must match iType in the request, or the change would not meet the seeded
        // count of 10.
        ASSERT_TRUE(
            Sql("INSERT INTO qp_game_coin_db.user_prop (user_id, prop_type, prop_count) "
                "VALUES (" +
                std::to_string(k.iUser) + ", 1, 10)"));
        tagDBUpdateUserPropInfo req;
        memset(&req, 0, sizeof(req));
        req.iUserID = k.iUser;
        req.iSiteID = 3;
        req.iGameID = 7;
        req.iServerID = iServer;
        req.iActivityID = 8;
        req.iType = 1;
        req.iValue = k.iValue;
        req.iSourceID = 21;
        req.iClientSiteType = 2;
        FillText(req.szOutAccount, ("out" + std::to_string(k.iUser)).c_str());
        req.iTeamTag = 11;
        req.iLianyunFlag = 12;
        req.usRegisterType = 13;
        ASSERT_TRUE(m_c->SendMsg(DB_UPDATE_USER_PROP_INFO, req));
    }
    // The marker's row lies in gameend_update_log, while the records checked here lie in
    // gamecoin_update_log. The flush works for them because the records of both tables pass
    // through the same queue.
    ASSERT_TRUE(FlushLog());
    for (const Case& k : cases) {
        SCOPED_TRACE(k.lpszName);
        const std::string id = std::to_string(k.iUser);
        EXPECT_EQ(SqlRows("SELECT CONCAT_WS('/', site_id, game_id, server_id, source_id, "
                          "first_value, rd_value, out_account, team_tag, lianyun_flag, "
                          "register_type) FROM qp_coin_interface_db.gamecoin_update_log WHERE "
                          "user_id=" +
                          id),
                  k.lpszRecord);
        EXPECT_EQ(SqlRows("SELECT prop_count FROM qp_game_coin_db.user_prop WHERE user_id=" + id),
                  k.lpszCount);
    }
    EXPECT_TRUE(m_svc.Process().WaitForLog("iUserID[49022] ExecSP() error ! info: "));
}

TEST_F(GameResults, ControlMessagesReachTheirProceduresWithEveryField) {
    // Two control rows differ only in their server, so that the erase for 4940 can be seen to
    // leave the one for 4941 alone.
    ASSERT_TRUE(
        Sql("DELETE FROM qp_game_data_db.control_erase_log WHERE user_id=49031;"
            "DELETE FROM qp_game_data_db.control_win_lose_log WHERE user_id=49031;"
            "REPLACE INTO qp_game_data_db.user_control (user_id, game_id, server_id, "
            "need_control_num) VALUES (49031, 7, 4940, 10), (49031, 7, 4941, 10);"));
    EraseControlFromDBInfo erase;
    memset(&erase, 0, sizeof(erase));
    erase.iUserID = 49031;
    erase.iGameID = 7;
    erase.iServerID = 4940;
    erase.iControlNum = 5;
    erase.iControlMoney = -600;
    erase.iControlStatus = 2;
    ASSERT_TRUE(m_c->SendMsg(ERASE_CONTROL_FROM_DB, erase));

    GameControlWinOrLoseLogInfo log;
    memset(&log, 0, sizeof(log));
    log.iUserID = 49031;
    log.iGameID = 7;
    log.iServerID = 4940;
    log.iControlType = 1;
    log.iControlPriority = 2;
    log.iNeedControlNum = 3;
    log.iAlreadyControlNum = 4;
    log.iNeedControlMoney = 5;
    log.iAlreadyControlMoney = 6;
    log.iMinPointLimit = -7;
    log.iMaxPointLimit = 8;
    log.iControlPro = 9;
    // With no NUL in the field, its length is the only end of the text. Reading on would add
    // foreign bytes to game_num and break the comparison below.
    FillText(log.szGameNum, "G1234567890123456789");  // fills its 20 bytes, no NUL
    FillText(log.szServerName, "server of 4940");
    ASSERT_TRUE(m_c->SendMsg(GAME_CONTROL_WIN_OR_LOSE_LOG, log));

    // This message was sent after the erase on the same connection, so its row is used as the sign
    // that both are done.
    EXPECT_TRUE(WaitUntil([] {
        return SqlRows(
                   "SELECT COUNT(*) FROM qp_game_data_db.control_win_lose_log WHERE "
                   "user_id=49031") == "1";
    }));
    EXPECT_EQ(SqlRows("SELECT CONCAT_WS(' ', game_id, server_id, control_num, control_money, "
                      "control_status) FROM qp_game_data_db.control_erase_log WHERE user_id=49031"),
              "7 4940 5 -600 2");
    // Only the row of the other server may remain; an erase that ignored the server would leave
    // none.
    EXPECT_EQ(SqlRows("SELECT server_id FROM qp_game_data_db.user_control WHERE user_id=49031"),
              "4941");
    EXPECT_EQ(SqlRows("SELECT CONCAT_WS(' ', game_id, server_id, control_type, control_priority, "
                      "need_control_num, already_control_num, need_control_money, "
                      "already_control_money, min_point_limit, max_point_limit, control_pro, "
                      "game_num, server_name) FROM qp_game_data_db.control_win_lose_log WHERE "
                      "user_id=49031"),
              "7 4940 1 2 3 4 5 6 -7 8 9 G1234567890123456789 server of 4940");

    // A failing call: both lines at _ERROR with the result -1.
    erase.iUserID = 0;
    // User id 0 is the only change, so the failing calls print the same game, server and control
    // values as the good ones.
    log.iUserID = 0;
    ASSERT_TRUE(m_c->SendMsg(ERASE_CONTROL_FROM_DB, erase));
    ASSERT_TRUE(m_c->SendMsg(GAME_CONTROL_WIN_OR_LOSE_LOG, log));
    EXPECT_TRUE(m_svc.Process().WaitForLog("userid[0], gameid[7], server_id[4940], result[-1]!"));
    EXPECT_TRUE(m_svc.Process().WaitForLog(
        "userid[0], gameid[7], server_id[4940],iControlType[1],iNeedControlNum[3],"
        "iNeedControlMoney[5],iControlPro[9], result[-1]!"));
}

// A check succeeds only for a stored value of exactly "0", not for an empty one or "00". It
// deletes the key whatever the value was, so a second check of the same flag finds nothing and
// fails.
TEST_F(GameResults, FlagCheckConsumesAFlagOnceAndKeepsItsIdOneKey) {
    const std::string strBlank = "a b\r\nc";
    const std::string str50(50, 'F');
    struct Case {
        const char* lpszName;
        std::string strFlag;  // as it lies in the 50-byte field
        bool bSeed;
        std::string strValue;
        int iResult;
    } cases[] = {
        {"value 0", "flag-0", true, "0", 1},
        {"value 1", "flag-1", true, "1", 0},
        {"empty value", "flag-empty", true, "", 0},
        {"value 00", "flag-00", true, "00", 0},
        {"missing", "flag-missing", false, "", 0},
        {"50 bytes without NUL", str50, true, "0", 1},
        {"blanks and line ends", strBlank, true, "0", 1},
    };
    // Keys that a split or over-long key would reach instead.
    const std::string strPrefix = "redis:websocket:message:49041:3:";
    // If the flag "a b\r\nc" were split at its blank, the check would reach this key ending in
    // "a". Its value "0" would be accepted and the key deleted, which the checks at the end would
    // notice.
    ASSERT_TRUE(m_redis.Set(strPrefix + "a", "0"));
    ASSERT_TRUE(m_redis.Set(strPrefix + str50 + "ZZ", "0"));
    for (const Case& k : cases) {
        SCOPED_TRACE(k.lpszName);
        const std::string strKey = strPrefix + k.strFlag;
        // A key left by an earlier run would spoil the "missing" case, which sets none itself.
        m_redis.Del(strKey);
        if (k.bSeed) {
            ASSERT_TRUE(m_redis.Set(strKey, k.strValue));
        }
        CheckConsumeFlagID req;
        memset(&req, 0, sizeof(req));
        req.iUserId = 49041;
        req.iOpType = 3;
        // Shorter flags end at the zeros from the memset, while the 50-byte flag fills the field
        // and has no NUL behind it.
        memcpy(req.szFagId, k.strFlag.data(), k.strFlag.size());
        // The padding after the field: read past the field, the key would change.
        memset(reinterpret_cast<char*>(&req) + offsetof(CheckConsumeFlagID, szFagId) + 50, 'Z', 2);
        // The value needs more than 32 bits, so a reply that cut it would differ from the request.
        req.ulPlayerNode = 0x4904100000ULL + k.strFlag.size();
        req.ulPlayerNodeId = 77;
        for (int iCheck : {k.iResult, 0}) {  // the second check of the same flag fails
            ASSERT_TRUE(m_c->SendMsg(CHECK_CONSUME_FLAG_ID, req));
            auto m = m_c->Recv();
            ASSERT_TRUE(m);
            EXPECT_EQ(m->type, CHECK_CONSUME_FLAG_ID);
            CheckConsumeFlagID res;
            ASSERT_TRUE(m->As(res));
            EXPECT_EQ(res.ucResult, iCheck);
            // The reply is the request with its result set.
            CheckConsumeFlagID expected = req;
            expected.ucResult = static_cast<unsigned char>(iCheck);
            // The first 8 bytes are left out; from there on the reply must match byte for byte, so
            // a field that is lost or altered is noticed without a check of its own.
            EXPECT_EQ(memcmp(reinterpret_cast<const char*>(&res) + 8,
                             reinterpret_cast<const char*>(&expected) + 8, sizeof(res) - 8),
                      0);
            // The key must be gone after a refused check too, for instance with the value "1".
            EXPECT_FALSE(m_redis.Exists(strKey));
        }
    }
    EXPECT_TRUE(m_redis.Exists(strPrefix + "a"));
    EXPECT_TRUE(m_redis.Exists(strPrefix + str50 + "ZZ"));
    // A failed assertion above skips this cleanup, but the next run sets both keys anew before it
    // uses them.
    m_redis.Del(strPrefix + "a");
    m_redis.Del(strPrefix + str50 + "ZZ");
    EXPECT_TRUE(m_svc.Process().WaitForLog("userid : 49041 token CheckConsumeFlagIdReq failed!"));
}

// One byte too few and, for most types, one byte too many are sent, which shows that the length
// must be equal and not merely sufficient.
TEST_F(GameResults, EveryWrongLengthClosesAfterItsLine) {
    struct Case {
        uint16_t usType;
        size_t lSize;
        size_t lSent;
        const char* lpszLine;
    } cases[] = {
        {USER_LEAVE_UPDATE_DATA, 208, 207, "length[207] != sizeof(208)"},
        {USER_LEAVE_UPDATE_DATA, 208, 209, "length[209] != sizeof(208)"},
        {GAME_END_UPDATE_USER_DATA_REQ, 128, 127, "length[127] != sizeof(128)"},
        {GAME_END_UPDATE_USER_DATA_REQ, 128, 129, "length[129] != sizeof(128)"},
        {DB_UPDATE_USER_PROP_INFO, 120, 119, "length[119] != sizeof(120)"},
        {ERASE_CONTROL_FROM_DB, 32, 31, "iMsgLen[31] != sizeof(32)"},
        {ERASE_CONTROL_FROM_DB, 32, 33, "iMsgLen[33] != sizeof(32)"},
        {GAME_CONTROL_WIN_OR_LOSE_LOG, 184, 183, "iMsgLen[183] != sizeof(184)"},
        {CHECK_CONSUME_FLAG_ID, 88, 87, "length[87] != sizeof(88)"},
        {CHECK_CONSUME_FLAG_ID, 88, 89, "length[89] != sizeof(88)"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.usType) + "/" + std::to_string(k.lSent));
        // The service closes the connection after a wrong length, so each case needs a fresh one
        // and m_c stays out of it.
        auto c = m_svc.Connect();
        ASSERT_TRUE(c);
        // The buffer must hold the longest message sent, which is 209 bytes; its content stays
        // zero, as only the length matters here.
        char buf[256] = {0};
        ASSERT_TRUE(c->Send(k.usType, buf, k.lSent));
        EXPECT_TRUE(c->WaitClosed()) << "a reply came before the close";
        // No two cases send the same length, so a line left in the log by an earlier case cannot
        // satisfy this wait. The two control handlers write iMsgLen where the others write length.
        EXPECT_TRUE(
            m_svc.Process().WaitForLog(std::string("buffer length is not match ! ") + k.lpszLine));
    }
}

}  // namespace
}  // namespace qs_test
