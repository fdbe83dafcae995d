// Fault and load scenarios: the real service on private backends under a
// steady mixed load (LoadMix) from several connections, while a backend is
// stopped, its sessions are killed, the service is told to stop, or a
// hostile peer misbehaves. Each scenario checks that the service lives,
// that healthy peers keep being answered, that it answers again within 5 s
// of a backend's return, and that every coin move the balances show has its
// coin-change row (the log writer may write a row twice, never lose one).
// The figures go to the test's output ("[fault] ..." lines).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BankTestSupport.h"
#include "FaultStack.h"
#include "LoadMix.h"
#include "RedisTestSupport.h"
#include "ServiceHarness.h"
#include "login_server_msg.h"
#include "mysql_log_msg.h"
#include "queue_msg.h"
#include "src/SpoolLog.h"

namespace qs_test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kConnections = 6;
constexpr int kProbeUser = 47990;  // the recovery probes' withdrawals

double SecondsSince(Clock::time_point tp) {
    return std::chrono::duration<double>(Clock::now() - tp).count();
}

// Seconds until fnOk answers true, tried every 100 ms; -1 when it did not
// within the deadline.
double TimeUntil(const std::function<bool()>& fnOk, std::chrono::seconds deadline = 15s) {
    const Clock::time_point tp = Clock::now();
    while (SecondsSince(tp) < (double)deadline.count()) {
        if (fnOk())
            return SecondsSince(tp);
        std::this_thread::sleep_for(100ms);
    }
    return -1;
}

std::string ReadFile(const std::string& strPath) {
    std::ifstream in(strPath);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A raw, non-blocking TCP socket to the service, for peers that do not
// speak the framing politely.
class RawPeer {
public:
    ~RawPeer() { Close(); }
    bool Connect(uint16_t port, int iRecvBuffer = 0, int iSendBuffer = 0) {
        Close();
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        if (m_fd < 0)
            return false;
        if (iRecvBuffer > 0)
            setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &iRecvBuffer, sizeof(iRecvBuffer));
        if (iSendBuffer > 0)
            setsockopt(m_fd, SOL_SOCKET, SO_SNDBUF, &iSendBuffer, sizeof(iSendBuffer));
        int iOne = 1;
        setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &iOne, sizeof(iOne));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
            Close();
            return false;
        }
        fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL) | O_NONBLOCK);
        return true;
    }
    // Sends what the socket takes now; -1 when the connection is gone.
    ssize_t SendSome(const void* lpData, size_t lLen) {
        const ssize_t n = send(m_fd, lpData, lLen, MSG_NOSIGNAL);
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
        return n;
    }
    // Whether the service has closed the connection (end of stream or reset
    // seen), without reading what it sent.
    bool PeerClosed() const {
        pollfd p{m_fd, POLLRDHUP, 0};
        return poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    }
    // Reads and drops what arrived; false when the stream ended.
    bool Drain() {
        char buf[4096];
        for (;;) {
            const ssize_t n = recv(m_fd, buf, sizeof(buf), 0);
            if (n > 0)
                continue;
            if (n == 0)
                return false;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
    }
    void Close() {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
    }
    bool Open() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

CheckConsumeFlagID FlagCheck(int iUser, const char* lpszFlag, unsigned long long ulNode) {
    CheckConsumeFlagID req;
    memset(&req, 0, sizeof(req));
    req.iUserId = iUser;
    req.iOpType = 3;
    memcpy(req.szFagId, lpszFlag, strnlen(lpszFlag, sizeof(req.szFagId)));
    req.ulPlayerNode = ulNode;
    req.ulPlayerNodeId = ulNode + 1;
    return req;
}

std::vector<uint8_t> Framed(uint16_t type, const void* lpMsg, size_t lLen) {
    std::vector<uint8_t> v(lLen);
    memcpy(v.data(), lpMsg, lLen);
    FramedClient::FillHeader(v.data(), type, (uint16_t)lLen);
    return v;
}

// The private backends, started once for the suite.
struct Backends {
    PrivateStack game{"qs-fault-game"};
    PrivateStack log{"qs-fault-log"};
    std::string strOdbcIni;
    bool bReady = false;
};
Backends* g_lpBackends = nullptr;

class Faults : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g_lpBackends = new Backends;
        Backends& b = *g_lpBackends;
        b.bReady = b.game.Start() && b.log.Start();
        if (b.bReady) {
            b.strOdbcIni = WriteSplitOdbcIni(b.game, b.log);
            b.bReady = !b.strOdbcIni.empty();
        }
    }
    static void TearDownTestSuite() {
        delete g_lpBackends;
        g_lpBackends = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(g_lpBackends && g_lpBackends->bReady) << "private stacks did not start";
        // A scenario that stopped a server has started it again; make sure.
        ASSERT_TRUE(Game().Start() && Log().Start());
        const std::string id = std::to_string(kProbeUser);
        bool bOk = false;
        Game().Query("DELETE FROM qp_game_coin_db.user_coin WHERE user_id=" + id +
                         ";INSERT INTO qp_game_coin_db.user_coin (user_id, game_coin, bank_coin, "
                         "total_recharge, bank_pwd_salt, bank_pwd_hash) VALUES (" +
                         id + ", 0, 100000000, 0, 's', SHA2(CONCAT('s', '" + kLoadBankPwd +
                         "'), 256));",
                     &bOk);
        ASSERT_TRUE(bOk);
    }

    void TearDown() override { FinishService(); }

    // Checks the logs of the service for secrets and stops it.
    void FinishService() {
        if (!m_svc)
            return;
        // Every secret the service was given or was sent stays out of its
        // logs and of what it printed.
        const std::string strText =
            m_svc->Process().Log() + ReadFile(m_svc->Process().Dir() + "/stdout.txt");
        const QsStack& stack = QsStack::Get();
        std::vector<std::string> vSecrets = {stack.strDbPassword, stack.strRedisPassword,
                                             kLoadToken, kLoadBankPwd};
        // The configured (encrypted) passwords and the key as written.
        std::istringstream cfg(ReadFile(m_svc->Process().ConfigPath()));
        for (std::string strLine; std::getline(cfg, strLine);) {
            for (const char* lpszKey : {"pwd=", "szPasswdEnc=", "aes_key="}) {
                if (strLine.rfind(lpszKey, 0) == 0 && strLine.size() > strlen(lpszKey)) {
                    vSecrets.push_back(strLine.substr(strlen(lpszKey)));
                }
            }
        }
        for (const std::string& s : vSecrets) {
            if (s.size() >= 6) {
                EXPECT_EQ(strText.find(s), std::string::npos) << "a secret in the service's log";
            }
        }
        // The secrets of the other suites, should one ever be sent here.
        EXPECT_EQ(SecretsInLog(strText), "");
        if (m_svc->Process().Running()) {
            EXPECT_EQ(m_svc->Process().Stop(SIGTERM), 0);
        }
        unsetenv("ODBCINI");
        m_probe.reset();
        m_load.reset();
        m_svc.reset();
    }

    static PrivateStack& Game() { return g_lpBackends->game; }
    static PrivateStack& Log() { return g_lpBackends->log; }

    // The service on the private backends, with short time-outs.
    // fnPrepare (when set) gets the service's directory before it starts.
    ::testing::AssertionResult StartService(
        const std::vector<std::string>& vExtra = {},
        const std::function<void(const std::string&)>& fnPrepare = nullptr) {
        setenv("ODBCINI", g_lpBackends->strOdbcIni.c_str(), 1);
        std::vector<std::string> v = {
            "Redis/redis_server=127.0.0.1:" + std::to_string(Game().RedisPort()),
            "Redis/timeout=3",
            "qp_game_user_db/read_timeout=5",
            "qp_game_user_db/connect_timeout=2",
            "web_game_db/read_timeout=5",
            "web_game_db/connect_timeout=2",
            "qp_coin_interface_db/read_timeout=5",
            "qp_coin_interface_db/connect_timeout=2",
            "qp_coin_interface_db/reopen_interval=1",
            "qp_coin_interface_db/drain_timeout=10",
            "qp_coin_interface_db/msgque_size=2000",
            "log/level=INFO",
        };
        // A setting given again replaces the fixture's.
        for (const std::string& strExtra : vExtra) {
            const std::string strKey = strExtra.substr(0, strExtra.find('=') + 1);
            v.erase(std::remove_if(v.begin(), v.end(),
                                   [&](const std::string& s) { return s.rfind(strKey, 0) == 0; }),
                    v.end());
            v.push_back(strExtra);
        }
        m_svc = std::make_unique<ServiceUnderTest>(v);
        if (fnPrepare)
            fnPrepare(m_svc->Process().Dir());
        auto r = m_svc->StartAndWait();
        if (!r)
            return r;
        if (!m_svc->Process().WaitForLog("Create RedisThread Success"))
            return ::testing::AssertionFailure() << "Redis stage not reached";
        m_load = std::make_unique<LoadMix>(m_svc->Port(), Game(), Log(), kConnections);
        if (!m_load->Seed())
            return ::testing::AssertionFailure() << "load users not seeded";
        return ::testing::AssertionSuccess();
    }

