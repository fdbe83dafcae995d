// Tournament requests through the running service against the reference
// databases: identification with its entry cost and follow-on game data,
// result booking with its award record, online-status deletion, sign-up
// check and lobby figures; short messages, zero routing values, failing
// procedures, and the entry password never in the log.
#include <signal.h>

#include <optional>

#include "BankTestSupport.h"
#include "QsStack.h"
#include "ServiceHarness.h"
#include "TestSecrets.h"
#include "lobby_server_msg.h"
#include "mysql_log_msg.h"
#include "server_queue_compete_msg.h"
#include "signup_queue_msg.h"
#include "tests/integration/support/PackedValue.h"

namespace qs_test {
namespace {

// Users of this suite: 48001 to 48999; 48999 carries the log markers. The
// tournaments and game servers it seeds use ids of the same range.
constexpr int kMarkerUser = 48999;
// The server row with this id is shared by all tests of the fixture and is written again before
// each of them. Tournaments refer to it, which is how the expected server name and address get
// into the replies.
constexpr int kServerID = 48701;
// The seeding statements write the game id out as 5, so a change here has to be made there too.
constexpr int kGameID = 5;
// Entry passwords (texts that appear nowhere else); the second fills its
// 33-byte field without a NUL.
const char* const kEntryPwd = kSecretEntryPwd;
// The stored hash is built from the first 33 characters of this text, the same number that fits
// the field of the request.
const char* const kLongEntryPwd = kSecretLongEntryPwd;
// All eight bytes differ, so a routing value that comes back cut short or with its bytes in
// another order does not compare equal.
const unsigned long long kNode = 0x0102030405060708ULL;

// Used to build both SQL text and the expected names that contain a user id.
std::string Id(int i) {
    return std::to_string(i);
}

// The UTF-8 text as upper-case hex, as SQL's HEX() gives it.
std::string Hex(const std::string& str) {
    // The loop below takes the bytes as unsigned. As signed values the bytes of Chinese text would
    // be negative and index before the table. For example, 0xE7 gives index 14 and then 7, which
    // is "E7".
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : str) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

// Removes every row of the user, log rows included.
::testing::AssertionResult RemoveCompeteUser(int iUserID) {
    // The tournament row is deleted by match_id because a seeded tournament has the id of its
    // user. The game server row is left alone, since it belongs to the whole suite.
    const std::string id = Id(iUserID);
    return Sql("DELETE FROM qp_game_user_db.user_account WHERE user_id=" + id + ";" +
               "DELETE FROM qp_game_coin_db.user_coin WHERE user_id=" + id + ";" +
               "DELETE FROM plat_user_db.plat_account WHERE user_id=" + id + ";" +
               "DELETE FROM qp_game_data_db.user_game_data WHERE user_id=" + id + ";" +
               "DELETE FROM qp_game_data_db.user_control WHERE user_id=" + id + ";" +
               "DELETE FROM qp_game_compete_db.compete_player WHERE user_id=" + id + ";" +
               "DELETE FROM qp_game_compete_db.compete_online WHERE user_id=" + id + ";" +
               "DELETE FROM qp_game_compete_db.compete_user_info WHERE user_id=" + id + ";" +
               "DELETE FROM qp_game_compete_db.compete_match WHERE match_id=" + id + ";" +
               "DELETE FROM qp_coin_interface_db.gamecoin_update_log WHERE user_id=" + id + ";" +
               "DELETE FROM qp_coin_interface_db.bankcoin_update_log WHERE user_id=" + id + ";");
}

// The game server of the suite's tournaments.
::testing::AssertionResult SeedServer() {
    // REPLACE overwrites the row of an earlier run or test, so seeding before every test does not
    // fail on a duplicate key.
    return Sql(
        "REPLACE INTO qp_game_user_db.game_server (server_id, game_id, server_name, "
        "server_ip, server_port, server_dns) VALUES (" +
        Id(kServerID) + ", 5, 'Compete Hall', '10.1.2.3', 40123, 'hall.example');");
}

// A user with an account, coins, a channel and game data with an active
// control; with lpszEntryPwd, signed up for tournament iUserID (same id) with
// that entry password, entry fee llFee, the given kind.
struct CompeteUser {
    // Serves as the tournament id as well, so two seeded users never share a tournament.
    int iUserID;
    long long llGameCoin;
    long long llBankCoin;
    const char* lpszEntryPwd;  // null: not signed up, no tournament
    long long llFee;
    int iSignupType;
    int iCompeteType;
};

::testing::AssertionResult SeedCompeteUser(const CompeteUser& u) {
    // Rows left by an earlier run would make the inserts fail or add to the expected log rows, so
    // the user is cleared first.
    auto r = RemoveCompeteUser(u.iUserID);
    if (!r)
        return r;
    const std::string id = Id(u.iUserID);
    std::string sql =
        "INSERT INTO qp_game_user_db.user_account (user_id, account, nick_name, sex, face_id) "
        "VALUES (" +
        id + ", 'cmp" + id + "', 'Nick " + id + "', 1, 9);" +
        "INSERT INTO qp_game_coin_db.user_coin (user_id, game_coin, bank_coin) VALUES (" + id +
        "," + std::to_string(u.llGameCoin) + "," + std::to_string(u.llBankCoin) + ");" +
        "INSERT INTO plat_user_db.plat_account (user_id, account, channel_id) VALUES (" + id +
        ", 'cmp" + id + "', 77);" +
        "INSERT INTO qp_game_data_db.user_game_data (user_id, game_id, win_count, lose_count) "
        "VALUES (" +
        id + ", 5, 11, 12);" + "INSERT INTO qp_game_data_db.user_control VALUES (" + id +
        ", 5, 0, 1, 2, 10, 3, 0, 0, -50, 50, 30);";
    // Fee, sign-up type and tournament kind are used in this branch alone, which is why callers
    // that pass a null password give zeros for them. Without the branch the user has no
    // compete_player row, and a row found later must come from the code under test.
    if (u.lpszEntryPwd != nullptr) {
        // The password is stored as the SHA-256 of a salt followed by the text. The salt contains
        // the user id, so equal passwords of two users have different hashes.
        sql +=
            "INSERT INTO qp_game_compete_db.compete_match (match_id, game_id, match_name, "
            "entry_fee, status, signup_type, compete_type, server_id) VALUES (" +
            id + ", 5, 'Cup', " + std::to_string(u.llFee) + ", 1, " +
            std::to_string(u.iSignupType) + ", " + std::to_string(u.iCompeteType) + ", " +
            Id(kServerID) + ");" +
            "INSERT INTO qp_game_compete_db.compete_player (match_id, user_id, "
            "entry_pwd_salt, entry_pwd_hash) VALUES (" +
            id + ", " + id + ", 'salt" + id + "', SHA2(CONCAT('salt" + id + "', '" +
            std::string(u.lpszEntryPwd).substr(0, 33) + "'), 256));";
    }
    return Sql(sql);
}

// Gives both balances in one text, "game/bank": 1000 game coins and 50 bank coins read "1000/50".
// One comparison thus also shows that the other balance did not move.
std::string GameCoins(int iUserID) {
    return SqlRows(
        "SELECT CONCAT(game_coin, '/', bank_coin) FROM qp_game_coin_db.user_coin "
        "WHERE user_id=" +
        Id(iUserID));
}

// The entry-cost rows of the user: "source/game/server/first/rd/site" each.
std::string EntryCostRows(int iUserID) {
    // Ordering by id keeps the rows in the order they were written. "105/5/48701/1000/20/0" is
    // source 105, game 5, server 48701, a balance of 1000 before the charge, a cost of 20 and site
    // 0.
    return SqlRows(
        "SELECT CONCAT_WS('/', source_id, game_id, server_id, first_value, rd_value, "
        "site_id) FROM qp_coin_interface_db.gamecoin_update_log WHERE user_id=" +
        Id(iUserID) + " ORDER BY id");
}

// The award rows of the user:
// "source/game/server/first_money/rd_money/first_bank/rd_bank/site/HEX(operator)/HEX(remark)".
std::string AwardRows(int iUserID) {
    // Operator and remark are compared as hex digits, so the character set of the test's own
    // connection cannot alter the Chinese text on its way back.
    return SqlRows(
        "SELECT CONCAT_WS('/', source_id, game_id, server_id, first_money, rd_money, "
        "first_bank_coin, rd_bank_coin, site_id, HEX(operator), HEX(remark)) FROM "
        "qp_coin_interface_db.bankcoin_update_log WHERE user_id=" +
        Id(iUserID) + " ORDER BY id");
}

// Waits until every record queued before now has been written: a Vesk
// change of the marker user goes through the same queue, in order.
::testing::AssertionResult FlushCompeteLog(FramedClient& c) {
    // The process id separates runs and the counter separates calls within a run, so a marker row
    // left by an earlier flush is never taken for the new one.
    static int s_iMarker = 0;
    const std::string strMarker =
        "cmp-marker-" + std::to_string(getpid()) + "-" + std::to_string(++s_iMarker);
    UserVeskUpdateCoinReq req = MakeVesk(kMarkerUser, 0, "marker", strMarker.c_str());
    if (!c.Send(USER_VESK_UPDATE_COIN_REQ, &req, sizeof(req)))
        return ::testing::AssertionFailure() << "marker not sent";
    const std::string strCount =
        "SELECT COUNT(*) FROM qp_game_log_db.web_game_coin_log WHERE user_id=" + Id(kMarkerUser) +
        " AND operator_name='" + strMarker + "'";
    // Log rows are written after the reply, so an empty table proves nothing until the queue has
    // drained. Tests that expect no row have to call this before they look.
    if (!WaitUntil([&] { return SqlRows(strCount) == "1"; }))
        return ::testing::AssertionFailure() << "marker " << strMarker << " not written";
    return ::testing::AssertionSuccess();
}

// Renames a table of the tournament database away while it lives, so that
// the procedures reading it fail.
class CompeteTableAway {
public:
    // A constructor cannot use the ASSERT macros, which return from the function, so a failed
    // rename is reported with EXPECT and the test goes on.
    explicit CompeteTableAway(const std::string& strTable) : m_strTable(strTable) {
        EXPECT_TRUE(Sql("RENAME TABLE qp_game_compete_db." + m_strTable +
                        " TO qp_game_compete_db." + m_strTable + "_away"));
    }
    // Runs at the end of the scope even when an ASSERT leaves the test early, so the table is back
    // for the tests that follow.
    ~CompeteTableAway() {
        EXPECT_TRUE(Sql("RENAME TABLE qp_game_compete_db." + m_strTable +
                        "_away TO qp_game_compete_db." + m_strTable));
    }
    // A copy would rename the table back a second time when it is destroyed, and that statement
    // would fail.
    CompeteTableAway(const CompeteTableAway&) = delete;
    CompeteTableAway& operator=(const CompeteTableAway&) = delete;

private:
    std::string m_strTable;
};

CompeteUserIdentifyRequest MakeIdentify(int iUserID, int iTurn, const char* lpszPwd,
                                        unsigned long long ulNode) {
    CompeteUserIdentifyRequest req;
    // The whole structure goes out as raw bytes, so it is cleared first; padding, text tails and
    // fields not set below are then sent as zeros.
    memset(&req, 0, sizeof(req));
    // Matches the seeding, where the tournament has the same id as its user.
    req.llCompeteID = iUserID;
    req.iUserID = iUserID;
    FillText(req.szPasswd, lpszPwd);
    FillText(req.szMachineSerail, "SERIAL-42");
    FillText(req.szAddrIp, "192.168.7.8");
    req.cSignupType = 1;
    req.cCompeteType = 1;
    req.cLogonType = 2;
    req.iGameID = kGameID;
    req.iServerID = kServerID;
    req.iCurTurn = iTurn;
    req.ulPlayerNode = ulNode;
    // The second routing value is one more than the first, so a reply that swaps the two or
    // repeats one of them is noticed. A node of 0 still gives 1 here.
    req.ulPlayerNodeId = ulNode + 1;
    return req;
}

CompeteUserDataUpdateMsg MakeResult(int iUserID, int iRank, int iAward, unsigned char ucType) {
    CompeteUserDataUpdateMsg req;
    // The flag bDelOnlineStatus stays zero through this, so a booking leaves the online row alone
    // unless the test sets the byte itself.
    memset(&req, 0, sizeof(req));
    req.llCompeteID = iUserID;
    req.iUserID = iUserID;
    FillText(req.szNickName, "Nick");
    req.iGameID = kGameID;
    req.iServerID = kServerID;
    req.iCompeteRank = iRank;
    req.iCompeteScore = 880;
    req.iCompeteAwardCoin = iAward;
    req.iCompeteAwardMonthScore = 15;
    req.sCompeteTurn = 3;
    req.ucSignupType = 1;
    // The kind is an unsigned byte, so values above 127, such as the 200 used below, are passed in
    // as they are.
    req.ucCompeteType = ucType;
    req.ucGameStatus = 2;
    return req;
}

// Both kinds are signed bytes here, unlike the unsigned ones of a result message, so a negative
// sign-up type can be sent.
UserSignupAuthenReq MakeSignup(int iUserID, const char* lpszPwd, signed char cSignup,
                               signed char cCompete, unsigned long long ulNode) {
    UserSignupAuthenReq req;
    memset(&req, 0, sizeof(req));
    req.iUserID = iUserID;
    FillText(req.szPasswd, lpszPwd);
    req.cSignupType = cSignup;
    req.cCompeteType = cCompete;
    FillText(req.szMachineSerial, "SERIAL-43");
    FillText(req.szIpAddr, "192.168.7.9");
    req.ulPlayerNode = ulNode;
    req.ulPlayerNodeId = ulNode + 1;
    return req;
}

CompeteLobbyUserInfoReq MakeLobby(int iUserID, unsigned long long ulNode) {
    CompeteLobbyUserInfoReq req;
    memset(&req, 0, sizeof(req));
    // The user and the two routing values are the whole request; what else the structure holds is
    // sent as zero.
    req.iUserID = iUserID;
    req.ulPlayerNode = ulNode;
    req.ulPlayerNodeId = ulNode + 1;
    return req;
}

// Receives the next message and turns it into T when both type and content fit. The function
// returns a value, so it cannot use ASSERT. It records a failure that names what came and gives
// back an empty optional, on which the caller then stops.
template <class T>
std::optional<T> RecvAs(FramedClient& c, uint16_t usType) {
    auto m = c.Recv();
    if (!m) {
        ADD_FAILURE() << "no message where 0x" << std::hex << usType << " was due";
        return std::nullopt;
    }
    T out;
    // The type is compared before the body is copied, so another message that happens to have a
    // fitting size is not read as T.
    if (m->type != usType || !m->As(out)) {
        ADD_FAILURE() << "got type 0x" << std::hex << m->type << std::dec << " of " << m->size()
                      << " bytes where 0x" << std::hex << usType << " was due";
        return std::nullopt;
    }
    return out;
}

// Every test gets its own service process and one connection to it, while the database is shared.
// That is why each test seeds users of its own.
class Compete : public ::testing::Test {
protected:
    void SetUp() override {
        // The server row is written before the service starts, so the service finds it whenever it
        // reads the table.
        ASSERT_TRUE(SeedServer());
        ASSERT_TRUE(m_svc.StartAndWait());
        m_client = m_svc.Connect();
        ASSERT_TRUE(m_client);
    }
    void TearDown() override {
        // No entry password reaches the log, not even a part of it.
        const std::string strLog = m_svc.Process().Log();
        // The short pieces also cover the wrong passwords that the tests send, such as CmpPw#wrong
        // and CmpPw#bad.
        for (const char* lpszSecret : {kEntryPwd, "CmpPw#", "CmpPwLong#"}) {
            EXPECT_EQ(strLog.find(lpszSecret), std::string::npos) << lpszSecret << " in the log";
        }
        // The connection is closed first, so the service is asked to stop with no client of this
        // test attached. An exit code other than 0 fails the test.
        m_client.reset();
        EXPECT_EQ(m_svc.Process().Stop(SIGTERM), 0);
    }
    // Valid in a test body because GoogleTest skips the body when an ASSERT in SetUp has failed.
    FramedClient& C() { return *m_client; }

