// Game-server login, game data and disconnect against the reference
// databases, through the running service.
#include <signal.h>

#include <ctime>

#include "QsStack.h"
#include "ServiceHarness.h"
#include "TestSecrets.h"
#include "tests/integration/support/PackedValue.h"

namespace qs_test {
namespace {

// Users of this suite: 41001 to 41099.
const char* const kToken = kSecretGameToken;

::testing::AssertionResult Sql(const std::string& sql) {
    // Starts as false, so the statement counts as failed unless RunSql reports success. The output
    // then goes into the assertion result, which shows the database's own message where
    // ASSERT_TRUE is used.
    bool bOk = false;
    std::string strOut = RunSql(sql, &bOk);
    if (!bOk)
        return ::testing::AssertionFailure() << "SQL failed: " << strOut;
    return ::testing::AssertionSuccess();
}

// Trailing line ends are cut so that a single value compares directly with a literal such as
// "5/7". A failed query is recorded as a nonfatal failure, since gtest's ASSERT macros cannot be
// used in a function that returns a value; the caller still gets the output text.
std::string SqlValue(const std::string& sql) {
    bool bOk = false;
    std::string strOut = RunSql(sql, &bOk);
    EXPECT_TRUE(bOk) << sql;
    while (!strOut.empty() && (strOut.back() == '\n' || strOut.back() == '\r')) strOut.pop_back();
    return strOut;
}

// Filled by position in the tests, so the order of the fields matters: {41001, kToken, 0,
// 123456789012LL, 5678, 777} is an unlocked user with game, bank and web coins. Zero web coins
// still makes a row; only a negative number leaves it out.
struct SeedUser {
    int iUserID;
    const char* lpszToken;  // null: no token row
    int iStatus;            // 1 locked
    long long llGameCoin;
    long long llBankCoin;
    long long llWebCoin;  // < 0: no web coin row
};

::testing::AssertionResult Seed(const SeedUser& u) {
    // Clears the user from eight tables before inserting, so a test can run again on a database
    // that still holds its rows. Game data, control and online rows are deleted but not put back:
    // a test that needs them must insert them after Seed, or they are lost.
    std::string id = std::to_string(u.iUserID);
    // The fixed values here, such as sex 2, face 17, recharge 650, channel 88 and the register
    // time, are what the accepted-login test expects in the reply. Changing one means changing
    // both places.
    std::string sql =
        "DELETE FROM qp_game_user_db.user_account WHERE user_id=" + id + ";" +
        "DELETE FROM qp_game_user_db.user_login_token WHERE user_id=" + id + ";" +
        "DELETE FROM qp_game_user_db.user_online WHERE user_id=" + id + ";" +
        "DELETE FROM qp_game_coin_db.user_coin WHERE user_id=" + id + ";" +
        "DELETE FROM plat_user_db.plat_account WHERE user_id=" + id + ";" +
        "DELETE FROM web_game_kq.web_game_coin WHERE user_id=" + id + ";" +
        "DELETE FROM qp_game_data_db.user_game_data WHERE user_id=" + id + ";" +
        "DELETE FROM qp_game_data_db.user_control WHERE user_id=" + id + ";" +
        "INSERT INTO qp_game_user_db.user_account (user_id, account, nick_name, sex, face_id, "
        "status, register_time) VALUES (" +
        id + ", 'acc" + id + "', 'Nick " + id + "', 2, 17, " + std::to_string(u.iStatus) +
        ", '2024-03-05 06:07:08');" +
        "INSERT INTO qp_game_coin_db.user_coin (user_id, game_coin, bank_coin, total_recharge) "
        "VALUES (" +
        id + "," + std::to_string(u.llGameCoin) + "," + std::to_string(u.llBankCoin) + ", 650);" +
        "INSERT INTO plat_user_db.plat_account (user_id, account, mobile, channel_id) VALUES (" +
        id + ", 'acc" + id + "', '13800000000', 88);";
    if (u.lpszToken != nullptr) {
        sql += "INSERT INTO qp_game_user_db.user_login_token (user_id, token) VALUES (" + id +
               ", '" + u.lpszToken + "');";
    }
    if (u.llWebCoin >= 0) {
        sql += "INSERT INTO web_game_kq.web_game_coin (user_id, coin) VALUES (" + id + "," +
               std::to_string(u.llWebCoin) + ");";
    }
    return Sql(sql);
}

// The types of the next messages, in order; each kept for field checks.
std::vector<FramedMessage> RecvTypes(FramedClient& c, const std::vector<uint16_t>& vTypes) {
    // Stops at the first missing message, so the result can be shorter than vTypes; callers assert
    // the size before they index into it. A message of the wrong type is recorded as a failure but
    // kept, so that later messages stay at their positions.
    std::vector<FramedMessage> v;
    for (uint16_t type : vTypes) {
        auto m = c.Recv();
        if (!m) {
            ADD_FAILURE() << "no message where 0x" << std::hex << type << " was due";
            break;
        }
        EXPECT_EQ(m->type, type) << std::hex << "got 0x" << m->type << " for 0x" << type;
        v.push_back(*m);
    }
    return v;
}

// The fixture restarts the service but does not reset the databases. The tests stay apart by using
// different user ids, and each prepares the rows it depends on.
class GameLogin : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_svc.StartAndWait()); }
    void TearDown() override { EXPECT_EQ(m_svc.Process().Stop(SIGTERM), 0); }
    ServiceUnderTest m_svc;
};

