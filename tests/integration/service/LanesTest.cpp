// Request lanes (network/lanes=4) through the running service: one user's
// coin moves from several connections chain one after another in each
// connection's order while other users' moves run beside them; every
// connection's replies in request order; a restart clean-up amid logins runs
// after every login before it and before every login after it.
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <thread>

#include "BankTestSupport.h"
#include "MetricsScrape.h"
#include "QsStack.h"
#include "TestSecrets.h"
#include "lobby_server_msg.h"
#include "tests/integration/support/PackedValue.h"

namespace qs_test {
namespace {

// Users of this suite: 57001 to 57199. 57001 is the user whose moves chain,
// 57010 to 57049 carry the load, 57101 to 57140 log in at kServer, 57150 to
// 57189 check flags.
constexpr int kChainUser = 57001;
constexpr int kFirstLoadUser = 57010;
constexpr int kLoadUsers = 40;
constexpr int kFirstLoginUser = 57101;
constexpr int kLoginUsers = 40;
constexpr int kServer = 5790;

class Lanes : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_EQ(SecretsInLog(m_svc.Process().Log()), "") << "a secret in the log";
        EXPECT_EQ(m_svc.Process().Stop(SIGTERM), 0);
    }
    // iCount connections to the service; false when one cannot connect.
    bool ConnectAll(int iCount, std::vector<std::unique_ptr<FramedClient>>& vecClients) {
        for (int c = 0; c < iCount; ++c) {
            vecClients.push_back(m_svc.Connect());
            if (!vecClients.back())
                return false;
        }
        return true;
    }

    // Room for every read a test sends at once; a small send ring, so that
    // replies released together behind a slow one must wait for its room.
    const uint16_t m_usMetricsPort = ServicePortForThisTest(500);
    ServiceUnderTest m_svc{{"network/lanes=4", "network/MAX_RECV_COUNT=1000",
                            "network/MAX_SEND_COUNT=8",
                            "metrics/addr=" + std::to_string(m_usMetricsPort)}};
};

// One connection's requests and the reply each is due.
struct SentMove {
    uint16_t usReplyType;
    unsigned long long ulNode;
};

// Reads the replies of vecSent in order: each of the due type, with its
// request's routing value and a result of 0.
void ExpectRepliesInOrder(FramedClient& c, const std::vector<SentMove>& vecSent) {
    for (size_t i = 0; i < vecSent.size(); ++i) {
        auto m = c.Recv(std::chrono::seconds(20));
        ASSERT_TRUE(m) << "no reply " << i;
        ASSERT_EQ(m->type, vecSent[i].usReplyType) << "reply " << i;
        UserGetBankCoinRes res;  // the deposit's reply has the same layout
        ASSERT_TRUE(m->As(res)) << "reply " << i;
        ASSERT_EQ(PackedValue(res.ulPlayerNode), vecSent[i].ulNode)
            << "reply " << i << " out of order";
        EXPECT_EQ(res.iResultType, 0) << "reply " << i;
    }
}

