// The service on a real three-node Galera cluster through "dsn" lists of one
// data source per node:
// - a list whose first source cannot be reached at start-up: the service
//   starts on the next one, one move line per section, and works there;
// - under a steady mixed load (LoadMix: game logins, withdrawals, flag
//   checks, deposits, game ends), SIGKILL of the node every section uses:
//   calls are answered through another node within 5 s, the balances moved
//   by exactly the moves answered as done (plus those whose outcome is
//   unknown, each counted by its line and reconciled from the database), no
//   move twice, and every applied move has its coin-change record.
// The figures go to the test's output ("[galera] ..." lines).
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "BankTestSupport.h"
#include "CliRun.h"
#include "GaleraCluster.h"
#include "LoadMix.h"
#include "ServiceHarness.h"
#include "queue_msg.h"

namespace qs_test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kProbeUser = 48990;
constexpr int kLoadUser = 48000;  // 10 per connection
constexpr int kConnections = 4;

double SecondsSince(Clock::time_point tp) {
    return std::chrono::duration<double>(Clock::now() - tp).count();
}

// A "dsn" list of the cluster's data sources of one kind, nodes in order.
std::string NodeList(const char* lpszKind) {
    std::string str;
    for (int n = 1; n <= GaleraCluster::kNodes; ++n)
        str += std::string(str.empty() ? "" : ",") + lpszKind + "_g" + std::to_string(n);
    return str;
}

class GaleraFailover : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_cluster.Loaded()) << "no galera.env in $QS_GALERA_DIR";
        // A test that killed a node has brought it back; make sure.
        ASSERT_TRUE(m_cluster.Start());
        const std::string id = std::to_string(kProbeUser);
        bool bOk = false;
        m_cluster.Query("DELETE FROM qp_game_coin_db.user_coin WHERE user_id=" + id +
                            ";INSERT INTO qp_game_coin_db.user_coin (user_id, game_coin, "
                            "bank_coin, total_recharge, bank_pwd_salt, bank_pwd_hash) VALUES (" +
                            id + ", 0, 100000000, 0, 's', SHA2(CONCAT('s', '" + kLoadBankPwd +
                            "'), 256));",
                        &bOk);
        ASSERT_TRUE(bOk);
    }
    void TearDown() override {
        if (m_svc && m_svc->Process().Running()) {
            EXPECT_EQ(m_svc->Process().Stop(SIGTERM), 0);
        }
        unsetenv("ODBCINI");
        m_probe.reset();
        m_svc.reset();
        m_cluster.Start();
    }

    ::testing::AssertionResult StartService(const std::string& strOdbcIni,
                                            const std::vector<std::string>& vDsn) {
        setenv("ODBCINI", strOdbcIni.c_str(), 1);
        setenv("ODBCSYSINI", m_cluster.Dir().c_str(), 1);
        std::vector<std::string> v = {
            "qp_game_user_db/dsn=" + vDsn[0],
            "web_game_db/dsn=" + vDsn[1],
            "qp_coin_interface_db/dsn=" + vDsn[2],
            "qp_game_user_db/read_timeout=5",
            "qp_game_user_db/connect_timeout=2",
            "web_game_db/read_timeout=5",
            "web_game_db/connect_timeout=2",
            "qp_coin_interface_db/read_timeout=5",
            "qp_coin_interface_db/connect_timeout=2",
            "qp_coin_interface_db/reopen_interval=1",
            "qp_coin_interface_db/msgque_size=2000",
            "metrics/addr=" + std::to_string(FailoverPort(45)),
            "log/level=INFO",
        };
        m_svc = std::make_unique<ServiceUnderTest>(v);
        auto r = m_svc->StartAndWait();
        if (!r)
            return r;
        if (!m_svc->Process().WaitForLog("Create RedisThread Success"))
            return ::testing::AssertionFailure() << "Redis stage not reached";
        return ::testing::AssertionSuccess();
    }

    // A withdrawal of the probe user on a connection of its own: true when
    // it is answered as done.
    bool GameDbAnswers() {
        if (!m_probe || !m_probe->Connected()) {
            m_probe = std::make_unique<FramedClient>();
            if (!m_probe->Connect(m_svc->Port()))
                return false;
        }
        UserGetBankCoinReq req;
        memset(&req, 0, sizeof(req));
        req.iUserID = kProbeUser;
        req.llGetNum = 1;
        strncpy(req.szBankerPwd, kLoadBankPwd, sizeof(req.szBankerPwd) - 1);
        req.ulPlayerNode = ++m_ulProbeNode;
        if (!m_probe->SendMsg(USER_GET_BANK_COIN_REQ, req)) {
            m_probe.reset();
            return false;
        }
        for (;;) {
            auto m = m_probe->Recv(8s);
            UserGetBankCoinRes res;
            if (!m) {
                m_probe.reset();
                return false;
            }
            if (m->type == USER_GET_BANK_COIN_RES && m->As(res) &&
                res.ulPlayerNode == m_ulProbeNode)
                return res.iResultType == 0;
        }
    }

    long long ProbeRows() const {
        return m_cluster.Count(
            "SELECT COUNT(*) FROM qp_coin_interface_db.bankcoin_operation_log WHERE user_id=" +
            std::to_string(kProbeUser));
    }

    // The source queue-cli stat shows for a section ("" when none).
    std::string StatSource(const std::string& strSection) {
        const CliRun run =
            RunCli({"stat", "--metrics", "127.0.0.1:" + std::to_string(FailoverPort(45))});
        const std::string strKey = "  " + strSection + " ";
        const size_t ulAt = run.strOut.find(strKey);
        if (run.iExit != 0 || ulAt == std::string::npos)
            return "";
        const size_t ulFrom = ulAt + strKey.size();
        return run.strOut.substr(ulFrom, run.strOut.find_first_of(" \n", ulFrom) - ulFrom);
    }

    GaleraCluster m_cluster;
    std::unique_ptr<ServiceUnderTest> m_svc;
    std::unique_ptr<FramedClient> m_probe;
    unsigned long long m_ulProbeNode = 0x4899000000ULL;
};

