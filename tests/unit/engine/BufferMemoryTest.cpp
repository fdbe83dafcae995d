// Memory of the buffer pools: free buffers beyond a pool's high-water mark go
// back to the system, every buffer counts against one cap, and a peer whose
// read or reply would exceed the cap is closed while the process serves on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "EngineTestSupport.h"
#include "Epoll/BufferBudget.h"
#include "Epoll/EPOLLBufferManager.h"
#include "GameProvider/NodeManager/NodeFactory.h"
#include "GameProvider/SendBuffer.h"

using namespace enginetest;

namespace {

struct Node {
    char szPayload[1000];
    Node* __p_next;
};

int64_t ResidentBytes() {
    FILE* f = fopen("/proc/self/statm", "r");
    if (f == nullptr)
        return -1;
    long lSize = 0, lResident = 0;
    const int iRead = fscanf(f, "%ld %ld", &lSize, &lResident);
    fclose(f);
    return iRead == 2 ? static_cast<int64_t>(lResident) * sysconf(_SC_PAGESIZE) : -1;
}

bool Echoes(uint16_t usPort) {
    Client c(usPort);
    const std::string request = MakeMessage(kEcho, "still serving");
    std::string reply;
    return c.Send(request) && c.Recv(reply, request.size(), 3000) && reply == request;
}

// Echoes like the test provider without keeping a copy of each message, so
// that the test's own memory does not grow with the traffic.
class EchoProvider : public TestProvider {
public:
    // Stopped here, while this class's overrides still exist: the worker
    // calls them until the engine has stopped.
    ~EchoProvider() override { Shutdown(); }
    void OnNetMessage(IPlayerNode* lpNode, uint16_t type, char* buffer, int64_t length) override {
        if (type != kEcho) {
            TestProvider::OnNetMessage(lpNode, type, buffer, length);
            return;
        }
        ++m_ulEchoes;
        SendData(lpNode, type, buffer, length, 0);
    }
    std::atomic<uint64_t> m_ulEchoes{0};
};

TEST(BufferPools, KeepTheirHighWaterMarkAndStayWithinTheirBudget) {
    // Both kinds of pool, each with a budget of ten buffers and a mark of four.
    BufferBudget readBudget;
    readBudget.SetLimit(10 * sizeof(EPOLLReadBuffer));
    EPOLLBufferManager readPool(2, 4, &readBudget);
    EXPECT_EQ(readBudget.GetUsed(), 2 * sizeof(EPOLLReadBuffer));  // made at once
    std::vector<EPOLLReadBuffer*> vecRead;
    for (int i = 0; i < 10; ++i) {
        vecRead.push_back(readPool.AllocateBuffer());
        ASSERT_NE(vecRead.back(), nullptr) << i;
    }
    EXPECT_EQ(readPool.AllocateBuffer(), nullptr);  // the eleventh exceeds the budget
    for (EPOLLReadBuffer* lpBuffer : vecRead) readPool.ReleaseBuffer(lpBuffer);
    EXPECT_EQ(readPool.GetFreeCount(), 4u);
    EXPECT_EQ(readBudget.GetUsed(), 4 * sizeof(EPOLLReadBuffer));
    EPOLLReadBuffer* lpKept = readPool.AllocateBuffer();
    EXPECT_NE(lpKept, nullptr);  // kept ones need no budget
    readPool.ReleaseBuffer(lpKept);

    BufferBudget nodeBudget;
    nodeBudget.SetLimit(10 * sizeof(Node));
    std::vector<Node*> vecTaken;  // taken and not given back to the pool
    {
        NodeRecycle<Node> nodePool(4, &nodeBudget);
        std::vector<Node*> vecNodes;
        for (int i = 0; i < 10; ++i) {
            vecNodes.push_back(nodePool.CreateNode());
            ASSERT_NE(vecNodes.back(), nullptr) << i;
        }
        EXPECT_EQ(nodePool.CreateNode(), nullptr);
        for (Node* lpNode : vecNodes) nodePool.FreeNode(lpNode);
        EXPECT_EQ(nodePool.GetFreeCount(), 4u);
        EXPECT_EQ(nodeBudget.GetUsed(), 4 * sizeof(Node));
        // A lower cap than what is held refuses new nodes, not kept ones.
        nodeBudget.SetLimit(sizeof(Node));
        for (int i = 0; i < 4; ++i) {
            vecTaken.push_back(nodePool.CreateNode());
            EXPECT_NE(vecTaken.back(), nullptr) << i;
        }
        EXPECT_EQ(nodePool.CreateNode(), nullptr);
    }
    // The four taken last were not given back; the pool's own are uncounted.
    EXPECT_EQ(nodeBudget.GetUsed(), 4 * sizeof(Node));
    for (Node* lpNode : vecTaken) {
        delete lpNode;  // as the pool would: allocated with new, counted in the budget
        nodeBudget.Give(sizeof(Node));
    }
}

TEST(BufferPools, FreeBuffersUnusedForAWholePeriodGoBackDownToTheFloor) {
    // Both kinds of pool, marks far above what is used, one budget whose
    // ReturnFreed ends each period.
    BufferBudget budget;
    EPOLLBufferManager readPool(0, 1024, &budget);
    NodeRecycle<Node> nodePool(1024, &budget);
    auto use = [&](int iCount) {
        std::vector<EPOLLReadBuffer*> vecRead;
        std::vector<Node*> vecNodes;
        for (int i = 0; i < iCount; ++i) {
            vecRead.push_back(readPool.AllocateBuffer());
            vecNodes.push_back(nodePool.CreateNode());
        }
        for (EPOLLReadBuffer* lpBuffer : vecRead) readPool.ReleaseBuffer(lpBuffer);
        for (Node* lpNode : vecNodes) nodePool.FreeNode(lpNode);
    };
    const uint64_t ulFloor = EPOLL_READ_BUFFER_FLOOR;
    ASSERT_EQ(ulFloor, NODE_RECYCLE_FLOOR);
    // A burst of 200: all of them were needed in this period, so all stay.
    use(200);
    budget.ReturnFreed(~0ULL);
    EXPECT_EQ(readPool.GetFreeCount(), 200u);
    EXPECT_EQ(nodePool.GetFreeCount(), 200u);
    // Next period only 150 are needed: the 50 others go.
    use(150);
    budget.ReturnFreed(~0ULL);
    EXPECT_EQ(readPool.GetFreeCount(), 150u);
    EXPECT_EQ(nodePool.GetFreeCount(), 150u);
    // An idle period: down to the floor, and no further.
    budget.ReturnFreed(~0ULL);
    budget.ReturnFreed(~0ULL);
    EXPECT_EQ(readPool.GetFreeCount(), ulFloor);
    EXPECT_EQ(nodePool.GetFreeCount(), ulFloor);
    EXPECT_EQ(budget.GetUsed(), ulFloor * (sizeof(EPOLLReadBuffer) + sizeof(Node)));
    // The ones kept still serve.
    use(static_cast<int>(ulFloor));
    EXPECT_EQ(budget.GetUsed(), ulFloor * (sizeof(EPOLLReadBuffer) + sizeof(Node)));
}

struct CapCase {
    const char* lpszName;
    bool bReadSide;  // the read buffers reach the cap (else the send buffers)
};

class BufferCap : public ::testing::TestWithParam<CapCase> {};

TEST_P(BufferCap, APeerThatWouldExceedTheCapIsClosedAndOthersAreServed) {
    LimitGuard guard;
    TestProvider provider;
    // Limits of the read queue and of the ring far above what the cap allows.
    ASSERT_TRUE(provider.Initialize(4000, 4000, 20, 120, 2, 0, 0));
    const uint16_t usPort = provider.Listen();
    ASSERT_NE(usPort, 0);
    ASSERT_TRUE(Echoes(usPort));

    BufferBudget& budget = BufferBudget::Process();
    Client greedy(usPort, 4096);
    if (GetParam().bReadSide) {
        // The worker is held, so every read of the peer waits in a buffer.
        Client holder(usPort);
        provider.Block();
        ASSERT_TRUE(holder.Send(MakeMessage(kBlock, "")));
        ASSERT_TRUE(provider.WaitBlocked());
        budget.SetLimit(budget.GetUsed() + 64 * sizeof(EPOLLReadBuffer));
        const std::string burst(1 << 20, '\x05');
        greedy.Send(burst);  // fails part-way once the peer is closed
        EXPECT_TRUE(WaitUntil([&] { return provider.Engine()->GetBufferLimitCloses() == 1; }));
        budget.SetLimit(BUFFER_MEMORY_DEFAULT);
        provider.Unblock();
    } else {
        // More replies than the send pool holds free, so new buffers are
        // needed, to a peer that does not read them.
        budget.SetLimit(budget.GetUsed() + 64 * sizeof(tagSendBuffer));
        const int iCount = static_cast<int>(g_SendFactory.GetFreeCount()) + 300;
        ASSERT_TRUE(greedy.Send(MakeMessage(kFlood, CountBody(iCount, 4000))));
        ASSERT_TRUE(WaitUntil([&] { return provider.FloodResult().first >= 0; }));
        EXPECT_TRUE(provider.FloodResult().second);
        EXPECT_LT(provider.FloodResult().first, iCount);
        EXPECT_EQ(provider.Sender()->GetBufferLimitCloses(), 1u);
        budget.SetLimit(BUFFER_MEMORY_DEFAULT);
    }
    EXPECT_TRUE(greedy.WaitEnd());
    // Closed from this side (the first probe's peer closed its own).
    EXPECT_TRUE(WaitUntil([&] {
        for (const Closed& c : provider.ClosedCopy()) {
            if (c.bClosed)
                return true;
        }
        return false;
    }));
    EXPECT_TRUE(Echoes(usPort));
}

INSTANTIATE_TEST_SUITE_P(Sides, BufferCap,
                         ::testing::Values(CapCase{"read_buffers", true},
                                           CapCase{"send_buffers", false}),
                         [](const auto& info) { return std::string(info.param.lpszName); });

TEST(BufferPools, MemoryOfAPipeliningBurstGoesBackOnceThePeersHaveLeft) {
    // 300 peers each pipeline 98 requests of 4000 bytes and read none of the
    // replies, which wait in send buffers (about 115 MB) until they leave.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps freed memory for itself";
#endif
    constexpr int kPeers = 300;
    // What may stay: the pools' high-water marks (about 8 MB), the pooled
    // connection objects, and what the allocator keeps of its own.
    constexpr int64_t kBound = 48LL << 20;
    EchoProvider provider;
    ASSERT_TRUE(provider.Initialize(1000, 0, 20, 120, 2, 0, 0));
    const uint16_t usPort = provider.Listen();
    ASSERT_NE(usPort, 0);
    ASSERT_TRUE(Echoes(usPort));
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // any earlier trim done
    const int64_t lStart = ResidentBytes();
    ASSERT_GT(lStart, 0);

    std::string burst;
    for (int i = 0; i < 98; ++i) burst += MakeMessage(kEcho, std::string(4000 - HEADER_SIZE, 'p'));
    {
        std::vector<std::unique_ptr<Client>> peers;
        for (int i = 0; i < kPeers; ++i) {
            peers.push_back(std::make_unique<Client>(usPort, 4096));
            ASSERT_TRUE(peers.back()->Send(burst)) << i;
        }
        ASSERT_TRUE(WaitUntil([&] { return provider.m_ulEchoes >= 98u * kPeers + 1; }, 30000));
        const int64_t lPeak = ResidentBytes();
        printf("resident: %lld MB at the start, %lld MB with the replies waiting\n",
               static_cast<long long>(lStart >> 20), static_cast<long long>(lPeak >> 20));
        // The burst did take the memory this test is about, well above the
        // bound.
        EXPECT_GT(lPeak - lStart, kBound + (32LL << 20));
    }
    ASSERT_TRUE(WaitUntil([&] { return provider.LiveConnections() == 1; }, 15000));
    int64_t lEnd = ResidentBytes();
    WaitUntil(
        [&] {
            lEnd = ResidentBytes();
            return lEnd - lStart <= kBound;
        },
        10000);
    printf("resident: %lld MB after the peers left\n", static_cast<long long>(lEnd >> 20));
    EXPECT_LE(lEnd - lStart, kBound);
    EXPECT_TRUE(Echoes(usPort));
}

}  // namespace