TEST_F(Lanes, OneUsersMovesChainInEachConnectionsOrderAndRepliesKeepRequestOrder) {
    constexpr long long kStart = 1000000;
    constexpr int kConnections = 4;
    constexpr int kPerConnection = 90;  // every third one moves the chained user's coins
    ASSERT_TRUE(SeedCoins(kChainUser, kStart, kStart));
    for (int i = 0; i < kLoadUsers; ++i) ASSERT_TRUE(SeedCoins(kFirstLoadUser + i, kStart, kStart));
    ASSERT_TRUE(m_svc.StartAndWait());

    std::vector<std::unique_ptr<FramedClient>> vecClients;
    ASSERT_TRUE(ConnectAll(kConnections, vecClients));
    // Every connection sends all its requests at once, then reads; the
    // chained user's amounts tell connection and place: 1000 * c + k + 1.
    std::vector<std::thread> vecThreads;
    for (int c = 0; c < kConnections; ++c) {
        vecThreads.emplace_back([&, c] {
            FramedClient& client = *vecClients[static_cast<size_t>(c)];
            std::vector<SentMove> vecSent;
            for (int k = 0; k < kPerConnection; ++k) {
                const unsigned long long ulNode = (static_cast<unsigned long long>(c) << 20) |
                                                  (static_cast<unsigned long long>(k) << 1);
                const bool bChain = k % 3 == 0;
                const int iUser = bChain ? kChainUser : kFirstLoadUser + (c * 7 + k) % kLoadUsers;
                const long long llAmount = bChain ? 1000LL * c + k + 1 : 1;
                if ((k / 3) % 2 == 0) {
                    UserGetBankCoinReq req = MakeWithdrawal(iUser, llAmount, kBankPwd, ulNode);
                    ASSERT_TRUE(client.SendMsg(USER_GET_BANK_COIN_REQ, req));
                    vecSent.push_back({USER_GET_BANK_COIN_RES, ulNode});
                } else {
                    UserSaveBankCoinReq req = MakeDeposit(iUser, llAmount, ulNode);
                    ASSERT_TRUE(client.SendMsg(USER_SAVE_BANK_COIN_REQ, req));
                    vecSent.push_back({USER_SAVE_BANK_COIN_RES, ulNode});
                }
            }
            ExpectRepliesInOrder(client, vecSent);
        });
    }
    for (std::thread& th : vecThreads) th.join();

    // Every move recorded once; in record order each starts from where the
    // one before it left the balances, and ends at the final balances.
    const int iChainMoves = kConnections * kPerConnection / 3;
    const std::string strCount =
        "SELECT COUNT(*) FROM qp_coin_interface_db.bankcoin_operation_log WHERE user_id=" +
        std::to_string(kChainUser);
    ASSERT_TRUE(WaitUntil([&] { return SqlRows(strCount) == std::to_string(iChainMoves); }))
        << SqlRows(strCount) << " records of " << iChainMoves;
    const std::string strRows = SqlRows(
        "SELECT first_money, rd_money, first_bank_coin, rd_bank_coin FROM "
        "qp_coin_interface_db.bankcoin_operation_log WHERE user_id=" +
        std::to_string(kChainUser) + " ORDER BY id");
    long long llGame = kStart, llBank = kStart;
    std::map<int, int> mapLastPlace;  // connection -> place of its last move seen
    std::istringstream rows(strRows);
    std::string strLine;
    int iRow = 0;
    while (std::getline(rows, strLine)) {
        SCOPED_TRACE("record " + std::to_string(iRow++) + ": " + strLine);
        long long llFirst = 0, llRd = 0, llFirstBank = 0, llRdBank = 0;
        ASSERT_EQ(sscanf(strLine.c_str(), "%lld\t%lld\t%lld\t%lld", &llFirst, &llRd, &llFirstBank,
                         &llRdBank),
                  4);
        EXPECT_EQ(llFirst, llGame);
        EXPECT_EQ(llFirstBank, llBank);
        EXPECT_EQ(llRd, -llRdBank);
        const long long llAmount = std::llabs(llRd);
        const int c = static_cast<int>((llAmount - 1) / 1000);
        const int k = static_cast<int>((llAmount - 1) % 1000);
        auto it = mapLastPlace.find(c);
        if (it != mapLastPlace.end()) {
            EXPECT_GT(k, it->second) << "connection " << c << " out of its order";
        }
        mapLastPlace[c] = k;
        llGame = llFirst + llRd;
        llBank = llFirstBank + llRdBank;
    }
    EXPECT_EQ(iRow, iChainMoves);
    EXPECT_EQ(Balances(kChainUser), std::to_string(llGame) + "/" + std::to_string(llBank));
}

