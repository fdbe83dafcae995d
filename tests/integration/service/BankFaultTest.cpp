// Bank and coin requests when the database session dies under a call, and
// while the Redis stage is still connecting.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "BankTestSupport.h"
#include "QsStack.h"
#include "tests/integration/support/PackedValue.h"

namespace qs_test {
namespace {

// Every test gets a fresh service and one connection. TearDown also checks each test's log for
// secrets and requires exit status 0 after SIGTERM, so a test can fail there although its own body
// passed.
class BankAtMostOnce : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_svc.StartAndWait());
        m_c = m_svc.Connect();
        ASSERT_TRUE(m_c);
    }
    void TearDown() override {
        m_c.reset();
        EXPECT_EQ(SecretsInLog(m_svc.Process().Log()), "");
        EXPECT_EQ(m_svc.Process().Stop(SIGTERM), 0);
    }
    ServiceUnderTest m_svc;
    std::unique_ptr<FramedClient> m_c;
};

// A withdrawal must not be repeated when its connection is lost, since the first call may already
// have moved the coins. The reply therefore reports a failure while the balances show the move.
TEST_F(BankAtMostOnce, AMoveCutOffAfterItsCommitIsAppliedOnceAndReportedUnknown) {
    const int iUser = 43110;
    ASSERT_TRUE(SeedCoins(iUser, 1000, 5000));
    {
        // Created before the request is sent, so that it is in place when the service makes its
        // call. The inner scope ends it before the balances are checked.
        CutAtPause pause("user_get_bank_coin_operation");
        UserGetBankCoinReq req = MakeWithdrawal(iUser, 300, kBankPwd, 0x6100);
        ASSERT_TRUE(m_c->SendMsg(USER_GET_BANK_COIN_REQ, req));
        ASSERT_TRUE(pause.Cut());
        auto m = m_c->Recv(std::chrono::seconds(20));
        ASSERT_TRUE(m);
        UserGetBankCoinRes res;
        ASSERT_TRUE(m->As(res));
        EXPECT_EQ(res.iResultType, -1);
        EXPECT_EQ(PackedValue(res.llGetCoinNum), 300);
    }
    // 1000 + 300 and 5000 - 300. A second run would give 1600/4400, and a lost move 1000/5000.
    EXPECT_EQ(Balances(iUser), "1300/4700") << "not applied exactly once";
    EXPECT_TRUE(
        m_svc.Process().WaitForLog("userid[43110] type[0x00D8] amount[300]: the call may "
                                   "have reached the database and is not run again, its "
                                   "outcome is unknown"));
    // No record for a move the service could not confirm; the connection
    // serves the next call.
    ASSERT_TRUE(FlushLog(*m_c));
    // Counted after FlushLog, so that zero does not merely mean that a record was still on its
    // way.
    EXPECT_EQ(LogRowCount(iUser), 0);
    // The login uses the same client connection, and its reply must show the balances after the
    // single move.
    UserLoginBankReq login = MakeBankLogin(iUser, kBankPwd, 0x6200);
    ASSERT_TRUE(m_c->SendMsg(USER_LOGIN_BANK_REQ, login));
    auto m = m_c->Recv();
    ASSERT_TRUE(m);
    UserLoginBankRes res;
    ASSERT_TRUE(m->As(res));
    EXPECT_EQ(res.iResult, 0);
    EXPECT_EQ(PackedValue(res.llGameCoin), 1300);
    EXPECT_EQ(PackedValue(res.llBankCoin), 4700);
}

// The counterpart of the withdrawal: a login changes no balance, so it can be repeated after the
// cut. The client sees an ordinary success with the seeded 1000 and 5000, and the log has no line
// about an unknown outcome.
TEST_F(BankAtMostOnce, AReadCutOffIsRunAgainAndAnswered) {
    const int iUser = 43111;
    ASSERT_TRUE(SeedCoins(iUser, 1000, 5000));
    CutAtPause pause("user_login_bank_operation");
    UserLoginBankReq req = MakeBankLogin(iUser, kBankPwd, 0x6300);
    ASSERT_TRUE(m_c->SendMsg(USER_LOGIN_BANK_REQ, req));
    ASSERT_TRUE(pause.Cut());
    auto m = m_c->Recv(std::chrono::seconds(20));
    ASSERT_TRUE(m);
    UserLoginBankRes res;
    ASSERT_TRUE(m->As(res));
    EXPECT_EQ(res.iResult, 0);
    EXPECT_EQ(PackedValue(res.llGameCoin), 1000);
    EXPECT_EQ(PackedValue(res.llBankCoin), 5000);
    // The request's node value comes back unchanged, which ties the reply to this request.
    EXPECT_EQ(PackedValue(res.ulPlayerNode), 0x6300u);
    EXPECT_EQ(m_svc.Process().CountInLog("outcome is unknown"), 0u);
}

