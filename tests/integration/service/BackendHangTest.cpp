// A backend that stops answering (its process stopped with SIGSTOP, as a hung
// host or a network black hole would look) must not freeze the service: the
// request that needs it is answered as a failure within its time-out, the
// next ones fail at once, requests that do not need it and unknown types on
// other connections are served meanwhile, SIGTERM ends the process within
// its bound while a call hangs, and after SIGCONT the service uses the
// backend again within 5 s. The metrics endpoint shows it meanwhile: Redis
// down within one heartbeat even while no command is sent, the game
// database down and /healthz 503 once a call found it hung, the events
// waiting behind the hung call and their age, and 503 while the service
// stops.
//
// The stopped servers are the test's own: a private stack (scripts/stack.sh
// with a directory and ports of its own, the fixture's passwords) that the
// service reaches through its own odbc.ini and Redis address.
#include <signal.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "BankTestSupport.h"
#include "MetricsScrape.h"
#include "QsStack.h"
#include "RedisTestSupport.h"
#include "ServiceHarness.h"

namespace qs_test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double SecondsSince(Clock::time_point tp) {
    return std::chrono::duration<double>(Clock::now() - tp).count();
}

// scripts/stack.sh start/stop for a directory and ports of the test's own.
class PrivateStack {
public:
    PrivateStack() : m_iMariaDbPort(redistest::FreePort()), m_iRedisPort(redistest::FreePort()) {}
    ~PrivateStack() { Script("stop"); }
    PrivateStack(const PrivateStack&) = delete;
    PrivateStack& operator=(const PrivateStack&) = delete;

    bool Start() { return m_iMariaDbPort != m_iRedisPort && Script("start"); }
    const std::string& Dir() const { return m_dir.Path(); }
    int RedisPort() const { return m_iRedisPort; }
    pid_t MariaDbPid() const { return ReadPid(Dir() + "/mariadb/mysqld.pid"); }
    pid_t RedisPid() const { return ReadPid(Dir() + "/redis/redis.pid"); }

    // SQL as root over the private server's socket.
    bool Sql(const std::string& strSql) const {
        const std::string strFile = Dir() + "/seed.sql";
        std::ofstream(strFile) << strSql;
        const std::string strCmd = "mariadb --no-defaults -uroot --socket=" + Dir() +
                                   "/mariadb/mysqld.sock < " + strFile + " > /dev/null";
        return std::system(strCmd.c_str()) == 0;
    }

private:
    static pid_t ReadPid(const std::string& strFile) {
        pid_t pid = -1;
        std::ifstream(strFile) >> pid;
        return pid;
    }
    bool Script(const char* lpszVerb) {
        const QsStack& stack = QsStack::Get();
        const std::string strCmd =
            "QS_STACK_DIR=" + Dir() + " QS_MARIADB_PORT=" + std::to_string(m_iMariaDbPort) +
            " QS_REDIS_PORT=" + std::to_string(m_iRedisPort) + " QS_DB_PASSWORD='" +
            stack.strDbPassword + "' QS_REDIS_PASSWORD='" + stack.strRedisPassword + "' " +
            stack.strSourceDir + "/scripts/stack.sh " + lpszVerb + " > " + Dir() + "/stack-" +
            lpszVerb + ".log 2>&1";
        return std::system(strCmd.c_str()) == 0;
    }

    QsTempDir m_dir{"qs-hang"};
    int m_iMariaDbPort;
    int m_iRedisPort;
};

// SIGSTOP to a server for as long as it lives (or until Resume): the server
// gets its SIGCONT on every path out of the test.
class Frozen {
public:
    // Returns once the server is stopped (state T in /proc), at most 2 s.
    explicit Frozen(pid_t pid) : m_pid(pid) {
        if (m_pid <= 0 || kill(m_pid, SIGSTOP) != 0)
            return;
        const Clock::time_point tpEnd = Clock::now() + 2s;
        while (Clock::now() < tpEnd) {
            std::string strStat;
            std::getline(std::ifstream("/proc/" + std::to_string(m_pid) + "/stat"), strStat);
            const size_t uParen = strStat.rfind(')');
            if (uParen != std::string::npos && strStat.compare(uParen, 3, ") T") == 0)
                return;
            std::this_thread::sleep_for(5ms);
        }
    }
    ~Frozen() { Resume(); }
    Frozen(const Frozen&) = delete;
    Frozen& operator=(const Frozen&) = delete;
    void Resume() {
        if (m_pid > 0)
            kill(m_pid, SIGCONT);
        m_pid = -1;
    }

private:
    pid_t m_pid;
};