TEST_F(GaleraFailover, FirstSourceUnreachableAtStartUp) {
    // The cluster's data sources plus one per kind on a port nothing listens on.
    std::ifstream in(m_cluster.OdbcIni());
    std::stringstream ss;
    ss << in.rdbuf();
    for (const char* lpszKind : {"qs_game", "qs_webgame", "qs_log"}) {
        ss << "[" << lpszKind
           << "_nowhere]\nDriver = MariaDB\nSERVER = 127.0.0.1\nPORT = " << FailoverPort(49)
           << "\nCONN_TIMEOUT = 2\n\n";
    }
    QsTempDir dir("qs-galera-odbc");
    const std::string strIni = dir.Path() + "/odbc.ini";
    std::ofstream(strIni) << ss.str();

    ASSERT_TRUE(
        StartService(strIni, {" qs_game_nowhere , qs_game_g2,,qs_game_g3",
                              "qs_webgame_nowhere,qs_webgame_g2", "qs_log_nowhere,qs_log_g2"}));
    for (const char* lpszMove :
         {"database [qp_game_user_db] moves from source [qs_game_nowhere] to [qs_game_g2]",
          "database [web_game_db] moves from source [qs_webgame_nowhere] to [qs_webgame_g2]",
          "database [qp_coin_interface_db] moves from source [qs_log_nowhere] to [qs_log_g2]"}) {
        EXPECT_TRUE(m_svc->Process().WaitForLog(lpszMove)) << lpszMove << "\n"
                                                           << m_svc->Process().Log();
    }
    const long long llRows = ProbeRows();
    EXPECT_TRUE(GameDbAnswers());
    EXPECT_TRUE(WaitUntil([&] { return ProbeRows() > llRows; }, 5s)) << "no record written";
    EXPECT_EQ(StatSource("qp_game_user_db"), "qs_game_g2");
    EXPECT_EQ(StatSource("qp_coin_interface_db"), "qs_log_g2");
}

