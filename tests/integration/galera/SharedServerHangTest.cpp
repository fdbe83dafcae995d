// One server behind all three database sections (game, web game, coin-change
// log), hung with SIGSTOP: a game login, whose calls reach the game and the
// web game sections one after the other, makes the worker wait for one
// time-out only. The first section that waits marks the server down (one
// line), the other finds it down and fails at once without sending; after
// SIGCONT one line tells the server is back and all three sections work on
// it again, the log writer's record of a fresh move included.
//
// Before the down mark was shared, the same login waited once per section
// ("does not answer" twice, the web game call waiting its own time-out).
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "BankTestSupport.h"
#include "FaultStack.h"
#include "GaleraCluster.h"
#include "LoadMix.h"
#include "ServiceHarness.h"
#include "queue_msg.h"

namespace qs_test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kUser = 48200;  // the login user (LoadMix's seed: user, +1 ... +4)

// The replies of one game login: its login reply (0 accepted, 1 refused, 2
// accepted with an error code, -1 none) and whether the Vesk coin reply came.
struct LoginReplies {
    int iLogin = -1;
    bool bVesk = false;
};

LoginReplies GameLogin(FramedClient& c, unsigned long long ulNode,
                       std::chrono::milliseconds deadline) {
    LoginReplies r;
    GameUserLoginReq req = MakeLoginReq(kUser, 5, 4700, kLoadToken, ulNode, ulNode + 1);
    if (!c.SendMsg(GAME_USER_LOGIN_REQ, req))
        return r;
    const Clock::time_point tpEnd = Clock::now() + deadline;
    // The Vesk coin reply, when the balance could be read, goes out before
    // the login's own.
    while (r.iLogin == -1 && Clock::now() < tpEnd) {
        auto m =
            c.Recv(std::chrono::duration_cast<std::chrono::milliseconds>(tpEnd - Clock::now()));
        if (!m)
            break;
        GameUserLoginSSRes ss;
        if (m->type == GAME_USER_LOGIN_SS_RES && m->As(ss))
            r.iLogin = ss.iErrCode == 0 ? 0 : 2;
        else if (m->type == GAME_USER_LOGIN_ERR_RES)
            r.iLogin = 1;
        else if (m->type == USER_GET_VESK_COIN_RES)
            r.bVesk = true;
    }
    return r;
}

pid_t ReadPid(const std::string& strFile) {
    pid_t pid = -1;
    std::ifstream(strFile) >> pid;
    return pid;
}

// SIGCONT on every path out of the test.
struct Frozen {
    explicit Frozen(pid_t p) : pid(p) { bStopped = pid > 0 && kill(pid, SIGSTOP) == 0; }
    ~Frozen() { Resume(); }
    void Resume() {
        if (bStopped)
            kill(pid, SIGCONT);
        bStopped = false;
    }
    pid_t pid;
    bool bStopped = false;
};