constexpr int kUser = 43300;

// Bank login (needs the game database): its iResult, or -100 without a reply
// within the deadline.
int BankLogin(FramedClient& c, const char* lpszPwd, std::chrono::milliseconds deadline) {
    UserLoginBankReq req = MakeBankLogin(kUser, lpszPwd, 0x6100);
    if (!c.SendMsg(USER_LOGIN_BANK_REQ, req))
        return -100;
    auto m = c.Recv(deadline);
    UserLoginBankRes res;
    if (!m || m->type != USER_LOGIN_BANK_RES || !m->As(res))
        return -100;
    return res.iResult;
}

// Bank password change (reads the verification code from Redis first; with
// no code, or no Redis, it answers 149 without the database): its
// iResultType, or -100 without a reply within the deadline.
int PasswordChange(FramedClient& c, const char* lpszCode, std::chrono::milliseconds deadline) {
    UserModifyBankPasswdReq req;
    memset(&req, 0, sizeof(req));
    req.iUserID = kUser;
    FillText(req.szCode, lpszCode);
    FillText(req.szOldPwd, kBankPwd);
    FillText(req.szNewPwd, kNewBankPwd);
    req.ulPlayerNode = 0x6200;
    req.ulPlayerNodeId = 0x6201;
    if (!c.SendMsg(USER_MODIFY_BANK_PASSWD_REQ, req))
        return -100;
    auto m = c.Recv(deadline);
    UserModifyBankPasswdRes res;
    if (!m || m->type != USER_MODIFY_BANK_PASSWD_RES || !m->As(res))
        return -100;
    return res.iResultType;
}

// One backend to stop. The request that needs it answers iFailure while it
// is stopped and iSuccess once it is back; the request beside it needs only
// the other backend and always answers iOther.
struct HangCase {
    const char* lpszName;
    bool bRedis;  // the stopped server is Redis (else MariaDB)
    std::function<int(FramedClient&)> fnNeedsIt;
    int iFailure;
    int iSuccess;
    std::function<int(FramedClient&)> fnOther;
    int iOther;
    const char* lpszDownLine;
    const char* lpszUpLine;
};

// Time-outs of the service under test: short, and longer than the engine's
// stop bound (3 s), so that SIGTERM arrives while a call still hangs.
constexpr int kDbReadTimeout = 6;
constexpr int kRedisTimeout = 6;
constexpr int kDrainTimeout = 4;