public:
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

    // A flag set in Redis (direct client) and consumed through the service.
    bool RedisAnswers() {
        redistest::DirectClient direct;
        if (!direct.Connect(Game().RedisPort(), QsStack::Get().strRedisPassword))
            return false;
        const std::string strFlag = "probe-" + std::to_string(++m_ulProbeNode);
        if (!direct.Set("redis:websocket:message:" + std::to_string(kProbeUser) + ":3:" + strFlag,
                        "0"))
            return false;
        FramedClient c;
        if (!c.Connect(m_svc->Port()))
            return false;
        CheckConsumeFlagID req = FlagCheck(kProbeUser, strFlag.c_str(), m_ulProbeNode);
        if (!c.SendMsg(CHECK_CONSUME_FLAG_ID, req))
            return false;
        auto m = c.Recv(8s);
        CheckConsumeFlagID res;
        return m && m->type == CHECK_CONSUME_FLAG_ID && m->As(res) && res.ucResult == 1;
    }

    // iCount withdrawals of the probe user one after another; how many were
    // answered as done.
    int ProbeMoves(int iCount) {
        int iDone = 0;
        for (int i = 0; i < iCount; ++i) iDone += GameDbAnswers() ? 1 : 0;
        return iDone;
    }

    // Starts the stopped service again in its own directory (its spool
    // included) and waits until it listens once more.
    ::testing::AssertionResult RestartService() {
        m_probe.reset();
        const size_t lListening = m_svc->Process().CountInLog("listen and start service success");
        if (!m_svc->Process().Start())
            return ::testing::AssertionFailure() << "not started again";
        if (!m_svc->Process().WaitForLog("listen and start service success", 15s, lListening))
            return ::testing::AssertionFailure() << "does not listen again:\n"
                                                 << m_svc->Process().Log();
        return ::testing::AssertionSuccess();
    }

    long long ProbeRows() const {
        return Log().Count(
            "SELECT COUNT(*) FROM qp_coin_interface_db.bankcoin_operation_log WHERE user_id=" +
            std::to_string(kProbeUser));
    }