TEST_F(Lanes, RepliesOfMixedRequestsOverEveryBackendLeaveInRequestOrder) {
    // Tournament figures (game database), consumption flags (Redis), game
    // data (game database, one reply for users without a control row) and
    // bank logins, for users spread over the lanes, sent 60 at a time on each
    // of three connections; every reply carries its request's routing value in
    // its last 16 bytes.
    for (int i = 0; i < kLoadUsers; ++i) ASSERT_TRUE(SeedCoins(kFirstLoadUser + i, 5000, 5000));
    ASSERT_TRUE(m_svc.StartAndWait());
    constexpr int kConnections = 3;
    constexpr int kPerConnection = 240;
    constexpr int kWindow = 60;
    std::vector<std::unique_ptr<FramedClient>> vecClients;
    ASSERT_TRUE(ConnectAll(kConnections, vecClients));
    std::vector<std::thread> vecThreads;
    for (int c = 0; c < kConnections; ++c) {
        vecThreads.emplace_back([&, c] {
            FramedClient& client = *vecClients[static_cast<size_t>(c)];
            // In windows that keep the reads waiting for the service below
            // its per-connection bound (network/MAX_RECV_COUNT).
            for (int w = 0; w < kPerConnection; w += kWindow) {
                std::vector<SentMove> vecSent;
                for (int k = w; k < w + kWindow; ++k) {
                    const int iUser = kFirstLoadUser + (c * 11 + k * 3) % kLoadUsers;
                    const unsigned long long ulNode =
                        (static_cast<unsigned long long>(c) << 24) | k;
                    switch (k % 4) {
                        case 0: {
                            CompeteLobbyUserInfoReq req;
                            memset(&req, 0, sizeof(req));
                            req.iUserID = iUser;
                            req.ulPlayerNode = ulNode;
                            ASSERT_TRUE(client.SendMsg(COMPETE_LOBBY_USER_INFO_REQ, req));
                            vecSent.push_back({COMPETE_LOBBY_USER_INFO_RES, ulNode});
                            break;
                        }
                        case 1: {
                            CheckConsumeFlagID req;
                            memset(&req, 0, sizeof(req));
                            req.iUserId = iUser;
                            req.iOpType = 1;
                            snprintf(req.szFagId, sizeof(req.szFagId), "lane-flag-%d", k);
                            req.ulPlayerNode = ulNode;
                            ASSERT_TRUE(client.SendMsg(CHECK_CONSUME_FLAG_ID, req));
                            vecSent.push_back({CHECK_CONSUME_FLAG_ID, ulNode});
                            break;
                        }
                        case 2: {
                            UserGameDataReq req =
                                MakeGameDataReq(iUser, 5, 7, "10.0.0.1", ulNode, 1);
                            ASSERT_TRUE(client.SendMsg(USER_GAME_DATA_REQ, req));
                            vecSent.push_back({USER_GAME_DATA_RES, ulNode});
                            break;
                        }
                        default: {
                            UserLoginBankReq req = MakeBankLogin(iUser, kBankPwd, ulNode);
                            ASSERT_TRUE(client.SendMsg(USER_LOGIN_BANK_REQ, req));
                            vecSent.push_back({USER_LOGIN_BANK_RES, ulNode});
                            break;
                        }
                    }
                }
                for (size_t i = 0; i < vecSent.size(); ++i) {
                    auto m = client.Recv(std::chrono::seconds(20));
                    ASSERT_TRUE(m) << "no reply " << i;
                    ASSERT_EQ(m->type, vecSent[i].usReplyType) << "reply " << i;
                    ASSERT_GE(m->bytes.size(), 24u);
                    unsigned long long ulNode = 0;
                    memcpy(&ulNode, m->bytes.data() + m->bytes.size() - 16, sizeof(ulNode));
                    ASSERT_EQ(ulNode, vecSent[i].ulNode) << "reply " << i << " out of order";
                }
            }
        });
    }
    for (std::thread& th : vecThreads) th.join();

    // Every request ran on a lane, none waits any more; the lanes' series
    // pass promtool.
    const HttpReply reply = HttpGet(m_usMetricsPort, "/metrics");
    ASSERT_EQ(reply.iStatus, 200);
    const std::vector<Sample> v = ParseSamples(reply.strBody);
    EXPECT_EQ(Value(v, "queueserver_lane_requests_total"), kConnections * kPerConnection);
    EXPECT_EQ(Value(v, "queueserver_lane_requests_waiting"), 0);
    EXPECT_GT(Value(v, "queueserver_lane_requests_total", {{"lane", "3"}}), 0);
    const std::string strDir = m_svc.Process().Dir();
    std::ofstream(strDir + "/scrape.txt") << reply.strBody;
    EXPECT_EQ(system(("timeout 60 promtool check metrics < '" + strDir + "/scrape.txt' > '" +
                      strDir + "/promtool.txt' 2>&1")
                         .c_str()),
              0);
}