TEST_F(GaleraFailover, NodeKilledUnderLoadAnsweredThroughAnotherWithin5s) {
    ASSERT_TRUE(StartService(m_cluster.OdbcIni(),
                             {NodeList("qs_game"), NodeList("qs_webgame"), NodeList("qs_log")}));
    LoadMix load(m_svc->Port(), m_cluster, m_cluster, kConnections, kLoadUser);
    ASSERT_TRUE(load.Seed());
    ASSERT_TRUE(GameDbAnswers());
    ASSERT_EQ(StatSource("qp_game_user_db"), "qs_game_g1");

    load.Start();
    std::this_thread::sleep_for(2s);
    // Every section is on node 1: the game database's node dies.
    ASSERT_TRUE(m_cluster.Kill(1));
    const Clock::time_point tpKill = Clock::now();
    double dFailover = -1;
    while (SecondsSince(tpKill) < 15.0) {
        if (GameDbAnswers()) {
            dFailover = SecondsSince(tpKill);
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(3s);
    load.Stop();
    const LoadTotals t = load.Totals();

    // The accounting, read from the surviving nodes. Withdrawals and deposits
    // are answered; game ends have no reply (each one applied or logged).
    CoinAccount a = load.Account(t);
    const std::string strSeed = std::to_string(kSeedCoins);
    std::string strGameEndUsers;
    for (int i = 0; i < kConnections; ++i)
        strGameEndUsers += (i ? "," : "") + std::to_string(kLoadUser + 10 * i + 3);
    const long long llGameEnds = m_cluster.Count(
        "SELECT COALESCE(SUM(game_coin - " + strSeed +
        "), 0) FROM qp_game_coin_db.user_coin WHERE user_id IN (" + strGameEndUsers + ")");
    const long long llMovedAnswered = a.llMoved - llGameEnds;
    const long long llUnknown =
        (long long)m_svc->Process().CountInLog("its outcome is unknown; reconcile");
    const long long llGameEndSent = t.kinds[(int)LoadKind::GameEnd].llSent;

    fprintf(stderr,
            "[galera] node 1 killed under load: answered through another node %.2f s after "
            "SIGKILL; requests sent %lld answered %lld unanswered %lld reconnects %lld; coin "
            "moves sent %lld applied %lld (answered as done %lld, withdrawals/deposits applied "
            "%lld, game ends sent %lld applied %lld), outcome unknown %lld, records written "
            "%lld; %s\n",
            dFailover, t.Sent(), t.Answered(), t.Unanswered(), t.llReconnects, a.llSent, a.llMoved,
            a.llAnswered0, llMovedAnswered, llGameEndSent, llGameEnds, llUnknown, a.llWritten,
            load.ByKind().c_str());

    EXPECT_GE(dFailover, 0) << "no call answered through another node";
    EXPECT_LT(dFailover, 5.0);
    EXPECT_TRUE(m_svc->Process().Running());
    EXPECT_EQ(m_svc->Process().CountInLog(
                  "database [qp_game_user_db] moves from source [qs_game_g1] to [qs_game_g2]"),
              1u)
        << m_svc->Process().Log();
    EXPECT_EQ(StatSource("qp_game_user_db"), "qs_game_g2");
    EXPECT_GT(t.Answered(), 50);
    EXPECT_EQ(t.Unanswered(), 0) << "a request was not answered";
    // No move twice, none answered as done that did not happen, and every
    // other applied move is one whose outcome was unknown.
    EXPECT_LE(a.llMoved, a.llSent);
    EXPECT_LE(llGameEnds, llGameEndSent);
    EXPECT_GE(llMovedAnswered, a.llAnswered0) << "a move answered as done is not in the balances";
    EXPECT_LE(llMovedAnswered, a.llAnswered0 + llUnknown) << "a move applied but not reported";
    // Every applied move has its record (written twice at most); a move
    // whose outcome is unknown has none.
    EXPECT_GE(a.llWritten + llUnknown, a.llMoved) << "coin records lost";
    EXPECT_LE(a.llWritten, 2 * a.llMoved);
    EXPECT_EQ(m_svc->Process().CountInLog("record not written"), 0u) << m_svc->Process().Log();

    // Node 1 back in the cluster: the service stays where it works.
    ASSERT_TRUE(m_cluster.Start());
    EXPECT_TRUE(GameDbAnswers());
    EXPECT_EQ(StatSource("qp_game_user_db"), "qs_game_g2");
    EXPECT_EQ(m_svc->Process().CountInLog("database [qp_game_user_db] moves from source"), 1u);
}

}  // namespace
}  // namespace qs_test
