// The Redis pool through real sentinels, without the watcher thread: the
// pool alone finds the primary among sentinels that do not all answer,
// follows a failover it was not told of, and finds nothing through sentinels
// that refuse its password. A READONLY reply from a primary demoted by hand
// (REPLICAOF, which keeps the clients' connections, unlike a sentinel's
// failover) sends it to the locator again.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RedisTestSupport.h"
#include "SentinelStack.h"
#include "src/RedisPool.h"
#include "src/RedisSentinel.h"
#include "src/SentinelWatcher.h"

using namespace sentineltest;
using redistest::WaitFor;

namespace {

std::shared_ptr<RedisSentinelSettings> Settings(const std::vector<int>& vFirstPorts,
                                                const std::string& strPasswd) {
    const SentinelEnv& env = SentinelEnv::Get();
    auto lpSettings = std::make_shared<RedisSentinelSettings>();
    std::string strList;
    for (int iPort : vFirstPorts) strList += "127.0.0.1:" + std::to_string(iPort) + ",";
    std::string strErr;
    EXPECT_TRUE(ParseSentinelList(strList + env.strSentinels, lpSettings->vecSentinels, strErr))
        << strErr;
    lpSettings->strMasterName = env.strMaster;
    lpSettings->strPasswd = strPasswd;
    return lpSettings;
}

// One write through the pool. The hash function returns 0 whatever the key is, and the last
// argument is the same 0 that the tests give to ConnectRedisPrimary, so the writes all go to the
// one primary set up there. The value expires after 60 s, which removes keys that a failed test
// leaves behind.
bool Setex(xRedisClient& pool, const std::string& strKey, const std::string& strValue,
           std::string* lpErr = nullptr) {
    RedisDBIdx idx(&pool);
    idx.CreateDBIndex(
        strKey.c_str(), [](const char*) { return 0u; }, 0);
    const bool bOk = pool.setex(idx, strKey, 60, strValue);
    // Copied on success too, so text left in *lpErr by an earlier call does not survive.
    if (lpErr != nullptr)
        *lpErr = idx.GetErrInfo();
    return bOk;
}

// No address is filled in, since the primary's address comes from the locator. Callers pass a
// string that outlives their pool, which keeps the pointer from c_str() valid; do not pass a
// temporary here.
RedisNode Node(const std::string& strPasswd) {
    RedisNode node{};
    node.passwd = strPasswd.c_str();
    node.poolsize = 8;
    node.timeout = 2;
    return node;
}

TEST(SentinelPool, UnannouncedFailoverMovesEveryConnectionToThePromotedReplica) {
    const SentinelEnv& env = SentinelEnv::Get();
    // Must come before the port vectors are indexed: they can be empty when the settings were not
    // loaded.
    ASSERT_TRUE(env.bLoaded);
    // Asked for rather than assumed, because an earlier failover may have swapped the two nodes.
    // The other data port is then the replica to be promoted.
    const int iOld = NamedPrimary(env.vSentinelPorts[0]);
    ASSERT_NE(iOld, 0);
    const int iNew = iOld == env.vDataPorts[0] ? env.vDataPorts[1] : env.vDataPorts[0];

    // The first sentinels of the list do not answer: one refuses the
    // connection, one accepts it and stays silent.
    SilentListener silent;
    ASSERT_NE(silent.Port(), 0);
    // Created before the locator and the pool, so that the lines searched at the end are captured
    // from their first use on.
    redistest::LogCapture log;
    auto lpLocator = std::make_shared<RedisSentinelLocator>(
        Settings({redistest::FreePort(), silent.Port()}, env.strSentinelPasswd));
    xRedisClient pool;
    ASSERT_TRUE(pool.Init(2));
    ASSERT_TRUE(pool.ConnectRedisPrimary(Node(env.strRedisPasswd), lpLocator, 0));
    const std::string strKey = "sentinel:pool:" + std::to_string(getpid());
    ASSERT_TRUE(Setex(pool, strKey, "before"));

    // A failover that the pool is not told of: the sentinels turn the old
    // primary into a replica of the new one (closing its clients' links).
    ASSERT_EQ(SentinelCommand(env.vSentinelPorts[1], {"SENTINEL", "FAILOVER", env.strMaster}),
              "OK");
    // Both roles are checked, since for a while the new node can already be a primary while the
    // old one has not yet become a replica.
    ASSERT_TRUE(WaitFor([&] { return Role(iOld) == "slave" && Role(iNew) == "master"; },
                        std::chrono::seconds(20)));

    // Single attempts may fail while the pool finds out that its connections are gone, so the
    // write is repeated until one succeeds or 10 s pass.
    EXPECT_TRUE(WaitFor([&] { return Setex(pool, strKey, "after"); }, std::chrono::seconds(10)));

    // Every connection, however many run at once, now writes to the new
    // primary: none is left on the old one.
    std::atomic<int> iFailed{0};
    // Eight threads match the poolsize of 8 in Node(), and 8 x 25 = 200 writes must all succeed.
    // Each thread has its own key, so strKey keeps the "after" that is read back below.
    std::vector<std::thread> vThreads;
    for (int t = 0; t < 8; ++t) {
        // The thread number is captured by value because the loop changes t while the threads run.
        vThreads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                if (!Setex(pool, strKey + ":" + std::to_string(t), std::to_string(i)))
                    ++iFailed;
            }
        });
    }
    for (std::thread& th : vThreads) th.join();
    EXPECT_EQ(iFailed.load(), 0);

    redistest::DirectClient direct;
    // Read from the promoted node without the pool, so the result does not depend on where the
    // pool believes the primary to be.
    ASSERT_TRUE(direct.Connect(iNew, env.strRedisPasswd));
    std::string strValue;
    EXPECT_TRUE(direct.Get(strKey, strValue));
    EXPECT_EQ(strValue, "after");
    for (int t = 0; t < 8; ++t) direct.Del(strKey + ":" + std::to_string(t));
    direct.Del(strKey);

    const std::string strLog = log.Text();
    const std::string strOld = "127.0.0.1:" + std::to_string(iOld);
    const std::string strNew = "127.0.0.1:" + std::to_string(iNew);
    EXPECT_NE(strLog.find("redis connection lost, ip:port[" + strOld + "]"), std::string::npos)
        << strLog;
    // The ending in parentheses is part of the check: no watcher runs here, so the pool must have
    // learned of the change by asking.
    EXPECT_NE(strLog.find("redis primary changed from ip:port[" + strOld + "] to ip:port[" +
                          strNew + "] (sentinels asked again)"),
              std::string::npos)
        << strLog;
    EXPECT_EQ(strLog.find(env.strSentinelPasswd), std::string::npos);
    EXPECT_EQ(strLog.find(env.strRedisPasswd), std::string::npos);
}

