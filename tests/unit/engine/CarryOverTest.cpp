// Carry-overs: the bytes of an incomplete message, frame or upgrade request
// wait in a pooled buffer that a connection holds only while it has such
// bytes. A buffer given back and taken again, or a connection object reused
// after it left a partial message, must never show old bytes; a carry-over
// that the buffer budget refuses closes the connection like a refused read.
#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "Epoll/BufferBudget.h"
#include "Epoll/EPOLLBufferManager.h"
#include "GameProvider/EPOLLMessager.h"

using namespace enginetest;

namespace {

class RecordingProvider : public GameProvider {
public:
    int64_t Start() override { return 0; }
    IPlayerNode* OnCreatePlayer() override { return new PlayerNode; }
    void OnNetMessage(IPlayerNode*, uint16_t type, char* buffer, int64_t length) override {
        m_vecMessages.push_back({type, std::string(buffer + HEADER_SIZE, length - HEADER_SIZE)});
    }
    std::vector<std::pair<uint16_t, std::string>> m_vecMessages;
};

// One step on a connection object: a block of bytes, or the end of its use
// (the close passed on, then reuse for a new connection).
struct Step {
    std::string bytes;  // empty: close and reuse
    bool bHeld;         // a carry-over buffer is held afterwards
};

struct CarryCase {
    const char* lpszName;
    std::vector<Step> steps;
    std::vector<std::pair<uint16_t, std::string>> expected;
};

std::vector<CarryCase> Cases() {
    const std::string a = MakeMessage(0x11, std::string(100, 'a'));
    const std::string b = MakeMessage(0x22, std::string(300, 'b'));
    const std::string c = MakeMessage(0x33, "c");
    return {
        {"taken, given back and taken again",
         {{a.substr(0, 5), true},
          {a.substr(5), false},
          {b.substr(0, 200), true},
          {b.substr(200) + c.substr(0, 3), true},
          {c.substr(3), false}},
         {{0x11, std::string(100, 'a')}, {0x22, std::string(300, 'b')}, {0x33, "c"}}},
        // The old connection's 60 bytes of b would make a header of their
        // own out of the new one's first bytes if they stayed.
        {"reused after a partial message",
         {{b.substr(0, 60), true}, {"", false}, {c.substr(0, 4), true}, {c.substr(4), false}},
         {{0x33, "c"}}},
        {"reused after a partial header",
         {{a.substr(0, 3), true}, {"", false}, {a, false}},
         {{0x11, std::string(100, 'a')}}},
    };
}

class CarryOver : public ::testing::TestWithParam<CarryCase> {};

TEST_P(CarryOver, HeldOnlyWhilePartialAndNeverStale) {
    const CarryCase& t = GetParam();
    RecordingProvider provider;
    EPOLLMessager messager(&provider, 0);
    EPOLLBuffer* lpBuffer = dynamic_cast<EPOLLBuffer*>(messager.OnCreateContext());
    ASSERT_NE(lpBuffer, nullptr);
    lpBuffer->Initialize();
    for (size_t i = 0; i < t.steps.size(); ++i) {
        const Step& s = t.steps[i];
        if (s.bytes.empty()) {
            messager.OnConnectionClosed(lpBuffer, false);
            EXPECT_EQ(lpBuffer->m_lpMsgCarry, nullptr) << "step " << i;
            lpBuffer->Initialize();
            continue;
        }
        std::vector<char> block(s.bytes.begin(), s.bytes.end());
        messager.OnReadCompleted(lpBuffer, block.data(), static_cast<int64_t>(block.size()));
        EXPECT_EQ(lpBuffer->m_lpMsgCarry != nullptr, s.bHeld) << "step " << i;
        EXPECT_EQ(lpBuffer->m_lMsgCarryLen > 0, s.bHeld) << "step " << i;
    }
    EXPECT_EQ(provider.m_vecMessages, t.expected);
    EXPECT_FALSE(lpBuffer->IsClosed());
    lpBuffer->Release();
}

INSTANTIATE_TEST_SUITE_P(Cases, CarryOver, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<CarryCase>& info) {
                             std::string name;
                             for (const char* p = info.param.lpszName; *p; ++p) {
                                 name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

// Sends each piece as a read of its own.
bool SendInPieces(Client& c, const std::vector<std::string>& pieces) {
    for (const std::string& piece : pieces) {
        if (!c.Send(piece))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST(CarryOverEngine, UpgradeRequestAndFramesSplitAcrossReads) {
    TestProvider provider;
    ASSERT_TRUE(provider.Initialize(0, 0, 20, 120, 2, 0, 0));
    const uint16_t usPort = provider.Listen();
    ASSERT_NE(usPort, 0);

    // Two peers at once, so that the worker keeps the carry-overs of both
    // apart.
    Client first(usPort);
    Client second(usPort);
    const std::string request = kWebSocketUpgrade;
    for (Client* c : {&first, &second}) {
        ASSERT_TRUE(SendInPieces(*c, {request.substr(0, 2), request.substr(2, 30)}));
    }
    for (Client* c : {&first, &second}) {
        ASSERT_TRUE(SendInPieces(*c, {request.substr(32)}));
        std::string reply;
        ASSERT_TRUE(c->Recv(reply, kWebSocketReplySize));
        ASSERT_EQ(reply.substr(0, 12), "HTTP/1.1 101");
    }

    // A frame cut inside its header, then inside its payload, which holds one
    // message and the start of the next; the next frame ends that message.
    const std::string m1 = MakeMessage(kEcho, "first of the frames");
    const std::string m2 = MakeMessage(kEcho, std::string(60, 'x'));
    const std::string f1 = ClientFrame(0x2, m1 + m2.substr(0, 10));
    const std::string f2 = ClientFrame(0x2, m2.substr(10));
    ASSERT_TRUE(SendInPieces(
        first, {f1.substr(0, 1), f1.substr(1, 15), f1.substr(16) + f2.substr(0, 3), f2.substr(3)}));
    ASSERT_TRUE(SendInPieces(second, {f1.substr(0, 7), f1.substr(7) + f2}));
    for (Client* c : {&first, &second}) {
        for (const std::string& m : {m1, m2}) {
            std::string header, payload;
            ASSERT_TRUE(c->Recv(header, 2));
            ASSERT_EQ(static_cast<uint8_t>(header[0]), 0x82);
            ASSERT_TRUE(c->Recv(payload, static_cast<uint8_t>(header[1])));
            EXPECT_EQ(payload.substr(HEADER_SIZE), m.substr(HEADER_SIZE));
        }
    }
    EXPECT_EQ(provider.ClosedCount(), 0u);
}

TEST(CarryOverEngine, CarryOverRefusedByTheBudgetClosesThatPeerOnly) {
    LimitGuard guard;
    TestProvider provider;
    ASSERT_TRUE(provider.Initialize(0, 0, 20, 120, 2, 0, 0));
    const uint16_t usPort = provider.Listen();
    ASSERT_NE(usPort, 0);

    // The worker is held inside the first message of a read that ends with
    // part of a second one, and meanwhile the pool runs dry: no free buffer,
    // no room in the budget, when the rest of the read is to be carried.
    Client peer(usPort);
    provider.Block();
    const std::string partial = MakeMessage(kRecord, std::string(200, 'p')).substr(0, 50);
    ASSERT_TRUE(peer.Send(MakeMessage(kBlock, "") + partial));
    ASSERT_TRUE(provider.WaitBlocked());
    BufferBudget& budget = BufferBudget::Process();
    EPOLLBufferManager* lpPool = provider.Engine()->GetBufferManager();
    budget.SetLimit(budget.GetUsed());
    std::vector<EPOLLReadBuffer*> vecHeld;
    while (EPOLLReadBuffer* lpTaken = lpPool->AllocateBuffer()) vecHeld.push_back(lpTaken);
    const uint64_t ulBefore = provider.Engine()->GetBufferLimitCloses();
    provider.Unblock();

    EXPECT_TRUE(peer.WaitEnd());
    // This close, and possibly one more for the read of the close itself.
    EXPECT_GT(provider.Engine()->GetBufferLimitCloses(), ulBefore);
    ASSERT_TRUE(WaitUntil([&] {
        for (const Closed& c : provider.ClosedCopy()) {
            if (c.bClosed)
                return true;
        }
        return false;
    }));
    for (EPOLLReadBuffer* lpTaken : vecHeld) lpPool->ReleaseBuffer(lpTaken);
    budget.SetLimit(BUFFER_MEMORY_DEFAULT);
    for (const Delivered& d : provider.DeliveredCopy()) EXPECT_EQ(d.type, kBlock);

    // The others are served on.
    Client after(usPort);
    const std::string request = MakeMessage(kEcho, "still serving");
    std::string reply;
    ASSERT_TRUE(after.Send(request));
    ASSERT_TRUE(after.Recv(reply, request.size()));
    EXPECT_EQ(reply, request);
}

}  // namespace