protected:
    // The figures of a scenario, one line for the ctest log.
    void Report(const char* lpszName, const LoadTotals& t, CoinAccount& a,
                const std::string& strExtra = "") {
        // Records refused while the log worker's queue was full are counted
        // refusals: one line each in the service's log.
        a.llQueueFull = (long long)m_svc->Process().CountInLog("EnQueue no space to in  Full");
        a.llOutcomeUnknown =
            (long long)m_svc->Process().CountInLog("its outcome is unknown; reconcile");
        fprintf(stderr,
                "[fault] %s: requests sent %lld answered %lld unanswered %lld reconnects %lld; "
                "coin records sent %lld refused %lld written %lld (moves %lld, answered as done "
                "%lld, refused with the queue full %lld, outcome unknown %lld, duplicates %lld; "
                "%s)%s%s\n",
                lpszName, t.Sent(), t.Answered(), t.Unanswered(), t.llReconnects, a.llSent,
                a.llRefused, a.llWritten, a.llMoved, a.llAnswered0, a.llQueueFull,
                a.llOutcomeUnknown, a.llWritten + a.llQueueFull + a.llOutcomeUnknown - a.llMoved,
                m_load->ByKind().c_str(), strExtra.empty() ? "" : "; ", strExtra.c_str());
    }

    // No coin record lost: every move the balances show has its row (the log
    // writer may write one twice) or is one of the service's counted
    // refusals (queue full, outcome unknown: each with its line), no move
    // happened twice, and every move answered as done is among them.
    static void ExpectNoRecordLost(const CoinAccount& a) {
        EXPECT_GT(a.llSent, 0);
        EXPECT_GE(a.llWritten + a.llQueueFull + a.llOutcomeUnknown, a.llMoved)
            << "coin records lost";
        EXPECT_LE(a.llMoved, a.llSent) << "more moves than requests";
        EXPECT_GE(a.llMoved, a.llAnswered0) << "a move answered as done is not in the balances";
        EXPECT_LE(a.llWritten, 2 * a.llMoved) << "rows of moves that never happened";
    }

    // Healthy peers: everything answered, none of their connections closed.
    static void ExpectHealthyAnswered(const LoadTotals& t) {
        EXPECT_GT(t.Answered(), 0);
        EXPECT_EQ(t.Unanswered(), 0) << "a healthy peer was not answered";
        EXPECT_EQ(t.llReconnects, 0) << "the service closed a healthy peer";
        EXPECT_EQ(t.llSendFailures, 0);
    }

    std::unique_ptr<ServiceUnderTest> m_svc;
    std::unique_ptr<LoadMix> m_load;
    std::unique_ptr<FramedClient> m_probe;
    unsigned long long m_ulProbeNode = 0x4799000000ULL;
};

std::string Fmt(const char* lpszFormat, double d) {
    char sz[64];
    snprintf(sz, sizeof(sz), lpszFormat, d);
    return sz;
}

// A backend stopped for 5 s under load and started again.
TEST_F(Faults, BackendStoppedAndStartedUnderLoad) {
    struct Case {
        const char* lpszName;
        bool bRedis;  // else MariaDB
        bool bLogStack;
        // The service uses the backend again (tried after its return).
        std::function<bool(Faults&)> fnAnswers;
    } cases[] = {
        {"game database stopped 5 s", false, false, [](Faults& f) { return f.GameDbAnswers(); }},
        {"log database stopped 5 s", false, true,
         [](Faults& f) {
             // A fresh move's row reaches the log database.
             const long long llBefore = f.ProbeRows();
             return f.GameDbAnswers() &&
                    WaitUntil([&] { return f.ProbeRows() > llBefore; }, 1500ms);
         }},
        {"Redis stopped 5 s", true, false, [](Faults& f) { return f.RedisAnswers(); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.lpszName);
        ASSERT_TRUE(StartService());
        PrivateStack& stack = k.bLogStack ? Log() : Game();
        ASSERT_TRUE(k.fnAnswers(*this)) << "not in use before the fault";
        m_load->Start();
        std::this_thread::sleep_for(1s);
        long long llAnsweredDown = 0;
        double dRecovery = -1;
        {
            RestartGuard guard(stack);
            ASSERT_TRUE(k.bRedis ? stack.StopRedis() : stack.StopMariaDb());
            const long long llBefore = m_load->AnsweredSoFar();
            std::this_thread::sleep_for(5s);
            llAnsweredDown = m_load->AnsweredSoFar() - llBefore;
            ASSERT_TRUE(guard.Restart());
            dRecovery = TimeUntil([&] { return k.fnAnswers(*this); });
        }
        std::this_thread::sleep_for(1s);
        m_load->Stop();
        const LoadTotals t = m_load->Totals();
        CoinAccount a = m_load->Account(t);
        Report(k.lpszName, t, a,
               Fmt("answered while down %.0f", (double)llAnsweredDown) +
                   Fmt(", in use again %.2f s after the return", dRecovery));
        EXPECT_TRUE(m_svc->Process().Running()) << "the service died";
        ExpectHealthyAnswered(t);
        EXPECT_GT(llAnsweredDown, 0) << "nothing answered while the backend was down";
        EXPECT_GE(dRecovery, 0) << "the backend's return was not noticed";
        EXPECT_LT(dRecovery, 5.0);
        ExpectNoRecordLost(a);
        FinishService();
    }
}

// Every session of each backend killed under load.
TEST_F(Faults, BackendSessionsKilledUnderLoad) {
    ASSERT_TRUE(StartService());
    ASSERT_TRUE(GameDbAnswers());
    m_load->Start();
    std::this_thread::sleep_for(1s);
    struct Case {
        const char* lpszName;
        std::function<int()> fnKill;
        std::function<bool(Faults&)> fnAnswers;
    } cases[] = {
        {"game database sessions", [] { return Game().KillServiceSessions(); },
         [](Faults& f) { return f.GameDbAnswers(); }},
        {"log database sessions", [] { return Log().KillServiceSessions(); },
         [](Faults& f) {
             const long long llBefore = f.ProbeRows();
             return f.GameDbAnswers() &&
                    WaitUntil([&] { return f.ProbeRows() > llBefore; }, 1500ms);
         }},
        {"Redis clients", [] { return Game().KillRedisClients(); },
         [](Faults& f) { return f.RedisAnswers(); }},
    };
    std::string strFigures;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.lpszName);
        const int iKilled = k.fnKill();
        EXPECT_GT(iKilled, 0) << "no session to kill";
        const double dRecovery = TimeUntil([&] { return k.fnAnswers(*this); });
        EXPECT_GE(dRecovery, 0);
        EXPECT_LT(dRecovery, 5.0);
        strFigures += std::string(k.lpszName) + " killed " + std::to_string(iKilled) +
                      Fmt(", in use again after %.2f s; ", dRecovery);
        std::this_thread::sleep_for(1s);
    }
    m_load->Stop();
    const LoadTotals t = m_load->Totals();
    CoinAccount a = m_load->Account(t);
    Report("sessions killed", t, a, strFigures);
    EXPECT_TRUE(m_svc->Process().Running());
    // A request whose session was killed under it is answered as a failure.
    ExpectHealthyAnswered(t);
    ExpectNoRecordLost(a);
}