TEST(BackendHang, StoppedBackendFailsFastOthersServedStopBoundedRecoveryWithin5s) {
    const auto kWait = std::chrono::milliseconds((kDbReadTimeout + 8) * 1000);
    const HangCase cases[] = {
        {"MariaDB stopped", false, [&](FramedClient& c) { return BankLogin(c, kBankPwd, kWait); },
         -1, 0, [&](FramedClient& c) { return PasswordChange(c, "", kWait); }, 149,
         "database [qp_game_user_db] does not answer", "database [qp_game_user_db] answers again"},
        {"Redis stopped", true, [&](FramedClient& c) { return PasswordChange(c, kCode, kWait); },
         149, 0, [&](FramedClient& c) { return BankLogin(c, kBankPwd, kWait); }, 0,
         "redis connection lost", "redis connection restored"},
    };
    for (const HangCase& k : cases) {
        SCOPED_TRACE(k.lpszName);
        PrivateStack stack;
        ASSERT_TRUE(stack.Start()) << stack.Dir();
        const std::string id = std::to_string(kUser);
        ASSERT_TRUE(stack.Sql(
            "INSERT INTO qp_game_user_db.user_account (user_id, account, password_md5) VALUES (" +
            id + ", 'hang" + id + "', 'x');" +
            "INSERT INTO qp_game_coin_db.user_coin (user_id, game_coin, bank_coin, "
            "total_recharge, bank_pwd_salt, bank_pwd_hash) VALUES (" +
            id + ", 1000, 5000, 0, 's', SHA2(CONCAT('s', '" + kBankPwd + "'), 256));"));
        redistest::DirectClient direct;
        ASSERT_TRUE(direct.Connect(stack.RedisPort(), QsStack::Get().strRedisPassword));
        const std::string strCodeKey = "zeraza:lobby:mobile:pay:pwd:verify:code:" + id;
        if (k.bRedis) {
            ASSERT_TRUE(direct.Set(strCodeKey, kCode));
        }

        // The service reaches the private servers: its odbc.ini and Redis.
        const std::string strOdbcIni = stack.Dir() + "/odbc.ini";
        ASSERT_EQ(setenv("ODBCINI", strOdbcIni.c_str(), 1), 0);
        const uint16_t usMetricsPort = ServicePortForThisTest(500);
        ServiceUnderTest svc(
            {"metrics/addr=" + std::to_string(usMetricsPort),
             "Redis/redis_server=127.0.0.1:" + std::to_string(stack.RedisPort()),
             "Redis/timeout=" + std::to_string(kRedisTimeout),
             "qp_game_user_db/read_timeout=" + std::to_string(kDbReadTimeout),
             "qp_game_user_db/connect_timeout=2",
             "qp_coin_interface_db/drain_timeout=" + std::to_string(kDrainTimeout)});
        ASSERT_TRUE(svc.StartAndWait());
        // Redis is the last stage of the start, after the listening.
        ASSERT_TRUE(svc.Process().WaitForLog("Create RedisThread Success"));
        auto a = svc.Connect();
        auto b = svc.Connect();
        ASSERT_TRUE(a && b);
        ASSERT_EQ(k.fnOther(*b), k.iOther);

        // The up gauge of the stopped backend; -1 when not shown.
        auto fnUp = [&] {
            const std::vector<Sample> v = Scrape(usMetricsPort);
            return k.bRedis ? Value(v, "queueserver_redis_up")
                            : Value(v, "queueserver_db_up", {{"section", "qp_game_user_db"}});
        };
        EXPECT_EQ(fnUp(), 1);
        EXPECT_EQ(HttpGet(usMetricsPort, "/healthz").iStatus, 200);

        {
            Frozen frozen(k.bRedis ? stack.RedisPid() : stack.MariaDbPid());
            if (k.bRedis) {
                // No command is sent: the heartbeat (every 2 s, 0.5 s
                // budget) finds it.
                const Clock::time_point tpUp = Clock::now();
                while (fnUp() != 0 && SecondsSince(tpUp) < 5.0) std::this_thread::sleep_for(100ms);
                EXPECT_EQ(fnUp(), 0) << "queueserver_redis_up while Redis does not answer";
                fprintf(stderr, "[%s] redis_up 0 after %.2f s without a command\n", k.lpszName,
                        SecondsSince(tpUp));
            }
            // The first call waits for its time-out, then fails. Meanwhile
            // the endpoint answers and shows the event waiting behind it.
            Clock::time_point tp = Clock::now();
            std::atomic<int> iFirst{-200};
            std::thread thFirst([&] { iFirst = k.fnNeedsIt(*a); });
            auto behind = svc.Connect();
            ASSERT_TRUE(behind);
            if (!k.bRedis) {
                std::this_thread::sleep_for(200ms);
                ASSERT_TRUE(behind->SendHeader(kKeepAlive));
                std::this_thread::sleep_for(1500ms);
                const std::vector<Sample> v = Scrape(usMetricsPort);
                EXPECT_GE(Value(v, "queueserver_worker_backlog_events"), 1);
                EXPECT_GE(Value(v, "queueserver_worker_backlog_oldest_seconds"), 1.0);
                EXPECT_LT(Value(v, "queueserver_worker_backlog_oldest_seconds"),
                          kDbReadTimeout + 4.0);
            }
            thFirst.join();
            EXPECT_EQ(iFirst.load(), k.iFailure);
            const double dFirst = SecondsSince(tp);
            EXPECT_EQ(fnUp(), 0);
            const HttpReply health = HttpGet(usMetricsPort, "/healthz");
            EXPECT_EQ(health.iStatus, k.bRedis ? 200 : 503);
            if (!k.bRedis) {
                EXPECT_EQ(health.strBody, "game database down\n");
            }
            EXPECT_LT(dFirst, kDbReadTimeout + 4.0);
            // Marked down: the next ones fail at once (well below the
            // time-out), and the probe never holds the worker.
            tp = Clock::now();
            for (int i = 0; i < 5; ++i) {
                EXPECT_EQ(k.fnNeedsIt(*a), k.iFailure);
                std::this_thread::sleep_for(300ms);
            }
            const double dFast = SecondsSince(tp) - 5 * 0.3;
            EXPECT_LT(dFast, 2.0);
            // The other backend's request and an unknown type on other
            // connections are served meanwhile.
            EXPECT_EQ(k.fnOther(*b), k.iOther);
            auto c = svc.Connect();
            ASSERT_TRUE(c);
            ASSERT_TRUE(c->SendHeader(0x7E7E));
            EXPECT_TRUE(c->WaitClosed(2s));
            EXPECT_EQ(svc.Process().CountInLog(k.lpszDownLine), 1u) << svc.Process().Log();
            fprintf(stderr, "[%s] first call %.2f s, 5 later calls %.3f s together\n", k.lpszName,
                    dFirst, dFast);

            // Back: in use again within 5 s.
            frozen.Resume();
            tp = Clock::now();
            int iResult = k.iFailure;
            while (iResult != k.iSuccess && SecondsSince(tp) < 5.0) {
                iResult = k.fnNeedsIt(*a);
                if (iResult != k.iSuccess)
                    std::this_thread::sleep_for(100ms);
            }
            EXPECT_EQ(iResult, k.iSuccess);
            fprintf(stderr, "[%s] in use again %.2f s after SIGCONT\n", k.lpszName,
                    SecondsSince(tp));
            EXPECT_EQ(svc.Process().CountInLog(k.lpszUpLine), 1u) << svc.Process().Log();
            EXPECT_EQ(fnUp(), 1);
            EXPECT_EQ(HttpGet(usMetricsPort, "/healthz").iStatus, 200);
            EXPECT_GE(
                Value(Scrape(usMetricsPort), "queueserver_requests_total", {{"outcome", "failed"}}),
                1);
        }

        // SIGTERM while a call hangs: the process ends within the engine's
        // bound plus drain_timeout plus a margin.
        {
            Frozen frozen(k.bRedis ? stack.RedisPid() : stack.MariaDbPid());
            // Sent, not awaited.
            const int iSent =
                k.bRedis ? PasswordChange(*a, kCode, 0ms) : BankLogin(*a, kBankPwd, 0ms);
            ASSERT_EQ(iSent, -100);
            std::this_thread::sleep_for(500ms);
            const Clock::time_point tp = Clock::now();
            // The engine's stop waits for the hung call: /healthz says so.
            ASSERT_EQ(kill(svc.Process().Pid(), SIGTERM), 0);
            HttpReply health;
            while ((health = HttpGet(usMetricsPort, "/healthz", 1s)).iStatus != 503 &&
                   SecondsSince(tp) < 2.0)
                std::this_thread::sleep_for(20ms);
            EXPECT_EQ(health.iStatus, 503);
            EXPECT_EQ(health.strBody, "stopping\n");
            const int iStatus = svc.Process().Stop(SIGTERM);
            const double dStop = SecondsSince(tp);
            EXPECT_NE(iStatus, ServiceProcess::kTimedOut);
            EXPECT_LT(dStop, 3.0 + kDrainTimeout + 3.0);
            fprintf(stderr, "[%s] SIGTERM while a call hangs: ended after %.2f s, status %d\n",
                    k.lpszName, dStop, iStatus);
            EXPECT_NE(svc.Process().Log().find("the worker is still inside request type"),
                      std::string::npos)
                << svc.Process().Log();
        }
        unsetenv("ODBCINI");
    }
}

}  // namespace
}  // namespace qs_test
