// EPOLLServer: the connection core turned into a server. Poll threads only
// queue events (established, data, closed) as DataBuffer nodes; one worker
// thread takes them in arrival order and hands them to the message layer,
// keeps the list of accepted connections, closes idle ones and calls the
// message layer's timer.
//
// Threading: the hooks (OnConnectionEstablished, OnReadCompleted,
// OnConnectionClosed, OnAcceptConnection) run on poll threads and only queue
// or count; they never free a connection. DoNetMsg and everything it calls
// run on the worker, which alone owns the client list and each connection's
// m_lRecvTime, m_bCallClosed and WebSocket carry-over. Initialize, Create and
// Shutdown are called from the controlling (main) thread; ReleaseContext from
// the send path (send thread or worker).
//
// WebSocket: the first data of a connection that begins with an upgrade
// request line goes to HandShark; every later data event of a connection
// whose upgrade is under way or done goes to OnWebSocketData; all other data
// goes to OnPlainData, so a binary connection is never switched later.
// HandShark and OnWebSocketData live in EPOLLServerWebSocket.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <thread>

#include "Epoll/EngineCounters.h"
#include "Epoll/Epoll.h"
#include "Epoll/IdleWake.h"
#include "GameProvider/DataBuffer.h"
#include "GameProvider/INetProvider.h"
#include "GameProvider/NodeManager/NodeFactory.h"
#include "GameProvider/NodeManager/NodeManager.h"
#include "GameProvider/WebSocketHandshake.h"
#include "GameProvider/websocket_request.h"

class IGameProvider;
class INetMessager;
class EPOLLReceiver;

class EPOLLServer : public Epoll, public INetProvider {
public:
    // A receive limit of 0 means 100 queued reads per connection.
    EPOLLServer(IGameProvider* lpGameProvider, INetMessager* lpNetMessager,
                uint64_t ulMaxRecvCount);
    ~EPOLLServer() override;

    using INetProvider::Initialize;
    bool Initialize(uint64_t ulThreadCount, uint64_t ulContextInit, uint64_t ulReadBuffer) override;
    bool Initialize(uint64_t ulInterval, uint64_t ulTimeout, uint64_t ulNetThreadCount,
                    uint64_t ulContextInit, uint64_t ulReadBuffer) override;
    // The engine's shutdown; afterwards the worker no longer calls the timer.
    void Shutdown() override;
    // The drain that opens a stop, before Shutdown: no new connection is
    // accepted, while the poll threads go on reading the connected peers
    // and the worker handles what they sent, in order, until nothing has
    // been read or queued for llQuietMs and the worker has taken all of it,
    // or until llBoundMs has passed (the peers' bytes that come later are
    // dropped by the close that follows, as before). True when it ended
    // quiet. The thread that runs the stop (the main thread or its helper),
    // never the worker or a poll thread.
    bool DrainInput(int64_t llBoundMs, int64_t llQuietMs);
    EPOLLContext* Create(bool bBind, const char* lpszHost, uint16_t nPort, uint64_t ulConnectTime,
                         uint64_t ulMaxConnections, int family, int type, int protocol) override;
    EPOLLContext* Create(bool bBind, const sockaddr_in& addr, uint64_t ulConnectTime,
                         uint64_t ulMaxConnections, int family, int type, int protocol) override;
    void ReleaseContext(EPOLLContext* lpContext) override;
    // Connections closed for having too many reads waiting for the worker.
    uint64_t GetRecvLimitCloses() const { return m_ulRecvLimitCloses; }
    // Longest time a message, a WebSocket frame or an upgrade request may
    // take to arrive whole, from its first byte (default 10 s); a connection
    // past it is closed at the next check (once a second). Any thread.
    void SetMessageTimeout(int64_t lMilliseconds) { m_lMessageTimeoutMs = lMilliseconds; }
    // Connections closed so.
    uint64_t GetMessageTimeoutCloses() const { return m_ulMessageTimeoutCloses; }
    // Any thread: asks the worker for one more pass of its loop (and so one
    // more timer call) soon, waking it when it sleeps. The service's request
    // lanes use it to have their finished requests' replies sent.
    void WakeWorker() {
        m_bWakeAsked.store(true, std::memory_order_seq_cst);
        m_Wake.Wake();
    }