TEST_F(GameLogin, AcceptedLoginAnswersBalanceAccountGameDataAndControlInOrder) {
    // The game coin balance does not fit in 32 bits, so a value cut short on the way from the
    // table to the reply would show.
    ASSERT_TRUE(Seed({41001, kToken, 0, 123456789012LL, 5678, 777}));
    // Two games are needed to tell the fields of the game logged into from the totals over all
    // games. The two control rows differ in priority, type, counts, limits and the last column, so
    // a reply built from the wrong row fails on several fields.
    ASSERT_TRUE(
        Sql("INSERT INTO qp_game_data_db.user_game_data (user_id, game_id, win_count, lose_count, "
            "tie_count, flee_count, all_game_cnt, game_duration, online_duration, game_exp, "
            "net_points, day_net_points, all_play_amount, all_win_amount) VALUES "
            "(41001, 5, 3, 4, 5, 6, 18, 600, 900, 42, 5000000000, -20, 7000000000, 8000000000),"
            "(41001, 6, 1, 0, 0, 0, 1, 60, 100, 1, 10, 5, 0, 0);"
            "INSERT INTO qp_game_data_db.user_control VALUES "
            "(41001, 5, 0, 1, 2, 10, 3, 0, 0, -50, 50, 30),"
            "(41001, 5, 7, 9, 1, 20, 4, 0, 0, -10, 10, 60);"));

    auto c = m_svc.Connect();
    ASSERT_TRUE(c);
    // Routing values that the service must hand back unchanged in each of the four replies. All
    // their bytes differ, so swapped halves or a lost byte would be noticed.
    const unsigned long long ulNode = 0x1122334455667788ULL, ulNodeId = 0x99AABBCCDDEEFF00ULL;
    GameUserLoginReq req = MakeLoginReq(41001, 5, 7, kToken, ulNode, ulNodeId);
    ASSERT_TRUE(c->Send(GAME_USER_LOGIN_REQ, &req, sizeof(req)));
    // The order is part of what is tested: the web coin balance comes before the login result, and
    // statistics and control follow only after it.
    auto v = RecvTypes(*c, {USER_GET_VESK_COIN_RES, GAME_USER_LOGIN_SS_RES, USER_GAME_DATA_RES,
                            CONTROL_PLAYER_RES});
    // Must be fatal, as v[0] to v[3] are read below without another check.
    ASSERT_EQ(v.size(), 4u);

    UserGetVeskCoinRes vesk;
    ASSERT_TRUE(v[0].As(vesk));
    EXPECT_EQ(vesk.iUserID, 41001);
    EXPECT_EQ(PackedValue(vesk.lVeskCoin), 777);
    EXPECT_EQ(PackedValue(vesk.ulPlayerNode), ulNode);
    EXPECT_EQ(PackedValue(vesk.ulPlayerNodeId), ulNodeId);

    // Most values come from the rows written by Seed: the balance and names as stored, the numeric
    // channel 88 as text, and the bound flag set for an account that has a mobile number.
    GameUserLoginSSRes ss;
    ASSERT_TRUE(v[1].As(ss));
    EXPECT_EQ(ss.iErrCode, 0);
    EXPECT_EQ(ss.iUserID, 41001);
    EXPECT_STREQ(ss.szUserName, "acc41001");
    EXPECT_STREQ(ss.szNickName, "Nick 41001");
    EXPECT_EQ(ss.cGender, 2);
    EXPECT_EQ(ss.iIconNum, 17);
    EXPECT_EQ(ss.iPayAmount, 650);
    EXPECT_EQ(PackedValue(ss.llGameCoin), 123456789012LL);
    EXPECT_EQ(PackedValue(ss.llBankCoin), 5678);
    EXPECT_EQ(ss.cIsBindMobile, 1);
    EXPECT_STREQ(ss.szChannelID, "88");
    EXPECT_STREQ(ss.szOutAccount, "acc41001");
    // Rebuilds the seeded register time 2024-03-05 06:07:08: tm counts years from 1900 and months
    // from 0, hence 124 and 2. mktime reads it in the local time zone of the test process, so the
    // check holds only if the service's side uses the same zone.
    std::tm tmRegister{};
    tmRegister.tm_year = 124;
    tmRegister.tm_mon = 2;
    tmRegister.tm_mday = 5;
    tmRegister.tm_hour = 6;
    tmRegister.tm_min = 7;
    tmRegister.tm_sec = 8;
    tmRegister.tm_isdst = 0;
    EXPECT_EQ(PackedValue(ss.tRigisterTime), (long long)mktime(&tmRegister));
    EXPECT_EQ(PackedValue(ss.ulPlayerNode), ulNode);
    EXPECT_EQ(PackedValue(ss.ulPlayerNodeId), ulNodeId);

    UserGameDataRes data;
    ASSERT_TRUE(v[2].As(data));
    EXPECT_EQ(data.iResult, 0);
    // From here to the day's net points the values are those of game 5 alone; game 6 has a single
    // win and must not be added.
    EXPECT_EQ(data.iWinCount, 3);
    EXPECT_EQ(data.iLoseCount, 4);
    EXPECT_EQ(data.iTieCount, 5);
    EXPECT_EQ(data.iFleeCount, 6);
    EXPECT_EQ(data.iAllGameCnt, 18);
    EXPECT_EQ(data.iGameDuration, 600);
    EXPECT_EQ(data.iOnlineDuration, 900);
    EXPECT_EQ(data.iGameExp, 42);
    EXPECT_EQ(PackedValue(data.llGameNetpoints), 5000000000LL);
    EXPECT_EQ(PackedValue(data.llDayNetpoints), -20);
    // Totals over both games start here: 5000000000 + 10 for the net points, and -20 + 5 = -15 for
    // the day.
    EXPECT_EQ(PackedValue(data.llPlayerNetPointA), 5000000010LL);
    EXPECT_EQ(PackedValue(data.llPlayerNetpointB), -15);
    EXPECT_EQ(PackedValue(data.llAllPlayAmount), 7000000000LL);
    EXPECT_EQ(PackedValue(data.llAllWinAmount), 8000000000LL);
    // Also summed over both games: 900 + 100 seconds online and 600 + 60 in play.
    EXPECT_EQ(data.iAllOnlineDuration, 1000);
    EXPECT_EQ(data.iAllGameDuration, 660);
    EXPECT_EQ(PackedValue(data.ulPlayerNode), ulNode);
    EXPECT_EQ(PackedValue(data.ulPlayerNodeId), ulNodeId);

    // The control of server 7 wins over the one of every server.
    ControlPlayerRes ctrl;
    ASSERT_TRUE(v[3].As(ctrl));
    EXPECT_EQ(ctrl.iResult, 0);
    EXPECT_EQ(ctrl.userId, 41001);
    EXPECT_EQ(ctrl.gameId, 5);
    EXPECT_EQ(ctrl.serverId, 7);
    EXPECT_EQ(ctrl.iControlPriority, 9);
    EXPECT_EQ(ctrl.iControlType, 1);
    // With 4 of 20 done this control is still active, which is why a control reply is due at all.
    EXPECT_EQ(ctrl.iNeedControlNum, 20);
    EXPECT_EQ(ctrl.iAlreadyControlNum, 4);
    EXPECT_EQ(ctrl.iMinPointLimit, -10);
    EXPECT_EQ(ctrl.iMaxPointLimit, 10);
    EXPECT_EQ(ctrl.iControlPro, 60);
    EXPECT_EQ(PackedValue(ctrl.ulPlayerNode), ulNode);
    EXPECT_EQ(PackedValue(ctrl.ulPlayerNodeId), ulNodeId);

    // The login set the user online at this server and recorded the address.
    EXPECT_EQ(SqlValue("SELECT CONCAT(game_id, '/', server_id) FROM qp_game_user_db.user_online "
                       "WHERE user_id=41001"),
              "5/7");
    EXPECT_EQ(SqlValue("SELECT last_login_ip FROM qp_game_data_db.user_game_data "
                       "WHERE user_id=41001 AND game_id=5"),
              "192.168.9.30");
    // Waiting for the login's own line first makes sure it is in the log when the next check looks
    // for the token there.
    EXPECT_TRUE(
        m_svc.Process().WaitForLog("userid[41001],logintype[1],appserviceid[3],errcode[0],"
                                   "username[acc41001],nickname[Nick 41001]"));
    EXPECT_EQ(m_svc.Process().Log().find(kToken), std::string::npos) << "token in the log";
}

