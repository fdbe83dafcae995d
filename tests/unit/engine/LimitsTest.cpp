// The engine's limits: queued reads per connection, pending sends per
// connection, live connections per listener.
#include <gtest/gtest.h>

#include <memory>

#include "EngineTestSupport.h"
#include "Epoll/EngineCounters.h"
#include "GameProvider/EPOLLServer.h"

using namespace enginetest;

namespace {

TEST(Limits, HundredthUnprocessedReadClosesTheConnection) {
    TestProvider provider;
    ASSERT_TRUE(provider.Initialize(0, 0, 20, 120, 2, 0, 0));
    uint16_t usPort = provider.Listen();
    Client client(usPort);
    provider.Block();
    ASSERT_TRUE(client.Send(MakeMessage(kBlock, "")));
    ASSERT_TRUE(provider.WaitBlocked());
    EPOLLBuffer* lpBuffer = BufferOf(provider.DeliveredCopy()[0].lpNode);
    ASSERT_NE(lpBuffer, nullptr);

    // The read being processed counts as one; each further read waits. Send
    // one whole message per read and wait until the engine has queued it.
    const std::string msg = MakeMessage(kRecord, std::string(1000, 'm'));
    for (int i = 2; i <= 99; ++i) {
        ASSERT_TRUE(client.Send(msg));
        ASSERT_TRUE(WaitUntil([&] { return lpBuffer->m_lRecvCount == i; })) << i;
    }
    EXPECT_FALSE(lpBuffer->IsClosed());
    ASSERT_TRUE(client.Send(msg));  // the 100th
    ASSERT_TRUE(WaitUntil([&] { return lpBuffer->IsClosed(); }));
    provider.Unblock();

    ASSERT_TRUE(WaitUntil([&] { return provider.ClosedCount() == 1; }));
    EXPECT_TRUE(provider.ClosedCopy()[0].bClosed);
    EXPECT_EQ(provider.DeliveredCount(), 1u + 98u);  // the 100th read was dropped
    EXPECT_TRUE(client.WaitEnd());
    // Counted once, however many reads came after the 100th.
    auto* lpServer = dynamic_cast<EPOLLServer*>(provider.Engine());
    ASSERT_NE(lpServer, nullptr);
    EXPECT_EQ(lpServer->GetRecvLimitCloses(), 1u);
}

// A peer that does not read: its replies fill the socket buffers, then its
// ring. With the default capacity the 100th pending reply fails; when the
// ring cannot be allocated (a capacity no allocation can hold), the first
// reply that has to wait fails. Either way the reply is dropped, the handler
// sees false, and the connection is closed and released although the peer
// never takes the rest; other peers are still served.
struct PendingCase {
    const char* lpszName;
    uint64_t ulMaxSendCount;
    bool bRingFull;  // the failure is the full ring (else the allocation)
};

void PrintTo(const PendingCase& c, std::ostream* os) {
    *os << c.lpszName;
}

class PendingSends : public ::testing::TestWithParam<PendingCase> {};

TEST_P(PendingSends, APeerThatDoesNotReadIsClosedAtTheLimit) {
    const PendingCase& c = GetParam();
    TestProvider provider;
    ASSERT_TRUE(provider.Initialize(0, c.ulMaxSendCount, 20, 120, 2, 0, 0));
    uint16_t usPort = provider.Listen();
    Client client(usPort, 4096);  // small window, never read
    ASSERT_TRUE(client.Send(MakeMessage(kFlood, CountBody(400, 4096))));
    ASSERT_TRUE(WaitUntil([&] { return provider.FloodResult().first >= 0; }));
    auto [iAccepted, bFailed] = provider.FloodResult();
    EXPECT_TRUE(bFailed);
    if (c.bRingFull) {
        // 99 wait in the ring; the kernel buffers hold the few that were written.
        EXPECT_GE(iAccepted, 99);
        EXPECT_LT(iAccepted, 400);
    } else {
        EXPECT_LT(iAccepted, 99);  // only those the socket took at once
    }
    ASSERT_TRUE(WaitUntil([&] { return provider.ClosedCount() == 1; }));
    EXPECT_TRUE(provider.ClosedCopy()[0].bClosed);
    EXPECT_TRUE(WaitUntil([&] { return provider.LiveConnections() == 1; }, 10000));
    EXPECT_EQ(provider.Sender()->GetSendLimitCloses(), c.bRingFull ? 1u : 0u);
    Client other(usPort);
    const std::string ping = MakeMessage(kEcho, "ping");
    std::string reply;
    ASSERT_TRUE(other.Send(ping));
    ASSERT_TRUE(other.Recv(reply, ping.size()));
    EXPECT_EQ(reply, ping);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, PendingSends,
    ::testing::Values(PendingCase{"HundredthPendingSendOfTheDefaultRing", 0, true},
                      PendingCase{"FirstPendingSendWhenNoRingCanBeAllocated", uint64_t{1} << 61,
                                  false}),
    [](const ::testing::TestParamInfo<PendingCase>& info) { return info.param.lpszName; });

TEST(Limits, ClientBeyondTheConnectionLimitIsRefusedUntilOneLeaves) {
    TestProvider provider;
    ASSERT_TRUE(provider.Initialize(0, 0, 20, 120, 2, 0, 0));
    const uint64_t ulMax = 3;
    uint16_t usPort = provider.Listen(ulMax);

    auto echoes = [](Client& c) {
        std::string request = MakeMessage(kEcho, "ping"), reply;
        return c.Send(request) && c.Recv(reply, request.size(), 3000) && reply == request;
    };
    std::vector<std::unique_ptr<Client>> clients;
    for (uint64_t i = 0; i < ulMax; ++i) {
        clients.push_back(std::make_unique<Client>(usPort));
        ASSERT_TRUE(echoes(*clients.back())) << i;
    }
    Client refused(usPort);
    ASSERT_TRUE(refused.Connected());  // the kernel accepts, the engine closes
    EXPECT_TRUE(refused.WaitEnd());

    clients[0]->Close();
    ASSERT_TRUE(WaitUntil([&] { return provider.LiveConnections() == ulMax; }));
    Client admitted(usPort);
    EXPECT_TRUE(echoes(admitted));
    EXPECT_TRUE(echoes(*clients[1]));
}

}  // namespace