TEST(SentinelPool, SentinelsThatRefuseThePasswordNameNoPrimary) {
    const SentinelEnv& env = SentinelEnv::Get();
    ASSERT_TRUE(env.bLoaded);
    const std::string strWrong = "wrong-" + std::to_string(getpid());
    struct Case {
        const char* lpszName;
        std::string strPasswd;
        const char* lpszReason;
    } cases[] = {
        {"wrong password", strWrong, "AUTH refused"},
        {"no password", "", "NOAUTH"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lpszName);
        redistest::LogCapture log;
        auto lpLocator = std::make_shared<RedisSentinelLocator>(Settings({}, c.strPasswd));
        RedisAddress addr;
        std::string strErr;
        // With a wrong password the sentinel refuses AUTH itself; with none it answers NOAUTH to
        // the query. The error text must tell these two apart.
        EXPECT_FALSE(lpLocator->Locate(addr, strErr));
        EXPECT_NE(strErr.find(c.lpszReason), std::string::npos) << strErr;

        // The pool is set up all the same, and its commands fail at once.
        xRedisClient pool;
        ASSERT_TRUE(pool.Init(2));
        ASSERT_TRUE(pool.ConnectRedisPrimary(Node(env.strRedisPasswd), lpLocator, 0));
        // Setex overwrites strErr, so the next check sees the pool's error and not the text left
        // by Locate.
        EXPECT_FALSE(Setex(pool, "sentinel:never", "x", &strErr));
        EXPECT_NE(strErr.find("redis connection down"), std::string::npos) << strErr;
        const std::string strLog = log.Text();
        EXPECT_NE(strLog.find("no Redis primary found through master_name[" + env.strMaster +
                              "], sentinels["),
                  std::string::npos)
            << strLog;
        EXPECT_EQ(strLog.find(strWrong), std::string::npos);
        EXPECT_EQ(strLog.find(env.strSentinelPasswd), std::string::npos);
    }
}