// A TCP listener on 127.0.0.1 that accepts every connection and never
// answers, like a hung Redis. Its thread stops on destruction (bounded by
// its poll interval).
class SilentListener {
public:
    // If any socket step fails, the port stays 0, which the test checks before using it. sin_port
    // is left at zero, so the kernel picks the port.
    SilentListener() {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
            listen(m_fd, 16) == 0 &&
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
            m_iPort = ntohs(addr.sin_port);
        }
        // Started last, because the thread reads m_fd and needs the finished listener.
        m_thread = std::thread([this] {
            // Accepted connections are kept open until the end. Closing one would let the client
            // notice the loss at once instead of waiting for an answer.
            std::vector<int> vAccepted;
            while (!m_bStop.load()) {
                pollfd p{m_fd, POLLIN, 0};
                // Wakes at least every 100 ms to look at m_bStop, even if nobody connects.
                if (poll(&p, 1, 100) == 1) {
                    const int fd = accept(m_fd, nullptr, nullptr);
                    if (fd >= 0)
                        vAccepted.push_back(fd);
                }
            }
            for (int fd : vAccepted) close(fd);
        });
    }
    // The order matters: set the flag, wait for the thread, then close the socket it was polling.
    // Closing earlier could leave the thread working on a descriptor number that has been reused.
    ~SilentListener() {
        m_bStop = true;
        m_thread.join();
        close(m_fd);
    }
    int Port() const { return m_iPort; }

private:
    int m_fd = -1;
    int m_iPort = 0;
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

TEST(BankStartupWindow, RequestsWhileRedisIsStillConnectingAreAnsweredAndRecorded) {
    // Declared before the service and so destroyed after it; the listener stays silent for the
    // service's whole life.
    SilentListener silent;
    ASSERT_NE(silent.Port(), 0);
    const int iUser = 43120;
    ASSERT_TRUE(SeedCoins(iUser, 1000, 5000));
    ServiceUnderTest svc(
        {"Redis/redis_server=127.0.0.1:" + std::to_string(silent.Port()), "Redis/timeout=3"});
    ASSERT_TRUE(svc.StartAndWait());
    auto c = svc.Connect();
    ASSERT_TRUE(c);

    UserModifyBankPasswdReq pwd;
    // Clears the whole message, so fields not set below go out as zero.
    memset(&pwd, 0, sizeof(pwd));
    pwd.iUserID = iUser;
    FillText(pwd.szCode, kCode);
    FillText(pwd.szOldPwd, kBankPwd);
    FillText(pwd.szNewPwd, kNewBankPwd);
    pwd.ulPlayerNode = 0x6400;
    ASSERT_TRUE(c->SendMsg(USER_MODIFY_BANK_PASSWD_REQ, pwd));
    UserVeskUpdateCoinReq vesk = MakeVesk(iUser, 25, "CH-START", "operator-start");
    // Sent before the first reply is read, so both requests reach the service without the client
    // waiting in between.
    ASSERT_TRUE(c->SendMsg(USER_VESK_UPDATE_COIN_REQ, vesk));

    auto m = c->Recv(std::chrono::seconds(30));
    ASSERT_TRUE(m);
    UserModifyBankPasswdRes res;
    ASSERT_TRUE(m->As(res));
    // The verification code cannot be read from the silent server, so the password change is
    // refused, but it is still answered.
    EXPECT_EQ(res.iResultType, 149);
    EXPECT_EQ(PackedValue(res.ulPlayerNode), 0x6400u);
    // Polls the table because the test reads no reply to this request. The count must be exactly
    // 1, so a row written twice would not be accepted.
    EXPECT_TRUE(WaitUntil(
        [&] {
            return SqlRows(
                       "SELECT COUNT(*) FROM qp_game_log_db.web_game_coin_log WHERE "
                       "user_id=43120 AND channel_id='CH-START' AND coin_modify=25") == "1";
        },
        std::chrono::seconds(30)));
    EXPECT_TRUE(svc.Process().Running());
    // Stopped once the Redis stage has given up on the silent server.
    EXPECT_TRUE(svc.Process().WaitForLog("Create RedisThread Success", std::chrono::seconds(90)));
    EXPECT_EQ(SecretsInLog(svc.Process().Log()), "");
    EXPECT_EQ(svc.Process().Stop(SIGTERM), 0);
}

}  // namespace
}  // namespace qs_test
