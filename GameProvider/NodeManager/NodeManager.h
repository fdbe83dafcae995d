// Node queues of the engine, over an element type T (pointers of structures
// that end with a __p_next link for the linked form):
//   NodeAllocate - bounded ring, one lock; a full ring overwrites its oldest
//                  entry.
//   NodeDBLink   - unbounded linked queue; producers and the consumer meet
//                  only when the consumer takes over the whole write chain.
//   NodeDBRound  - two rings, one written while the other is read.
//
// Threading: SetNode and GetNode may be called from any thread; the locks are
// plain mutexes and no operation calls back.
#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

template <typename T>
class NodeManager {
public:
    // Stores up to count nodes; how many were accepted.
    virtual long SetNode(T* nodes, long count) = 0;
    // Takes up to count nodes in insertion order; how many were taken.
    virtual long GetNode(T* buffer, long count) = 0;
    // Calls fn with the node that GetNode would take next, under the queue's
    // locks (it cannot be taken meanwhile); returns how many nodes wait.
    // Only the linked form supports it: the others return -1 without a call.
    virtual long VisitFront(const std::function<void(const T&)>& fn) {
        (void)fn;
        return -1;
    }
    virtual ~NodeManager() = default;

    // 0: NodeAllocate of lLimitCount entries; 1: NodeDBLink; 2: NodeDBRound
    // of lLimitCount entries per ring; anything else: null.
    static NodeManager<T>* CreateInstance(long lType, long lLimitCount);
    void Release() { delete this; }
};

template <typename T>
class NodeAllocate : public NodeManager<T> {
public:
    explicit NodeAllocate(long lLimitCount)
        : m_pNode(lLimitCount > 0 ? std::make_unique<T[]>(lLimitCount) : nullptr),
          m_lMaxCount(lLimitCount > 0 ? lLimitCount : 0) {}
    ~NodeAllocate() override = default;

    long SetNode(T* nodes, long count) override {
        if (nodes == nullptr || count <= 0)
            return 0;
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_pNode == nullptr)
            return 0;
        for (long i = 0; i < count; ++i) {
            if (m_lTailIndex >= m_lMaxCount)
                m_lTailIndex = 0;
            // Full: the oldest entry is overwritten and lost.
            if (m_lCount > 0 && m_lTailIndex == m_lHeadIndex) {
                m_lHeadIndex = (m_lHeadIndex + 1) % m_lMaxCount;
            }
            if (m_lCount < m_lMaxCount)
                ++m_lCount;
            m_pNode[m_lTailIndex++] = nodes[i];
        }
        return std::min(count, m_lMaxCount);
    }

    long GetNode(T* buffer, long count) override {
        std::lock_guard<std::mutex> lock(m_lock);
        if (buffer == nullptr)
            return m_lCount;
        if (count <= 0 || m_lCount == 0)
            return 0;
        long lTake = std::min(count, m_lCount);
        for (long i = 0; i < lTake; ++i) {
            buffer[i] = m_pNode[m_lHeadIndex];
            m_lHeadIndex = (m_lHeadIndex + 1) % m_lMaxCount;
        }
        m_lCount -= lTake;
        return lTake;
    }

private:
    std::unique_ptr<T[]> m_pNode;  // the ring, m_lMaxCount entries
    long m_lMaxCount;
    long m_lCount = 0;
    long m_lHeadIndex = 0;
    long m_lTailIndex = 0;
    std::mutex m_lock;
};

template <typename T>
class NodeDBLink : public NodeManager<T> {
public:
    NodeDBLink() = default;

    long SetNode(T* nodes, long count) override {
        if (nodes == nullptr || count <= 0)
            return 0;
        {
            std::lock_guard<std::mutex> lock(m_lockWrite);
            for (long i = 0; i < count; ++i) {
                T node = nodes[i];
                node->__p_next = nullptr;
                if (m_linkTail == nullptr) {
                    m_write = node;
                } else {
                    m_linkTail->__p_next = node;
                }
                m_linkTail = node;
            }
        }
        m_lCount.fetch_add(count);
        return count;
    }

    long GetNode(T* buffer, long count) override {
        // A look at the count alone needs no lock: the consumer's spin and
        // the send path's check cost one load.
        if (buffer == nullptr || count <= 0)
            return m_lCount.load();
        std::lock_guard<std::mutex> lock(m_lockRead);
        long lCount = m_lCount.load();
        if (lCount == 0)
            return 0;
        if (m_read == nullptr) {
            std::lock_guard<std::mutex> lockWrite(m_lockWrite);
            m_read = m_write;
            m_write = nullptr;
            m_linkTail = nullptr;
        }
        long lTake = 0;
        long lWant = std::min(count, lCount);
        while (lTake < lWant && m_read != nullptr) {
            T node = m_read;
            m_read = node->__p_next;
            node->__p_next = nullptr;
            buffer[lTake++] = node;
        }
        m_lCount.fetch_sub(lTake);
        return lTake;
    }

    long VisitFront(const std::function<void(const T&)>& fn) override {
        std::lock_guard<std::mutex> lock(m_lockRead);
        const long lCount = m_lCount.load();
        if (m_read != nullptr) {
            fn(m_read);
            return lCount;
        }
        std::lock_guard<std::mutex> lockWrite(m_lockWrite);
        if (m_write != nullptr)
            fn(m_write);
        return lCount;
    }

    // Nodes still queued are not owned by the queue.
    ~NodeDBLink() override = default;

private:
    std::atomic<long> m_lCount{0};
    T m_write = nullptr;
    T m_read = nullptr;
    T m_linkTail = nullptr;
    std::mutex m_lockWrite;
    std::mutex m_lockRead;
};

template <typename T>
class NodeDBRound : public NodeManager<T> {
public:
    explicit NodeDBRound(long lLimitCount)
        : m_NodeBuffer1(lLimitCount),
          m_NodeBuffer2(lLimitCount),
          m_write(&m_NodeBuffer1),
          m_read(&m_NodeBuffer2) {}

    long SetNode(T* nodes, long count) override {
        std::lock_guard<std::mutex> lock(m_lockWrite);
        return m_write->SetNode(nodes, count);
    }

    long GetNode(T* buffer, long count) override {
        std::lock_guard<std::mutex> lock(m_lockRead);
        long lTaken = m_read->GetNode(buffer, count);
        if (lTaken > 0 || buffer == nullptr || count <= 0)
            return lTaken;
        {
            // The drained read ring becomes the write ring.
            std::lock_guard<std::mutex> lockWrite(m_lockWrite);
            std::swap(m_read, m_write);
        }
        return m_read->GetNode(buffer, count);
    }

private:
    NodeAllocate<T> m_NodeBuffer1;
    NodeAllocate<T> m_NodeBuffer2;
    NodeAllocate<T>* m_write;
    NodeAllocate<T>* m_read;
    std::mutex m_lockWrite;
    std::mutex m_lockRead;
};

template <typename T>
NodeManager<T>* NodeManager<T>::CreateInstance(long lType, long lLimitCount) {
    switch (lType) {
        case 0:
            return new NodeAllocate<T>(lLimitCount);
        case 1:
            return new NodeDBLink<T>();
        case 2:
            return new NodeDBRound<T>(lLimitCount);
        default:
            return nullptr;
    }
}