// SIGTERM under load: every coin request a peer finished sending before
// the signal is handled once and has its record, once: the stop reads what
// is still in the sockets and queued to the worker before it closes. A game
// server's last burst of game ends is written while the service is held
// (SIGSTOP), with the signal pending: most of it is still in the sender's
// socket, beyond the service's small receive buffer, when the stop begins.
TEST_F(Faults, StopUnderLoadKeepsEveryAcceptedRecord) {
    constexpr int kBurst = 600;
    ASSERT_TRUE(StartService());
    RawPeer burst;
    ASSERT_TRUE(burst.Connect(m_svc->Port(), 0, 1 << 20));
    const std::vector<uint8_t> vBurst = m_load->GameEnds(0, kBurst);
    m_load->Start(/*bStopOnClose=*/true);
    std::this_thread::sleep_for(3s);
    // Nothing is sent after the signal, so that what was sent is exactly
    // what has to be applied.
    m_load->Hold();
    const pid_t pid = m_svc->Process().Pid();
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    size_t lSent = 0;
    for (ssize_t n = 1; lSent < vBurst.size() && n > 0; lSent += (size_t)n)
        n = burst.SendSome(vBurst.data() + lSent, vBurst.size() - lSent);
    const Clock::time_point tp = Clock::now();
    kill(pid, SIGTERM);
    kill(pid, SIGCONT);
    ASSERT_EQ(lSent, vBurst.size()) << "the burst did not fit in the sender's socket";
    const int iStatus = m_svc->Process().WaitExit(30s);
    const double dStop = SecondsSince(tp);
    m_load->Stop();
    EXPECT_EQ(iStatus, 0) << m_svc->Process().Log();
    const LoadTotals t = m_load->Totals();
    // The service has ended: what the log database holds now is all it will.
    CoinAccount a = m_load->Account(t, 0ms);
    a.llSent += kBurst;
    a.llRefused = a.llSent - a.llMoved;
    Report("SIGTERM under load", t, a, Fmt("ended %.2f s after SIGTERM", dStop));
    EXPECT_GT(t.Answered(), 100);
    ExpectNoRecordLost(a);
    // sent - refused = written, and nothing that was sent is refused: the
    // requests in flight at the signal are handled (their replies sent).
    EXPECT_EQ(a.llMoved, a.llSent) << "requests sent before the stop were not handled";
    EXPECT_EQ(a.llWritten, a.llMoved) << "coin records lost or written twice";
    EXPECT_EQ(t.Unanswered(), 0) << "a reply produced in the stop's drain was not sent";
    EXPECT_EQ(m_svc->Process().CountInLog("record not written"), 0u) << m_svc->Process().Log();
    EXPECT_EQ(m_svc->Process().CountInLog("requests handled after the stop signal"), 1u);
}

// 5a: the stop reads on while peers still send: game ends that reach a
// connection after the signal, before the service has stopped reading, are
// applied once (the service used to shut every socket for reading at once
// and drop them); and a peer that never stops sending does not hold the
// stop: the drain is cut at network/stop_drain_ms and the process ends.
TEST_F(Faults, TheStopReadsOnForItsBoundWhilePeersStillSend) {
    constexpr int kLate = 100;
    ASSERT_TRUE(StartService({"network/stop_drain_ms=2000"}));
    FramedClient flood;
    FramedClient late;
    ASSERT_TRUE(flood.Connect(m_svc->Port()));
    ASSERT_TRUE(late.Connect(m_svc->Port()));
    std::atomic<bool> bStop{false};
    std::atomic<long long> llSent{0};
    std::thread th([&] {
        // Keep-alives: handled without a reply or a database call; a pause
        // after each batch keeps the peer within what the worker takes (a
        // faster one is closed at its read limit, which would end the input).
        std::vector<uint8_t> v(8 * 64);
        for (size_t i = 0; i < v.size(); i += 8) FramedClient::FillHeader(&v[i], 0xF0F1, 8);
        while (!bStop && flood.SendRaw(v.data(), v.size())) {
            llSent += 64;
            std::this_thread::sleep_for(1ms);
        }
    });
    EXPECT_TRUE(WaitUntil([&] { return llSent.load() > 5000; }, 10s));
    const Clock::time_point tp = Clock::now();
    ASSERT_EQ(kill(m_svc->Process().Pid(), SIGTERM), 0);
    // A game server that goes on with its game ends, one every 5 ms, well
    // within the drain.
    const std::vector<uint8_t> vLate = m_load->GameEnds(0, kLate);
    const size_t lOne = vLate.size() / kLate;
    int iLateSent = 0;
    for (int i = 0; i < kLate && late.SendRaw(vLate.data() + lOne * (size_t)i, lOne); ++i) {
        ++iLateSent;
        std::this_thread::sleep_for(5ms);
    }
    const int iStatus = m_svc->Process().WaitExit(30s);
    const double dStop = SecondsSince(tp);
    bStop = true;
    th.join();
    const long long llMoved = m_load->MovedByBalances();
    const long long llWritten = m_load->WrittenRows();
    fprintf(stderr,
            "[fault] peers sending through the stop: %d game ends sent after SIGTERM, moved %lld, "
            "written %lld; %lld keep-alives sent; ended %.2f s after SIGTERM\n",
            iLateSent, llMoved, llWritten, llSent.load(), dStop);
    EXPECT_EQ(iStatus, 0) << m_svc->Process().Log();
    EXPECT_EQ(iLateSent, kLate) << "the service closed the connection in its drain";
    EXPECT_EQ(llMoved, iLateSent) << "game ends that reached the service in its drain were dropped";
    EXPECT_EQ(llWritten, kLate);
    // The drain's 2 s, the engine's close and the log's drain, with room for
    // a busy machine; without the bound it would never end.
    EXPECT_LT(dStop, 12.0);
    EXPECT_EQ(m_svc->Process().CountInLog("the input drain was cut at its bound"), 1u)
        << m_svc->Process().Log();
}