TEST_F(Lanes, AStopAnswersWhatTheLanesHoldBeforeTheConnectionsClose) {
    // Withdrawals of 1 coin sent at once on two connections, SIGTERM right
    // after: the input drain reads them all, the lanes run them, and every
    // reply leaves before the connections close; each move recorded once.
    constexpr int kConnections = 2;
    constexpr int kPerConnection = 450;
    for (int i = 0; i < kLoadUsers; ++i) ASSERT_TRUE(SeedCoins(kFirstLoadUser + i, 1000, 1000));
    ASSERT_TRUE(m_svc.StartAndWait());
    std::vector<std::unique_ptr<FramedClient>> vecClients;
    std::vector<std::vector<SentMove>> vecSent(kConnections);
    ASSERT_TRUE(ConnectAll(kConnections, vecClients));
    for (int c = 0; c < kConnections; ++c) {
        for (int k = 0; k < kPerConnection; ++k) {
            const unsigned long long ulNode = (static_cast<unsigned long long>(c) << 20) | (k << 1);
            UserGetBankCoinReq req =
                MakeWithdrawal(kFirstLoadUser + (k + c) % kLoadUsers, 1, kBankPwd, ulNode);
            ASSERT_TRUE(vecClients[c]->SendMsg(USER_GET_BANK_COIN_REQ, req));
            vecSent[c].push_back({USER_GET_BANK_COIN_RES, ulNode});
        }
    }
    ASSERT_EQ(kill(m_svc.Process().Pid(), SIGTERM), 0);
    for (int c = 0; c < kConnections; ++c) ExpectRepliesInOrder(*vecClients[c], vecSent[c]);
    EXPECT_EQ(m_svc.Process().WaitExit(), 0);
    std::string strUsers;
    for (int i = 0; i < kLoadUsers; ++i)
        strUsers += (i == 0 ? "" : ",") + std::to_string(kFirstLoadUser + i);
    EXPECT_EQ(SqlRows("SELECT COUNT(*) FROM qp_coin_interface_db.bankcoin_operation_log WHERE "
                      "user_id IN (" +
                      strUsers + ")"),
              std::to_string(kConnections * kPerConnection));
    EXPECT_EQ(SqlRows("SELECT SUM(bank_coin) FROM qp_game_coin_db.user_coin WHERE user_id IN (" +
                      strUsers + ")"),
              std::to_string(kLoadUsers * 1000 - kConnections * kPerConnection));
}

TEST(LanesRedis, MoreLanesThanTheDefaultPoolAllGetARedisConnection) {
    // Ten lanes checking consumption flags at once: each lane (and the
    // worker) needs a pooled Redis connection of its own at the same time.
    const uint16_t usMetricsPort = ServicePortForThisTest(500);
    ServiceUnderTest svc({"network/lanes=10", "network/MAX_RECV_COUNT=1000",
                          "network/MAX_SEND_COUNT=8",
                          "metrics/addr=" + std::to_string(usMetricsPort)});
    ASSERT_TRUE(svc.StartAndWait());
    constexpr int kConnections = 10;
    constexpr int kPerConnection = 300;
    std::vector<std::thread> vecThreads;
    for (int c = 0; c < kConnections; ++c) {
        vecThreads.emplace_back([&, c] {
            auto client = svc.Connect();
            ASSERT_TRUE(client);
            for (int w = 0; w < kPerConnection; w += 100) {
                for (int k = w; k < w + 100; ++k) {
                    CheckConsumeFlagID req;
                    memset(&req, 0, sizeof(req));
                    req.iUserId = 57150 + (c * 13 + k) % 40;
                    req.iOpType = 1;
                    snprintf(req.szFagId, sizeof(req.szFagId), "lane-pool-%d-%d", c, k);
                    ASSERT_TRUE(client->SendMsg(CHECK_CONSUME_FLAG_ID, req));
                }
                for (int k = w; k < w + 100; ++k)
                    ASSERT_TRUE(client->Recv(std::chrono::seconds(20)));
            }
        });
    }
    for (std::thread& th : vecThreads) th.join();
    // A command that finds no free connection fails at once, and its request
    // counts as failed (a flag that is not there is no failure).
    const std::vector<Sample> v = Scrape(usMetricsPort);
    EXPECT_EQ(Value(v, "queueserver_requests_total", {{"type", "0xd100"}, {"outcome", "handled"}}),
              kConnections * kPerConnection);
    EXPECT_EQ(Value(v, "queueserver_requests_total", {{"type", "0xd100"}, {"outcome", "failed"}}),
              0);
    EXPECT_EQ(svc.Process().Stop(SIGTERM), 0);
}