TEST(SentinelWatcher, MovesOnFromASentinelThatStopsAnswering) {
    const SentinelEnv& env = SentinelEnv::Get();
    ASSERT_TRUE(env.bLoaded);
    const int iFirst = env.vSentinelPorts[0];
    std::ifstream in(env.strDir + "/sentinel-" + std::to_string(iFirst) + "/sentinel.pid");
    pid_t pid = -1;
    // The test must end here if no pid was read: kill() with -1 or 0 would signal many processes
    // instead of one sentinel.
    ASSERT_TRUE(in >> pid);

    redistest::LogCapture log;
    // Atomic because the watcher's callback sets it while the test polls it, and declared before
    // the watcher so that it outlives the callback.
    std::atomic<int> iNamed{0};
    auto lpLocator = std::make_shared<RedisSentinelLocator>(Settings({}, env.strSentinelPasswd));
    SentinelWatcher watcher(lpLocator,
                            [&](const RedisAddress& addr, const char*) { iNamed = addr.uPort; });
    ASSERT_TRUE(watcher.Start());
    // Ends at the colon, so that the port of the first or of the second sentinel can be appended.
    const std::string strFollow =
        "following +switch-master of master_name[" + env.strMaster + "] on sentinel 127.0.0.1:";
    ASSERT_TRUE(WaitFor(
        [&] { return log.Text().find(strFollow + std::to_string(iFirst)) != std::string::npos; }));
    // Has to be done before the sentinel is stopped, as NamedPrimary needs its answer.
    EXPECT_TRUE(WaitFor([&] { return iNamed.load() == NamedPrimary(iFirst); }));

    // The followed sentinel hangs (its connection stays open): the watcher
    // notices by its ping and follows the next one.
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    // The two results are kept and checked only after SIGCONT. An ASSERT here would return early
    // and leave the sentinel stopped for the tests that follow.
    const bool bLost = WaitFor(
        [&] {
            return log.Text().find("sentinel 127.0.0.1:" + std::to_string(iFirst) +
                                   " lost: no answer to PING") != std::string::npos;
        },
        std::chrono::seconds(8));
    const bool bNext = WaitFor([&] {
        return log.Text().find(strFollow + std::to_string(env.vSentinelPorts[1])) !=
               std::string::npos;
    });
    kill(pid, SIGCONT);
    EXPECT_TRUE(bLost) << log.Text();
    EXPECT_TRUE(bNext) << log.Text();
    watcher.Stop();
}

// The layer below the pool, faked: names whichever address the test sets.
class FixedLocator : public IRedisPrimaryLocator {
public:
    // Succeeds even before Name() was called, then with a default address, so a test calls Name()
    // before it connects the pool. The lock keeps the address whole if the pool asks from another
    // thread while the test changes it.
    bool Locate(RedisAddress& addr, std::string& strErr) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        addr = m_addr;
        strErr.clear();
        return true;
    }
    std::string Describe() const override { return "the test"; }
    // Tells the pool nothing: the new address is seen only when Locate is called again.
    void Name(int iPort) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_addr = {"127.0.0.1", static_cast<uint32_t>(iPort)};
    }

