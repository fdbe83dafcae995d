// Epoll: the multi-threaded epoll reactor of the connection core. Poll
// threads accept connections and drain readable sockets into pooled 4096-byte
// buffers, and report three events through virtual hooks: established, data,
// closed. A subclass (the server layer) overrides the hooks.
//
// Threading: Initialize, Create and Shutdown are called from one controlling
// thread (the main thread). The hooks run on the poll threads, with the
// connection's m_Lock held for OnReadCompleted and OnConnectionClosed; they
// must not free the connection or take m_ContextLock. FreeConnection and
// CloseAllConnections may be called from any thread. Lock order: m_ContextLock
// before a connection's m_Lock, never the reverse.
#pragma once

#include <netinet/in.h>
#include <sys/epoll.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Epoll/EPOLLBufferManager.h"
#include "Epoll/EPOLLConnection.h"
#include "Epoll/EPOLLContextManager.h"
#include "Epoll/EPOLLNet.h"
#include "Epoll/EngineCounters.h"
#include "Epoll/RefusalLog.h"

class Epoll : public EPOLLNet {
public:
    Epoll();
    ~Epoll() override;
    Epoll(const Epoll&) = delete;
    Epoll& operator=(const Epoll&) = delete;

    // Starts the poll threads (one per processor the calling thread may run
    // on, by its affinity mask and the process's cgroup CPU limit, unless
    // ulThreadCount is between 1 and 2 x (those processors + 1); the count
    // and why go to one log line) and the pools. Only acts when stopped;
    // otherwise returns the current state.
    bool Initialize(uint64_t ulThreadCount, uint64_t ulContextInit, uint64_t ulReadBuffer) override;
    // Closes every connection, waits until the upper layers have released all
    // of them, then wakes the poll threads, joins them and closes their epoll
    // sets.
    void Shutdown() override;
    // A null host is the any-address; an unresolvable one gives null. A
    // connected TCP socket gets TCP_NODELAY, like every accepted one.
    EPOLLContext* Create(bool bBind, const char* lpszHost, uint16_t nPort, uint64_t ulConnectTime,
                         uint64_t ulMaxConnections, int family, int type, int protocol) override;
    EPOLLContext* Create(bool bBind, const sockaddr_in& addr, uint64_t ulConnectTime,
                         uint64_t ulMaxConnections, int family, int type, int protocol) override;

    virtual bool IsShutdown() { return m_bShutdown; }
    // CloseContext on every live connection.
    virtual void CloseAllConnections();
    // The first step of a stop: closes every listening socket, so that no
    // new connection is accepted, and leaves the connected ones be read as
    // before. The thread that runs the stop (not a poll thread), before
    // Shutdown.
    void CloseListeners();

    // Hooks. Defaults: free the connection at once; give the buffer back;
    // create a plain EPOLLConnection; refuse beyond the limit; nothing; admit.
    virtual void OnConnectionClosed(EPOLLContext* lpContext, bool bClosed, sockaddr_in* addr);
    // lpBuffer belongs to the callee from now on.
    virtual void OnReadCompleted(EPOLLContext* lpContext, EPOLLReadBuffer* lpBuffer,
                                 int64_t lLength, sockaddr_in* from);
    virtual EPOLLContext* OnCreateConnection();
    virtual void OnMaxLimitConnection(EPOLLContext* lpContext, sockaddr_in* from, bool& bAdd);
    virtual void OnConnectionEstablished(EPOLLContext* lpContext, sockaddr_in* from);
    // Called on a poll thread for every accepted connection before it is
    // counted or reported; false closes it at once, without notification.
    virtual bool OnAcceptConnection(EPOLLContext* lpContext, const sockaddr_in& from);

    // Puts a connection in the live list and counts it against its listener;
    // an accepted one is reported established and registered for reading.
    // False (the connection closed and pooled) when shutting down or beyond
    // the listener's limit.
    bool AddAConnection(EPOLLConnection* lpContext, EPOLLConnection* lpListener);
    // Closes the socket, unlinks the connection, pools it and uncounts it.
    void FreeConnection(EPOLLContext* lpContext);

