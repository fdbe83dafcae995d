// The Redis store against the stack's real redis-server (with a password).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include "RedisDefine.h"
#include "RedisTestSupport.h"
#include "src/QueueRedisServer.h"

using namespace redistest;

namespace {

class QueueRedisServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string strErr;
        ASSERT_TRUE(LoadStackRedis(m_stack, strErr)) << strErr;
        ASSERT_TRUE(m_client.Connect(m_stack.iPort, m_stack.strPasswd));
        ASSERT_FALSE(
            m_store.StartRedisServer("127.0.0.1", m_stack.iPort, m_stack.strPasswd.c_str(), 2));
        // Ids of this run, so that runs never see each other's keys.
        m_iBase = 100000 + (int)(getpid() % 50000) * 16;
    }

    void TearDown() override {
        for (const std::string& key : m_vecKeys) m_client.Del(key);
    }

    // Remembers a key to remove after the test.
    std::string Key(const std::string& key) {
        m_vecKeys.push_back(key);
        return key;
    }

    StackRedis m_stack;
    DirectClient m_client;
    QueueRedisServer m_store;
    int m_iBase = 0;
    std::vector<std::string> m_vecKeys;
};

// The token is the MD5 of "userid:<id>,<label>:<password>,time:<t>" and its NUL
// for a time number t taken during the call; the password is read within its
// field width.
TEST_F(QueueRedisServerTest, LoginTokenIsTheDigestOfUserLabelPasswordAndTime) {
    struct Case {
        const char* lpszLabel;  // null: the built-in default
        std::string strField;   // password field bytes (may lack a NUL)
        size_t uWidth;
        std::string strPasswd;  // what the token input must contain
    } cases[] = {
        {nullptr, std::string("secret\0junk", 11), 33, "secret"},
        {"operator-chosen-label-0123456789", "pw", 33, "pw"},
        {nullptr, std::string(40, 'p'), 33, std::string(33, 'p')},
        {nullptr, "", 33, ""},
    };
    for (const Case& c : cases) {
        if (c.lpszLabel != nullptr) {
            ASSERT_TRUE(m_store.SetTokenLabel(c.lpszLabel));
        }
        std::string strLabel = c.lpszLabel ? c.lpszLabel : QueueRedisServer::DEFAULT_TOKEN_LABEL;
        char szToken[LOGIN_TOKEN_SIZE + 8];
        memset(szToken, 'Z', sizeof(szToken));
        unsigned long tBefore = NowMicros();
        m_store.CreateLoginToken(m_iBase, c.strField.data(), c.uWidth, szToken, LOGIN_TOKEN_SIZE);
        unsigned long tAfter = NowMicros();
        ASSERT_TRUE(IsUpperHexToken(szToken)) << szToken;
        EXPECT_EQ(szToken[LOGIN_TOKEN_SIZE], 'Z');  // nothing written past 33 bytes

        EXPECT_TRUE(TokenMatches(szToken, m_iBase, strLabel, c.strPasswd, tBefore, tAfter))
            << "label " << strLabel << " password " << c.strPasswd;
        m_store.SetTokenLabel(QueueRedisServer::DEFAULT_TOKEN_LABEL);
    }
    EXPECT_EQ(strlen(QueueRedisServer::DEFAULT_TOKEN_LABEL), 28u);
    EXPECT_FALSE(m_store.SetTokenLabel(""));
    EXPECT_FALSE(m_store.SetTokenLabel(std::string(200, 'x').c_str()));
}