    // Declared before the client, so the client is destroyed first and the service outlives its
    // connection.
    ServiceUnderTest m_svc;
    std::unique_ptr<FramedClient> m_client;
};

// ---- Identification ---------------------------------------------------------

struct IdentifyCase {
    const char* lpszName;
    int iUserID;
    int iTurn;
    long long llFee;
    // Differs from the seeded password in one case only; the seeded one is kEntryPwd throughout.
    const char* lpszSentPwd;
    int iErrorCode;           // expected in the reply
    bool bGameData;           // 0xD081 and 0xD085 follow
    const char* lpszCostRow;  // expected entry-cost rows ("" none)
    const char* lpszCoins;    // game/bank afterwards
};

// All cases start from 1000 game coins and 50 bank coins. A fee of 20 in turn 1 leaves 980, turn 2
// leaves 1000, and a fee of 5000 exceeds the balance and is answered with code 4. Each case reads
// its replies in order, sends a probe, drains the log queue and only then looks at the tables.
TEST_F(Compete, IdentificationAnswersChargesTurnOneAndFollowsWithGameData) {
    const IdentifyCase cases[] = {
        {"turn 1 with a cost", 48001, 1, 20, kEntryPwd, 0, true, "105/5/48701/1000/20/0", "980/50"},
        {"turn 2: no charge", 48002, 2, 20, kEntryPwd, 0, true, "", "1000/50"},
        {"turn 1 without a cost", 48003, 1, 0, kEntryPwd, 0, true, "", "1000/50"},
        {"wrong entry password", 48004, 1, 20, "CmpPw#wrong", 3, false, "", "1000/50"},
        {"not enough coins", 48005, 1, 5000, kEntryPwd, 4, false, "", "1000/50"},
    };
    for (const IdentifyCase& k : cases) {
        SCOPED_TRACE(k.lpszName);
        ASSERT_TRUE(SeedCompeteUser({k.iUserID, 1000, 50, kEntryPwd, k.llFee, 1, 1}));
        // Each case has its own routing values, so a reply left over from the case before cannot
        // pass for the expected one.
        const unsigned long long ulNode = kNode + k.iUserID;
        auto req = MakeIdentify(k.iUserID, k.iTurn, k.lpszSentPwd, ulNode);
        ASSERT_TRUE(C().SendMsg(COMPETE_USER_IDENTIFY_REQ, req));

        // The identification reply has to come first and the game data after it; messages are read
        // in the order they arrive, so another order fails here.
        auto res = RecvAs<CompeteUserIdentityResponse>(C(), COMPETE_USER_IDENTIFY_RES);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->iErrorCode, k.iErrorCode);
        EXPECT_EQ(PackedValue(res->ulPlayerNode), ulNode);
        EXPECT_EQ(PackedValue(res->ulPlayerNodeId), ulNode + 1);
        // The names and the server address are compared for accepted entries only. The routing
        // values above are checked for refused ones as well, since the reply has to find its way
        // back in both cases.
        if (k.iErrorCode == 0) {
            EXPECT_STREQ(res->szUserName, ("cmp" + Id(k.iUserID)).c_str());
            EXPECT_STREQ(res->szNickName, ("Nick " + Id(k.iUserID)).c_str());
            EXPECT_EQ(res->iGameID, kGameID);
            EXPECT_EQ(res->iServerID, kServerID);
            EXPECT_STREQ(res->szServerName, "Compete Hall");
            EXPECT_STREQ(res->szServerIP, "10.1.2.3");
            EXPECT_EQ(res->iServerPort, 40123);
            EXPECT_STREQ(res->szServerDNS, "hall.example");
            // The channel is stored as the number 77 and arrives as text.
            EXPECT_STREQ(res->szChannelID, "77");
            EXPECT_EQ(res->cGender, 1);
            EXPECT_EQ(res->iIconNum, 9);
        }
        if (k.bGameData) {
            auto data = RecvAs<UserGameDataRes>(C(), USER_GAME_DATA_RES);
            ASSERT_TRUE(data);
            // The counts 11 and 12 are the seeded ones and differ, so swapped fields would show.
            EXPECT_EQ(data->iWinCount, 11);
            EXPECT_EQ(data->iLoseCount, 12);
            EXPECT_EQ(PackedValue(data->ulPlayerNode), ulNode);
            // The control message comes after the game data and is due because the seeding gives
            // the user a control row for this game.
            auto ctrl = RecvAs<ControlPlayerRes>(C(), CONTROL_PLAYER_RES);
            ASSERT_TRUE(ctrl);
            EXPECT_EQ(ctrl->userId, k.iUserID);
            EXPECT_EQ(PackedValue(ctrl->ulPlayerNodeId), ulNode + 1);
        }
        // Nothing else follows.
        EXPECT_TRUE(ProbeAnswered(C(), kNode));
        ASSERT_TRUE(FlushCompeteLog(C()));
        // Refused entries, later turns and free entries all expect an empty text here, which has
        // meaning only because the queue was drained just before.
        EXPECT_EQ(EntryCostRows(k.iUserID), k.lpszCostRow);
        EXPECT_EQ(GameCoins(k.iUserID), k.lpszCoins);
        // The game data used the entry's address as the login address.
        if (k.bGameData) {
            EXPECT_EQ(SqlRows("SELECT last_login_ip FROM qp_game_data_db.user_game_data WHERE "
                              "user_id=" +
                              Id(k.iUserID)),
                      "192.168.7.8");
        }
    }
    // Belongs to the first case: the balance logged is the one before the charge, 1000, next to
    // the cost of 20.
    EXPECT_TRUE(m_svc.Process().WaitForLog(
        "userid[48001] gameid[5] serverid[48701] firstcoin[1000] costcoin[20]"));
}

TEST_F(Compete, IdentificationChargesAnEntryOnceAndReadsAFullPasswordWithinItsField) {
    // The password fills its 33 bytes without a NUL: exactly those bytes are
    // checked (the stored one is cut to 33 as well).
    ASSERT_TRUE(SeedCompeteUser({48010, 1000, 0, kLongEntryPwd, 30, 1, 1}));
    // The same entry is identified twice in turn 1. Both are accepted and both are followed by
    // game data, but the cost is taken the first time only.
    for (int i = 0; i < 2; ++i) {
        auto req = MakeIdentify(48010, 1, kLongEntryPwd, kNode);
        ASSERT_TRUE(C().SendMsg(COMPETE_USER_IDENTIFY_REQ, req));
        auto res = RecvAs<CompeteUserIdentityResponse>(C(), COMPETE_USER_IDENTIFY_RES);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->iErrorCode, 0);
        ASSERT_TRUE(RecvAs<UserGameDataRes>(C(), USER_GAME_DATA_RES));
        ASSERT_TRUE(RecvAs<ControlPlayerRes>(C(), CONTROL_PLAYER_RES));
    }
    ASSERT_TRUE(FlushCompeteLog(C()));
    // A second cost row would appear on a line of its own and break the equality, so this also
    // proves that there is just one. The balance agrees: 1000 less 30 is 970.
    EXPECT_EQ(EntryCostRows(48010), "105/5/48701/1000/30/0");
    EXPECT_EQ(GameCoins(48010), "970/0");
}