// 5b: SIGKILL under load, then a restart: every answered move has its
// record (the spool kept what the worker had not written).
TEST_F(Faults, KillUnderLoadThenRestartKeepsEveryAnsweredRecord) {
    ASSERT_TRUE(StartService());
    m_load->Start(/*bStopOnClose=*/true);
    std::this_thread::sleep_for(3s);
    const int iStatus = m_svc->Process().Stop(SIGKILL);
    m_load->Stop();
    EXPECT_EQ(iStatus, 128 + SIGKILL);
    const LoadTotals t = m_load->Totals();
    ASSERT_TRUE(RestartService());
    CoinAccount a = m_load->Account(t);
    Report("SIGKILL under load", t, a, "then restarted");
    EXPECT_GT(t.Answered(), 100);
    EXPECT_EQ(m_svc->Process().CountInLog("EnQueue no space to in  Full"), 0u);
    // sent - refused = written, but for the one move the worker had in hand
    // (committed, its record not yet appended) and the one record being
    // written when the process died (written again).
    EXPECT_GE(a.llWritten, a.llMoved - 1) << "coin records lost";
    EXPECT_LE(a.llWritten, a.llMoved + 1) << "records written more than twice";
    EXPECT_GE(a.llMoved, a.llAnswered0);
    EXPECT_EQ(m_svc->Process().CountInLog("record not written"), 0u);
}

// 5c: the log database stopped while many more moves are answered than the
// memory queue holds; records wait in the spool through a SIGKILL and a
// SIGTERM and are all written, once each, when it is back.
TEST_F(Faults, RecordsWaitInTheSpoolWhileTheLogDatabaseIsDown) {
    struct Case {
        const char* lpszName;
        int iMoves;
        int iSignal;  // 0: the service stays up
        bool bTwice;  // a second SIGTERM ends the drain of 30 s at once
    } cases[] = {
        {"1000 moves, five times msgque_size", 1000, 0, false},
        {"SIGKILL while it is down, restart", 300, SIGKILL, false},
        {"SIGTERM while it is down, restart", 300, SIGTERM, false},
        {"two SIGTERMs while it is down, restart", 50, SIGTERM, true},
    };
    const std::string strProbe = std::to_string(kProbeUser);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.lpszName);
        ASSERT_TRUE(StartService(
            {"qp_coin_interface_db/msgque_size=200",
             std::string("qp_coin_interface_db/drain_timeout=") + (k.bTwice ? "30" : "1")}));
        bool bOk = false;
        Log().Query(
            "DELETE FROM qp_coin_interface_db.bankcoin_operation_log WHERE user_id=" + strProbe,
            &bOk);
        ASSERT_TRUE(bOk);
        {
            RestartGuard guard(Log());
            ASSERT_TRUE(Log().StopMariaDb());
            EXPECT_EQ(ProbeMoves(k.iMoves), k.iMoves);
            if (k.bTwice) {
                ASSERT_EQ(kill(m_svc->Process().Pid(), SIGTERM), 0);
                EXPECT_TRUE(m_svc->Process().WaitForLog("waiting at most [30]s"));
                std::this_thread::sleep_for(300ms);
            }
            if (k.iSignal != 0) {
                const Clock::time_point tpStop = Clock::now();
                const int iStatus = m_svc->Process().Stop(k.iSignal);
                if (k.bTwice) {
                    EXPECT_LT(SecondsSince(tpStop), 5.0)
                        << "the second signal did not end the drain";
                    EXPECT_EQ(m_svc->Process().CountInLog("second stop signal"), 1u);
                }
                EXPECT_EQ(iStatus, k.iSignal == SIGTERM ? 0 : 128 + SIGKILL);
                if (k.iSignal == SIGTERM) {
                    EXPECT_EQ(m_svc->Process().CountInLog("[" + std::to_string(k.iMoves) +
                                                          "] left in the spool for the next start"),
                              1u)
                        << m_svc->Process().Log();
                }
                ASSERT_TRUE(RestartService());
            }
            ASSERT_TRUE(guard.Restart());
        }
        EXPECT_TRUE(WaitUntil([&] { return ProbeRows() >= k.iMoves; }, 30s)) << ProbeRows();
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(ProbeRows(), k.iMoves) << "each record once";
        EXPECT_EQ(m_svc->Process().CountInLog("EnQueue no space to in  Full"), 0u);
        EXPECT_EQ(m_svc->Process().CountInLog("record not written"), 0u);
        FinishService();
    }
}

// 5d: a second service pointed at the spool of a running one refuses to
// start; the first goes on.
TEST_F(Faults, ASecondInstanceOnTheSameSpoolRefusesToStart) {
    ASSERT_TRUE(StartService());
    ServiceUnderTest second({"Redis/redis_server=127.0.0.1:" + std::to_string(Game().RedisPort()),
                             "qp_coin_interface_db/spool_dir=" + m_svc->Process().Dir() + "/spool"},
                            "127.0.0.1", 1);
    ASSERT_TRUE(second.Process().Start());
    EXPECT_EQ(second.Process().WaitExit(15s), 1) << second.Process().Log();
    EXPECT_EQ(second.Process().CountInLog("is in use by another process"), 1u)
        << second.Process().Log();
    EXPECT_TRUE(m_svc->Process().Running());
    EXPECT_TRUE(GameDbAnswers());
}

