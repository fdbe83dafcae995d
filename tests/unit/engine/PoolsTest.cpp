// The node queues and the recycle pool.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "GameProvider/NodeManager/NodeFactory.h"
#include "GameProvider/NodeManager/NodeManager.h"

namespace {

// The queues in these tests are given pointers to nodes that the test itself owns; __p_next is the
// link member, which the tests never set themselves.
struct Node {
    int iValue;
    Node* __p_next;
};

TEST(NodeManager, EveryKindKeepsInsertionOrder) {
    // Kinds 0, 1 and 2 must behave alike from the outside; any difference shows with the kind's
    // number. Kind 3 does not exist and gives a null pointer.
    for (long lType : {0L, 1L, 2L}) {
        std::unique_ptr<NodeManager<Node*>> queue(NodeManager<Node*>::CreateInstance(lType, 8));
        ASSERT_NE(queue, nullptr) << lType;
        Node nodes[5];
        Node* in[5];
        for (int i = 0; i < 5; ++i) {
            nodes[i].iValue = i;
            in[i] = &nodes[i];
        }
        EXPECT_EQ(queue->SetNode(in, 3), 3) << lType;
        EXPECT_EQ(queue->SetNode(in + 3, 2), 2) << lType;
        // A null source adds nothing despite the count of 2, and the two reads below find just the
        // five nodes, 2 and then 3.
        EXPECT_EQ(queue->SetNode(nullptr, 2), 0) << lType;
        Node* out[8] = {};
        EXPECT_EQ(queue->GetNode(out, 2), 2) << lType;
        EXPECT_EQ(queue->GetNode(out + 2, 8), 3) << lType;
        for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i]->iValue, i) << lType;
        EXPECT_EQ(queue->GetNode(out, 8), 0) << lType;
    }
    EXPECT_EQ(NodeManager<Node*>::CreateInstance(3, 8), nullptr);
}

TEST(NodeManager, FullRingOverwritesItsOldestEntry) {
    NodeAllocate<int> ring(3);
    int values[5] = {1, 2, 3, 4, 5};
    // Five values into three places: the return value is 3, and 1 and 2 have been overwritten,
    // leaving 3, 4, 5.
    EXPECT_EQ(ring.SetNode(values, 5), 3);
    // A null target with count 0 reports how many entries are held and removes none, as the next
    // read still gets all three.
    EXPECT_EQ(ring.GetNode(nullptr, 0), 3);
    int out[3];
    ASSERT_EQ(ring.GetNode(out, 3), 3);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[2], 5);
    NodeAllocate<int> none(0);
    EXPECT_EQ(none.SetNode(values, 1), 0);
}

TEST(NodeManager, LinkedQueueLosesNothingUnderConcurrentProducers) {
    NodeDBLink<Node*> queue;
    const int kProducers = 4, kEach = 20000;
    std::vector<Node> nodes(kProducers * kEach);
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kEach; ++i) {
                Node* n = &nodes[p * kEach + i];
                n->iValue = i;
                queue.SetNode(&n, 1);
            }
        });
    }
    std::vector<int> last(kProducers, -1);
    long lTaken = 0;
    while (lTaken < kProducers * kEach) {
        Node* n = nullptr;
        // The consumer runs alongside the producers, so an empty queue only means that nothing is
        // there yet.
        if (queue.GetNode(&n, 1) == 0)
            continue;
        // The node's position in the vector tells its producer: index 45000 / 20000 is producer 2.
        const int p = static_cast<int>((n - nodes.data()) / kEach);
        // Starting from -1, a strictly rising value also rules out a node taken twice, so 80000
        // taken nodes are all of them.
        EXPECT_GT(n->iValue, last[p]);  // each producer's nodes in order
        last[p] = n->iValue;
        ++lTaken;
    }
    for (auto& t : producers) t.join();
    EXPECT_EQ(queue.GetNode(nullptr, 0), 0);
}

TEST(NodeRecycle, ReusesFreedNodes) {
    NodeRecycle<Node> pool;
    Node* a = pool.CreateNode();
    Node* b = pool.CreateNode();
    EXPECT_NE(a, b);
    EXPECT_EQ(a->__p_next, nullptr);
    pool.FreeNode(a);
    pool.FreeNode(nullptr);
    Node* c = pool.CreateNode();
    // The null passed to FreeNode was ignored, since the pool hands out the freed node a and not a
    // null pointer, with its link cleared again.
    EXPECT_EQ(c, a);
    EXPECT_EQ(c->__p_next, nullptr);
    pool.FreeNode(b);
    // c is the same node as a, so freeing b and c returns both nodes once.
    pool.FreeNode(c);
}

}  // namespace