TEST_F(Compete, IdentificationWhoseProcedureFailsAnswersCode100AndNothingElse) {
    ASSERT_TRUE(SeedCompeteUser({48020, 1000, 0, kEntryPwd, 20, 1, 1}));
    {
        // The table is away for this block only; the probe is answered while it is still missing,
        // and the checks after the block run with the table back.
        CompeteTableAway away("compete_player");
        auto req = MakeIdentify(48020, 1, kEntryPwd, kNode);
        ASSERT_TRUE(C().SendMsg(COMPETE_USER_IDENTIFY_REQ, req));
        auto res = RecvAs<CompeteUserIdentityResponse>(C(), COMPETE_USER_IDENTIFY_RES);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->iErrorCode, COMPETE_ERROR_DB_FAILED);
        EXPECT_STREQ(res->szUserName, "");
        // The routing values are returned although the procedure gave no row, so the caller can
        // still be told of the failure.
        EXPECT_EQ(PackedValue(res->ulPlayerNode), kNode);
        // If game data had been sent after the failure, it would arrive before the answer to this
        // probe.
        EXPECT_TRUE(ProbeAnswered(C(), kNode + 100));
    }
    ASSERT_TRUE(FlushCompeteLog(C()));
    EXPECT_EQ(EntryCostRows(48020), "");
    EXPECT_EQ(GameCoins(48020), "1000/0");
    EXPECT_TRUE(m_svc.Process().WaitForLog("userid[48020], serverid[48701] ExecSP() error !"));
}