TEST_F(QueueRedisServerTest, TokenIsStoredForSixHoursAndReplacedByTheNextLogin) {
    int iUser = m_iBase + 1;
    std::string strKey = Key("LoginToken:" + std::to_string(iUser));
    char szFirst[LOGIN_TOKEN_SIZE] = {0}, szSecond[LOGIN_TOKEN_SIZE] = {0};
    m_store.CreateLoginToken(iUser, "pw", 33, szFirst, sizeof(szFirst));
    ASSERT_TRUE(m_store.UpdateUserLoginToken(iUser, szFirst));
    long long llTtl = m_client.Ttl(strKey);
    EXPECT_GT(llTtl, 21600 - 60);
    EXPECT_LE(llTtl, 21600);

    // A second login: new value, expiry restarted.
    ASSERT_TRUE(m_client.Expire(strKey, 100));
    do {
        m_store.CreateLoginToken(iUser, "pw", 33, szSecond, sizeof(szSecond));
    } while (strcmp(szFirst, szSecond) == 0);
    ASSERT_TRUE(m_store.UpdateUserLoginToken(iUser, szSecond));
    EXPECT_GT(m_client.Ttl(strKey), 21600 - 60);

    char szRead[255] = {0};
    ASSERT_TRUE(m_store.SelectUserLoginToken(iUser, szRead, sizeof(szRead)));
    EXPECT_STREQ(szRead, szSecond);
}

TEST_F(QueueRedisServerTest, SelectUserLoginTokenCopiesAtMost254Characters) {
    struct Case {
        int iUser;
        std::string strValue;  // empty: no key
        bool bFound;
        std::string strRead;
    } cases[] = {
        {m_iBase + 2, std::string(300, 'x'), true, std::string(254, 'x')},
        {m_iBase + 3, std::string(254, 'y'), true, std::string(254, 'y')},
        {m_iBase + 4, "", false, ""},
        {-5, "negative", true, "negative"},  // ids are signed decimals
    };
    for (const Case& c : cases) {
        std::string strKey = Key("LoginToken:" + std::to_string(c.iUser));
        m_client.Del(strKey);
        if (!c.strValue.empty()) {
            ASSERT_TRUE(m_client.Set(strKey, c.strValue));
        }
        char szRead[255] = {0};
        EXPECT_EQ(m_store.SelectUserLoginToken(c.iUser, szRead, sizeof(szRead)), c.bFound)
            << c.iUser;
        EXPECT_EQ(std::string(szRead), c.strRead) << c.iUser;
    }
}

TEST_F(QueueRedisServerTest, ConsumptionFlagIsTrueOnlyForZeroAndIsAlwaysDeleted) {
    struct Case {
        std::string strValue;
        bool bResult;
    } cases[] = {{"0", true}, {"1", false}, {"00", false}, {"", false}, {"0 ", false}};
    int iOp = 3;
    for (const Case& c : cases) {
        std::string strFlag = "flag-" + std::to_string(m_iBase) + "-" + c.strValue;
        std::string strKey = Key("redis:websocket:message:" + std::to_string(m_iBase) + ":" +
                                 std::to_string(iOp) + ":" + strFlag);
        ASSERT_TRUE(m_client.Set(strKey, c.strValue));
        EXPECT_EQ(m_store.CheckConsumeFlagIdReq(m_iBase, iOp, strFlag.c_str(), 50), c.bResult)
            << "value [" << c.strValue << "]";
        EXPECT_FALSE(m_client.Exists(strKey)) << "value [" << c.strValue << "]";
        // Consumed: a second check finds nothing.
        EXPECT_FALSE(m_store.CheckConsumeFlagIdReq(m_iBase, iOp, strFlag.c_str(), 50));
    }
}

// Two checkers of the same flags at the same moment (two threads on the
// store's pool, as two services on one Redis): every flag is consumed by
// exactly one of them, never by both.
TEST_F(QueueRedisServerTest, RacingChecksConsumeEachFlagOnce) {
    constexpr int kFlags = 300;
    const int iOp = 9;
    std::vector<std::string> vFlags;
    for (int i = 0; i < kFlags; ++i) {
        vFlags.push_back("race-" + std::to_string(m_iBase) + "-" + std::to_string(i));
        ASSERT_TRUE(m_client.Set(Key("redis:websocket:message:" + std::to_string(m_iBase) + ":" +
                                     std::to_string(iOp) + ":" + vFlags.back()),
                                 "0"));
    }
    std::atomic<int> iReady{0};
    std::vector<int> vWins[2] = {std::vector<int>(kFlags), std::vector<int>(kFlags)};
    auto checker = [&](int t) {
        ++iReady;
        while (iReady.load() < 2) std::this_thread::yield();
        for (int i = 0; i < kFlags; ++i)
            vWins[t][i] = m_store.CheckConsumeFlagIdReq(m_iBase, iOp, vFlags[i].c_str(), 50);
    };
    std::thread a(checker, 0), b(checker, 1);
    a.join();
    b.join();
    for (int i = 0; i < kFlags; ++i) EXPECT_EQ(vWins[0][i] + vWins[1][i], 1) << vFlags[i];
}