private:
    std::mutex m_mutex;
    RedisAddress m_addr;
};

// True only for a status reply such as "OK". An error reply gives false, but so would a command
// that answers with a number or a string, so use it for CONFIG SET, REPLICAOF and the like.
bool Command(int iPort, const std::string& strPasswd, const std::vector<std::string>& vArgs) {
    redistest::DirectClient client;
    if (!client.Connect(iPort, strPasswd))
        return false;
    std::unique_ptr<redisReply, void (*)(void*)> reply(client.Command(vArgs), freeReplyObject);
    return reply != nullptr && reply->type == REDIS_REPLY_STATUS;
}

TEST(SentinelPool, ReadOnlyReplyAsksWhereThePrimaryIsNow) {
    const std::string strPasswd = "ro-" + std::to_string(getpid());
    const int iFirst = redistest::FreePort(), iSecond = redistest::FreePort();
    redistest::PrivateRedis first(iFirst, strPasswd), second(iSecond, strPasswd);
    ASSERT_TRUE(first.Start());
    ASSERT_TRUE(second.Start());
    // Both servers need masterauth, since each is the other's replica in turn and has to log in to
    // a primary with a password.
    ASSERT_TRUE(Command(iSecond, strPasswd, {"CONFIG", "SET", "masterauth", strPasswd}));
    ASSERT_TRUE(Command(iFirst, strPasswd, {"CONFIG", "SET", "masterauth", strPasswd}));
    ASSERT_TRUE(Command(iSecond, strPasswd, {"REPLICAOF", "127.0.0.1", std::to_string(iFirst)}));

    redistest::LogCapture log;
    auto lpLocator = std::make_shared<FixedLocator>();
    lpLocator->Name(iFirst);
    xRedisClient pool;
    ASSERT_TRUE(pool.Init(2));
    ASSERT_TRUE(pool.ConnectRedisPrimary(Node(strPasswd), lpLocator, 0));
    // Leaves the pool with a working connection to the first server, the one that will later
    // answer READONLY.
    ASSERT_TRUE(Setex(pool, "ro:key", "before"));

    // The roles swap by hand; the pool's connections to the first stay open.
    ASSERT_TRUE(Command(iSecond, strPasswd, {"REPLICAOF", "NO", "ONE"}));
    ASSERT_TRUE(Command(iFirst, strPasswd, {"REPLICAOF", "127.0.0.1", std::to_string(iSecond)}));
    lpLocator->Name(iSecond);

    std::string strErr;
    // This write still goes to the first server, now a replica. The pool hands the refusal to the
    // caller instead of repeating the command, and a later write reaches the new primary.
    EXPECT_FALSE(Setex(pool, "ro:key", "refused", &strErr));
    EXPECT_NE(strErr.find("READONLY"), std::string::npos) << strErr;
    EXPECT_TRUE(WaitFor([&] { return Setex(pool, "ro:key", "after"); }, std::chrono::seconds(10)));
    redistest::DirectClient direct;
    ASSERT_TRUE(direct.Connect(iSecond, strPasswd));
    std::string strValue;
    EXPECT_TRUE(direct.Get("ro:key", strValue));
    EXPECT_EQ(strValue, "after");
    const std::string strLog = log.Text();
    // The ending shows that the connection was given up because of the reply, not because the
    // socket broke.
    EXPECT_NE(strLog.find("redis connection lost, ip:port[127.0.0.1:" + std::to_string(iFirst) +
                          "]: it answers as no primary"),
              std::string::npos)
        << strLog;
    EXPECT_NE(strLog.find("redis primary changed from ip:port[127.0.0.1:" + std::to_string(iFirst) +
                          "] to ip:port[127.0.0.1:" + std::to_string(iSecond) + "]"),
              std::string::npos)
        << strLog;
}

}  // namespace