TEST_F(Compete, IdentificationWithZeroRoutingValuesCallsNothingAndSendsNothing) {
    ASSERT_TRUE(SeedCompeteUser({48030, 1000, 0, kEntryPwd, 20, 1, 1}));
    auto req = MakeIdentify(48030, 1, kEntryPwd, 0);
    // MakeIdentify turned the zero node into a node id of 1, so the second value has to be cleared
    // as well to get a request without any routing value.
    req.ulPlayerNodeId = 0;
    ASSERT_TRUE(C().SendMsg(COMPETE_USER_IDENTIFY_REQ, req));
    // The probe has routing values of its own and must be the first thing answered, which shows
    // that the request above got no reply.
    EXPECT_TRUE(ProbeAnswered(C(), kNode));
    ASSERT_TRUE(FlushCompeteLog(C()));
    EXPECT_EQ(GameCoins(48030), "1000/0");
    EXPECT_EQ(EntryCostRows(48030), "");
    // The password and the coins would have been good for an entry, so unchanged coins, no cost
    // row and no online row together show that the entry was not carried out.
    EXPECT_EQ(SqlRows("SELECT COUNT(*) FROM qp_game_compete_db.compete_online WHERE user_id=48030"),
              "0");
    EXPECT_TRUE(m_svc.Process().WaitForLog("userid[48030] node is zero!"));
}