// 5e: a spool left by an earlier run: a torn last record is cut, a damaged
// one in the middle set aside, the rest written before new records; a spool
// at its capacity refuses new records, each with the queue-full line.
TEST_F(Faults, SpoolLeftByAnEarlierRunIsMendedAndItsCapacityHolds) {
    constexpr int kFillUser = 47991;
    const std::string strFill = std::to_string(kFillUser);
    struct Case {
        const char* lpszName;
        int iRecords;     // left in the spool before the start
        bool bDamage;     // the 6th record's bytes damaged, the last one torn
        bool bFull;       // the spool holds 5 more records, the log database is down
        int iRowsOfFill;  // rows of the records left, once written
    } cases[] = {
        {"torn tail and a damaged middle record", 20, true, false, 18},
        {"full spool", 0, false, true, 0},
    };
    BankCoinUpdateLog rec{};
    rec.iUserID = kFillUser;
    rec.llRdBankCoin = 1;
    const int64_t llRec = (int64_t)(sizeof(SpoolRecordHeader) + sizeof(rec));
    for (Case& k : cases) {
        SCOPED_TRACE(k.lpszName);
        if (k.bFull)
            k.iRecords = k.iRowsOfFill = (int)((1LL << 20) / llRec) - 5;
        bool bOk = false;
        Log().Query("DELETE FROM qp_coin_interface_db.bankcoin_operation_log WHERE user_id IN (" +
                        strFill + "," + std::to_string(kProbeUser) + ")",
                    &bOk);
        ASSERT_TRUE(bOk);
        // Full: the service's user may not log in to the log database (the
        // fixture seeds as root), so that the records left stay pending.
        const std::string strUser = QsStack::Get().strDbUser;
        auto fnLock = [strUser](bool bLock) {
            bool bDone = false;
            const char* lpszHow = bLock ? " ACCOUNT LOCK;" : " ACCOUNT UNLOCK;";
            Log().Query("ALTER USER '" + strUser + "'@'127.0.0.1'" + lpszHow + "ALTER USER '" +
                            strUser + "'@'localhost'" + lpszHow,
                        &bDone);
            return bDone;
        };
        // Unlocked on every path out of the case.
        std::shared_ptr<void> unlock(nullptr, [fnLock](void*) { fnLock(false); });
        if (k.bFull) {
            ASSERT_TRUE(fnLock(true));
        }
        ASSERT_TRUE(
            StartService({"qp_coin_interface_db/spool_max_mb=1"}, [&](const std::string& strDir) {
                SpoolOptions o;
                o.strDir = strDir + "/spool";
                o.iFsyncMs = 0;
                SpoolLog spool;
                ASSERT_EQ(spool.Open(o), SPOOL_OPENED);
                for (int i = 0; i < k.iRecords; ++i)
                    ASSERT_GT(
                        spool.Append(TYPE_BANK_COIN_UPDATE, SPOOL_KIND_COIN, &rec, sizeof(rec), 1),
                        0);
                spool.Close();
                if (!k.bDamage)
                    return;
                const std::string strSeg = o.strDir + "/seg-0000000000000000.spool";
                FILE* f = fopen(strSeg.c_str(), "r+b");
                ASSERT_NE(f, nullptr);
                fseek(f, (long)(5 * llRec + (int64_t)sizeof(SpoolRecordHeader) + 8), SEEK_SET);
                fputc(0x7f, f);
                fclose(f);
                ASSERT_EQ(truncate(strSeg.c_str(), (off_t)(k.iRecords * llRec - 3)), 0);
            }));
        const int iMoves = k.bFull ? 10 : 3;
        EXPECT_EQ(ProbeMoves(iMoves), iMoves) << "answered whether the record fits or not";
        if (k.bFull) {
            ASSERT_TRUE(fnLock(false));
        }
        const int iProbeRows = k.bFull ? 5 : iMoves;
        auto fnRows = [&] {
            return Log().Count(
                "SELECT COUNT(*) FROM qp_coin_interface_db.bankcoin_operation_log WHERE user_id=" +
                strFill);
        };
        EXPECT_TRUE(
            WaitUntil([&] { return fnRows() >= k.iRowsOfFill && ProbeRows() >= iProbeRows; }, 30s));
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(fnRows(), k.iRowsOfFill);
        EXPECT_EQ(ProbeRows(), iProbeRows);
        ServiceProcess& p = m_svc->Process();
        EXPECT_EQ(p.CountInLog("EnQueue no space to in  Full"), k.bFull ? 5u : 0u);
        EXPECT_EQ(p.CountInLog("torn last record cut"), k.bDamage ? 1u : 0u);
        EXPECT_EQ(p.CountInLog("damaged record at position"), k.bDamage ? 1u : 0u);
        // The operator's view of what was set aside.
        const std::string strCli =
            "'" + QsStack::Get().strBinDir + "/queue-cli' spool --dir '" + p.Dir() + "/spool' 2>&1";
        FILE* lpCli = popen(strCli.c_str(), "r");
        ASSERT_NE(lpCli, nullptr);
        std::string strOut;
        char szLine[256];
        while (fgets(szLine, sizeof(szLine), lpCli) != nullptr) strOut += szLine;
        EXPECT_EQ(pclose(lpCli), 0) << strOut;
        EXPECT_NE(strOut.find("pending records 0\n"), std::string::npos) << strOut;
        EXPECT_NE(strOut.find(std::string("rejected records ") + (k.bDamage ? "1" : "0")),
                  std::string::npos)
            << strOut;
        FinishService();
    }
}

// 5f: game ends (no reply) sent while the game database is stopped are kept,
// then applied once each and in the order they came once it is back; with
// one lane and with four (the first end is kept by its lane, the others by
// the worker while it runs every request alone).
TEST_F(Faults, GameEndsSentWhileTheGameDatabaseIsDownAreAppliedOnceInOrder) {
    for (const char* lpszLanes : {"network/lanes=1", "network/lanes=4"}) {
        SCOPED_TRACE(lpszLanes);
        ASSERT_TRUE(StartService({lpszLanes}));
        const int iUser = 47003;  // the game-end user of the load's first connection
        const std::string strUser = std::to_string(iUser);
        constexpr int kEnds = 6;
        const std::string strCoins =
            "SELECT game_coin FROM qp_game_coin_db.user_coin WHERE user_id=" + strUser;
        const long long llBefore = Game().Count(strCoins);
        ASSERT_GE(llBefore, 0);
        bool bOk = false;
        Log().Query("DELETE FROM qp_coin_interface_db.gameend_update_log WHERE user_id=" + strUser,
                    &bOk);
        ASSERT_TRUE(bOk);
        FramedClient c;
        ASSERT_TRUE(c.Connect(m_svc->Port()));
        {
            RestartGuard guard(Game());
            ASSERT_TRUE(Game().StopMariaDb());
            for (int i = 1; i <= kEnds; ++i) {
                GameEndUpdateUserDataReq req;
                memset(&req, 0, sizeof(req));
                req.iUserID = iUser;
                req.iSiteID = 3;
                req.iGameID = 5;
                req.iServerID = 4700;
                req.iWinCoin = i;
                req.llCoinNum = i;  // each end its own amount: the rows show the order
                req.tmNow = 1700000000 + i;
                ASSERT_TRUE(c.SendMsg(GAME_END_UPDATE_USER_DATA_REQ, req));
            }
            EXPECT_TRUE(m_svc->Process().WaitForLog("deferred, with every later request"))
                << m_svc->Process().Log();
            std::this_thread::sleep_for(500ms);  // the rest are taken behind it
            ASSERT_TRUE(guard.Restart());
        }
        // The next request finds the database back and runs the kept ones first.
        EXPECT_GE(TimeUntil([&] { return GameDbAnswers(); }), 0);
        EXPECT_TRUE(m_svc->Process().WaitForLog("[" + std::to_string(kEnds) +
                                                "] deferred requests run in arrival order"))
            << m_svc->Process().Log();
        EXPECT_EQ(Game().Count(strCoins), llBefore + kEnds * (kEnds + 1) / 2)
            << "each applied once";
        std::string strOrder;
        EXPECT_TRUE(WaitUntil(
            [&] {
                strOrder = Log().Query(
                    "SELECT GROUP_CONCAT(game_coin ORDER BY id SEPARATOR ',') FROM "
                    "qp_coin_interface_db.gameend_update_log WHERE user_id=" +
                    strUser);
                return strOrder == "1,2,3,4,5,6";
            },
            10s))
            << strOrder;
        FinishService();
    }
}

