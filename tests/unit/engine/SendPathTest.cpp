// The two ways a reply leaves: written at once by the worker while its
// connection's ring is empty, or queued and written by the send thread (in
// vectored writes of several messages) while the ring holds anything. Whatever
// mix of the two a peer's reading pace brings about, it must see every reply
// whole and in order, and a closing connection is released only after all of
// them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "EngineTestSupport.h"
#include "Epoll/EngineCounters.h"
#include "Epoll/WebSocketFrame.h"

using namespace enginetest;

namespace {

// A client frame (unmasked, binary) of up to 64 KiB of payload.
std::string BinaryFrame(const std::string& payload) {
    if (payload.size() <= 125)
        return ClientFrame(0x2, payload);
    std::string frame = {static_cast<char>(0x82), 126, static_cast<char>(payload.size() >> 8),
                         static_cast<char>(payload.size() & 0xFF)};
    return frame + payload;
}

// The engine's own closes by reason, to name the cause when a stream ends
// early.
struct EngineCloses {
    std::array<uint64_t, static_cast<size_t>(CloseReason::kCount)> ulClosed{};
    uint64_t ulRingFull = 0;

    static EngineCloses Now() {
        EngineCloses c;
        for (size_t i = 0; i < c.ulClosed.size(); ++i)
            c.ulClosed[i] = g_engineCounters.ulClosed[i].load();
        c.ulRingFull = g_engineCounters.ulSendRingOverflows.load();
        return c;
    }
    // "closes: send_deadline 1, ..." for the counters that moved since then.
    std::string Since(const EngineCloses& then) const {
        std::string s = "engine closes:";
        for (size_t i = 0; i < ulClosed.size(); ++i) {
            if (ulClosed[i] != then.ulClosed[i])
                s += std::string(" ") + kCloseReasonNames[i] + " " +
                     std::to_string(ulClosed[i] - then.ulClosed[i]);
        }
        if (ulRingFull != then.ulRingFull)
            s += " send_ring_full " + std::to_string(ulRingFull - then.ulRingFull);
        return s == "engine closes:" ? s + " none" : s;
    }
};

// An echo request whose body starts with its sequence number.
std::string Numbered(int i, size_t size) {
    std::string body(size < 4 ? 4 : size, static_cast<char>('a' + i % 26));
    memcpy(&body[0], &i, 4);
    return MakeMessage(kEcho, body);
}

struct PaceCase {
    const char* lpszName;
    bool bWebSocket;
    int iReplies;
    size_t minSize, maxSize;  // body sizes, varied between the two
    size_t chunk;             // bytes per read while slow
    int iSlowReplies;         // replies read slowly before reading fast
    // The send thread stops for 2 ms after each of its writes, before it
    // takes the written messages off the ring's count: as it does when it
    // loses its processor there on a loaded machine, while the peer reads
    // those replies and asks again.
    bool bPauseAfterWrites = false;
};

void PrintTo(const PaceCase& c, std::ostream* os) {
    *os << c.lpszName;
}

class ReadingPace : public ::testing::TestWithParam<PaceCase> {};

TEST_P(ReadingPace, RepliesArriveWholeAndInOrder) {
    const PaceCase& c = GetParam();
    TestProvider provider;
    // The pace below bounds the replies outstanding, not the reads waiting
    // for the worker: a large request comes through the small receive window
    // in several reads, and a worker that loses its processor on a loaded
    // machine lets more than the default 100 of them wait. The read limit is
    // not what this test is about.
    ASSERT_TRUE(provider.Initialize(2000, 0, 20, 120, 2, 0, 0));
    if (c.bPauseAfterWrites)
        provider.Sender()->SetAfterWriteHook(
            +[] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
    Client client(provider.Listen(), 2048);
    if (c.bWebSocket) {
        std::string reply;
        ASSERT_TRUE(client.Send(kWebSocketUpgrade));
        ASSERT_TRUE(client.Recv(reply, kWebSocketReplySize));
    }
    std::vector<std::string> vecRequests;
    std::vector<size_t> vecEnds;  // end offset of each reply in the stream
    std::string expected;
    for (int i = 0; i < c.iReplies; ++i) {
        const size_t size = c.minSize + (static_cast<size_t>(i) * 7919) % (c.maxSize - c.minSize);
        std::string msg = Numbered(i, size);
        expected += c.bWebSocket ? ServerFrame(msg) : msg;
        vecEnds.push_back(expected.size());
        vecRequests.push_back(c.bWebSocket ? BinaryFrame(msg) : msg);
    }
    // The requests go out in bursts, at most 90 replies outstanding (in the
    // socket buffers or the ring), so that the ring (99 entries) never
    // overflows whatever the reading pace.
    std::atomic<int> iReceived{0};
    std::atomic<bool> bStop{false};
    std::thread sender([&] {
        for (int i = 0; i < c.iReplies && !bStop; ++i) {
            while (i - iReceived >= 90 && !bStop)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (!client.Send(vecRequests[i]))
                return;
        }
    });
    std::string got;
    char buf[65536];
    const EngineCloses before = EngineCloses::Now();
    const char* lpszEnd = "";  // why the stream ended early
    while (got.size() < expected.size()) {
        const bool bSlow = iReceived < c.iSlowReplies;
        pollfd pfd{client.Fd(), POLLIN, 0};
        if (poll(&pfd, 1, 5000) <= 0) {
            lpszEnd = "no byte for 5 s";
            break;
        }
        const ssize_t r = recv(client.Fd(), buf, bSlow ? c.chunk : sizeof(buf), 0);
        if (r <= 0) {
            lpszEnd = r == 0 ? "closed by the server" : strerror(errno);
            break;
        }
        got.append(buf, static_cast<size_t>(r));
        int n = iReceived;
        while (n < c.iReplies && vecEnds[n] <= got.size()) ++n;
        iReceived = n;
        if (bSlow)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    bStop = true;
    sender.join();
    ASSERT_EQ(got.size(), expected.size())
        << lpszEnd << " after " << iReceived << " of " << c.iReplies << " replies; "
        << EngineCloses::Now().Since(before) << ", " << provider.ClosedCount()
        << " close notifications";
    const auto diff = std::mismatch(got.begin(), got.end(), expected.begin());
    EXPECT_TRUE(diff.first == got.end()) << "first difference at byte " << diff.first - got.begin();
    // The slow phase made the send thread write some of them (read after a
    // later message has passed the worker, which set the flag).
    const std::string record = MakeMessage(kRecord, "");
    ASSERT_TRUE(client.Send(c.bWebSocket ? BinaryFrame(record) : record));
    ASSERT_TRUE(WaitUntil([&] { return provider.DeliveredCount() == vecRequests.size() + 1; }));
    EXPECT_TRUE(BufferOf(provider.DeliveredCopy()[0].lpNode)->m_bSendData);
    EXPECT_EQ(provider.ClosedCount(), 0u);
    EXPECT_EQ(provider.Sender()->GetSendLimitCloses(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    SendPath, ReadingPace,
    ::testing::Values(PaceCase{"SmallRepliesSlowThenFast", false, 600, 8, 400, 97, 200},
                      PaceCase{"LargeRepliesSlowThenFast", false, 300, 900, 4000, 777, 120},
                      PaceCase{"WebSocketFramesSlowThenFast", true, 400, 8, 1500, 301, 150},
                      PaceCase{"SmallRepliesSendThreadPausedAfterWrites", false, 600, 8, 400, 97,
                               200, true}),
    [](const ::testing::TestParamInfo<PaceCase>& info) { return info.param.lpszName; });

// Replies, then the close, to a peer that reads them as they come: the
// worker writes them itself or hands them to the send thread, and the
// connection is released only once all of them have gone out.
struct ReleaseCase {
    const char* lpszName;
    bool bBacklogFirst;  // the connection had a drained backlog before
};

void PrintTo(const ReleaseCase& c, std::ostream* os) {
    *os << c.lpszName;
}

class ReleaseAfterDirectWrites : public ::testing::TestWithParam<ReleaseCase> {};

TEST_P(ReleaseAfterDirectWrites, EveryReplyArrivesBeforeTheEnd) {
    TestProvider provider;
    ASSERT_TRUE(provider.Initialize(0, 0, 20, 120, 2, 0, 0));
    Client client(provider.Listen(), 4096);
    std::string got;
    ASSERT_TRUE(client.Send(MakeMessage(kRecord, "")));
    ASSERT_TRUE(WaitUntil([&] { return provider.DeliveredCount() == 1; }));
    EPOLLBuffer* lpBuffer = BufferOf(provider.DeliveredCopy()[0].lpNode);
    if (GetParam().bBacklogFirst) {
        // More than the socket buffers hold: the send thread writes the rest.
        ASSERT_TRUE(client.Send(MakeMessage(kFlood, CountBody(30, 4000))));
        ASSERT_TRUE(client.Recv(got, 30 * 4000));
        ASSERT_TRUE(WaitUntil([&] { return lpBuffer->m_lSendCount == 0; }));
        ASSERT_TRUE(lpBuffer->m_bSendData);
    } else {
        // Replies far apart: the worker writes each itself, never handing
        // the connection to the send thread.
        const std::string ping = Numbered(1, 100);
        for (int i = 0; i < 5; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ASSERT_TRUE(client.Send(ping));
            ASSERT_TRUE(client.Recv(got, ping.size()));
            ASSERT_EQ(got, ping);
        }
        EXPECT_FALSE(lpBuffer->m_bSendData);
        EXPECT_EQ(lpBuffer->m_lpSendBuffer, nullptr);  // nothing ever waited: no ring
    }
    ASSERT_TRUE(client.Send(MakeMessage(kReplyClose, CountBody(5, 100))));
    ASSERT_TRUE(client.Recv(got, 5 * 100));
    std::string replies;
    for (int i = 0; i < 5; ++i) replies += MakeMessage(kReplyClose, std::string(92, 'r'));
    EXPECT_EQ(got, replies);
    EXPECT_TRUE(client.WaitEnd());
    EXPECT_TRUE(WaitUntil([&] { return provider.LiveConnections() == 1; }));
}

INSTANTIATE_TEST_SUITE_P(SendPath, ReleaseAfterDirectWrites,
                         ::testing::Values(ReleaseCase{"NeverQueued", false},
                                           ReleaseCase{"AfterADrainedBacklog", true}),
                         [](const ::testing::TestParamInfo<ReleaseCase>& info) {
                             return info.param.lpszName;
                         });

// A connection has a send ring from the first reply it has to queue until it
// is released; its object, reused for the next connection, starts without
// one and takes a new one when it needs it.
TEST(SendPath, ARingComesWithTheFirstQueuedReplyAndGoesAtRelease) {
    TestProvider provider;
    ASSERT_TRUE(provider.Initialize(0, 0, 20, 120, 2, 0, 0));
    const uint16_t usPort = provider.Listen();
    std::string replies;
    for (int i = 0; i < 30; ++i) replies += MakeMessage(kReplyClose, std::string(3992, 'r'));
    EPOLLBuffer* lpFirst = nullptr;
    for (size_t round = 0; round < 2; ++round) {
        Client client(usPort, 4096);
        ASSERT_TRUE(client.Send(MakeMessage(kRecord, "")));
        ASSERT_TRUE(WaitUntil([&] { return provider.DeliveredCount() == 2 * round + 1; }));
        EPOLLBuffer* lpBuffer = BufferOf(provider.DeliveredCopy().back().lpNode);
        if (lpFirst == nullptr)
            lpFirst = lpBuffer;
        ASSERT_EQ(lpBuffer, lpFirst) << "the pool hands the released object out again";
        EXPECT_EQ(lpBuffer->m_lpSendBuffer, nullptr);
        // More than the socket buffers hold, then the close: the rest waits
        // in the ring and goes out before the end.
        ASSERT_TRUE(client.Send(MakeMessage(kReplyClose, CountBody(30, 4000))));
        std::string got;
        ASSERT_TRUE(client.Recv(got, replies.size()));
        EXPECT_EQ(got, replies);
        EXPECT_TRUE(client.WaitEnd());
        ASSERT_TRUE(WaitUntil([&] { return provider.LiveConnections() == 1; }));
        EXPECT_TRUE(lpBuffer->m_bSendData);  // it queued
        EXPECT_EQ(lpBuffer->m_lpSendBuffer, nullptr);
    }
    EXPECT_EQ(provider.Sender()->GetSendLimitCloses(), 0u);
}

TEST(SendPath, AWriteThatWouldBlockIsQueuedAndTheWorkerGoesOn) {
    TestProvider provider;
    ASSERT_TRUE(provider.Initialize(0, 0, 20, 120, 2, 0, 0));
    const uint16_t usPort = provider.Listen();
    Client stuck(usPort, 2048);
    ASSERT_TRUE(stuck.Send(MakeMessage(kRecord, "")));
    ASSERT_TRUE(WaitUntil([&] { return provider.DeliveredCount() == 1; }));
    EPOLLBuffer* lpBuffer = BufferOf(provider.DeliveredCopy()[0].lpNode);
    // Echoes to a peer that does not read, until one stays queued: the
    // worker's own write found no room (in whole or in part).
    std::string expected;
    int i = 0;
    for (; i < 400 && lpBuffer->m_lSendCount == 0; ++i) {
        expected += Numbered(i, 700);
        ASSERT_TRUE(stuck.Send(expected.substr(expected.size() - 708)));
        WaitUntil([&] { return lpBuffer->m_lSendCount > 0; }, 5);
    }
    ASSERT_GT(lpBuffer->m_lSendCount, 0);
    // The worker was not held: another peer is answered meanwhile.
    Client other(usPort);
    std::string reply;
    const std::string ping = Numbered(7, 20);
    ASSERT_TRUE(other.Send(ping));
    ASSERT_TRUE(other.Recv(reply, ping.size()));
    EXPECT_EQ(reply, ping);
    // Later replies queue behind the waiting one, not past it.
    const int64_t lQueued = lpBuffer->m_lSendCount;
    for (int j = 0; j < 3; ++j, ++i) {
        expected += Numbered(i, 700);
        ASSERT_TRUE(stuck.Send(expected.substr(expected.size() - 708)));
    }
    ASSERT_TRUE(WaitUntil([&] { return lpBuffer->m_lSendCount == lQueued + 3; }));
    std::string got;
    ASSERT_TRUE(stuck.Recv(got, expected.size()));
    EXPECT_EQ(got, expected);
    ASSERT_TRUE(WaitUntil([&] { return lpBuffer->m_lSendCount == 0; }));
    // With the ring empty again, replies go out at once.
    ASSERT_TRUE(stuck.Send(ping));
    ASSERT_TRUE(stuck.Recv(reply, ping.size()));
    EXPECT_EQ(reply, ping);
    EXPECT_EQ(provider.ClosedCount(), 0u);
}

}  // namespace