// The flag id is read within its 50-byte field, and whatever it holds is one
// argument of the command.
TEST_F(QueueRedisServerTest, ConsumptionFlagIdIsReadWithinItsFieldAndStaysOneArgument) {
    struct Case {
        std::string strField;  // bytes of the field and beyond
        std::string strFlag;   // the flag id the key must carry
    } cases[] = {
        {std::string(50, 'a') + "OVERRUN", std::string(50, 'a')},
        {std::string("short\0junk", 10), "short"},
        {"two words %s %n", "two words %s %n"},
        {"x\r\nDEL victim", "x\r\nDEL victim"},
    };
    std::string strVictim = Key("victim");
    ASSERT_TRUE(m_client.Set(strVictim, "stays"));
    for (const Case& c : cases) {
        std::string strKey =
            Key("redis:websocket:message:" + std::to_string(m_iBase) + ":7:" + c.strFlag);
        ASSERT_TRUE(m_client.Set(strKey, "0"));
        EXPECT_TRUE(m_store.CheckConsumeFlagIdReq(m_iBase, 7, c.strField.data(), 50)) << c.strFlag;
        EXPECT_FALSE(m_client.Exists(strKey)) << c.strFlag;
    }
    EXPECT_TRUE(m_client.Exists(strVictim));
}

TEST_F(QueueRedisServerTest, ServerOnlineListIsMappedFromItsJsonValue) {
    struct Case {
        const char* lpszName;
        std::string strValue;  // empty: no key
        bool bResult;
        std::list<int> lExpected;  // after the preset entry 99
    } cases[] = {
        {"string between numbers", R"({"lUserID":[5,"x",7]})", true, {99, 5, 0, 7}},
        {"not an array", R"({"lUserID":5})", true, {99}},
        {"member missing", R"({"other":[1,2]})", true, {99}},
        {"trailing bytes", "{\"lUserID\":[1,2]}\n{\"lUserID\":[3]}", true, {99, 1, 2}},
        {"not json", "not json", false, {99}},
        {"not an object", "[1,2,3]", false, {99}},
        {"fractions and range",
         R"({"lUserID":[1.5,2147483648,-2147483648,1e2]})",
         true,
         {99, 0, 0, -2147483647 - 1, 0}},
        {"no key", "", false, {99}},
    };
    int iServer = m_iBase;
    for (const Case& c : cases) {
        std::string strKey = Key("Game:OnLine:ServerID:" + std::to_string(iServer));
        m_client.Del(strKey);
        if (!c.strValue.empty()) {
            ASSERT_TRUE(m_client.Set(strKey, c.strValue));
        }
        std::list<int> lUserID{99};
        EXPECT_EQ(m_store.GetServerOnLineInfo(iServer, lUserID), c.bResult) << c.lpszName;
        EXPECT_EQ(lUserID, c.lExpected) << c.lpszName;
        // Reading leaves the value as it was.
        std::string strAfter;
        if (!c.strValue.empty()) {
            ASSERT_TRUE(m_client.Get(strKey, strAfter));
            EXPECT_EQ(strAfter, c.strValue) << c.lpszName;
        }
    }
}

