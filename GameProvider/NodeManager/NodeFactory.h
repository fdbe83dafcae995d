// NodeFactory / NodeRecycle: a recycle pool of structures T that end with a
// __p_next link. Freed nodes are pushed on a write chain; requests pop a read
// chain, taking over the whole write chain when the read chain is empty, and
// allocate when both are empty. The pool keeps at most its high-water mark of
// free nodes: a node freed beyond it is deleted, so that the memory of a burst
// goes back to the system. With a budget, every node in existence is counted
// in it and a new node that would exceed its cap is refused (null), and the
// pool is attached to the budget: free nodes that stayed unused for a whole
// period of its ReturnFreed are deleted, down to a floor.
//
// Threading: CreateNode and FreeNode may be called from any thread; producers
// and consumers meet only at the hand-over of the write chain.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "Epoll/BufferBudget.h"

// Free nodes a recycle pool keeps unless told otherwise.
constexpr uint64_t NODE_RECYCLE_KEEP = 4096;
// Free nodes a pool with a budget keeps however long they stay unused.
constexpr uint64_t NODE_RECYCLE_FLOOR = 64;

template <typename T>
class NodeFactory {
public:
    // A node whose __p_next is null; its other fields are as last left. Null
    // only from a pool with a budget that refuses a new node.
    virtual T* CreateNode() = 0;
    // Back to the pool (deleted above its high-water mark); null is ignored.
    virtual void FreeNode(T* node) = 0;
    virtual ~NodeFactory() = default;

    static NodeFactory<T>* CreateInstance();
    void Release() { delete this; }
};

template <typename T>
class NodeRecycle : public NodeFactory<T>, public IBufferPool {
public:
    explicit NodeRecycle(uint64_t ulKeepFree = NODE_RECYCLE_KEEP, BufferBudget* lpBudget = nullptr)
        : m_ulKeepFree(ulKeepFree), m_lpBudget(lpBudget) {
        if (m_lpBudget != nullptr)
            m_lpBudget->AttachPool(this);
    }
    ~NodeRecycle() override {
        if (m_lpBudget != nullptr)
            m_lpBudget->DetachPool(this);
        std::lock_guard<std::mutex> lockRead(m_lockRead);
        std::lock_guard<std::mutex> lockWrite(m_lockWrite);
        DeleteChain(m_read);
        DeleteChain(m_write);
    }

    // Free nodes held now.
    uint64_t GetFreeCount() const { return m_ulFree.load(std::memory_order_relaxed); }

    T* CreateNode() override {
        T* node = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_lockRead);
            if (m_read == nullptr) {
                std::lock_guard<std::mutex> lockWrite(m_lockWrite);
                m_read = m_write;
                m_write = nullptr;
            }
            if (m_read != nullptr) {
                node = m_read;
                m_read = node->__p_next;
                const uint64_t ulFree = m_ulFree.fetch_sub(1, std::memory_order_relaxed) - 1;
                if (ulFree < m_ulLowFree)
                    m_ulLowFree = ulFree;
            }
        }
        if (node == nullptr) {
            if (m_lpBudget != nullptr && !m_lpBudget->Take(sizeof(T)))
                return nullptr;
            node = new T;
        }
        node->__p_next = nullptr;
        return node;
    }

    void FreeNode(T* node) override {
        if (node == nullptr)
            return;
        {
            std::lock_guard<std::mutex> lock(m_lockWrite);
            // The count may run a little behind the chains when several
            // threads free at once; the mark is a bound on memory, not exact.
            if (m_ulFree.load(std::memory_order_relaxed) < m_ulKeepFree) {
                node->__p_next = m_write;
                m_write = node;
                m_ulFree.fetch_add(1, std::memory_order_relaxed);
                return;
            }
        }
        delete node;
        if (m_lpBudget != nullptr)
            m_lpBudget->Give(sizeof(T));
    }

    // Deletes the nodes that stayed free since the previous call, down to the
    // smaller of NODE_RECYCLE_FLOOR and the mark.
    void ReturnIdle() override {
        T* idle = nullptr;
        {
            std::lock_guard<std::mutex> lockRead(m_lockRead);
            std::lock_guard<std::mutex> lockWrite(m_lockWrite);
            // Both chains are still, so the count is exact.
            const uint64_t ulFree = m_ulFree.load(std::memory_order_relaxed);
            const uint64_t ulFloor =
                m_ulKeepFree < NODE_RECYCLE_FLOOR ? m_ulKeepFree : NODE_RECYCLE_FLOOR;
            uint64_t ulIdle = ulFree > ulFloor ? ulFree - ulFloor : 0;
            if (m_ulLowFree < ulIdle)
                ulIdle = m_ulLowFree;
            // The write chain holds the most recently freed nodes; the idle
            // ones are taken from the read chain first.
            for (; ulIdle > 0 && (m_read != nullptr || m_write != nullptr); --ulIdle) {
                T*& chain = m_read != nullptr ? m_read : m_write;
                T* node = chain;
                chain = node->__p_next;
                node->__p_next = idle;
                idle = node;
                m_ulFree.fetch_sub(1, std::memory_order_relaxed);
            }
            m_ulLowFree = m_ulFree.load(std::memory_order_relaxed);
        }
        while (idle != nullptr) {
            T* next = idle->__p_next;
            delete idle;
            m_lpBudget->Give(sizeof(T));  // attached, so counted
            idle = next;
        }
    }

private:
    void DeleteChain(T*& chain) {
        while (chain != nullptr) {
            T* next = chain->__p_next;
            delete chain;
            if (m_lpBudget != nullptr)
                m_lpBudget->Give(sizeof(T));
            m_ulFree.fetch_sub(1, std::memory_order_relaxed);
            chain = next;
        }
    }

    T* m_write = nullptr;
    T* m_read = nullptr;
    std::atomic<uint64_t> m_ulFree{0};  // nodes in the two chains
    // The fewest free nodes since the last ReturnIdle (under m_lockRead).
    uint64_t m_ulLowFree = 0;
    uint64_t m_ulKeepFree;
    BufferBudget* m_lpBudget;
    std::mutex m_lockWrite;
    std::mutex m_lockRead;
};

template <typename T>
NodeFactory<T>* NodeFactory<T>::CreateInstance() {
    return new NodeRecycle<T>();
}
