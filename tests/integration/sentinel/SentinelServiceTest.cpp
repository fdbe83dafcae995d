// The service as a real process on Redis through real sentinels (the first
// one listed unreachable, passwords in their encrypted form): a SIGKILL of
// the primary moves flag checks and login tokens to the promoted replica,
// the metrics and queue-cli stat show the new primary, and no password is
// logged.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "CliRun.h"
#include "QsStack.h"
#include "RedisTestSupport.h"
#include "SentinelStack.h"
#include "ServiceHarness.h"
#include "login_server_msg.h"
#include "queue_msg.h"

using namespace sentineltest;
using qs_test::CliRun;
using qs_test::RunCli;
using redistest::WaitFor;
using Clock = std::chrono::steady_clock;

namespace {

// Users of this suite: 56001 to 56099.
constexpr int kUser = 56001;
// Stored unchanged in password_md5 by SeedAccount and sent unchanged as szPassword by the login
// below, so the two must stay the same text. It is also one of the secrets searched for in the
// log.
const char* const kAccountPwd = "sentinel-account-pwd";

// Brings the sentinel set back (the killed node as a replica) whatever the
// test did.
struct RestoreGuard {
    // Uses EXPECT_TRUE because the ASSERT macros cannot be used in a destructor. It also runs when
    // an ASSERT ends the test early.
    ~RestoreGuard() { EXPECT_TRUE(RestoreSentinelStack()); }
};

// Deletes the user's rows from eight tables before it inserts three, so a run after an aborted one
// meets no duplicates or old tokens. For user 56001 both account rows get the name
// 'sentinel56001', which the login request builds in the same way.
bool SeedAccount(int iUserId) {
    const std::string id = std::to_string(iUserId);
    std::string sql;
    for (const char* lpszTable :
         {"qp_game_user_db.user_account", "qp_game_user_db.user_login_token",
          "qp_game_user_db.user_online", "qp_game_user_db.user_profile",
          "qp_game_coin_db.user_coin", "plat_user_db.plat_account", "plat_user_db.plat_realname",
          "plat_user_db.plat_user_lobby"}) {
        sql += std::string("DELETE FROM ") + lpszTable + " WHERE user_id=" + id + ";";
    }
    sql +=
        "INSERT INTO qp_game_user_db.user_account (user_id, account, nick_name, sex, face_id, "
        "status) VALUES (" +
        id + ", 'sentinel" + id + "', 'Nick', 1, 1, 0);";
    sql +=
        "INSERT INTO qp_game_coin_db.user_coin (user_id, game_coin, bank_coin, total_recharge) "
        "VALUES (" +
        id + ", 100, 0, 0);";
    sql +=
        "INSERT INTO plat_user_db.plat_account (user_id, account, password_md5, mobile, email, "
        "channel_id) VALUES (" +
        id + ", 'sentinel" + id + "', '" + kAccountPwd + "', '', '', 1);";
    bool bOk = false;
    RunSql(sql, &bOk);
    return bOk;
}

// One flag check (0xD100) of a flag the test stored as "0": its result byte,
// or -1 without a reply.
int FlagCheck(qs_test::FramedClient& client, const std::string& strFlag,
              unsigned long long ulNode) {
    CheckConsumeFlagID req;
    // Zeroes the whole message, including the bytes after the flag's text, so that no leftover
    // stack content is sent.
    memset(&req, 0, sizeof(req));
    req.iUserId = kUser;
    // The same 5 stands in the key built by FlagKey; change both together.
    req.iOpType = 5;
    // Copies no terminator; the zeroed field supplies it as long as the flag is shorter than
    // szFagId, as "first" and "after100" must be.
    memcpy(req.szFagId, strFlag.data(), strFlag.size());
    req.ulPlayerNode = ulNode;
    if (!client.SendMsg(CHECK_CONSUME_FLAG_ID, req))
        return -1;
    auto m = client.Recv();
    CheckConsumeFlagID res;
    if (!m || m->type != CHECK_CONSUME_FLAG_ID || !m->As(res))
        return -1;
    return res.ucResult;
}

// For "first" this gives "redis:websocket:message:56001:5:first". User, type and flag must match
// the request that FlagCheck sends, or the service looks up another key.
std::string FlagKey(const std::string& strFlag) {
    return "redis:websocket:message:" + std::to_string(kUser) + ":5:" + strFlag;
}

// Writes straight to one node, not through the service, so iPort has to be that of the current
// primary: a replica normally refuses writes.
bool SeedFlag(int iPort, const std::string& strFlag) {
    redistest::DirectClient direct;
    return direct.Connect(iPort, SentinelEnv::Get().strRedisPasswd) &&
           direct.Set(FlagKey(strFlag), "0");
}

std::string StatPrimary(uint16_t usMetricsPort) {
    CliRun run = RunCli({"stat", "--metrics", "127.0.0.1:" + std::to_string(usMetricsPort)});
    const size_t ulAt = run.strOut.find(" primary ");
    if (run.iExit != 0 || ulAt == std::string::npos)
        return "";
    const size_t ulEnd = run.strOut.find('\n', ulAt);
    return run.strOut.substr(ulAt + 9, ulEnd - ulAt - 9);
}

// The endpoint's text, and what promtool check metrics says of it.
struct Exposition {
    std::string strText;
    // Stays false unless promtool ran and exited with 0, so a failed scrape does not pass as a
    // good one.
    bool bLintClean = false;
};
Exposition ScrapeAndLint(uint16_t usMetricsPort) {
    Exposition out;
    const std::string strUrl = "http://127.0.0.1:" + std::to_string(usMetricsPort) + "/metrics";
    FILE* fp = popen(("curl -sf --max-time 5 " + strUrl).c_str(), "r");
    if (fp == nullptr)
        return out;
    char szBuf[4096];
    for (size_t n; (n = fread(szBuf, 1, sizeof(szBuf), fp)) > 0;) out.strText.append(szBuf, n);
    // The exit status is known only here. With -f curl also fails on an HTTP error; the text read
    // so far is still returned for the failure message.
    if (pclose(fp) != 0)
        return out;
    fp = popen("timeout 30 promtool check metrics >/dev/null 2>&1", "w");
    if (fp == nullptr)
        return out;
    fwrite(out.strText.data(), 1, out.strText.size(), fp);
    // pclose closes the pipe, which is the end of input that promtool waits for, and then gives
    // its exit status. A time-out or a missing promtool also gives a status other than 0.
    out.bLintClean = pclose(fp) == 0;
    return out;
}

TEST(SentinelService, FlagChecksAndTokensFollowAKilledPrimary) {
    const SentinelEnv& env = SentinelEnv::Get();
    ASSERT_TRUE(env.bLoaded);
    // Declared before svc and so destroyed after it: the stack is repaired once the service object
    // is gone.
    RestoreGuard restore;
    ASSERT_TRUE(SeedAccount(kUser));
    const int iOld = NamedPrimary(env.vSentinelPorts[0]);
    ASSERT_NE(iOld, 0);
    const int iNew = iOld == env.vDataPorts[0] ? env.vDataPorts[1] : env.vDataPorts[0];

    // The stack's AES key is made with its first configuration.
    QsTempDir dir;
    ASSERT_FALSE(WriteConfig(dir.Path(), "127.0.0.1:0").empty());
    const std::string strSentinelEnc = EncryptPassword(env.strSentinelPasswd);
    const std::string strRedisEnc = EncryptPassword(env.strRedisPasswd);
    ASSERT_FALSE(strSentinelEnc.empty());
    ASSERT_FALSE(strRedisEnc.empty());
    const uint16_t usMetricsPort = qs_test::ServicePortForThisTest(1);
    qs_test::ServiceUnderTest svc({
        "Redis/redis_server=-",
        // The first sentinel of the list is not there.
        "Redis/sentinels=127.0.0.1:" + std::to_string(redistest::FreePort()) + "," +
            env.strSentinels,
        "Redis/master_name=" + env.strMaster,
        "Redis/sentinel_passwordEnc=" + strSentinelEnc,
        "Redis/szPasswdEnc=" + strRedisEnc,
        "Redis/timeout=2",
        "metrics/addr=" + std::to_string(usMetricsPort),
    });
    ASSERT_TRUE(svc.StartAndWait());
    ASSERT_TRUE(svc.Process().WaitForLog("Create RedisThread Success"));
    EXPECT_NE(svc.Process().Log().find("result[0]"), std::string::npos);
    // The service must be following a sentinel before the primary is killed, so that the promotion
    // can reach it as an announcement.
    ASSERT_TRUE(svc.Process().WaitForLog("following +switch-master"));
    auto client = svc.Connect();
    ASSERT_TRUE(client);

    ASSERT_TRUE(SeedFlag(iOld, "first"));
    EXPECT_EQ(FlagCheck(*client, "first", 1), 1);
    EXPECT_EQ(StatPrimary(usMetricsPort), "127.0.0.1:" + std::to_string(iOld));

    // SIGKILL of the primary; flag checks go on until one is served again.
    const pid_t pidOld = DataNodePid(iOld);
    // DataNodePid gives -1 for an unknown pid, and kill(-1, SIGKILL) would hit every process the
    // user may signal.
    ASSERT_GT(pidOld, 0);
    ASSERT_EQ(kill(pidOld, SIGKILL), 0);
    const Clock::time_point tpKill = Clock::now();
    // The zero time point means "not yet" for both, in the loop and in the assertions after it.
    Clock::time_point tpPromoted{}, tpServed{};
    unsigned long long ulNode = 100;
    // Bounded, not timed: the figures are reported, the bound only catches a
    // pool that never moves on.
    while (Clock::now() - tpKill < std::chrono::seconds(20)) {
        // Both views are needed: the node itself must have taken the role, and a sentinel must
        // name it, since the service learns the address from the sentinels. Once seen, the
        // promotion is not checked again.
        if (tpPromoted == Clock::time_point{} && Role(iNew) == "master" &&
            NamedPrimary(env.vSentinelPorts[1]) == iNew) {
            tpPromoted = Clock::now();
        }
        if (tpPromoted != Clock::time_point{}) {
            // A new flag for each try, so that one try cannot influence the next. With ulNode at
            // 110 the flag is "after110" and the request carries 111; the next pass makes
            // "after111".
            const std::string strFlag = "after" + std::to_string(ulNode);
            ASSERT_TRUE(SeedFlag(iNew, strFlag));
            // Any other result, also a missing reply, only means another try after 20 ms, until
            // the bound of 20 s.
            if (FlagCheck(*client, strFlag, ++ulNode) == 1) {
                tpServed = Clock::now();
                break;
            }
        } else {
            EXPECT_NE(FlagCheck(*client, "first", ++ulNode), -1);  // answered, if refused
        }
        usleep(20 * 1000);
    }
    // Two separate assertions tell whether the sentinels or the service failed to move on. They
    // also protect the subtractions below from unset times.
    ASSERT_NE(tpPromoted, Clock::time_point{}) << "the replica was not promoted within 20 s";
    ASSERT_NE(tpServed, Clock::time_point{}) << "no flag check served by the promoted replica";
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    // The promotion is timed when the loop notices it, so the figure includes up to one pass with
    // its 20 ms sleep. Noticed 3000 ms after the kill and served at 3200 ms, the figures are 3000
    // and 200.
    const long long llPromotion = duration_cast<milliseconds>(tpPromoted - tpKill).count();
    const long long llServed = duration_cast<milliseconds>(tpServed - tpPromoted).count();
    printf(
        "[ figures  ] promotion %lld ms after the SIGKILL; flag checks served %lld ms after "
        "the promotion\n",
        llPromotion, llServed);
    RecordProperty("promotion_ms", std::to_string(llPromotion));
    RecordProperty("served_after_promotion_ms", std::to_string(llServed));

    // A login token is written to, and read back from, the new primary.
    tagLobbyAuthenReq_Trans req;
    memset(&req, 0, sizeof(req));
    strcpy(req.szAccounts, ("sentinel" + std::to_string(kUser)).c_str());
    strcpy(req.szPassword, kAccountPwd);
    req.ulPlayerNode = 7;
    ASSERT_TRUE(client->SendMsg(LOBBY_LOGIN_REQ, req));
    auto m = client->Recv();
    tagLobbyAuthenRes_Trans res;
    ASSERT_TRUE(m && m->type == LOBBY_LOGIN_REQ && m->As(res));
    EXPECT_EQ(res.cErrorCode, 0);
    // strnlen keeps the read inside the field even if the token fills it without a terminator.
    const std::string strToken(res.szPasswdToken,
                               strnlen(res.szPasswdToken, sizeof(res.szPasswdToken)));
    EXPECT_EQ(strToken.size(), 32u);
    redistest::DirectClient direct;
    ASSERT_TRUE(direct.Connect(iNew, env.strRedisPasswd));
    std::string strStored;
    // Read directly from the promoted node, so a token kept only in the service's memory would not
    // pass.
    EXPECT_TRUE(direct.Get("LoginToken:" + std::to_string(kUser), strStored));
    EXPECT_EQ(strStored, strToken);
    direct.Del("LoginToken:" + std::to_string(kUser));

    EXPECT_EQ(StatPrimary(usMetricsPort), "127.0.0.1:" + std::to_string(iNew));
    const Exposition exposition = ScrapeAndLint(usMetricsPort);
    EXPECT_TRUE(exposition.bLintClean) << exposition.strText;
    EXPECT_NE(exposition.strText.find(
                  "queueserver_redis_primary{addr=\"127.0.0.1:" + std::to_string(iNew) + "\"} 1"),
              std::string::npos)
        << exposition.strText;
    // The log is read after the process has ended, so the searches below also cover what it writes
    // while stopping.
    EXPECT_EQ(svc.Process().Stop(SIGTERM), 0);
    const std::string strLog = svc.Process().Log();
    EXPECT_NE(strLog.find("redis primary changed from ip:port[127.0.0.1:" + std::to_string(iOld) +
                          "] to ip:port[127.0.0.1:" + std::to_string(iNew) + "]"),
              std::string::npos);
    for (const std::string& strSecret :
         {env.strSentinelPasswd, env.strRedisPasswd, strToken, std::string(kAccountPwd)}) {
        // A failure prints a position and a fixed text, not the secret itself.
        EXPECT_EQ(strLog.find(strSecret), std::string::npos) << "a secret is logged";
    }
}

}  // namespace