// ---- Length rule ------------------------------------------------------------

struct ShortCase {
    // The size is that of the complete body; the test sends one byte less. The name labels the
    // case in a failure message and is not compared with the log.
    uint16_t usType;
    size_t ulSize;
    const char* lpszModule;
};

TEST_F(Compete, MessagesShorterThanTheirBodyAreRefusedAndClosedLongerOnesReadAsTheBody) {
    ASSERT_TRUE(SeedCompeteUser({48040, 1000, 0, kEntryPwd, 20, 1, 1}));
    const ShortCase cases[] = {
        {COMPETE_USER_IDENTIFY_REQ, sizeof(CompeteUserIdentifyRequest),
         "HandleCompeteUserIdentifyRequest"},
        {COMPETE_USER_DATA_UPDATE, sizeof(CompeteUserDataUpdateMsg),
         "HandleCompeteUserDataUpdateMsg"},
        {COMPETE_CLEAN_ONLINE_STATUS, sizeof(CompeteCleanOnlineStatus),
         "HandleCompeteDeleteUserOnlineMsg"},
        {USER_SIGNUP_AUTHEN_REQ, sizeof(UserSignupAuthenReq), "HandleCompeteSignupAuthenRequest"},
        {COMPETE_LOBBY_USER_INFO_REQ, sizeof(CompeteLobbyUserInfoReq),
         "HandleLobbyUserCompeteInfoRequest"},
    };
    // A full identification with a cost, cut by one byte: refused before it is
    // read, so nothing is charged.
    auto full = MakeIdentify(48040, 1, kEntryPwd, kNode);
    for (const ShortCase& k : cases) {
        SCOPED_TRACE(k.lpszModule);
        // The service closes the connection after a short message, so each case opens its own and
        // the fixture's stays usable for the second half of the test.
        auto c = m_svc.Connect();
        ASSERT_TRUE(c);
        // The bytes come from the identification request whatever the type, because the length is
        // refused before the content matters. No body in the table may therefore be larger than
        // that structure by more than one byte.
        ASSERT_TRUE(c->Send(k.usType, &full, k.ulSize - 1));
        EXPECT_TRUE(c->WaitClosed());
        EXPECT_TRUE(m_svc.Process().WaitForLog("buffer length is not match ! length[" +
                                               std::to_string(k.ulSize - 1) + "] != sizeof(" +
                                               std::to_string(k.ulSize) + ")"));
    }
    // The cut request was a valid turn 1 entry with a fee of 20, so a service that read it anyway
    // would leave 980.
    EXPECT_EQ(GameCoins(48040), "1000/0");

    // Four bytes more than the body: answered as the body.
    char longer[sizeof(CompeteLobbyUserInfoReq) + 4] = {};
    auto lobby = MakeLobby(48040, kNode);
    // The request fills the front of the buffer and the four bytes after it stay zero.
    memcpy(longer, &lobby, sizeof(lobby));
    ASSERT_TRUE(C().Send(COMPETE_LOBBY_USER_INFO_REQ, longer, sizeof(longer)));
    auto res = RecvAs<CompeteLobbyUserInfoRes>(C(), COMPETE_LOBBY_USER_INFO_RES);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->iUserID, 48040);
    EXPECT_EQ(PackedValue(res->ulPlayerNode), kNode);
}

// ---- Result booking ---------------------------------------------------------

struct ResultCase {
    const char* lpszName;
    int iUserID;
    int iRank;
    int iAward;
    unsigned char ucType;
    // A std::string, since the expected row is put together at run time from the award, the kind
    // and the rank.
    std::string strAwardRow;  // expected award rows ("" none)
    const char* lpszCoins;    // game/bank afterwards
    const char* lpszBooked;   // "rank/prize/compete_type" of the entry ("" none)
};