namespace {

// The count a refusal line gives ("<n> since the last line").
uint64_t CountOf(const std::string& strLine) {
    const size_t ulAt = strLine.find("]: ");
    return ulAt == std::string::npos ? 0 : strtoull(strLine.c_str() + ulAt + 3, nullptr, 10);
}

TEST(Limits, RefusalsAtTheLimitAreLoggedAtMostOnceASecondWithTheirCount) {
    LogCapture log(_WARN);
    const uint64_t ulCountedBefore = g_engineCounters.ulRefusedMaxConnection.load();
    constexpr char kLine[] = "connections refused at the listener's connection limit [2]";
    TestProvider provider;
    ASSERT_TRUE(provider.Initialize(0, 0, 20, 120, 2, 0, 0));
    uint16_t usPort = provider.Listen(2);
    Client first(usPort), second(usPort);
    std::string request = MakeMessage(kEcho, "ping"), reply;
    ASSERT_TRUE(second.Send(request) && second.Recv(reply, request.size()));
    ASSERT_TRUE(WaitUntil([&] { return provider.LiveConnections() == 3; }));

    // A burst: the first refusal is written at once, the others on one line
    // a second later.
    for (int i = 0; i < 5; ++i) {
        Client refused(usPort);
        ASSERT_TRUE(refused.WaitEnd());
    }
    std::vector<std::string> vecLines = log.Lines(kLine);
    ASSERT_EQ(vecLines.size(), 1u);
    EXPECT_EQ(CountOf(vecLines[0]), 1u) << vecLines[0];
    ASSERT_TRUE(WaitUntil([&] { return log.Lines(kLine).size() == 2; }, 3000));
    vecLines = log.Lines(kLine);
    EXPECT_EQ(CountOf(vecLines[1]), 4u) << vecLines[1];
    EXPECT_NE(vecLines[1].find("[5 so far]"), std::string::npos) << vecLines[1];

    // After a quiet second, the next refusal is written at once again.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    {
        Client refused(usPort);
        ASSERT_TRUE(refused.WaitEnd());
    }
    vecLines = log.Lines(kLine);
    ASSERT_EQ(vecLines.size(), 3u);
    EXPECT_EQ(CountOf(vecLines[2]), 1u) << vecLines[2];
    EXPECT_EQ(g_engineCounters.ulRefusedMaxConnection.load() - ulCountedBefore, 6u);
    EXPECT_TRUE(second.Send(request) && second.Recv(reply, request.size()));
}

}  // namespace
