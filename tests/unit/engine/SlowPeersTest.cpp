// Peers that read their replies slowly or not at all. One send thread writes
// for every connection, so such a peer must neither hold it (a binary peer
// beside it is served as usual) nor keep its replies for ever (it is closed
// once its oldest reply has waited the send deadline). Replies to WebSocket
// peers are framed when they are queued; a frame written in several parts
// still arrives whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "EngineTestSupport.h"
#include "Epoll/WebSocketFrame.h"

using namespace enginetest;

namespace {

using Clock = std::chrono::steady_clock;

void Upgrade(Client& c) {
    std::string reply;
    ASSERT_TRUE(c.Send(kWebSocketUpgrade));
    ASSERT_TRUE(c.Recv(reply, kWebSocketReplySize));
    ASSERT_EQ(reply.substr(0, 12), "HTTP/1.1 101");
}

// Reads one whole server frame (never masked, payload below 64 KiB).
bool ReadFrame(Client& c, std::string& frame, int iMs = 5000) {
    std::string head, ext, payload;
    if (!c.Recv(head, 2, iMs))
        return false;
    size_t len = static_cast<uint8_t>(head[1]) & 0x7F;
    if (len == 126) {
        if (!c.Recv(ext, 2, iMs))
            return false;
        len = (static_cast<uint8_t>(ext[0]) << 8) | static_cast<uint8_t>(ext[1]);
    }
    if (!c.Recv(payload, len, iMs))
        return false;
    frame = head + ext + payload;
    return true;
}

IPlayerNode* NodeOfNth(TestProvider& provider, uint16_t type, size_t n) {
    size_t i = 0;
    for (const Delivered& d : provider.DeliveredCopy()) {
        if (d.type == type && i++ == n)
            return d.lpNode;
    }
    return nullptr;
}

bool WasClosed(TestProvider& provider, IPlayerNode* lpNode) {
    for (const Closed& c : provider.ClosedCopy()) {
        if (c.lpNode == lpNode)
            return true;
    }
    return false;
}

TEST(SlowPeers, RepliesGoOutAsOneFrameEachWhateverTheReceiveWindow) {
    TestProvider provider;
    ASSERT_TRUE(provider.Initialize(0, 0, 20, 120, 2, 0, 0));
    const uint16_t usPort = provider.Listen();
    ASSERT_NE(usPort, 0);

    // Message lengths at the frame header's boundaries: 2-byte header up to
    // 125, 4-byte header from 126; the largest message is 4096.
    Client ws(usPort);
    Upgrade(ws);
    for (int iSize : {8, 125, 126, 4000, 4096}) {
        SCOPED_TRACE(iSize);
        ASSERT_TRUE(ws.Send(ClientFrame(0x2, MakeMessage(kFlood, CountBody(2, iSize)))));
        const std::string expected =
            ServerFrame(MakeMessage(kFlood, std::string(iSize - HEADER_SIZE, 'r')));
        for (int i = 0; i < 2; ++i) {
            std::string frame;
            ASSERT_TRUE(ReadFrame(ws, frame));
            EXPECT_EQ(frame, expected);
        }
    }

    // A small receive window: the frames are written in many parts, across
    // would-blocks, and still arrive whole and in order once the peer reads.
    Client narrow(usPort, 4096);
    Upgrade(narrow);
    ASSERT_TRUE(narrow.Send(ClientFrame(0x2, MakeMessage(kFlood, CountBody(90, 4000)))));
    ASSERT_TRUE(WaitUntil([&] { return provider.FloodResult() == std::make_pair(90, false); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the ring stalls meanwhile
    const std::string expected = ServerFrame(MakeMessage(kFlood, std::string(3992, 'r')));
    for (int i = 0; i < 90; ++i) {
        std::string frame;
        ASSERT_TRUE(ReadFrame(narrow, frame)) << i;
        ASSERT_EQ(frame, expected) << i;
    }
    // Binary peers are not framed.
    Client plain(usPort);
    const std::string request = MakeMessage(kEcho, "plain");
    std::string reply;
    ASSERT_TRUE(plain.Send(request));
    ASSERT_TRUE(plain.Recv(reply, request.size()));
    EXPECT_EQ(reply, request);
    EXPECT_EQ(provider.Sender()->GetDeadlineCloses(), 0u);
}

TEST(SlowPeers, StuckAndTricklingWebSocketReadersNeitherHoldABinaryPeerNorStayPastTheDeadline) {
    constexpr int64_t kDeadlineMs = 2000;
    TestProvider provider;
    ASSERT_TRUE(provider.Initialize(0, 0, 20, 120, 2, 0, 0));
    provider.SetSendDeadline(kDeadlineMs);
    const uint16_t usPort = provider.Listen();
    ASSERT_NE(usPort, 0);

    // Each WebSocket peer asks for 99 replies of 4000 bytes through a small
    // window: one never reads, the other reads 2 KB every 300 ms (about
    // 7 KB/s, so its 400 KB would take a minute).
    Client stuck(usPort, 4096), trickle(usPort, 4096);
    Upgrade(stuck);
    Upgrade(trickle);
    const std::string flood = ClientFrame(0x2, MakeMessage(kFlood, CountBody(99, 4000)));
    const auto t0 = Clock::now();
    ASSERT_TRUE(stuck.Send(flood));
    ASSERT_TRUE(trickle.Send(flood));
    ASSERT_TRUE(WaitUntil([&] { return NodeOfNth(provider, kFlood, 1) != nullptr; }));
    IPlayerNode* lpStuck = NodeOfNth(provider, kFlood, 0);
    IPlayerNode* lpTrickle = NodeOfNth(provider, kFlood, 1);

    std::atomic<bool> bStop{false};
    std::atomic<int64_t> lTrickleEndMs{-1};
    std::thread trickler([&] {
        char buf[2048];
        while (!bStop) {
            const ssize_t n = recv(trickle.Fd(), buf, sizeof(buf), MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                lTrickleEndMs =
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0)
                        .count();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    });

    // A binary peer probes every 10 ms until well past the deadline.
    Client probe(usPort);
    std::vector<int64_t> vecLatencyUs;
    int iUnanswered = 0;
    for (int i = 0; Clock::now() - t0 < std::chrono::milliseconds(kDeadlineMs + 1500); ++i) {
        const std::string request = MakeMessage(kEcho, "probe " + std::to_string(i));
        std::string reply;
        const auto tSend = Clock::now();
        if (!probe.Send(request) || !probe.Recv(reply, request.size(), 2000) || reply != request) {
            ++iUnanswered;
            break;
        }
        vecLatencyUs.push_back(
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - tSend).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(iUnanswered, 0);
    ASSERT_FALSE(vecLatencyUs.empty());
    std::sort(vecLatencyUs.begin(), vecLatencyUs.end());
    const int64_t lP50 = vecLatencyUs[vecLatencyUs.size() / 2];
    const int64_t lP99 = vecLatencyUs[vecLatencyUs.size() * 99 / 100];
    printf(
        "binary probes beside a stuck and a trickling WebSocket reader: %zu answered, "
        "p50 %lld us, p99 %lld us, max %lld us\n",
        vecLatencyUs.size(), static_cast<long long>(lP50), static_cast<long long>(lP99),
        static_cast<long long>(vecLatencyUs.back()));
    RecordProperty("probe_p99_us", std::to_string(lP99));

    // Both were closed from this side after the deadline, the stuck one
    // without having read a byte; the checks of stalled rings run every
    // 100 ms, so a second of slack is plenty.
    EXPECT_TRUE(WaitUntil(
        [&] { return WasClosed(provider, lpStuck) && WasClosed(provider, lpTrickle); },
        static_cast<int>(
            kDeadlineMs + 1000 -
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count())));
    EXPECT_EQ(provider.Sender()->GetDeadlineCloses(), 2u);
    ASSERT_TRUE(WaitUntil([&] { return lTrickleEndMs >= 0; }, 5000));
    EXPECT_GE(lTrickleEndMs, kDeadlineMs);
    bStop = true;
    trickler.join();
    EXPECT_TRUE(stuck.WaitEnd());
    // Released, although neither peer ever took its replies.
    EXPECT_TRUE(WaitUntil([&] { return provider.LiveConnections() == 2; }, 5000));
}

TEST(SlowPeers, ABinaryPeerThatKeepsReadingIsNotClosedByTheDeadline) {
    // The deadline is about the age of the oldest unwritten reply, not the
    // time output has been pending: a peer that is sent more than it can take
    // at once but keeps reading stays.
    TestProvider provider;
    ASSERT_TRUE(provider.Initialize(0, 0, 20, 120, 2, 0, 0));
    provider.SetSendDeadline(1000);
    const uint16_t usPort = provider.Listen();
    // Always 25 to 50 replies ahead of what the peer has read, for more than
    // twice the deadline: its ring never runs empty.
    Client c(usPort, 4096);
    ASSERT_TRUE(c.Send(MakeMessage(kFlood, CountBody(50, 4000))));
    const auto t0 = Clock::now();
    std::string replies;
    while (Clock::now() - t0 < std::chrono::milliseconds(2500)) {
        ASSERT_TRUE(c.Recv(replies, 25 * 4000));
        ASSERT_TRUE(c.Send(MakeMessage(kFlood, CountBody(25, 4000))));
    }
    ASSERT_TRUE(c.Recv(replies, 50 * 4000));
    EXPECT_EQ(provider.Sender()->GetDeadlineCloses(), 0u);
    EXPECT_EQ(provider.ClosedCount(), 0u);
}

}  // namespace