    // The engine's epoll set (that of created sockets), -1 when stopped.
    int GetPoll() const { return m_iPoll; }
    EPOLLBufferManager* GetBufferManager() { return m_lpEpollBuffer.get(); }
    // Longest time a blocking write may take, in milliseconds.
    uint64_t GetWriteTimeout() const { return m_ulWriteTimeout; }
    void SetWriteTimeout(uint64_t ulMilliseconds) { m_ulWriteTimeout = ulMilliseconds; }
    int64_t GetThreadCount() const { return m_lThreadCount; }
    // Real-time FIFO scheduling of the poll threads (the default), or the
    // system's normal scheduling. Takes effect at the next Initialize; main
    // thread.
    void SetRealTimePolling(bool bRealTime) { m_bRealTimePolling = bRealTime; }
    // Connections closed because a read buffer (or a carry-over buffer, which
    // comes from the same pool) would have exceeded the cap of the process's
    // BufferBudget.
    uint64_t GetBufferLimitCloses() const { return m_ulBufferLimitCloses; }
    // Counts one such close; returns the count so far. Any thread.
    uint64_t CountBufferLimitClose() {
        g_engineCounters.Closed(CloseReason::BufferCap);
        return m_ulBufferLimitCloses.fetch_add(1) + 1;
    }
    uint64_t GetConnectionCount();
    // Writes the refusal lines (connection limit, no descriptor) whose
    // refusals have not been written yet, at most one a second each unless
    // bForce. Any thread; the server's worker calls it once a second,
    // Shutdown with bForce.
    void FlushRefusalLines(bool bForce = false) {
        m_logAtLimit.Flush(bForce);
        m_logNoDescriptor.Flush(bForce);
    }

    // OnCreateConnection as the pool needs it (null unless a connection).
    EPOLLConnection* CreateConnectionObject();

protected:
    std::atomic<bool> m_bStart{false};
    std::atomic<bool> m_bShutdown{true};
    int m_iPoll = -1;
    uint64_t m_ulConnectionCount = 0;
    std::atomic<int64_t> m_lThreadCount{0};  // poll threads in their loop
    // The pools, from Initialize to the end of Shutdown.
    std::unique_ptr<EPOLLContextManager> m_lpEpollContext;
    std::unique_ptr<EPOLLBufferManager> m_lpEpollBuffer;
    EPOLLConnection* m_lpContextList = nullptr;
    std::recursive_mutex m_ContextLock;

private:
    // The loop of one poll thread over its own epoll set, until the wake-up.
    void PollWait(int iPoll);
    // The set of the next accepted connection (round robin).
    int NextPoll();
    void AcceptAll(EPOLLConnection* lpListener, epoll_event& ev);
    void DrainConnection(EPOLLConnection* lpContext, epoll_event& ev);
    int AcceptOne(int iListen, sockaddr_in* lpAddr);
    // TCP_NODELAY on an accepted or connected socket; a failure is logged
    // (once per engine) and otherwise ignored.
    void SetNoDelay(int s);

    // Spare descriptor given up for a moment when the process has run out of
    // descriptors, so that a pending connection can be taken and closed
    // instead of leaving the listener spinning or failing.
    int m_iSpareFd = -1;
    // Set while no descriptor can be had, so that one line logs an episode.
    std::atomic<bool> m_bOutOfFds{false};
    // Refused connections: at a listener's limit (AddAConnection) and shed
    // for want of descriptors (AcceptOne); one line a second at most each.
    RefusalLog m_logAtLimit{"Epoll::AddAConnection", "at the listener's connection limit", true};
    RefusalLog m_logNoDescriptor{"Epoll::AcceptAll", "for want of descriptors (EMFILE/ENFILE)",
                                 false};
    // Set once a failure of SetNoDelay has been logged.
    std::atomic<bool> m_bNoDelayWarned{false};
    // One epoll set per running poll thread; m_iPoll is the first.
    std::vector<int> m_vecPolls;
    // The poll threads (m_vecPollThreads[i] waits on m_vecPolls[i]); started
    // by Initialize, joined by Shutdown.
    std::vector<std::thread> m_vecPollThreads;
    // An eventfd in every poll set from Initialize on, with no connection as
    // its data. Shutdown makes it readable for good: each poll thread then
    // leaves its loop. Made at the start, so that stopping never needs a new
    // descriptor.
    int m_iWakeFd = -1;
    std::atomic<uint64_t> m_ulNextPoll{0};
    std::atomic<uint64_t> m_ulBufferLimitCloses{0};
    uint64_t m_ulWriteTimeout = 2000;
    // Read by each poll thread as it starts.
    bool m_bRealTimePolling = true;
};