// One refused login and its expected answer. vTypes[1] decides how the rest is read: iErrCode is
// checked in either reply, while iGameID and iServerID are compared only for
// GAME_USER_LOGIN_ERR_RES.
struct Refusal {
    const char* lpszName;
    SeedUser user;
    // When false, only the account row is deleted and no other rows are prepared, which makes the
    // user unknown.
    bool bSeed;
    const char* lpszToken;
    int iLoginType;
    bool bOnlineElsewhere;  // user is online at game 5, server 8 beforehand
    std::vector<uint16_t> vTypes;
    int iErrCode;
    int iGameID;
    int iServerID;
};

TEST_F(GameLogin, RefusedLoginsAnswerTheirCodeWithoutGameData) {
    // REPLACE lets the test run again over an existing row. The reply for a user who is still at
    // server 8 has to carry this name, address, port and DNS name.
    ASSERT_TRUE(
        Sql("REPLACE INTO qp_game_user_db.game_server VALUES "
            "(8, 5, 'Hall eight', '10.1.2.3', 9008, 'hall8.example.net');"));
    // The two kinds of refusal use different messages. A wrong token (1) or a locked account (2)
    // comes in the ordinary login reply; being elsewhere or a failing call comes in the error
    // reply. There the code is 0 for the user still at server 8, so the message type, not the code
    // alone, tells that the login was refused.
    const Refusal cases[] = {
        {"wrong token",
         {41010, kToken, 0, 100, 0, 5},
         true,
         "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF",
         1,
         false,
         {USER_GET_VESK_COIN_RES, GAME_USER_LOGIN_SS_RES},
         1,
         0,
         0},
        {"locked account",
         {41011, kToken, 1, 100, 0, 5},
         true,
         kToken,
         1,
         false,
         {USER_GET_VESK_COIN_RES, GAME_USER_LOGIN_SS_RES},
         2,
         0,
         0},
        {"still at another server",
         {41012, kToken, 0, 100, 0, 5},
         true,
         kToken,
         1,
         true,
         {USER_GET_VESK_COIN_RES, GAME_USER_LOGIN_ERR_RES},
         0,
         5,
         8},
        {"failing call",
         {41013, kToken, 0, 100, 0, 5},
         true,
         kToken,
         -1,
         false,
         {USER_GET_VESK_COIN_RES, GAME_USER_LOGIN_ERR_RES},
         -1,
         0,
         0},
        {"no row for an unknown user",
         {41014, kToken, 0, 0, 0, -1},
         false,
         kToken,
         1,
         false,
         {USER_GET_VESK_COIN_RES, GAME_USER_LOGIN_ERR_RES},
         -1,
         0,
         0},
    };
    // One connection serves all cases, so a refusal that closed it would make the next case fail.
    auto c = m_svc.Connect();
    ASSERT_TRUE(c);
    unsigned long long ulNode = 0xA000;
    for (const Refusal& r : cases) {
        SCOPED_TRACE(r.lpszName);
        if (r.bSeed) {
            ASSERT_TRUE(Seed(r.user));
        } else {
            ASSERT_TRUE(Sql("DELETE FROM qp_game_user_db.user_account WHERE user_id=" +
                            std::to_string(r.user.iUserID)));
        }
        // Has to come after Seed, which deletes the user's online rows.
        if (r.bOnlineElsewhere) {
            ASSERT_TRUE(
                Sql("INSERT INTO qp_game_user_db.user_online (user_id, game_id, server_id) "
                    "VALUES (" +
                    std::to_string(r.user.iUserID) + ", 5, 8)"));
        }
        // The first value grows with each case, from 0xA001 to 0xA005, so a late reply to an
        // earlier login cannot pass for the current one.
        GameUserLoginReq req = MakeLoginReq(r.user.iUserID, 5, 7, r.lpszToken, ++ulNode, 77);
        // Overrides what MakeLoginReq filled in; the -1 of one case is what makes the call fail.
        req.iLoginType = r.iLoginType;
        ASSERT_TRUE(c->Send(GAME_USER_LOGIN_REQ, &req, sizeof(req)));
        auto v = RecvTypes(*c, r.vTypes);
        ASSERT_EQ(v.size(), r.vTypes.size());
        UserGetVeskCoinRes vesk;
        ASSERT_TRUE(v[0].As(vesk));
        // The balance is sent even when the login is refused. A user without a web coin row,
        // marked by a negative number, is answered with 0.
        EXPECT_EQ(PackedValue(vesk.lVeskCoin), r.user.llWebCoin < 0 ? 0 : r.user.llWebCoin);
        if (r.vTypes[1] == GAME_USER_LOGIN_SS_RES) {
            GameUserLoginSSRes ss;
            ASSERT_TRUE(v[1].As(ss));
            EXPECT_EQ(ss.iErrCode, r.iErrCode);
            EXPECT_EQ(ss.iUserID, r.user.iUserID);
            EXPECT_EQ(PackedValue(ss.ulPlayerNode), ulNode);
        } else {
            GameUserLoginErrRes err;
            ASSERT_TRUE(v[1].As(err));
            EXPECT_EQ(err.iErrCode, r.iErrCode);
            EXPECT_EQ(err.iGameID, r.iGameID);
            EXPECT_EQ(err.iServerID, r.iServerID);
            EXPECT_EQ(PackedValue(err.ulPlayerNode), ulNode);
            EXPECT_EQ(PackedValue(err.ulPlayerNodeId), 77u);
            // Only the case of the user at server 8 has a server to point to; the others must
            // leave the name empty and the port 0.
            if (r.iServerID == 8) {
                EXPECT_STREQ(err.szServerName, "Hall eight");
                EXPECT_STREQ(err.szServerIP, "10.1.2.3");
                EXPECT_EQ(err.iServerPort, 9008);
                EXPECT_STREQ(err.szServerDNS, "hall8.example.net");
            } else {
                EXPECT_EQ(err.szServerName[0], '\0');
                EXPECT_EQ(err.iServerPort, 0);
            }
        }
        // Nothing else follows: the next message answers the probe.
        EXPECT_TRUE(ProbeAnswered(*c, 0xB000 + ulNode));
        // A refused login never marks the user online at this server.
        EXPECT_EQ(SqlValue("SELECT COUNT(*) FROM qp_game_user_db.user_online WHERE user_id=" +
                           std::to_string(r.user.iUserID) + " AND server_id=7"),
                  "0");
    }
    EXPECT_EQ(m_svc.Process().Log().find(kToken), std::string::npos) << "token in the log";
}