::testing::AssertionResult SeedLoginUsers() {
    std::string strSql =
        "DELETE FROM qp_game_user_db.user_online WHERE server_id=" + std::to_string(kServer) + ";";
    for (int i = 0; i < kLoginUsers; ++i) {
        const std::string id = std::to_string(kFirstLoginUser + i);
        strSql += "DELETE FROM qp_game_user_db.user_account WHERE user_id=" + id + ";" +
                  "DELETE FROM qp_game_user_db.user_login_token WHERE user_id=" + id + ";" +
                  "DELETE FROM qp_game_user_db.user_online WHERE user_id=" + id + ";" +
                  "DELETE FROM qp_game_coin_db.user_coin WHERE user_id=" + id + ";" +
                  "DELETE FROM plat_user_db.plat_account WHERE user_id=" + id + ";" +
                  "INSERT INTO qp_game_user_db.user_account (user_id, account, nick_name, sex, "
                  "face_id, status, register_time) VALUES (" +
                  id + ", 'lane" + id + "', 'Lane " + id + "', 1, 3, 0, '2024-03-05 06:07:08');" +
                  "INSERT INTO qp_game_coin_db.user_coin (user_id, game_coin, bank_coin, "
                  "total_recharge) VALUES (" +
                  id + ", 100, 200, 0);" +
                  "INSERT INTO plat_user_db.plat_account (user_id, account, mobile, channel_id) "
                  "VALUES (" +
                  id + ", 'lane" + id + "', '', 1);" +
                  "INSERT INTO qp_game_user_db.user_login_token (user_id, token) VALUES (" + id +
                  ", '" + kSecretGameToken + "');";
    }
    return Sql(strSql);
}

// Reads messages until the game data reply of the probe (user 0, routing
// value ulProbe); false when it does not come.
bool ReadUntilProbe(FramedClient& c, unsigned long long ulProbe) {
    for (int i = 0; i < 1000; ++i) {
        auto m = c.Recv(std::chrono::seconds(20));
        if (!m)
            return false;
        UserGameDataRes res;
        if (m->type == USER_GAME_DATA_RES && m->As(res) &&
            PackedValue(res.ulPlayerNode) == ulProbe) {
            return true;
        }
    }
    return false;
}

TEST_F(Lanes, ARestartCleanUpRunsAfterEveryLoginBeforeItAndBeforeEveryLoginAfterIt) {
    ASSERT_TRUE(SeedLoginUsers());
    for (int i = 0; i < kLoadUsers; ++i)
        ASSERT_TRUE(SeedCoins(kFirstLoadUser + i, 1000000, 1000000));
    ASSERT_TRUE(m_svc.StartAndWait());
    auto c = m_svc.Connect();
    auto load = m_svc.Connect();
    ASSERT_TRUE(c && load);
    // Another connection keeps the lanes busy with bank logins meanwhile.
    std::atomic<bool> bStop{false};
    std::thread thLoad([&] {
        unsigned long long ulNode = 1;
        while (!bStop.load()) {
            for (int i = 0; i < 20; ++i) {
                UserLoginBankReq req =
                    MakeBankLogin(kFirstLoadUser + (i * 3) % kLoadUsers, kBankPwd, ++ulNode);
                if (!load->SendMsg(USER_LOGIN_BANK_REQ, req))
                    return;
            }
            for (int i = 0; i < 20; ++i) {
                if (!load->Recv(std::chrono::seconds(20)))
                    return;
            }
        }
    });
    unsigned long long ulNode = 100;
    for (int i = 0; i < kLoginUsers; ++i) {
        if (i == kLoginUsers / 2) {
            GameRestartStatusClearMsg clear;
            memset(&clear, 0, sizeof(clear));
            clear.iServerID = kServer;
            ASSERT_TRUE(c->SendMsg(GAME_RESTART_STATUS_CLEAR, clear));
        }
        GameUserLoginReq req =
            MakeLoginReq(kFirstLoginUser + i, 5, kServer, kSecretGameToken, ++ulNode, 1);
        ASSERT_TRUE(c->SendMsg(GAME_USER_LOGIN_REQ, req));
    }
    const unsigned long long ulProbe = 0x7E57;
    UserGameDataReq probe = MakeGameDataReq(0, 5, kServer, "192.168.9.30", ulProbe, 1);
    ASSERT_TRUE(c->SendMsg(USER_GAME_DATA_REQ, probe));
    const bool bProbe = ReadUntilProbe(*c, ulProbe);
    bStop.store(true);
    thLoad.join();
    ASSERT_TRUE(bProbe) << "the probe was not answered";

    // Online at the server: exactly the users who logged in after the
    // clean-up.
    std::string strExpected;
    for (int i = kLoginUsers / 2; i < kLoginUsers; ++i) {
        strExpected += (strExpected.empty() ? "" : "\n") + std::to_string(kFirstLoginUser + i);
    }
    EXPECT_EQ(SqlRows("SELECT user_id FROM qp_game_user_db.user_online WHERE server_id=" +
                      std::to_string(kServer) + " ORDER BY user_id"),
              strExpected);
}

}  // namespace
}  // namespace qs_test