TEST_F(QueueRedisServerTest, DelOnLineByServerIdDeletesListedMarkersAndTheListOnly) {
    int iServer = m_iBase + 5;
    int u1 = m_iBase + 6, u2 = m_iBase + 7, u3 = m_iBase + 8, uOther = m_iBase + 9;
    auto marker = [&](int u) { return Key("OnLine:UserID:" + std::to_string(u)); };
    std::string strList = Key("Game:OnLine:ServerID:" + std::to_string(iServer));
    std::string strOtherList = Key("Game:OnLine:ServerID:" + std::to_string(iServer + 1));
    ASSERT_TRUE(m_client.Set(strList, "{\"lUserID\":[" + std::to_string(u1) + "," +
                                          std::to_string(u2) + "," + std::to_string(u3) + "]}"));
    ASSERT_TRUE(m_client.Set(strOtherList, "{\"lUserID\":[" + std::to_string(uOther) + "]}"));
    for (int u : {u1, u2, uOther}) ASSERT_TRUE(m_client.Set(marker(u), "1"));  // u3 has none

    m_store.DelOnLineByServerID(iServer);
    EXPECT_FALSE(m_client.Exists(marker(u1)));
    EXPECT_FALSE(m_client.Exists(marker(u2)));
    EXPECT_FALSE(m_client.Exists(strList));
    EXPECT_TRUE(m_client.Exists(marker(uOther)));
    EXPECT_TRUE(m_client.Exists(strOtherList));

    // A server without a list deletes nothing and says so once.
    {
        LogCapture log;
        m_store.DelOnLineByServerID(iServer);
        std::string strLog = log.Text(), strLine = "key: " + strList + " 不存在";
        size_t uFirst = strLog.find(strLine);
        EXPECT_NE(uFirst, std::string::npos) << strLog;
        EXPECT_EQ(strLog.find(strLine, uFirst + 1), std::string::npos) << strLog;
    }
    EXPECT_TRUE(m_client.Exists(marker(uOther)));
    EXPECT_TRUE(m_client.Exists(strOtherList));

    // A list that is not JSON is still removed; nobody's marker is touched.
    ASSERT_TRUE(m_client.Set(strList, "garbage"));
    m_store.DelOnLineByServerID(iServer);
    EXPECT_FALSE(m_client.Exists(strList));
    EXPECT_TRUE(m_client.Exists(marker(uOther)));
}

TEST_F(QueueRedisServerTest, DelOnLineInfoIsTrueOnlyWhenTheMarkerExisted) {
    std::string strMarker = Key("OnLine:UserID:" + std::to_string(m_iBase + 10));
    ASSERT_TRUE(m_client.Set(strMarker, "1"));
    EXPECT_TRUE(m_store.DelOnLineInfo(m_iBase + 10));
    EXPECT_FALSE(m_client.Exists(strMarker));
    EXPECT_FALSE(m_store.DelOnLineInfo(m_iBase + 10));
}

TEST_F(QueueRedisServerTest, VerificationCodeIsReadAndDeleted) {
    int iUser = m_iBase + 11;
    std::string strKey = Key("zeraza:lobby:mobile:pay:pwd:verify:code:" + std::to_string(iUser));
    ASSERT_TRUE(m_client.Set(strKey, "824 613"));
    std::string strCode = "old";
    ASSERT_TRUE(m_store.GetVerificationCode(iUser, strCode));
    EXPECT_EQ(strCode, "824 613");
    EXPECT_TRUE(m_client.Exists(strKey));  // reading keeps it
    EXPECT_TRUE(m_store.DelVerificationCode(iUser));
    EXPECT_FALSE(m_client.Exists(strKey));

    strCode = "old";
    EXPECT_FALSE(m_store.GetVerificationCode(iUser, strCode));
    EXPECT_EQ(strCode, "old");
    EXPECT_FALSE(m_store.DelVerificationCode(iUser));
}