// A peer that never reads its replies is closed; the others go on.
TEST_F(Faults, PeerThatNeverReadsIsClosedOthersServed) {
    ASSERT_TRUE(StartService({"network/send_deadline=2"}));
    m_load->Start();
    RawPeer deaf;
    ASSERT_TRUE(deaf.Connect(m_svc->Port(), 4096));
    const CheckConsumeFlagID req = FlagCheck(kProbeUser, "deaf", 0x6600);
    const std::vector<uint8_t> msg = Framed(CHECK_CONSUME_FLAG_ID, &req, sizeof(req));
    std::vector<uint8_t> burst;
    for (int i = 0; i < 64; ++i) burst.insert(burst.end(), msg.begin(), msg.end());
    long long llSent = 0;
    const Clock::time_point tp = Clock::now();
    double dClosed = -1;
    while (SecondsSince(tp) < 20.0) {
        if (deaf.PeerClosed()) {
            dClosed = SecondsSince(tp);
            break;
        }
        const ssize_t n = deaf.SendSome(burst.data(), burst.size());
        if (n < 0) {
            dClosed = SecondsSince(tp);
            break;
        }
        llSent += n;
        std::this_thread::sleep_for(n == 0 ? 20ms : 1ms);
    }
    std::this_thread::sleep_for(1s);
    m_load->Stop();
    const LoadTotals t = m_load->Totals();
    CoinAccount a = m_load->Account(t);
    Report("peer that never reads", t, a,
           Fmt("its requests sent %.0f", (double)llSent / (double)sizeof(req)) +
               Fmt(", closed after %.2f s", dClosed));
    EXPECT_TRUE(m_svc->Process().Running());
    EXPECT_GE(dClosed, 0) << "the peer that never reads was never closed";
    ExpectHealthyAnswered(t);
    ExpectNoRecordLost(a);
}

// maxconnection + 50 clients at once.
TEST_F(Faults, ConnectionsBeyondTheLimitAreRefusedOthersServed) {
    constexpr int kMax = 20;
    ASSERT_TRUE(StartService({"listen/maxconnection=" + std::to_string(kMax)}));
    m_load->Start();
    std::this_thread::sleep_for(500ms);
    std::vector<std::unique_ptr<FramedClient>> vCrowd;
    for (int i = 0; i < kMax + 50; ++i) {
        auto c = std::make_unique<FramedClient>();
        if (c->Connect(m_svc->Port(), "127.0.0.1", 2s))
            vCrowd.push_back(std::move(c));
    }
    // Every connected client asks once; the service serves at most its limit.
    int iServed = 0;
    unsigned long long ulNode = 0x7700;
    for (auto& c : vCrowd) {
        const CheckConsumeFlagID req = FlagCheck(kProbeUser, "crowd", ++ulNode);
        (void)c->SendMsg(CHECK_CONSUME_FLAG_ID, req);
    }
    for (auto& c : vCrowd) {
        auto m = c->Recv(3s);
        if (m && m->type == CHECK_CONSUME_FLAG_ID)
            ++iServed;
    }
    const LoadTotals tDuring = m_load->Totals();
    vCrowd.clear();
    // Once the crowd has gone, a new peer is served again.
    const double dAgain = TimeUntil([&] { return GameDbAnswers(); }, 10s);
    m_load->Stop();
    const LoadTotals t = m_load->Totals();
    CoinAccount a = m_load->Account(t);
    Report("maxconnection + 50 clients", t, a,
           "crowd of " + std::to_string(kMax + 50) + ", served " + std::to_string(iServed) +
               Fmt(", a new peer served %.2f s after the crowd left", dAgain));
    EXPECT_TRUE(m_svc->Process().Running());
    EXPECT_LE(iServed + kConnections, kMax + 1) << "more connections served than the limit";
    EXPECT_GT(iServed, 0);
    EXPECT_GT(tDuring.Answered(), 0);
    ExpectHealthyAnswered(t);
    EXPECT_GE(dAgain, 0);
    ExpectNoRecordLost(a);
}