// Awards go to the bank balance: 40 and an award of 500 give "700/540", while the 700 game coins
// stay. Every case is checked in three places, the award log, the balances and the tournament
// entry, because a booking can change one without the others.
TEST_F(Compete, ResultBookingCreditsTheAwardAndRecordsItWithItsRemark) {
    const std::string strOperator = Hex("系统");
    // "Dou Dizhu <month|day> tournament, rank <n>, coin award".
    const auto Row = [&](int iAward, const char* lpszKind, int iRank) {
        // Read from the left: source 102, game 5, server 48701, 700 game coins with a change of 0,
        // 40 bank coins with the award as change, site 0, then operator and remark in hex.
        return "102/5/48701/700/0/40/" + std::to_string(iAward) + "/0/" + strOperator + "/" +
               Hex(std::string("斗地主") + lpszKind + "赛排名第" + std::to_string(iRank) +
                   "奖励金币");
    };
    // Only kind 0 gives the daily remark here. Kind 200 gets the monthly one and is stored as 200;
    // read as a signed byte it would have become -56.
    const ResultCase cases[] = {
        {"monthly rank 2, award 500", 48101, 2, 500, 1, Row(500, "月", 2), "700/540", "2/500/1"},
        {"daily rank 1", 48102, 1, 300, 0, Row(300, "日", 1), "700/340", "1/300/0"},
        {"type 200 is monthly and passed as 200", 48103, 4, 50, 200, Row(50, "月", 4), "700/90",
         "4/50/200"},
        {"award 0: booked, no record", 48104, 9, 0, 1, "", "700/40", "9/0/1"},
        {"negative award: refused, no record", 48105, 9, -5, 1, "", "700/40", ""},
    };
    for (const ResultCase& k : cases) {
        SCOPED_TRACE(k.lpszName);
        // The user is seeded without a sign-up, so the entry read back at the end of the case was
        // made by the booking itself.
        ASSERT_TRUE(SeedCompeteUser({k.iUserID, 700, 40, nullptr, 0, 0, 0}));
        auto req = MakeResult(k.iUserID, k.iRank, k.iAward, k.ucType);
        ASSERT_TRUE(C().SendMsg(COMPETE_USER_DATA_UPDATE, req));
        // The test reads no message for a booking, so the probe's answer has to be the next thing
        // to arrive.
        EXPECT_TRUE(ProbeAnswered(C(), kNode));
        ASSERT_TRUE(FlushCompeteLog(C()));
        EXPECT_EQ(AwardRows(k.iUserID), k.strAwardRow);
        EXPECT_EQ(GameCoins(k.iUserID), k.lpszCoins);
        // An award of 0 still leaves an entry, "9/0/1", whereas the refused negative award leaves
        // none. The award log alone could not tell these two apart, as it is empty for both.
        EXPECT_EQ(SqlRows("SELECT CONCAT_WS('/', rank_no, prize, compete_type) FROM "
                          "qp_game_compete_db.compete_player WHERE user_id=" +
                          Id(k.iUserID)),
                  k.lpszBooked);
    }
}

TEST_F(Compete, ResultBookingClearsTheOnlineStatusWhenAskedAndRecordsNothingWhenItFails) {
    // Three users take part: 48110 is booked normally, 48111 meets a failing procedure and 48112
    // has no coin row.
    ASSERT_TRUE(SeedCompeteUser({48110, 700, 40, nullptr, 0, 0, 0}));
    ASSERT_TRUE(SeedCompeteUser({48111, 700, 40, nullptr, 0, 0, 0}));
    ASSERT_TRUE(
        Sql("INSERT INTO qp_game_compete_db.compete_online (user_id, match_id, game_id, "
            "server_id) VALUES (48110, 48110, 5, 48701)"));
    // Any non-zero byte of the flag asks for the deletion.
    auto req = MakeResult(48110, 1, 100, 1);
    // The byte is written through a pointer because assigning 7 to a bool would store 1. This way
    // the service really receives a flag that is neither 0 nor 1.
    reinterpret_cast<unsigned char*>(&req)[offsetof(CompeteUserDataUpdateMsg, bDelOnlineStatus)] =
        7;
    ASSERT_TRUE(C().SendMsg(COMPETE_USER_DATA_UPDATE, req));
    EXPECT_TRUE(ProbeAnswered(C(), kNode));
    EXPECT_EQ(SqlRows("SELECT COUNT(*) FROM qp_game_compete_db.compete_online WHERE user_id=48110"),
              "0");
    {
        CompeteTableAway away("compete_player");
        auto failing = MakeResult(48111, 1, 500, 1);
        ASSERT_TRUE(C().SendMsg(COMPETE_USER_DATA_UPDATE, failing));
        // The probe is answered before the block ends, so the booking is dealt with while the
        // table is still away. Without this wait it could run after the table had returned and
        // succeed.
        EXPECT_TRUE(ProbeAnswered(C(), kNode));
    }
    // A user without coins: the procedure refuses, nothing is recorded.
    ASSERT_TRUE(RemoveCompeteUser(48112));
    auto unknown = MakeResult(48112, 1, 500, 1);
    ASSERT_TRUE(C().SendMsg(COMPETE_USER_DATA_UPDATE, unknown));
    // One flush is enough for all bookings above, since their records would stand before the
    // marker in the same queue.
    ASSERT_TRUE(FlushCompeteLog(C()));
    // The record of the successful booking shows that records do arrive, which gives the two empty
    // results below their weight.
    EXPECT_NE(AwardRows(48110), "");
    EXPECT_EQ(AwardRows(48111), "");
    // A booking that failed on the missing table must not leave the award of 500 in the bank
    // balance.
    EXPECT_EQ(GameCoins(48111), "700/40");
    EXPECT_EQ(AwardRows(48112), "");
    EXPECT_TRUE(
        m_svc.Process().WaitForLog("userid[48111], competeid[48111] ExecSP() error ! info:"));
}

TEST_F(Compete, ResultBookingRecordsTheAwardWhateverTheCodeInTheProcedureRow) {
    // The procedure answers 0 for the first booking of an entry and 1 for a
    // later one added to it: both rows book the result, so both awards are
    // recorded.
    ASSERT_TRUE(SeedCompeteUser({48120, 700, 40, nullptr, 0, 0, 0}));
    // The two bookings are sent one after the other without waiting. The first raises the bank
    // balance from 40 to 540, the second from 540 to 740.
    for (int iAward : {500, 200}) {
        auto req = MakeResult(48120, 2, iAward, 1);
        ASSERT_TRUE(C().SendMsg(COMPETE_USER_DATA_UPDATE, req));
    }
    ASSERT_TRUE(FlushCompeteLog(C()));
    // The second row starts at 540, so each record has the balance of its own booking and not the
    // one before both.
    EXPECT_EQ(SqlRows("SELECT CONCAT_WS('/', first_bank_coin, rd_bank_coin) FROM "
                      "qp_coin_interface_db.bankcoin_update_log WHERE user_id=48120 ORDER BY id"),
              "40/500\n540/200");
    EXPECT_EQ(GameCoins(48120), "700/740");
    // Makes sure that the second booking really took the path with code 1; otherwise the test
    // would pass without having met it.
    EXPECT_TRUE(
        m_svc.Process().WaitForLog("userid[48120], competeid[48120] booked, procedure code[1]"));
}