TEST(QueueRedisServerStart, RefusesUnusableParameters) {
    struct Case {
        const char* lpszHost;
        uint32_t uPort;
        int iTimeout;
        bool bRefused;
    } cases[] = {
        {"", 6379, 2, true},
        {nullptr, 6379, 2, true},
        {"127.0.0.1", 0, 2, true},
        {"127.0.0.1", 70000, 2, true},
        {"127.0.0.1", (uint32_t)FreePort(), 0, true},
        // A closed port is accepted: the store connects once Redis is up.
        {"127.0.0.1", (uint32_t)FreePort(), 2, false},
    };
    for (const Case& c : cases) {
        QueueRedisServer store;
        EXPECT_EQ(store.StartRedisServer(c.lpszHost, c.uPort, "", c.iTimeout), c.bRefused)
            << (c.lpszHost ? c.lpszHost : "(null)") << ":" << c.uPort;
        EXPECT_FALSE(store.DelOnLineInfo(1));
    }
}

// Every operation fails while Redis cannot be reached, and works again once it
// is up, after a restart included (AUTH is sent again on the new connections).
TEST(QueueRedisServerReconnect, StoreRecoversWhenRedisComesUpAndAfterARestart) {
    // As in the service: a write to a connection the server has just closed
    // must fail, not end the process.
    signal(SIGPIPE, SIG_IGN);
    const std::string strPasswd = "pw-" + std::to_string(getpid()) + " with blank";
    int iPort = FreePort();
    ASSERT_GT(iPort, 0);
    LogCapture log;
    QueueRedisServer store;
    ASSERT_FALSE(store.StartRedisServer("127.0.0.1", (uint32_t)iPort, strPasswd.c_str(), 2));

    const int iUser = 4242;
    char szToken[LOGIN_TOKEN_SIZE] = {0};
    store.CreateLoginToken(iUser, "pw", 33, szToken, sizeof(szToken));
    auto failsEverywhere = [&] {
        char szRead[255] = {0};
        std::list<int> lUserID;
        std::string strCode;
        EXPECT_FALSE(store.UpdateUserLoginToken(iUser, szToken));
        EXPECT_FALSE(store.SelectUserLoginToken(iUser, szRead, sizeof(szRead)));
        EXPECT_FALSE(store.CheckConsumeFlagIdReq(iUser, 1, "f", 50));
        EXPECT_FALSE(store.GetServerOnLineInfo(1, lUserID));
        EXPECT_FALSE(store.DelOnLineInfo(iUser));
        store.DelOnLineByServerID(1);
        EXPECT_FALSE(store.GetVerificationCode(iUser, strCode));
        EXPECT_FALSE(store.DelVerificationCode(iUser));
    };
    auto tokenRoundTrip = [&] {
        char szRead[255] = {0};
        return store.UpdateUserLoginToken(iUser, szToken) &&
               store.SelectUserLoginToken(iUser, szRead, sizeof(szRead)) &&
               strcmp(szRead, szToken) == 0;
    };

    failsEverywhere();

    PrivateRedis redis(iPort, strPasswd);
    ASSERT_TRUE(redis.Start());
    EXPECT_TRUE(WaitFor(tokenRoundTrip));

    redis.Stop();
    failsEverywhere();

    ASSERT_TRUE(redis.Start());
    EXPECT_TRUE(WaitFor(tokenRoundTrip));
    // Every pooled connection was replaced, not only the first one used.
    DirectClient client;
    ASSERT_TRUE(client.Connect(iPort, strPasswd));
    ASSERT_TRUE(client.Set("OnLine:UserID:4242", "1"));
    EXPECT_TRUE(store.DelOnLineInfo(iUser));

    // A restart between two commands, with no failed command in between: the
    // closed connection is noticed before use.
    redis.Stop();
    ASSERT_TRUE(redis.Start());
    EXPECT_TRUE(tokenRoundTrip());

    // One line per change of state, however many commands failed meanwhile;
    // never the password.
    auto count = [](const std::string& strText, const std::string& strLine) {
        int n = 0;
        for (size_t u = strText.find(strLine); u != std::string::npos;
             u = strText.find(strLine, u + 1)) {
            ++n;
        }
        return n;
    };
    std::string strLog = log.Text();
    EXPECT_EQ(
        count(strLog, "redis connect ip:port[127.0.0.1:" + std::to_string(iPort) + "] failed"), 1);
    EXPECT_EQ(count(strLog, "redis connection lost"), 1);
    EXPECT_EQ(count(strLog, "redis connection restored"), 2);
    EXPECT_EQ(strLog.find(strPasswd), std::string::npos);
}

