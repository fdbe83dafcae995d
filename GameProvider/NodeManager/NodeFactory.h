// NodeFactory / NodeRecycle: a recycle pool of structures T that end with a
// __p_next link. Freed nodes are pushed on a write chain; requests pop a read
// chain, taking over the whole write chain when the read chain is empty, and
// allocate when both are empty. Nodes go back to the system only when the
// pool is destroyed.
//
// Threading: CreateNode and FreeNode may be called from any thread; producers
// and consumers meet only at the hand-over of the write chain.
#pragma once

#include <mutex>

template <typename T>
class NodeFactory {
public:
    // A node whose __p_next is null; its other fields are as last left.
    virtual T* CreateNode() = 0;
    // Back to the pool; null is ignored.
    virtual void FreeNode(T* node) = 0;
    virtual ~NodeFactory() = default;

    static NodeFactory<T>* CreateInstance();
    void Release() { delete this; }
};

template <typename T>
class NodeRecycle : public NodeFactory<T> {
public:
    NodeRecycle() = default;
    ~NodeRecycle() override {
        std::lock_guard<std::mutex> lockRead(m_lockRead);
        std::lock_guard<std::mutex> lockWrite(m_lockWrite);
        DeleteChain(m_read);
        DeleteChain(m_write);
    }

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
            }
        }
        if (node == nullptr)
            node = new T;
        node->__p_next = nullptr;
        return node;
    }

    void FreeNode(T* node) override {
        if (node == nullptr)
            return;
        std::lock_guard<std::mutex> lock(m_lockWrite);
        node->__p_next = m_write;
        m_write = node;
    }

private:
    static void DeleteChain(T*& chain) {
        while (chain != nullptr) {
            T* next = chain->__p_next;
            delete chain;
            chain = next;
        }
    }

    T* m_write = nullptr;
    T* m_read = nullptr;
    std::mutex m_lockWrite;
    std::mutex m_lockRead;
};

template <typename T>
NodeFactory<T>* NodeFactory<T>::CreateInstance() {
    return new NodeRecycle<T>();
}