// ---- Online status ----------------------------------------------------------

TEST_F(Compete, OnlineDeletionClearsTheUsersTournamentStatusOnly) {
    ASSERT_TRUE(SeedCompeteUser({48201, 0, 0, nullptr, 0, 0, 0}));
    ASSERT_TRUE(SeedCompeteUser({48202, 0, 0, nullptr, 0, 0, 0}));
    // Both users are online in the same tournament on the same server, so a deletion that went by
    // tournament or server and not by user would remove the second row too.
    ASSERT_TRUE(
        Sql("INSERT INTO qp_game_compete_db.compete_online (user_id, match_id, game_id, "
            "server_id) VALUES (48201, 1, 5, 48701), (48202, 1, 5, 48701)"));
    CompeteCleanOnlineStatus req;
    memset(&req, 0, sizeof(req));
    req.iUserID = 48201;
    ASSERT_TRUE(C().SendMsg(COMPETE_CLEAN_ONLINE_STATUS, req));
    EXPECT_TRUE(ProbeAnswered(C(), kNode));
    // The ids left are joined into one text, so a single comparison shows that 48201 is gone and
    // 48202 is still there.
    EXPECT_EQ(SqlRows("SELECT GROUP_CONCAT(user_id) FROM qp_game_compete_db.compete_online WHERE "
                      "user_id IN (48201, 48202)"),
              "48202");
}

// ---- Sign-up check ----------------------------------------------------------

struct SignupCase {
    const char* lpszName;
    int iUserID;
    const char* lpszPwd;
    signed char cSignup;
    signed char cCompete;
    int iErrorCode;
    const char* lpszIP;
    int iPort;
};

TEST_F(Compete, SignupCheckNamesTheTournamentServer) {
    // The tournament's sign-up type is negative: the signed byte is passed
    // with its sign.
    ASSERT_TRUE(SeedCompeteUser({48301, 0, 0, kEntryPwd, 0, -2, 1}));
    // All cases use the one user seeded above. Kind 3 does not match the seeded -2 and gives code
    // 1; the right kind with a wrong password gives code 2.
    const SignupCase cases[] = {
        {"signed up", 48301, kEntryPwd, -2, 1, 0, "10.1.2.3", 40123},
        {"wrong password", 48301, "CmpPw#bad", -2, 1, 2, "", 0},
        {"no sign-up of that kind", 48301, kEntryPwd, 3, 1, 1, "", 0},
    };
    for (const SignupCase& k : cases) {
        SCOPED_TRACE(k.lpszName);
        auto req = MakeSignup(k.iUserID, k.lpszPwd, k.cSignup, k.cCompete, kNode);
        ASSERT_TRUE(C().SendMsg(USER_SIGNUP_AUTHEN_REQ, req));
        auto res = RecvAs<UserSignupAuthenRes>(C(), USER_SIGNUP_AUTHEN_RES);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->iErrorCode, k.iErrorCode);
        EXPECT_EQ(res->iUserID, k.iUserID);
        // The kinds are returned as they were sent, also when the check refuses, as with the 3
        // that no sign-up has.
        EXPECT_EQ(res->cSignupType, k.cSignup);
        EXPECT_EQ(res->cCompeteType, k.cCompete);
        // A refusal must not reveal the server: the address is empty and the port 0, although the
        // tournament has a server.
        EXPECT_STREQ(res->szServerIP, k.lpszIP);
        EXPECT_EQ(res->iServerPort, k.iPort);
        EXPECT_EQ(PackedValue(res->ulPlayerNode), kNode);
        EXPECT_EQ(PackedValue(res->ulPlayerNodeId), kNode + 1);
    }
    {
        CompeteTableAway away("compete_player");
        // The routing value differs from the one used in the loop, so an earlier reply cannot be
        // mistaken for this one.
        auto req = MakeSignup(48301, kEntryPwd, -2, 1, kNode + 5);
        ASSERT_TRUE(C().SendMsg(USER_SIGNUP_AUTHEN_REQ, req));
        auto res = RecvAs<UserSignupAuthenRes>(C(), USER_SIGNUP_AUTHEN_RES);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->iErrorCode, COMPETE_ERROR_DB_FAILED);
        EXPECT_EQ(res->iUserID, 48301);
        // The procedure gave nothing back, so user and kinds in this reply must come from the
        // request.
        EXPECT_EQ(res->cSignupType, -2);
        EXPECT_EQ(res->cCompeteType, 1);
        EXPECT_STREQ(res->szServerIP, "");
        EXPECT_EQ(res->iServerPort, 0);
        EXPECT_EQ(PackedValue(res->ulPlayerNode), kNode + 5);
    }
}

// ---- Lobby figures ----------------------------------------------------------