// Up to eight commands may run at once from several threads; the pool never
// hands one connection to two of them.
TEST(QueueRedisServerThreads, ConcurrentCallersGetTheirOwnConnections) {
    StackRedis stack;
    std::string strErr;
    ASSERT_TRUE(LoadStackRedis(stack, strErr)) << strErr;
    QueueRedisServer store;
    ASSERT_FALSE(store.StartRedisServer("127.0.0.1", stack.iPort, stack.strPasswd.c_str(), 2));
    const int iBase = 300000 + (int)(getpid() % 50000) * 8;
    std::vector<std::thread> vecThreads;
    std::atomic<int> iWrong{0};
    for (int t = 0; t < 4; ++t) {
        vecThreads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                char szToken[LOGIN_TOKEN_SIZE] = {0};
                snprintf(szToken, sizeof(szToken), "T%d-%d", t, i);
                char szRead[255] = {0};
                // A busy pool may refuse; a wrong value may never come back.
                if (store.UpdateUserLoginToken(iBase + t, szToken) &&
                    store.SelectUserLoginToken(iBase + t, szRead, sizeof(szRead)) &&
                    strcmp(szRead, szToken) != 0) {
                    ++iWrong;
                }
            }
        });
    }
    for (auto& th : vecThreads) th.join();
    EXPECT_EQ(iWrong.load(), 0);
    DirectClient client;
    ASSERT_TRUE(client.Connect(stack.iPort, stack.strPasswd));
    for (int t = 0; t < 4; ++t) client.Del("LoginToken:" + std::to_string(iBase + t));
}

}  // namespace

// The service creates the store before it listens and sets it up later,
// while handlers may already call it. Until the pool is set up every
// operation answers at once as "Redis unavailable", without touching it;
// here the set-up itself is slow (a Redis that accepts and never answers,
// so the connections wait for their time-out) and runs on another thread.
TEST(QueueRedisServerStartWindow, OperationsBeforeAndDuringSetUpAnswerRedisUnavailable) {
    int fdListen = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fdListen, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fdListen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(listen(fdListen, 16), 0);
    socklen_t len = sizeof(addr);
    ASSERT_EQ(getsockname(fdListen, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const uint32_t uPort = ntohs(addr.sin_port);

    QueueRedisServer store;
    LogCapture log;
    std::atomic<bool> bSetUp{false};
    std::thread setUp([&] {
        // The kernel completes the connects; AUTH then waits for the reply
        // time-out of each connection.
        EXPECT_FALSE(store.StartRedisServer("127.0.0.1", uPort, "pw", 1));
        bSetUp = true;
    });
    char szToken[64] = {0};
    std::string strCode;
    std::list<int> lUsers;
    int iCalls = 0;
    while (!bSetUp && iCalls < 200) {
        EXPECT_FALSE(store.UpdateUserLoginToken(1, "T"));
        EXPECT_FALSE(store.SelectUserLoginToken(1, szToken, sizeof(szToken)));
        EXPECT_FALSE(store.CheckConsumeFlagIdReq(1, 2, "f", 1));
        EXPECT_FALSE(store.GetVerificationCode(1, strCode));
        EXPECT_FALSE(store.DelVerificationCode(1));
        EXPECT_FALSE(store.GetServerOnLineInfo(1, lUsers));
        EXPECT_FALSE(store.DelOnLineInfo(1));
        store.DelOnLineByServerID(1);
        ++iCalls;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    setUp.join();
    close(fdListen);
    EXPECT_GT(iCalls, 0);
    EXPECT_TRUE(lUsers.empty());
    EXPECT_NE(log.Text().find("Redis unavailable"), std::string::npos);
    // Once set up, the store is used (and here fails on the silent server
    // like on any Redis that is down) rather than refused.
    EXPECT_TRUE(store.IsReady());
}
