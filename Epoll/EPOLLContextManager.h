// EPOLLContextManager: the pool of connection objects. New objects come from
// the engine's OnCreateConnection, so a subclass of the engine decides the
// concrete class. Objects are deleted only when the pool is destroyed.
//
// Threading: AllocateContext and ReleaseContext may be called from any
// thread; the free list has its own lock, and OnCreateConnection is called
// under it.
#pragma once

#include <cstdint>
#include <mutex>

class Epoll;
class EPOLLConnection;

class EPOLLContextManager {
public:
    EPOLLContextManager(uint64_t ulInitCount, Epoll* lpEpoll);
    ~EPOLLContextManager();
    EPOLLContextManager(const EPOLLContextManager&) = delete;
    EPOLLContextManager& operator=(const EPOLLContextManager&) = delete;

    // A free object (or a new one), initialised, holding socket s.
    EPOLLConnection* AllocateContext(int s);
    // Back to the free list; null is ignored.
    void ReleaseContext(EPOLLConnection* lpContext);

private:
    EPOLLConnection* CreateContext();

    Epoll* m_lpEpoll;
    EPOLLConnection* m_lpFreeContext = nullptr;
    // Every object ever made, chained through m_lpNextMade, so that
    // destruction releases all of them even if some were never given back.
    // A link in the object costs nothing per connection where a set's node
    // would.
    EPOLLConnection* m_lpMade = nullptr;
    std::recursive_mutex m_Lock;
};
