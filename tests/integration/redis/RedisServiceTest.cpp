// The service as a real process with its Redis stage: it starts while Redis
// is down, opens its pool with the encrypted password, survives Redis
// restarts, and refuses to run without a Redis address.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "FramedClient.h"
#include "QsStack.h"
#include "RedisTestSupport.h"
#include "ServiceProcess.h"

using namespace redistest;

namespace {

// Connections of the service to a private Redis (ours excluded).
int ServiceConnections(int iRedisPort, const std::string& strPasswd) {
    DirectClient client;
    if (!client.Connect(iRedisPort, strPasswd))
        return -1;
    std::unique_ptr<redisReply, void (*)(void*)> reply(client.Command({"CLIENT", "LIST"}),
                                                       freeReplyObject);
    if (reply == nullptr || reply->type != REDIS_REPLY_STRING)
        return -1;
    std::string strList(reply->str, reply->len);
    int iLines = 0;
    for (char c : strList) iLines += c == '\n';
    return iLines - 1;
}

// The service still handles messages: an unknown type closes the connection.
bool DispatchAlive(uint16_t uPort) {
    qs_test::FramedClient client;
    return client.Connect(uPort) && client.SendHeader(0x00D2) && client.WaitClosed();
}

TEST(RedisService, StartsWhileRedisIsDownAndSurvivesRedisRestarts) {
    const QsStack& stack = QsStack::Get();
    ASSERT_TRUE(stack.bLoaded);
    const std::string strPasswd = "svc-" + std::to_string(getpid());
    const int iRedisPort = FreePort();
    // The stack's AES key is made with its first configuration (a fresh
    // stack may have none yet).
    QsTempDir dir;
    ASSERT_FALSE(WriteConfig(dir.Path(), "127.0.0.1:0").empty());
    const std::string strEnc = EncryptPassword(strPasswd);
    ASSERT_FALSE(strEnc.empty());
    const std::vector<std::string> vOverrides = {
        "Redis/redis_server=127.0.0.1:" + std::to_string(iRedisPort), "Redis/timeout=2",
        // The encrypted form wins over a (wrong) plain one.
        "Redis/szPasswd=not-the-password", "Redis/szPasswdEnc=" + strEnc};

    // Redis down: the service starts all the same.
    {
        qs_test::ServiceProcess svc;
        const uint16_t uPort = (uint16_t)FreePort();
        ASSERT_TRUE(svc.Configure("127.0.0.1:" + std::to_string(uPort), vOverrides));
        ASSERT_TRUE(svc.Start());
        ASSERT_TRUE(svc.WaitListening());
        ASSERT_TRUE(svc.WaitForLog("Create RedisThread Success"));
        EXPECT_EQ(svc.CountInLog("redis connect ip:port[127.0.0.1:" + std::to_string(iRedisPort) +
                                 "] failed"),
                  1u);
        EXPECT_NE(svc.Log().find("result[0]"), std::string::npos);
        EXPECT_TRUE(DispatchAlive(uPort));
        EXPECT_EQ(svc.Stop(SIGTERM), 0);
    }

    // Redis up: the pool opens its 8 connections (AUTH with the deciphered
    // password), and the service outlives a Redis restart.
    PrivateRedis redis(iRedisPort, strPasswd);
    ASSERT_TRUE(redis.Start());
    qs_test::ServiceProcess svc;
    const uint16_t uPort = (uint16_t)FreePort();
    ASSERT_TRUE(svc.Configure("127.0.0.1:" + std::to_string(uPort), vOverrides));
    ASSERT_TRUE(svc.Start());
    ASSERT_TRUE(svc.WaitListening());
    ASSERT_TRUE(svc.WaitForLog("Create RedisThread Success"));
    EXPECT_TRUE(WaitFor([&] { return ServiceConnections(iRedisPort, strPasswd) == 8; }));
    EXPECT_EQ(svc.CountInLog("AUTH refused"), 0u);
    EXPECT_EQ(svc.Log().find(strPasswd), std::string::npos);  // never logged

    redis.Stop();
    EXPECT_TRUE(DispatchAlive(uPort));
    ASSERT_TRUE(redis.Start());
    EXPECT_TRUE(svc.Running());
    EXPECT_TRUE(DispatchAlive(uPort));
    EXPECT_EQ(svc.Stop(SIGTERM), 0);
}

TEST(RedisService, MissingRedisAddressStopsTheService) {
    qs_test::ServiceProcess svc;
    const uint16_t uPort = (uint16_t)FreePort();
    ASSERT_TRUE(svc.Configure("127.0.0.1:" + std::to_string(uPort), {"Redis/redis_server=-"}));
    ASSERT_TRUE(svc.Start());
    // Start returns 1: the process shuts down and reports the failed start.
    EXPECT_EQ(svc.WaitExit(), 1);
    EXPECT_EQ(svc.CountInLog("Start() error [1]"), 1u);
    EXPECT_EQ(svc.CountInLog("CRedisServer::Start ip:port[:0] failed"), 1u);
}

}  // namespace