TEST(SharedServer, HungServerOfThreeSectionsStallsTheWorkerOnce) {
    PrivateStack stack("qs-shared-hang", FailoverPort(40), FailoverPort(41));
    ASSERT_TRUE(stack.Start()) << stack.Dir();
    LoadMix seed(0, stack, stack, 1, kUser);
    ASSERT_TRUE(seed.Seed());

    // The stack's odbc.ini names one server for qs_game, qs_webgame and qs_log.
    ASSERT_EQ(setenv("ODBCINI", (stack.Dir() + "/odbc.ini").c_str(), 1), 0);
    ServiceUnderTest svc({"Redis/redis_server=127.0.0.1:" + std::to_string(stack.RedisPort()),
                          "qp_game_user_db/read_timeout=3", "qp_game_user_db/connect_timeout=2",
                          "qp_game_user_db/liveness_idle_ms=0", "web_game_db/read_timeout=3",
                          "web_game_db/connect_timeout=2", "web_game_db/liveness_idle_ms=0",
                          "qp_coin_interface_db/read_timeout=3",
                          "qp_coin_interface_db/connect_timeout=2",
                          "qp_coin_interface_db/reopen_interval=1"});
    ASSERT_TRUE(svc.StartAndWait());
    ASSERT_TRUE(svc.Process().WaitForLog("Create RedisThread Success"));
    auto c = svc.Connect();
    ASSERT_TRUE(c);
    LoginReplies r = GameLogin(*c, 0x5100, 10s);
    ASSERT_EQ(r.iLogin, 0);
    ASSERT_TRUE(r.bVesk);
    // The login's game data read is done before the server hangs: a probe
    // on another connection is answered after it.
    auto d = svc.Connect();
    ASSERT_TRUE(d && ProbeAnswered(*d, 0x5180));

    double dHung = 0;
    {
        Frozen frozen(ReadPid(stack.Dir() + "/mariadb/mysqld.pid"));
        ASSERT_TRUE(frozen.bStopped);
        const Clock::time_point tp = Clock::now();
        r = GameLogin(*c, 0x5200, 30s);
        dHung = std::chrono::duration<double>(Clock::now() - tp).count();
        EXPECT_EQ(r.iLogin, 1) << "the login did not fail while the server hung";
        EXPECT_FALSE(r.bVesk) << "a Vesk coin balance while the server hung";
        // One wait: the game section's check timed out and marked the server
        // down; the web game section found it down and sent nothing.
        EXPECT_EQ(svc.Process().CountInLog("database [qp_game_user_db] does not answer"), 1u)
            << svc.Process().Log();
        EXPECT_EQ(svc.Process().CountInLog(
                      "get_webgame_coin] userid[48200] ExecSP() error ! info: database down"),
                  1u)
            << svc.Process().Log();
        // A second login while hung waits for nothing: both of its calls
        // fail at once, no section marks the server down again.
        r = GameLogin(*c, 0x5300, 10s);
        EXPECT_EQ(r.iLogin, 1);
        EXPECT_GE(svc.Process().CountInLog("ExecSP() error ! info: database down, call not sent"),
                  3u)
            << svc.Process().Log();
        EXPECT_EQ(svc.Process().CountInLog("does not answer"), 1u) << svc.Process().Log();
    }
    fprintf(stderr, "[shared server] the hung login was answered after %.2f s (read_timeout 3)\n",
            dHung);

    // Back: every section uses it again, one line for the server.
    const long long llRows = seed.WrittenRows();
    bool bBack = false;
    for (int i = 0; i < 50 && !bBack; ++i) {
        r = GameLogin(*c, 0x5400 + (unsigned)i * 2, 10s);
        bBack = r.iLogin == 0;
        if (!bBack)
            std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(bBack) << svc.Process().Log();
    EXPECT_EQ(svc.Process().CountInLog("answers again"), 1u) << svc.Process().Log();
    UserSaveBankCoinReq dep;
    memset(&dep, 0, sizeof(dep));
    dep.iUserID = kUser + 2;
    dep.llSaveCoinNum = 1;
    dep.ulPlayerNode = 0x5500;
    ASSERT_TRUE(c->SendMsg(USER_SAVE_BANK_COIN_REQ, dep));
    // The last login's game data replies come first.
    std::optional<FramedMessage> m;
    do {
        m = c->Recv(10s);
    } while (m && m->type != USER_SAVE_BANK_COIN_RES);
    UserSaveBankCoinRes res;
    ASSERT_TRUE(m && m->As(res)) << svc.Process().Log();
    EXPECT_EQ(res.iResultType, 0);
    EXPECT_TRUE(WaitUntil([&] { return seed.WrittenRows() > llRows; }, 10s))
        << "the log writer did not write on the server after its return";
    EXPECT_EQ(svc.Process().Stop(SIGTERM), 0);
    unsetenv("ODBCINI");
}

}  // namespace
}  // namespace qs_test
