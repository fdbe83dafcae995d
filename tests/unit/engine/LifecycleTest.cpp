// Connection and engine lifecycles: one close notification per connection,
// idle time-outs, release after queued sends, bounded blocking writes, and a
// shutdown that leaves no thread and no descriptor behind.
#include <gtest/gtest.h>

#include <memory>

#include "EngineTestSupport.h"
#include "GameProvider/NetSender.h"

using namespace enginetest;

namespace {

enum class Closer { kPeer, kThisSide, kIdle, kPeerWithDataInFlight };

struct CloseCase {
    const char* lpszName;
    Closer closer;
    bool bClosed;  // expected flag of the notification
};

class CloseOnce : public ::testing::TestWithParam<CloseCase> {};

TEST_P(CloseOnce, OneNotificationWhicheverSideCloses) {
    const CloseCase& c = GetParam();
    TestProvider provider;
    ASSERT_TRUE(provider.Initialize(0, 0, 1, c.closer == Closer::kIdle ? 1 : 120, 2, 0, 0));
    uint16_t usPort = provider.Listen();
    Client client(usPort);
    std::string request = MakeMessage(kEcho, "hello"), reply;
    ASSERT_TRUE(client.Send(request));
    ASSERT_TRUE(client.Recv(reply, request.size()));

    switch (c.closer) {
        case Closer::kPeer:
            client.Close();
            break;
        case Closer::kThisSide:
            ASSERT_TRUE(client.Send(MakeMessage(kClose, "")));
            EXPECT_TRUE(client.WaitEnd());
            client.Close();
            break;
        case Closer::kIdle:
            EXPECT_TRUE(client.WaitEnd(6000));
            break;
        case Closer::kPeerWithDataInFlight:
            // Data read just before the end is delivered before the close.
            ASSERT_TRUE(client.Send(MakeMessage(kRecord, "last words")));
            client.Close();
            break;
    }
    ASSERT_TRUE(WaitUntil([&] { return provider.ClosedCount() >= 1; }, 6000));
    ASSERT_TRUE(WaitUntil([&] { return provider.LiveConnections() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto closed = provider.ClosedCopy();
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].bClosed, c.bClosed);
    if (c.closer == Closer::kPeerWithDataInFlight) {
        auto delivered = provider.DeliveredCopy();
        ASSERT_EQ(delivered.size(), 2u);
        EXPECT_EQ(delivered[1].bytes.substr(HEADER_SIZE), "last words");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CloseOnce,
                         ::testing::Values(CloseCase{"peer", Closer::kPeer, false},
                                           CloseCase{"this_side", Closer::kThisSide, true},
                                           CloseCase{"idle", Closer::kIdle, true},
                                           CloseCase{"peer_after_data",
                                                     Closer::kPeerWithDataInFlight, false}),
                         [](const auto& info) { return std::string(info.param.lpszName); });

TEST(Lifecycle, IdleTimeoutClosesOnlySilentConnections) {
    TestProvider provider;
    ASSERT_TRUE(provider.Initialize(0, 0, 1, 2, 2, 0, 0));
    uint16_t usPort = provider.Listen();
    Client idle(usPort), busy(usPort);
    const auto start = std::chrono::steady_clock::now();
    std::string request = MakeMessage(kEcho, "tick"), reply;
    ASSERT_TRUE(idle.Send(request));
    ASSERT_TRUE(idle.Recv(reply, request.size()));
    bool bIdleClosed = false;
    double dIdleSeconds = 0;
    // The busy one talks every 200 ms for 4 s and must stay open throughout.
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(4)) {
        ASSERT_TRUE(busy.Send(request));
        ASSERT_TRUE(busy.Recv(reply, request.size(), 2000)) << "busy connection closed";
        if (!bIdleClosed && idle.WaitEnd(200)) {
            bIdleClosed = true;
            dIdleSeconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
    }
    ASSERT_TRUE(bIdleClosed);
    // Activity is kept in whole seconds, so 2 s of silence may show as 1 s.
    EXPECT_GE(dIdleSeconds, 1.0);
}

TEST(Lifecycle, ReleasedOnlyAfterItsQueuedSends) {
    TestProvider provider;
    ASSERT_TRUE(provider.Initialize(0, 0, 20, 120, 2, 0, 0));
    uint16_t usPort = provider.Listen();
    Client client(usPort, 4096);
    // 60 replies of 4000 bytes, then the close; the peer reads only later.
    ASSERT_TRUE(client.Send(MakeMessage(kReplyClose, CountBody(60, 4000))));
    ASSERT_TRUE(WaitUntil([&] { return provider.ClosedCount() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(provider.LiveConnections(), 2u);  // still waiting for the peer
    std::string all;
    ASSERT_TRUE(client.Recv(all, 60 * 4000));
    EXPECT_EQ(all.substr(0, HEADER_SIZE),
              MakeMessage(kReplyClose, std::string(3992, 'r')).substr(0, HEADER_SIZE));
    EXPECT_TRUE(client.WaitEnd());
    EXPECT_TRUE(WaitUntil([&] { return provider.LiveConnections() == 1; }));
}

TEST(Lifecycle, ReleasedWhenClosedWhileItsSocketHasNoRoom) {
    // Replies one at a time to a peer that never reads, until one stays
    // queued: the socket had too little room to be reported writable. The
    // connection is then closed from this side while the peer stays connected;
    // it must still be released (else Shutdown would wait for it for ever).
    TestProvider provider;
    ASSERT_TRUE(provider.Initialize(0, 0, 20, 120, 2, 0, 0));
    uint16_t usPort = provider.Listen();
    Client client(usPort, 2048);
    ASSERT_TRUE(client.Send(MakeMessage(kRecord, "")));
    ASSERT_TRUE(WaitUntil([&] { return provider.DeliveredCount() == 1; }));
    EPOLLBuffer* lpBuffer = BufferOf(provider.DeliveredCopy()[0].lpNode);
    for (int i = 0; i < 400 && lpBuffer->m_lSendCount == 0; ++i) {
        ASSERT_TRUE(client.Send(MakeMessage(kEcho, std::string(700, 'e'))));
        WaitUntil([&] { return lpBuffer->m_lSendCount > 0; }, 5);
    }
    ASSERT_GT(lpBuffer->m_lSendCount, 0);
    ASSERT_TRUE(client.Send(MakeMessage(kClose, "")));
    ASSERT_TRUE(WaitUntil([&] { return provider.ClosedCount() == 1; }));
    // At most the 2 s a closed connection's stalled writes are waited for.
    EXPECT_TRUE(WaitUntil([&] { return provider.LiveConnections() == 1; }, 6000));
}

TEST(Lifecycle, BlockingWriteGivesUpOnAStuckPeer) {
    TestProvider provider;
    ASSERT_TRUE(provider.Initialize(0, 0, 20, 120, 2, 0, 0));
    provider.Engine()->SetWriteTimeout(300);
    uint16_t usPort = provider.Listen();
    Client stuck(usPort, 4096), closing(usPort, 4096);
    ASSERT_TRUE(stuck.Send(MakeMessage(kRecord, "a")));
    ASSERT_TRUE(closing.Send(MakeMessage(kRecord, "b")));
    ASSERT_TRUE(WaitUntil([&] { return provider.DeliveredCount() == 2; }));
    auto delivered = provider.DeliveredCopy();
    EPOLLBuffer* lpStuck = BufferOf(delivered[0].lpNode);
    EPOLLBuffer* lpClosing = BufferOf(delivered[1].lpNode);
    std::string big(4 << 20, 'w');
    // The worker is held meanwhile, so that the closes below are not passed on
    // (and the connections released) while this thread is still writing.
    Client holder(usPort);
    provider.Block();
    ASSERT_TRUE(holder.Send(MakeMessage(kBlock, "")));
    ASSERT_TRUE(provider.WaitBlocked());

    // No progress for the time-out: given up, and the connection is closed.
    EXPECT_EQ(lpStuck->EPOLLConnection::SendData(big.data(), big.size(), true, nullptr), -1);
    EXPECT_TRUE(lpStuck->IsClosed());

    // Closed by another thread meanwhile: given up at once.
    provider.Engine()->SetWriteTimeout(60000);
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        lpClosing->CloseContext();
    });
    EXPECT_EQ(lpClosing->EPOLLConnection::SendData(big.data(), big.size(), true, nullptr), -1);
    closer.join();
    provider.Unblock();
    EXPECT_TRUE(WaitUntil([&] { return provider.ClosedCount() == 2; }));
}

TEST(Lifecycle, ShutdownLeavesNoThreadAndNoDescriptor) {
    // Threads of earlier tests end shortly after their engines.
    WaitUntil([] { return CountThreads() == BaseThreads(); }, 2000);
    const int iThreads = CountThreads();
    const int iFds = CountFds();
    {
        TestProvider provider;
        ASSERT_TRUE(provider.Initialize(0, 0, 20, 120, 0, 0, 0));
        ASSERT_TRUE(provider.Initialize(0, 0, 20, 120, 0, 0, 0));  // second time: no change
        uint16_t usPort = provider.Listen();
        std::vector<std::unique_ptr<Client>> clients;
        for (int i = 0; i < 5; ++i) {
            clients.push_back(std::make_unique<Client>(usPort));
            std::string request = MakeMessage(kEcho, "x"), reply;
            ASSERT_TRUE(clients.back()->Send(request));
            ASSERT_TRUE(clients.back()->Recv(reply, request.size()));
        }
        // One peer does not read what is queued for it.
        ASSERT_TRUE(clients[0]->Send(MakeMessage(kFlood, CountBody(50, 4096))));
        ASSERT_TRUE(WaitUntil([&] { return provider.FloodResult().first >= 0; }));

        provider.Shutdown();
        EXPECT_EQ(provider.LiveConnections(), 0u);
        EXPECT_EQ(provider.Engine()->GetPoll(), -1);
        EXPECT_EQ(provider.Create(true, "127.0.0.1", 0, 0, 10, AF_INET, SOCK_STREAM, IPPROTO_TCP),
                  nullptr);
        for (auto& c : clients) EXPECT_TRUE(c->WaitEnd());
        clients.clear();
        // The worker and the send thread stay until the provider goes.
        EXPECT_TRUE(WaitUntil([&] { return CountThreads() == iThreads + 2; }));
    }
    EXPECT_TRUE(WaitUntil([&] { return CountThreads() == iThreads; }));
    EXPECT_EQ(CountFds(), iFds);
}

struct StopCase {
    const char* lpszName;
    uint64_t ulInterval;  // idle sweeps; all ones: none
};

class StopWithBusyConnections : public ::testing::TestWithParam<StopCase> {};

// With sweeps the worker may also shut connections for writing during the
// stop; without, the stop relies on the engine's own bounds alone.
TEST_P(StopWithBusyConnections, JoinsEveryThreadWithinABound) {
    WaitUntil([] { return CountThreads() == BaseThreads(); }, 2000);
    const int iThreads = CountThreads();
    const int iFds = CountFds();
    auto lpProvider = std::make_unique<TestProvider>();
    ASSERT_TRUE(lpProvider->Initialize(0, 0, GetParam().ulInterval, 120, 0, 0, 0));
    // Long enough that a stop which waited for a stuck blocking write to time
    // out would overrun the bound below.
    lpProvider->Engine()->SetWriteTimeout(60000);
    const uint16_t usPort = lpProvider->Listen();
    ASSERT_NE(usPort, 0);

    // Connections in the states a stop meets: silent; half a message carried
    // over; a binary peer that reads nothing of a full ring; a WebSocket peer
    // that reads nothing, whose frames wait in its ring.
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 4; ++i) clients.push_back(std::make_unique<Client>(usPort, 4096));
    Client& partial = *clients[1];
    Client& stuck = *clients[2];
    Client& ws = *clients[3];
    ASSERT_TRUE(partial.Send(MakeMessage(kRecord, "half a message").substr(0, 11)));
    ASSERT_TRUE(stuck.Send(MakeMessage(kFlood, CountBody(99, 4000))));
    ASSERT_TRUE(WaitUntil([&] { return lpProvider->FloodResult().first == 99; }));
    std::string reply;
    ASSERT_TRUE(ws.Send(kWebSocketUpgrade));
    ASSERT_TRUE(ws.Recv(reply, kWebSocketReplySize));
    ASSERT_TRUE(ws.Send(ClientFrame(0x2, MakeMessage(kFlood, CountBody(99, 4000)))));
    ASSERT_TRUE(WaitUntil([&] {
        for (const Delivered& d : lpProvider->DeliveredCopy()) {
            EPOLLContext* lpContext = nullptr;
            d.lpNode->GetContext(&lpContext);
            auto* lpBuffer = dynamic_cast<EPOLLBuffer*>(lpContext);
            // Some frames written and the rest waiting: the send thread is in
            // this ring.
            if (lpBuffer != nullptr && lpBuffer->GetWebStocketStatus() == WEBSOCKET_STATUS_UPGRADED)
                return lpBuffer->m_lSendCount > 0 && lpBuffer->m_lSendCount < 99;
        }
        return false;
    }));
    ASSERT_EQ(lpProvider->LiveConnections(), 5u);

    // The longest a stop may take: a closed connection's stalled writes are
    // given up after kClosedStallMs; the rest is slack for a loaded machine.
    const auto bound = std::chrono::milliseconds(NetSender::kClosedStallMs + 3000);
    auto start = std::chrono::steady_clock::now();
    lpProvider->Shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - start, bound);
    // The poll threads are joined, not on their way out: only the worker and
    // the send thread remain, until the provider goes.
    EXPECT_EQ(CountThreads(), iThreads + 2);
    start = std::chrono::steady_clock::now();
    lpProvider.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, bound);
    EXPECT_EQ(CountThreads(), iThreads);

    for (auto& c : clients) EXPECT_TRUE(c->WaitEnd());
    clients.clear();
    EXPECT_EQ(CountFds(), iFds);
}

INSTANTIATE_TEST_SUITE_P(Cases, StopWithBusyConnections,
                         ::testing::Values(StopCase{"idle_sweeps", 20},
                                           StopCase{"no_sweeps", ~0ULL}),
                         [](const auto& info) { return std::string(info.param.lpszName); });

TEST(Lifecycle, CreateRefusesWhatItCannotResolveOrStart) {
    TestProvider provider;
    EXPECT_EQ(provider.Create(true, "127.0.0.1", 0, 0, 10, AF_INET, SOCK_STREAM, IPPROTO_TCP),
              nullptr);   // not initialised
    provider.Shutdown();  // before Initialize: nothing happens
    ASSERT_TRUE(provider.Initialize(0, 0, 20, 120, 1, 0, 0));
    const int iFds = CountFds();
    EXPECT_EQ(
        provider.Create(true, "no-such-host.invalid", 0, 0, 10, AF_INET, SOCK_STREAM, IPPROTO_TCP),
        nullptr);
    EXPECT_EQ(CountFds(), iFds);
    IPlayerNode* lpAny =
        provider.Create(true, nullptr, 0, 0, 10, AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(lpAny, nullptr);
    sockaddr_in addr;
    EXPECT_EQ(provider.GetPlayerAddrIn(lpAny, &addr, true), 0u);  // the any-address
    EXPECT_NE(addr.sin_port, 0);

    // Never registered: its close is reported at once, and it is released.
    EXPECT_EQ(provider.LiveConnections(), 1u);
    provider.Close(lpAny);
    ASSERT_TRUE(WaitUntil([&] { return provider.ClosedCount() == 1; }));
    EXPECT_TRUE(provider.ClosedCopy()[0].bClosed);
    EXPECT_TRUE(WaitUntil([&] { return provider.LiveConnections() == 0; }));
    EXPECT_EQ(CountFds(), iFds);
}

}  // namespace