// A slow upgrade request and a slow binary message (one byte a second)
// hold neither the worker nor another peer.
TEST_F(Faults, SlowPeersHoldNeitherTheWorkerNorOthers) {
    ASSERT_TRUE(StartService());
    m_load->Start();
    const std::string strUpgrade =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    const CheckConsumeFlagID req = FlagCheck(kProbeUser, "slow", 0x8800);
    const std::vector<uint8_t> binary = Framed(CHECK_CONSUME_FLAG_ID, &req, sizeof(req));
    RawPeer upgrade, slow;
    ASSERT_TRUE(upgrade.Connect(m_svc->Port()));
    ASSERT_TRUE(slow.Connect(m_svc->Port()));
    std::this_thread::sleep_for(500ms);
    (void)m_load->Totals(/*bClearLatencies=*/true);
    const long long llBefore = m_load->AnsweredSoFar();
    constexpr int kSlowBytes = 12;
    int iUpgradeSent = 0, iBinarySent = 0;
    for (int i = 0; i < kSlowBytes; ++i) {
        if (upgrade.SendSome(&strUpgrade[(size_t)i], 1) == 1)
            ++iUpgradeSent;
        if (slow.SendSome(&binary[(size_t)i], 1) == 1)
            ++iBinarySent;
        std::this_thread::sleep_for(1s);
    }
    const long long llDuring = m_load->AnsweredSoFar() - llBefore;
    const LoadTotals tSlow = m_load->Totals();
    // The rest of the binary message at once: it is still a message.
    (void)slow.SendSome(binary.data() + kSlowBytes, binary.size() - kSlowBytes);
    m_load->Stop();
    const LoadTotals t = m_load->Totals();
    CoinAccount a = m_load->Account(t);
    const double dMax = tSlow.vLatencyMs.empty()
                            ? 0
                            : *std::max_element(tSlow.vLatencyMs.begin(), tSlow.vLatencyMs.end());
    Report("slow upgrade and slow message", t, a,
           "slow bytes " + std::to_string(iUpgradeSent) + "+" + std::to_string(iBinarySent) +
               " over " + std::to_string(kSlowBytes) + " s, answered meanwhile " +
               std::to_string(llDuring) +
               Fmt(", healthy p99 %.2f ms", Percentile(tSlow.vLatencyMs, 99)) +
               Fmt(", max %.2f ms", dMax));
    EXPECT_TRUE(m_svc->Process().Running());
    EXPECT_EQ(iUpgradeSent, kSlowBytes);
    EXPECT_EQ(iBinarySent, kSlowBytes);
    EXPECT_GT(llDuring, 0);
    // Held by a slow peer, a healthy request would wait for the rest of its
    // bytes, seconds; the bound is a correctness bound, not a speed target.
    EXPECT_LT(dMax, 5000.0) << "a healthy request waited for a slow peer";
    ExpectHealthyAnswered(t);
    ExpectNoRecordLost(a);
}

// One peer sends malformed messages as fast as it can while the healthy
// peers go on; their p99 with and without it, alternating, medians.
TEST_F(Faults, MalformedFloodLeavesHealthyPeersServed) {
    ASSERT_TRUE(StartService());
    // Kinds of malformed input, each closing the connection that sends it.
    struct Bad {
        const char* lpszName;
        std::vector<uint8_t> bytes;
    };
    std::vector<Bad> bad;
    {
        std::vector<uint8_t> v(64, 0xA5);
        bad.push_back({"foreign identity", v});
        std::vector<uint8_t> h(8, 0);
        FramedClient::FillHeader(h.data(), CHECK_CONSUME_FLAG_ID, 4);
        bad.push_back({"length below the header", h});
        FramedClient::FillHeader(h.data(), CHECK_CONSUME_FLAG_ID, 60000);
        h.resize(4096, 0x11);
        bad.push_back({"length beyond the limit", h});
        CheckConsumeFlagID req = FlagCheck(kProbeUser, "flood", 0x9900);
        std::vector<uint8_t> w = Framed(CHECK_CONSUME_FLAG_ID, &req, sizeof(req) - 1);
        bad.push_back({"wrong length for its type", w});
        std::vector<uint8_t> u(8, 0);
        FramedClient::FillHeader(u.data(), 0x7E7E, 8);
        bad.push_back({"unknown type", u});
    }
    std::atomic<bool> bFlood{false}, bQuit{false};
    std::atomic<long long> llFloodBytes{0}, llFloodCloses{0};
    std::thread flooder([&] {
        RawPeer p;
        size_t lKind = 0;
        std::vector<uint8_t> buf;
        while (!bQuit) {
            if (!bFlood) {
                p.Close();
                std::this_thread::sleep_for(5ms);
                continue;
            }
            if (!p.Open()) {
                if (!p.Connect(m_svc->Port())) {
                    std::this_thread::sleep_for(5ms);
                    continue;
                }
                const Bad& b = bad[lKind++ % bad.size()];
                buf.clear();
                while (buf.size() < 16384) buf.insert(buf.end(), b.bytes.begin(), b.bytes.end());
            }
            const ssize_t n = p.SendSome(buf.data(), buf.size());
            if (n > 0)
                llFloodBytes += n;
            if (n < 0 || !p.Drain() || p.PeerClosed()) {
                ++llFloodCloses;
                p.Close();
            } else if (n == 0) {
                std::this_thread::yield();
            }
        }
    });
    m_load->Start();
    std::this_thread::sleep_for(500ms);
    (void)m_load->Totals(true);
    std::vector<double> vQuiet, vFlood;
    for (int iRound = 0; iRound < 3; ++iRound) {
        for (bool bOn : {false, true}) {
            bFlood = bOn;
            std::this_thread::sleep_for(200ms);
            (void)m_load->Totals(true);
            std::this_thread::sleep_for(2s);
            const double dP99 = Percentile(m_load->Totals(true).vLatencyMs, 99);
            (bOn ? vFlood : vQuiet).push_back(dP99);
        }
    }
    bFlood = false;
    bQuit = true;
    flooder.join();
    m_load->Stop();
    const LoadTotals t = m_load->Totals();
    CoinAccount a = m_load->Account(t);
    const double dQuiet = Percentile(vQuiet, 50), dFlooded = Percentile(vFlood, 50);
    Report("malformed flood", t, a,
           Fmt("flood %.0f bytes", (double)llFloodBytes) +
               Fmt(" over %.0f connections closed by the service", (double)llFloodCloses) +
               Fmt(", healthy p99 without %.2f ms", dQuiet) + Fmt(", with %.2f ms", dFlooded) +
               Fmt(", ratio %.2f (median of 3 alternating rounds)",
                   dQuiet > 0 ? dFlooded / dQuiet : 0));
    EXPECT_TRUE(m_svc->Process().Running());
    EXPECT_GT(llFloodCloses, 5) << "the malformed peer was not closed";
    ExpectHealthyAnswered(t);
    ExpectNoRecordLost(a);
}

}  // namespace
}  // namespace qs_test