TEST_F(Compete, LobbyFiguresWithRankAndCutOffGameZerosWithoutARowOrAfterAFailure) {
    // 48401 has a row and is online, 48402 serves as the one ranked above it, and 48403 stays
    // without a row.
    ASSERT_TRUE(SeedCompeteUser({48401, 0, 0, nullptr, 0, 0, 0}));
    ASSERT_TRUE(SeedCompeteUser({48402, 0, 0, nullptr, 0, 0, 0}));
    ASSERT_TRUE(SeedCompeteUser({48403, 0, 0, nullptr, 0, 0, 0}));
    // 48402 leads the month with a score no other suite reaches.
    ASSERT_TRUE(
        Sql("INSERT INTO qp_game_compete_db.compete_user_info VALUES "
            "(48401, 2, 3, 4, 2000000000), (48402, 0, 0, 0, 2000000001);"
            "INSERT INTO qp_game_compete_db.compete_online (user_id, match_id, game_id, "
            "server_id) VALUES (48401, 1, 5, 48701)"));
    auto req = MakeLobby(48401, kNode);
    ASSERT_TRUE(C().SendMsg(COMPETE_LOBBY_USER_INFO_REQ, req));
    auto res = RecvAs<CompeteLobbyUserInfoRes>(C(), COMPETE_LOBBY_USER_INFO_RES);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->iErrorCode, 0);
    EXPECT_EQ(res->iUserID, 48401);
    EXPECT_EQ(res->iFreeCount, 2);
    EXPECT_EQ(res->iDayTicketCount, 3);
    EXPECT_EQ(res->iMonthTicketCount, 4);
    EXPECT_EQ(res->iCompeteMonthScore, 2000000000);
    // 48402 has 2000000001, one more than this user, which makes this user second. Both scores are
    // below 2147483647, the largest value of a 32-bit int.
    EXPECT_EQ(res->iCompeteMonthRank, 2);
    // True because of the online row seeded above; the address that follows is the one of the
    // server named in that row.
    EXPECT_TRUE(res->bDisconnect);
    EXPECT_EQ(res->usServerPort, 40123);  // above 32767: read unsigned
    EXPECT_STREQ(res->szServerIp, "10.1.2.3");
    EXPECT_EQ(PackedValue(res->ulPlayerNode), kNode);
    EXPECT_EQ(PackedValue(res->ulPlayerNodeId), kNode + 1);

    // Compares the whole reply with a structure that is zero except for the user and the routing
    // values, so a stray value in any field or in the padding fails. The error code is part of it
    // and is expected to be 0, even after a failure.
    const auto ExpectZeros = [&](int iUserID, unsigned long long ulNode) {
        auto z = RecvAs<CompeteLobbyUserInfoRes>(C(), COMPETE_LOBBY_USER_INFO_RES);
        ASSERT_TRUE(z);
        CompeteLobbyUserInfoRes expected;
        memset(&expected, 0, sizeof(expected));
        // The header is taken over from the reply, as its contents are not what is compared here.
        memcpy(&expected.header, &z->header, sizeof(expected.header));
        expected.iUserID = iUserID;
        expected.ulPlayerNode = ulNode;
        expected.ulPlayerNodeId = ulNode + 1;
        EXPECT_EQ(memcmp(&*z, &expected, sizeof(expected)), 0);
    };
    {
        SCOPED_TRACE("user without a row");
        auto none = MakeLobby(48403, kNode + 3);
        ASSERT_TRUE(C().SendMsg(COMPETE_LOBBY_USER_INFO_REQ, none));
        ExpectZeros(48403, kNode + 3);
    }
    {
        SCOPED_TRACE("failing procedure");
        CompeteTableAway away("compete_user_info");
        // This user received real figures a moment ago, so zeros now show that a failure does not
        // repeat an earlier answer.
        auto failing = MakeLobby(48401, kNode + 4);
        ASSERT_TRUE(C().SendMsg(COMPETE_LOBBY_USER_INFO_REQ, failing));
        ExpectZeros(48401, kNode + 4);
    }
}

// ---- At most once -----------------------------------------------------------

TEST_F(Compete, ACoinMoveCutOffAfterItsCommitIsAppliedOnceReportedUnknownAndNotRecorded) {
    // The entry cost: reply with code 100, no game data.
    ASSERT_TRUE(SeedCompeteUser({48501, 1000, 50, kEntryPwd, 20, 1, 1}));
    {
        // Names the procedure whose call is to be cut; the request is sent with this in place, and
        // Cut() then has to succeed before the reply is awaited.
        CutAtPause pause("compete_user_identify_request");
        auto req = MakeIdentify(48501, 1, kEntryPwd, kNode);
        ASSERT_TRUE(C().SendMsg(COMPETE_USER_IDENTIFY_REQ, req));
        ASSERT_TRUE(pause.Cut());
        // Received directly and not through RecvAs, because the reply may take longer than usual
        // after the cut and gets up to 20 s.
        auto m = C().Recv(std::chrono::seconds(20));
        ASSERT_TRUE(m);
        CompeteUserIdentityResponse res;
        ASSERT_TRUE(m->type == COMPETE_USER_IDENTIFY_RES && m->As(res));
        EXPECT_EQ(res.iErrorCode, COMPETE_ERROR_DB_FAILED);
        // After a cut call no game data may follow the reply, so the probe has to be the next
        // message answered.
        EXPECT_TRUE(ProbeAnswered(C(), kNode));
    }
    // The fee of 20 has left the balance although the reply reports a failure. Code 100 therefore
    // does not mean that nothing was charged.
    EXPECT_EQ(GameCoins(48501), "980/50") << "not charged exactly once";
    // The amount is 0 because the request built by MakeIdentify names no cost; the award below is
    // logged with the 500 it asked for.
    EXPECT_TRUE(m_svc.Process().WaitForLog(
        "userid[48501] type[0xC400] competeid[48501] amount[0]: the call may have reached the "
        "database and is not run again, its outcome is unknown"));

    // The award.
    ASSERT_TRUE(SeedCompeteUser({48502, 700, 40, nullptr, 0, 0, 0}));
    {
        CutAtPause pause("compete_user_data_update");
        auto req = MakeResult(48502, 2, 500, 1);
        ASSERT_TRUE(C().SendMsg(COMPETE_USER_DATA_UPDATE, req));
        ASSERT_TRUE(pause.Cut());
        // A booking has no reply to wait for in this test, so the log line is the sign that the
        // service has finished with the cut call.
        EXPECT_TRUE(m_svc.Process().WaitForLog(
            "userid[48502] type[0xC402] competeid[48502] amount[500]: the call may have reached "
            "the database and is not run again, its outcome is unknown",
            std::chrono::seconds(20)));
    }
    // One run gives 40 and 500, which is 540. A repeated call would have added the award again and
    // left 1040.
    EXPECT_EQ(GameCoins(48502), "700/540") << "not credited exactly once";

    // Without the flush the two empty results below could simply mean that the records had not
    // been written yet.
    ASSERT_TRUE(FlushCompeteLog(C()));
    EXPECT_EQ(EntryCostRows(48501), "");
    EXPECT_EQ(AwardRows(48502), "");
}

}  // namespace
}  // namespace qs_test
