// The metrics endpoint as an on-call person and a monitoring system use it:
// idle or silent clients do not hold scrapes back, only /metrics and
// /healthz are served, a live scrape passes promtool, the dashboard and the
// alert rules name only metrics the service exposes, request outcomes keep
// refusals apart from failures, and /healthz answers 503 while the service
// is still starting.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "MetricsScrape.h"
#include "QsStack.h"
#include "ServiceHarness.h"
#include "rapidjson/document.h"

namespace qs_test {
namespace {

using namespace std::chrono_literals;

std::string Slurp(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Connections to the endpoint that send nothing, closed when it goes.
class IdleClients {
public:
    IdleClients(uint16_t port, int iCount) {
        for (int i = 0; i < iCount; ++i) {
            const int fd = ConnectFrom("127.0.0.1", "127.0.0.1", port);
            if (fd >= 0)
                m_vFds.push_back(fd);
        }
    }
    ~IdleClients() {
        for (int fd : m_vFds) close(fd);
    }
    IdleClients(const IdleClients&) = delete;
    IdleClients& operator=(const IdleClients&) = delete;
    size_t Count() const { return m_vFds.size(); }
    // True when the endpoint closed the first one within the wait.
    bool FirstClosedWithin(std::chrono::milliseconds wait) const {
        pollfd pfd{m_vFds.front(), POLLIN, 0};
        char c;
        return poll(&pfd, 1, static_cast<int>(wait.count())) == 1 &&
               recv(m_vFds.front(), &c, 1, 0) <= 0;
    }

private:
    std::vector<int> m_vFds;
};

TEST(MetricsEndpoint, IdleConnectionsDoNotHoldScrapesAndOnlyTwoPathsAreServed) {
    const uint16_t usMetricsPort = ServicePortForThisTest(500);
    ServiceUnderTest svc({"metrics/addr=" + std::to_string(usMetricsPort)});
    ASSERT_TRUE(svc.StartAndWait());
    ASSERT_TRUE(svc.Process().WaitForLog("Create RedisThread Success"));

    {
        IdleClients idle(usMetricsPort, 1);
        ASSERT_EQ(idle.Count(), 1u);
        for (int i = 0; i < 5; ++i) {
            const HttpReply reply = HttpGet(usMetricsPort, "/metrics");
            ASSERT_EQ(reply.iStatus, 200) << "scrape " << i << " with one idle connection held";
            EXPECT_NE(reply.strBody.find("queueserver_requests_total"), std::string::npos);
        }
        // The idle one is dropped after the request time-out, not held.
        EXPECT_TRUE(idle.FirstClosedWithin(10s));
    }
    {
        IdleClients idle(usMetricsPort, 200);
        EXPECT_EQ(idle.Count(), 200u) << "connects refused beside idle connections";
        const auto tp = std::chrono::steady_clock::now();
        EXPECT_EQ(HttpGet(usMetricsPort, "/metrics", 15s).iStatus, 200);
        fprintf(stderr, "a scrape beside 200 idle connections took %.2f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - tp).count());
    }

    const HttpReply health = HttpGet(usMetricsPort, "/healthz");
    EXPECT_EQ(health.iStatus, 200);
    EXPECT_EQ(health.strBody, "ready\n");
    for (const char* lpszPath : {"/", "/index.html", "/metrics/x", "/healthzz", "/../etc/passwd"})
        EXPECT_EQ(HttpGet(usMetricsPort, lpszPath).iStatus, 404) << lpszPath;
    EXPECT_EQ(svc.Process().Stop(SIGTERM), 0);
}

// The names of metrics in a text of queries: the service's own and the
// process figures.
std::set<std::string> MetricNamesIn(const std::string& strText) {
    static const std::regex kName("\\b(queueserver_[a-z0-9_]+|process_[a-z_]+)\\b");
    std::set<std::string> names;
    for (auto it = std::sregex_iterator(strText.begin(), strText.end(), kName);
         it != std::sregex_iterator(); ++it)
        names.insert((*it)[1]);
    return names;
}

// Every "expr" of the dashboard's panels (and its variables' queries).
void CollectExprs(const rapidjson::Value& v, std::string& strOut) {
    if (v.IsObject()) {
        for (auto it = v.MemberBegin(); it != v.MemberEnd(); ++it) {
            const std::string strKey = it->name.GetString();
            if ((strKey == "expr" || strKey == "query" || strKey == "definition") &&
                it->value.IsString())
                strOut += std::string(it->value.GetString()) + "\n";
            CollectExprs(it->value, strOut);
        }
    } else if (v.IsArray()) {
        for (const auto& e : v.GetArray()) CollectExprs(e, strOut);
    }
}

TEST(MetricsEndpoint, LiveScrapePassesPromtoolAndDashboardAndRulesNameExposedMetrics) {
    const uint16_t usMetricsPort = ServicePortForThisTest(500);
    ServiceUnderTest svc({"metrics/addr=" + std::to_string(usMetricsPort)});
    ASSERT_TRUE(svc.StartAndWait());
    ASSERT_TRUE(svc.Process().WaitForLog("Create RedisThread Success"));
    auto c = svc.Connect();
    ASSERT_TRUE(c);
    ASSERT_TRUE(ProbeAnswered(*c, 0x7300));  // one procedure call: its series exist
    // A request is counted just after its reply leaves: scrape (bounded)
    // until the probe is.
    HttpReply reply;
    std::vector<Sample> v;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        reply = HttpGet(usMetricsPort, "/metrics");
        v = ParseSamples(reply.strBody);
    } while (Value(v, "queueserver_request_seconds_count", {{"type", "0xd080"}}) < 1 &&
             std::chrono::steady_clock::now() < deadline &&
             (std::this_thread::sleep_for(std::chrono::milliseconds(20)), true));
    ASSERT_EQ(reply.iStatus, 200);

    // Values an on-call person reads first.
    EXPECT_EQ(Value(v, "queueserver_build_info", {{"version", "4.0.1.1"}}), 1);
    EXPECT_EQ(Value(v, "queueserver_ready"), 1);
    EXPECT_EQ(Value(v, "queueserver_db_up", {{"section", "qp_game_user_db"}}), 1);
    EXPECT_EQ(Value(v, "queueserver_db_up", {{"section", "web_game_db"}}), 1);
    EXPECT_EQ(Value(v, "queueserver_db_up", {{"section", "qp_coin_interface_db"}}), 1);
    EXPECT_EQ(Value(v, "queueserver_redis_up"), 1);
    EXPECT_EQ(Value(v, "queueserver_worker_backlog_events"), 0);
    EXPECT_EQ(Value(v, "queueserver_worker_backlog_oldest_seconds"), 0);
    for (const char* lpszReason : {"idle_timeout", "send_deadline", "buffer_cap", "protocol_error",
                                   "recv_limit", "allow", "unknown_type"}) {
        EXPECT_EQ(Value(v, "queueserver_connections_closed_total", {{"reason", lpszReason}}), 0)
            << lpszReason;
    }
    // Buckets reach beyond the longest read time-out (60 s).
    EXPECT_GE(Value(v, "queueserver_request_seconds_bucket", {{"type", "0xd080"}, {"le", "120"}}),
              1);
    const double dNow = static_cast<double>(time(nullptr));
    EXPECT_GT(Value(v, "process_start_time_seconds"), dNow - 600);
    EXPECT_LE(Value(v, "process_start_time_seconds"), dNow + 1);
    EXPECT_GT(Value(v, "process_resident_memory_bytes"), 1e6);
    EXPECT_GT(Value(v, "process_open_fds"), 5);
    EXPECT_GT(Value(v, "process_max_fds"), Value(v, "process_open_fds"));
    EXPECT_GE(Value(v, "process_cpu_seconds_total"), 0);

    std::set<std::string> exposed;
    for (const Sample& s : v) {
        exposed.insert(s.strName);
        // A histogram is named by its family as well.
        for (const char* lpszSuffix : {"_bucket", "_sum", "_count"}) {
            const std::string strSuffix = lpszSuffix;
            if (s.strName.size() > strSuffix.size() &&
                s.strName.compare(s.strName.size() - strSuffix.size(), strSuffix.size(),
                                  strSuffix) == 0)
                exposed.insert(s.strName.substr(0, s.strName.size() - strSuffix.size()));
        }
    }

    const std::string strDir = svc.Process().Dir();
    if (access("/usr/bin/promtool", X_OK) == 0) {
        std::ofstream(strDir + "/scrape.txt") << reply.strBody;
        const std::string strOut = strDir + "/promtool.txt";
        EXPECT_EQ(system(("timeout 60 promtool check metrics < '" + strDir + "/scrape.txt' > '" +
                          strOut + "' 2>&1")
                             .c_str()),
                  0)
            << Slurp(strOut);
        const std::string strRules =
            QsStack::Get().strSourceDir + "/dist/prometheus/queueserver-rules.yml";
        EXPECT_EQ(
            system(("timeout 60 promtool check rules '" + strRules + "' > '" + strOut + "' 2>&1")
                       .c_str()),
            0)
            << Slurp(strOut);
    } else {
        ADD_FAILURE() << "promtool is not installed (Debian package prometheus)";
    }

    const std::string strDashboard =
        Slurp(QsStack::Get().strSourceDir + "/dist/grafana/queueserver.json");
    rapidjson::Document doc;
    doc.Parse(strDashboard.c_str(), strDashboard.size());
    ASSERT_FALSE(doc.HasParseError()) << "the dashboard is not JSON";
    ASSERT_TRUE(doc.IsObject() && doc.HasMember("panels") && doc["panels"].IsArray());
    EXPECT_GE(doc["panels"].Size(), 8u);
    std::string strExprs;
    CollectExprs(doc, strExprs);
    const std::string strRulesText =
        Slurp(QsStack::Get().strSourceDir + "/dist/prometheus/queueserver-rules.yml");
    for (const auto& [lpszWhat, strText] :
         {std::pair{"dashboard", strExprs}, std::pair{"rules", strRulesText}}) {
        const std::set<std::string> named = MetricNamesIn(strText);
        EXPECT_GE(named.size(), 5u) << lpszWhat;
        for (const std::string& strName : named)
            EXPECT_TRUE(exposed.count(strName))
                << lpszWhat << " names " << strName << ", which the service does not expose";
    }
    EXPECT_EQ(svc.Process().Stop(SIGTERM), 0);
}

TEST(Metrics, OutcomesTellRefusalsByCodeFromBackendFailures) {
    const uint16_t usMetricsPort = ServicePortForThisTest(500);
    // No Redis answers: the bank-password change, which reads its code
    // there first, fails on a backend.
    ServiceUnderTest svc(
        {"metrics/addr=" + std::to_string(usMetricsPort),
         "Redis/redis_server=127.0.0.1:" + std::to_string(ServicePortForThisTest(501))});
    ASSERT_TRUE(svc.StartAndWait());
    ASSERT_TRUE(svc.Process().WaitForLog("Create RedisThread Success"));
    auto c = svc.Connect();
    ASSERT_TRUE(c);
    // A game login of a user the database does not know: answered with a
    // refusal code.
    GameUserLoginReq login = MakeLoginReq(49990, 5, 1, "0123456789ABCDEF0123456789ABCDEF", 1, 2);
    ASSERT_TRUE(c->SendMsg(GAME_USER_LOGIN_REQ, login));
    UserModifyBankPasswdReq pwd;
    memset(&pwd, 0, sizeof(pwd));
    pwd.iUserID = 49990;
    memcpy(pwd.szCode, "123456", 6);
    ASSERT_TRUE(c->SendMsg(USER_MODIFY_BANK_PASSWD_REQ, pwd));
    // The login's replies, then the password change's.
    for (;;) {
        auto m = c->Recv(5s);
        ASSERT_TRUE(m) << "no reply to the password change";
        if (m->type == USER_MODIFY_BANK_PASSWD_RES)
            break;
    }
    ASSERT_TRUE(ProbeAnswered(*c, 0x7400));
    // A request is counted once its handler has returned, just after its
    // reply left: the probe's count may lag its reply by a moment.
    std::vector<Sample> v;
    auto count = [&](const char* lpszType, const char* lpszOutcome) {
        return Value(v, "queueserver_requests_total",
                     {{"type", lpszType}, {"outcome", lpszOutcome}});
    };
    for (int i = 0; i < 50; ++i) {
        v = Scrape(usMetricsPort);
        if (count("0xd080", "handled") >= 1)
            break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(count("0x00d1", "business_refused"), 1);
    EXPECT_EQ(count("0x00d1", "handled"), 0);
    EXPECT_EQ(count("0x00d1", "failed"), 0);
    EXPECT_EQ(count("0x00dc", "failed"), 1);
    EXPECT_EQ(count("0x00dc", "handled"), 0);
    EXPECT_EQ(count("0xd080", "handled"), 1);
    EXPECT_EQ(Value(v, "queueserver_redis_up"), 0) << "Redis never answered";
    EXPECT_EQ(svc.Process().Stop(SIGTERM), 0);
}

TEST(Metrics, ClosesCountedByReason) {
    const uint16_t usMetricsPort = ServicePortForThisTest(500);
    // Idle connections are closed after 1 s, looked at every second.
    ServiceUnderTest svc({"metrics/addr=" + std::to_string(usMetricsPort), "network/timeout=1",
                          "network/interval=1"});
    ASSERT_TRUE(svc.StartAndWait());
    auto idle = svc.Connect();
    auto bad = svc.Connect();
    auto unknown = svc.Connect();
    ASSERT_TRUE(idle && bad && unknown);
    const unsigned char szWrongIdentity[8] = {9, 0, 0, 8, 0, 0, 0xd0, 0x80};
    ASSERT_TRUE(bad->SendRaw(szWrongIdentity, sizeof(szWrongIdentity)));
    ASSERT_TRUE(unknown->SendHeader(0x7778));
    EXPECT_TRUE(bad->WaitClosed(5s));
    EXPECT_TRUE(unknown->WaitClosed(5s));
    EXPECT_TRUE(idle->WaitClosed(5s));
    const std::vector<Sample> v = Scrape(usMetricsPort);
    auto closed = [&](const char* lpszReason) {
        return Value(v, "queueserver_connections_closed_total", {{"reason", lpszReason}});
    };
    EXPECT_EQ(closed("protocol_error"), 1);
    EXPECT_EQ(closed("unknown_type"), 1);
    // The other two were closed by the service first: not idle.
    EXPECT_EQ(closed("idle_timeout"), 1);
    EXPECT_EQ(closed("send_deadline"), 0);
    EXPECT_EQ(closed("buffer_cap"), 0);
    EXPECT_EQ(svc.Process().Stop(SIGTERM), 0);
}

// A TCP listener that accepts and never answers, as a hung database server
// looks to its clients.
class SilentServer {
public:
    SilentServer() {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
            listen(m_fd, 16) == 0 &&
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            m_iPort = ntohs(addr.sin_port);
    }
    ~SilentServer() { close(m_fd); }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    int Port() const { return m_iPort; }

private:
    int m_fd = -1;
    int m_iPort = 0;
};

TEST(Health, StartingWhileADatabaseDoesNotAnswerThenTheStartFails) {
    SilentServer silent;
    ASSERT_NE(silent.Port(), 0);
    // The stack's data sources plus one that reaches the silent server.
    QsTempDir dir("qs-health");
    const std::string strOdbcIni = dir.Path() + "/odbc.ini";
    std::ofstream(strOdbcIni) << Slurp(QsStack::Get().strDir + "/odbc.ini")
                              << "\n[qs_silent]\nDriver = MariaDB\nSERVER = 127.0.0.1\nPORT = "
                              << silent.Port() << "\nDATABASE = web_game_kq\nCONN_TIMEOUT = 8\n";
    ASSERT_EQ(setenv("ODBCINI", strOdbcIni.c_str(), 1), 0);
    const uint16_t usMetricsPort = ServicePortForThisTest(500);
    ServiceUnderTest svc({"metrics/addr=" + std::to_string(usMetricsPort),
                          "web_game_db/dsn=qs_silent", "web_game_db/connect_timeout=8"});
    ASSERT_TRUE(svc.ConfigWritten());
    ASSERT_TRUE(svc.Process().Start());
    // The endpoint comes up first; the web game database's open waits (8 s:
    // room for a slow machine to look twice).
    HttpReply reply;
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while ((reply = HttpGet(usMetricsPort, "/healthz", 1s)).iStatus == 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(reply.iStatus, 503);
    EXPECT_EQ(reply.strBody, "starting\n");
    EXPECT_EQ(Value(Scrape(usMetricsPort), "queueserver_ready"), 0);
    EXPECT_EQ(svc.Process().WaitExit(20s), 1);
    unsetenv("ODBCINI");
}

}  // namespace
}  // namespace qs_test