    void OnConnectionClosed(EPOLLContext* lpContext, bool bClosed, sockaddr_in* addr) override;
    void OnReadCompleted(EPOLLContext* lpContext, EPOLLReadBuffer* lpBuffer, int64_t lLength,
                         sockaddr_in* from) override;
    EPOLLContext* OnCreateConnection() override;
    void OnConnectionEstablished(EPOLLContext* lpContext, sockaddr_in* from) override;
    // Asks the provider whether the peer may connect.
    bool OnAcceptConnection(EPOLLContext* lpContext, const sockaddr_in& from) override;

private:
    // The worker's loop, until m_bExit.
    void DoNetMsg();
    void ProcessNode(DataBuffer* lpNode, long& lCount);
    void Sweep(int64_t lNow);
    void CloseConnections(EPOLLReceiver* lpContext, long& lCount, int64_t lLength);
    void QueueNode(EPOLLReceiver* lpContext, EPOLLReadBuffer* lpBuffer, int64_t lLength);
    // Waits at most 1 ms for a node; with bSpin it first looks again for a
    // few microseconds.
    void WaitForNode(bool bSpin);
    // Closes a connection from the worker the way the send path does: no more
    // sends, then the connection's close.
    void CloseFromWorker(EPOLLReceiver* lpContext);

    // Incomplete messages (EPOLLServerPartial.cpp): after a data node, lists
    // the connection when it holds an incomplete message, frame or request;
    // unlists it when its close is passed on; once a second closes those
    // whose unit has been incomplete for longer than the message time-out.
    void TrackPartial(EPOLLReceiver* lpContext, int64_t lWsCarried, int64_t lLength);
    void UnlistPartial(EPOLLReceiver* lpContext);
    void CloseOverdueMessages(int64_t lNowMs);

    // Data of a plain connection: straight to the message layer.
    void OnPlainData(DataBuffer* lpNode);
    // The first data of a connection that begins with an HTTP request line.
    static bool IsUpgradeRequest(const char* lpData, int64_t lLength);
    // WebSocket (EPOLLServerWebSocket.cpp): answer an upgrade request;
    // go on with a split request or unwrap the frames of an upgraded
    // connection.
    bool HandShark(DataBuffer* pGet, long lCount);
    void OnWebSocketData(DataBuffer* pGet, long lCount);
    // Reads the headers of a whole upgrade request into m_mapHeader.
    int FetchHttpInfo(const char* lpRequest, int64_t lLength);
    // Appends the handshake reply for m_mapHeader to the text in request.
    int ParseStr(char* request, uint16_t wSize);
    void ReceiveUpgrade(EPOLLReceiver* lpContext, const char* lpData, int64_t lLength, long lCount);
    void UnwrapFrames(EPOLLReceiver* lpContext, const char* lpData, int64_t lLength, long lCount);

    // The queue as the metrics read it (registered while this server lives).
    class QueueProbe : public IWorkerQueueProbe {
    public:
        explicit QueueProbe(EPOLLServer& server) : m_server(server) {}
        void Read(long& lWaiting, int64_t& llOldestQueuedNs) override;

    private:
        EPOLLServer& m_server;
    };

    std::unique_ptr<NodeManager<DataBuffer*>> m_lpNode;    // events for the worker
    std::unique_ptr<NodeFactory<DataBuffer>> m_lpFactory;  // their nodes
    // The worker: started once by Initialize, stopped (m_bExit) and joined by
    // the destructor. Main thread only.
    std::thread m_thWorker;
    std::atomic<bool> m_bExit{false};
    int64_t m_ulMaxRecvCount;
    uint64_t m_ulTimeout = ~0ULL;
    uint64_t m_ulInterval = ~0ULL;
    INetMessager* m_lpNetMessager;
    IGameProvider* m_lpGameProvider;
    std::list<EPOLLReceiver*> m_lpClientList;
    HEADER_MAP m_mapHeader;       // headers of the upgrade request being answered
    Websocket_Request m_Request;  // frame-header parser

    // Sleep of the idle worker and its wake-up by the poll threads, which
    // make a system call only when it sleeps or is about to.
    IdleWake m_Wake;
    std::atomic<uint64_t> m_ulPasses{0};  // completed passes of the worker loop
    // Set by WakeWorker, cleared by the worker at the start of a pass.
    std::atomic<bool> m_bWakeAsked{false};
    // Events queued by the poll threads and events the worker has finished
    // with: DrainInput reads them to see the input settle.
    std::atomic<uint64_t> m_ulQueuedNodes{0};
    std::atomic<uint64_t> m_ulDoneNodes{0};
    std::atomic<uint64_t> m_ulRecvLimitCloses{0};
    std::atomic<int64_t> m_lMessageTimeoutMs{10000};
    std::atomic<uint64_t> m_ulMessageTimeoutCloses{0};
    // Head of the worker's list of connections with an incomplete unit
    // (linked through EPOLLReceiver::m_lpPartialPrev/Next).
    EPOLLReceiver* m_lpPartialHead = nullptr;
    QueueProbe m_queueProbe{*this};
};