// The user, token and ids are those of a login that could succeed, so the length is the only thing
// wrong.
TEST_F(GameLogin, LoginOfWrongLengthClosesWithoutAnyReply) {
    ASSERT_TRUE(Seed({41020, kToken, 0, 1, 1, 1}));
    for (size_t lLength : {95, 97}) {
        SCOPED_TRACE(lLength);
        auto c = m_svc.Connect();
        ASSERT_TRUE(c);
        // Larger than the request, so that 97 bytes can be sent without reading past the copy: the
        // extra byte is a zero. With 95 the last byte of the request is missing.
        char buf[128] = {0};
        GameUserLoginReq req = MakeLoginReq(41020, 5, 7, kToken, 1, 2);
        memcpy(buf, &req, sizeof(req));
        ASSERT_TRUE(c->Send(GAME_USER_LOGIN_REQ, buf, lLength));
        EXPECT_TRUE(c->WaitClosed()) << "a reply came before the close";
        EXPECT_TRUE(m_svc.Process().WaitForLog("buffer length is not match ! length[" +
                                               std::to_string(lLength) + "] != sizeof(96)"));
    }
}

TEST_F(GameLogin, GameDataAnswersStatisticsAndControlOnlyWhenActive) {
    ASSERT_TRUE(Seed({41030, kToken, 0, 1, 1, 1}));
    // A control can be limited by count or by money. Game 5 has reached its count, 10 of 10; game
    // 6 has no count but 20 of 500 in money, so it is still active. Game 6 gets no statistics row,
    // which is why its win count is expected as 0.
    ASSERT_TRUE(
        Sql("INSERT INTO qp_game_data_db.user_game_data (user_id, game_id, win_count) VALUES "
            "(41030, 5, 11);"
            "INSERT INTO qp_game_data_db.user_control VALUES "
            "(41030, 5, 0, 1, 2, 10, 10, 0, 0, -50, 50, 30),"  // done: 10 of 10
            "(41030, 6, 0, 1, 2, 0, 0, 500, 20, -50, 50, 30);"));
    // vTypes says whether a control reply is due at all; iControlResult is compared only when it
    // is.
    struct Case {
        const char* lpszName;
        int iGameID;
        std::vector<uint16_t> vTypes;
        int iWinCount;
        int iControlResult;
    };
    // Game 0 makes the call fail. Unlike a finished control, a failure still sends both replies,
    // with zeros in them, so the requester is not left waiting.
    const Case cases[] = {
        {"control done", 5, {USER_GAME_DATA_RES}, 11, 1},
        {"control by money active", 6, {USER_GAME_DATA_RES, CONTROL_PLAYER_RES}, 0, 0},
        {"failing call: zeros in both", 0, {USER_GAME_DATA_RES, CONTROL_PLAYER_RES}, 0, 0},
    };
    auto c = m_svc.Connect();
    ASSERT_TRUE(c);
    unsigned long long ulNode = 0xC000;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.lpszName);
        UserGameDataReq req = MakeGameDataReq(41030, k.iGameID, 7, "10.0.0.9", ++ulNode, 5);
        ASSERT_TRUE(c->Send(USER_GAME_DATA_REQ, &req, sizeof(req)));
        auto v = RecvTypes(*c, k.vTypes);
        ASSERT_EQ(v.size(), k.vTypes.size());
        UserGameDataRes data;
        ASSERT_TRUE(v[0].As(data));
        EXPECT_EQ(data.iWinCount, k.iWinCount);
        EXPECT_EQ(PackedValue(data.ulPlayerNode), ulNode);
        // RecvTypes was already checked against vTypes, so two messages mean that the second is
        // the control reply.
        if (v.size() == 2) {
            ControlPlayerRes ctrl;
            ASSERT_TRUE(v[1].As(ctrl));
            EXPECT_EQ(ctrl.iResult, k.iControlResult);
            EXPECT_EQ(PackedValue(ctrl.ulPlayerNode), ulNode);
            EXPECT_EQ(PackedValue(ctrl.ulPlayerNodeId), 5u);
            if (k.iGameID == 0) {
                // Compares the raw bytes from offset 8 up to ulPlayerNode, so a field left unset
                // in the failing case shows without being named. The routing values are excluded
                // because they are echoed and not zero.
                ControlPlayerRes zeros;
                memset(&zeros, 0, sizeof(zeros));
                EXPECT_EQ(
                    memcmp(reinterpret_cast<char*>(&ctrl) + 8, reinterpret_cast<char*>(&zeros) + 8,
                           offsetof(ControlPlayerRes, ulPlayerNode) - 8),
                    0);
            } else {
                EXPECT_EQ(ctrl.iNeedControlMoney, 500);
                EXPECT_EQ(ctrl.iAlreadyControlMoney, 20);
            }
        }
        EXPECT_TRUE(ProbeAnswered(*c, 0xD000 + ulNode));
    }
    // The replies to game 0 hold zeros like those of a user without data, so this line is what
    // shows that the call really failed.
    EXPECT_TRUE(
        m_svc.Process().WaitForLog("userid[41030], game[0], login_ip[10.0.0.9] ExecSP() "
                                   "error ! info: "));
}

