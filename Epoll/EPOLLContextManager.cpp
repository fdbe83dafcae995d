/*
 * Prefills a last-in, first-out free list of connection objects, recycles them through it and
 * makes another when it is empty; a second chain owns them until destruction.
 */
#include "Epoll/EPOLLContextManager.h"

#include "Epoll/EPOLLConnection.h"
#include "Epoll/Epoll.h"

EPOLLContextManager::EPOLLContextManager(uint64_t ulInitCount, Epoll* lpEpoll)
    : m_lpEpoll(lpEpoll) {
    for (uint64_t i = 0; i < ulInitCount; ++i) {
        EPOLLConnection* lpContext = CreateContext();
        // A failed creation only leaves the pool smaller; AllocateContext tries again on demand.
        if (lpContext == nullptr)
            break;
        lpContext->m_lpNextFree = m_lpFreeContext;
        m_lpFreeContext = lpContext;
    }
}

EPOLLContextManager::~EPOLLContextManager() {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    while (m_lpMade != nullptr) {
        // Read first, because Release destroys the object holding the link.
        EPOLLConnection* lpNext = m_lpMade->m_lpNextMade;
        m_lpMade->Release();
        m_lpMade = lpNext;
    }
    m_lpFreeContext = nullptr;
}

EPOLLConnection* EPOLLContextManager::CreateContext() {
    // Takes no lock itself: AllocateContext already holds m_Lock, and the constructor runs before
    // the pool is shared.
    EPOLLConnection* lpContext = m_lpEpoll->CreateConnectionObject();
    if (lpContext != nullptr) {
        lpContext->m_lpNextMade = m_lpMade;
        m_lpMade = lpContext;
    }
    return lpContext;
}

EPOLLConnection* EPOLLContextManager::AllocateContext(int s) {
    EPOLLConnection* lpContext = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        lpContext = m_lpFreeContext;
        if (lpContext != nullptr) {
            m_lpFreeContext = lpContext->m_lpNextFree;
        } else {
            lpContext = CreateContext();
        }
    }
    // The socket is not closed here; on null it stays the caller's to close.
    if (lpContext == nullptr)
        return nullptr;
    lpContext->Initialize();
    lpContext->m_socket = s;
    lpContext->m_lpEPOLLNet = m_lpEpoll;
    return lpContext;
}

void EPOLLContextManager::ReleaseContext(EPOLLConnection* lpContext) {
    if (lpContext == nullptr)
        return;
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    // Each allocation may be released once: a second release in a row would link the object to
    // itself.
    lpContext->m_lpNextFree = m_lpFreeContext;
    m_lpFreeContext = lpContext;
}
