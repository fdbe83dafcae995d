// GameProvider: the network engine as the service sees it. It assembles the
// message layer, the server layer and the send path, forwards the service's
// calls to them and receives the engine's notifications through the virtual
// operations of IGameProvider, which the service overrides.
//
// Threading: the facade holds no lock. Initialize, Create, Shutdown and the
// destructor run on the main thread; SendData, Close and RecvData on the
// server worker thread (handlers) or the main thread (start-up);
// OnNetMessage, OnClosed, OnTimer and OnReadComplete are called by the worker
// thread only; OnCreatePlayer and OnAcceptPeer by poll threads (and the main
// thread for OnCreatePlayer).
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <memory>

#include "GameProvider/IGameProvider.h"
#include "GameProvider/INetMessager.h"
#include "GameProvider/INetProvider.h"
#include "GameProvider/INetSender.h"
#include "GameProvider/MsgHeader.h"

class GameProvider : public IGameProvider {
public:
    GameProvider() = default;
    ~GameProvider() override;
    GameProvider(const GameProvider&) = delete;
    GameProvider& operator=(const GameProvider&) = delete;

    // Builds the missing components (message layer, server layer, send path)
    // and starts the send thread, then the worker and the poll threads. Zero
    // limits and counts take the engine's defaults. True when all started.
    bool Initialize(uint64_t ulMaxRecvCount, uint64_t ulMaxSendCount, uint64_t ulInterval,
                    uint64_t ulTimeout, uint64_t ulNetThreadCount, uint64_t ulContextInit,
                    uint64_t ulReadBuffer);
    // Closes every connection and waits until all are released; the poll
    // threads stop and Create fails from now on.
    void Shutdown();
    // Before Shutdown: stops accepting and lets what the connected peers
    // have sent be read and handled until the input has been quiet for
    // llQuietMs or llBoundMs has passed (EPOLLServer::DrainInput). True
    // when it ended quiet. The thread that runs the stop, never the worker.
    bool DrainInput(int64_t llBoundMs, int64_t llQuietMs);
    // A listening (bBind) or connected socket; its node, or null.
    IPlayerNode* Create(bool bBind, const char* lpszHost, uint16_t nPort, uint64_t ulConnectTime,
                        uint64_t ulMaxConnections, int family, int type, int protocol);
    // Starts reception on the node's socket (for a listener: accepting).
    bool RecvData(IPlayerNode* lpPlayerNode);
    // Queues one message of len bytes (header area included; the header is
    // rebuilt) with the given type; encode 0 sends the body as it is.
    bool SendData(IPlayerNode* lpPlayerNode, uint16_t type, const char* buf, int64_t len,
                  uint8_t encode);
    // Closes the connection from this side; it is released later.
    void Close(IPlayerNode* lpPlayerNode);
    // Worker: the replies the connection's send ring still takes before a
    // further one would close it as a peer that does not read.
    int64_t SendRoom(IPlayerNode* lpPlayerNode);
    // Any thread: one more pass of the worker's loop soon (and so one more
    // OnTimer call on the worker), waking it when it sleeps.
    void WakeWorker();

    // Longest wait of a connection's oldest unwritten reply before the
    // connection is closed (default 10 s). Before or after Initialize; main
    // thread.
    void SetSendDeadline(uint64_t ulMilliseconds);
    // Longest time a message, WebSocket frame or upgrade request may take to
    // arrive whole, from its first byte (default 10 s); a connection past it
    // is closed. Before or after Initialize; main thread.
    void SetMessageTimeout(uint64_t ulMilliseconds);
    // Cap of the memory of the pooled read and send buffers of the process
    // (default 256 MiB): a peer whose read or reply would exceed it is
    // closed. Main thread.
    static void SetBufferMemoryLimit(uint64_t ulBytes);
    // Real-time FIFO scheduling of the poll threads (the default) or normal
    // scheduling. Before Initialize; main thread.
    void SetRealTimePolling(bool bRealTime);

    int64_t Start() override = 0;
    bool OnReadComplete(IPlayerNode* lpPlayerNode, char* NodeBuffer, int64_t& NodeLength,
                        const char* ReadBuffer, int64_t ReadLength) override;
    void OnNetMessage(IPlayerNode* lpPlayerNode, uint16_t type, char* buffer,
                      int64_t length) override;
    // Hands the connection to the send path for release; an override must
    // call it.
    void OnClosed(IPlayerNode* lpPlayerNode, bool bClosed) override;
    void OnTimer(int64_t tmNow) override;
    IPlayerNode* OnCreatePlayer() override = 0;
    uint64_t GetPlayerAddrIn(IPlayerNode* lpPlayerNode, sockaddr_in* lpAddr, bool bLocal) override;
    const char* GetEncodeName(uint8_t encode) override;
    int64_t Encode(const char* lpMsgData, int64_t lMsgLen, uint8_t encode, char* lpszEncode,
                   int64_t lLength) override;
    int64_t Decode(const char* lpMsgData, int64_t lMsgLen, uint8_t encode, char* lpszDecode,
                   int64_t lLength) override;
    // Admits every peer.
    bool OnAcceptPeer(const sockaddr_in& addrPeer) override;

protected:
    // The components, built by Initialize and owned here. The destructor
    // destroys them in a fixed order (see there), not in that of the fields.
    std::unique_ptr<INetMessager> m_lpNetMessager;
    std::unique_ptr<INetProvider> m_lpNetProvider;
    std::unique_ptr<INetSender> m_lpNetSender;
    uint64_t m_ulSendDeadlineMs = 10000;
    uint64_t m_ulMessageTimeoutMs = 10000;
    bool m_bRealTimePolling = true;
};