TEST_F(GameLogin, LogLinesReadTheLoginAddressWithinItsWidth) {
    // The address fills its field to the last byte, and the bytes of the following value are all
    // 'A'. Printing it as an ordinary C string would run on and give "1234567890123456A".
    auto c = m_svc.Connect();
    ASSERT_TRUE(c);
    // 16 characters and no NUL, followed by the routing values' bytes.
    UserGameDataReq req = MakeGameDataReq(41040, 5, 7, "1234567890123456", 0x4141414141414141ULL,
                                          0x4242424242424242ULL);
    ASSERT_TRUE(c->Send(USER_GAME_DATA_REQ, &req, sizeof(req)));
    // User 41040 is given no rows by this test, so only the statistics reply is expected and no
    // control follows.
    auto v = RecvTypes(*c, {USER_GAME_DATA_RES});
    ASSERT_EQ(v.size(), 1u);
    // The bracket directly after the sixteenth character shows that printing stopped at the
    // field's width. This wait also has to come before the search for the overrun, which would
    // pass on a log without the line.
    EXPECT_TRUE(m_svc.Process().WaitForLog("userid[41040],gameid[5],login_ip[1234567890123456],"));
    EXPECT_EQ(m_svc.Process().Log().find("1234567890123456A"), std::string::npos);
}

TEST_F(GameLogin, DisconnectDeletesTheOnlineStatusWithoutReply) {
    ASSERT_TRUE(Seed({41050, kToken, 0, 1, 1, 1}));
    // Inserted after Seed, which would delete it; without this row the count of 0 below would
    // prove nothing.
    ASSERT_TRUE(
        Sql("INSERT INTO qp_game_user_db.user_online (user_id, game_id, server_id) "
            "VALUES (41050, 5, 7)"));
    auto c = m_svc.Connect();
    ASSERT_TRUE(c);
    // Only the user id is set and the other fields stay zero, yet the row at game 5, server 7 must
    // go: the id alone is enough to find it.
    GameUserDisconnect msg{};
    msg.iUserID = 41050;
    ASSERT_TRUE(c->Send(GAME_USER_DISCONNECT, &msg, sizeof(msg)));
    // A disconnect has no reply to wait for, so the probe's answer marks the point from which the
    // table may be read. It also shows that a user's disconnect leaves the server's connection
    // open, which is used again below.
    ASSERT_TRUE(ProbeAnswered(*c, 0xE000));
    EXPECT_EQ(SqlValue("SELECT COUNT(*) FROM qp_game_user_db.user_online WHERE user_id=41050"),
              "0");
    EXPECT_TRUE(m_svc.Process().WaitForLog("userid[41050], res[0]"));

    // A disconnect of the wrong length closes the connection.
    char buf[16] = {0};
    ASSERT_TRUE(c->Send(GAME_USER_DISCONNECT, buf, 13));
    EXPECT_TRUE(c->WaitClosed());
    EXPECT_TRUE(
        m_svc.Process().WaitForLog("buffer length is not match ! length[13] != sizeof(12)"));
}

}  // namespace
}  // namespace qs_test
