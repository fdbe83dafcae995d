// EPOLLConnection: one socket of the connection core, pooled and reused for
// many connections.
//
// Threading: RecvData, CloseContext and CloseSocket take m_Lock and may be
// called from any thread; a poll thread holds m_Lock while it drains the
// socket and while it makes the data and close notifications. SendData,
// WriteSome and SendWebSocketData take no lock: the send path keeps at most
// one write in progress per connection and releases the connection only
// after it.
//
// State of one use of the object. Initialize (called by the pool when it
// hands the object out: a poll thread at accept, the main thread at Create)
// clears it all, except the WebSocket status, which CloseSocket has cleared;
// it gives back a carry-over buffer still held (none is, once the worker has
// passed the close on) without touching the buffer's bytes.
//
// | Field               | Written by                       | Transition               |
// |---------------------|----------------------------------|--------------------------|
// | m_bClosed (closed)  | CloseContext from any thread     | false -> true, never     |
// |                     | (worker, send thread, a poll     | back: this side closed   |
// |                     | thread over the read limit, main | or began closing, the    |
// |                     | thread at shutdown); CloseSocket;| socket is closed, or its |
// |                     | a poll thread in AddAConnection  | registration failed      |
// | m_bRecvData         | RecvData under m_Lock: a poll    | false -> true: registered|
// | (recv-data)         | thread (accepted connection) or  | with a poll thread's     |
// |                     | the main thread (listener)       | epoll set                |
// | m_usWebSocketStatus | worker; CloseSocket (any thread) | 0 -> 1 (split request)   |
// |                     |                                  | -> 2 (upgraded) -> 0     |
// | m_lpWsCarry,        | worker; given back when the      | see the fields below     |
// | m_lWsCarryLen       | close is passed on, or at reuse  |                          |
//
// The layers above add flags of their own under names of their own, grouped
// by thread (GameProvider/EPOLLReceiver.h, EPOLLBuffer.h); no derived class
// declares a field of this one again.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "Epoll/EPOLLBufferManager.h"
#include "Epoll/EPOLLNet.h"

class Epoll;

constexpr int64_t EPOLL_CONTEXT_BUFFER_SIZE = 4096;
// m_usWebSocketStatus of a connection that has been upgraded to WebSocket.
constexpr uint16_t WEBSOCKET_STATUS_UPGRADED = 2;
// m_usWebSocketStatus while an upgrade request that came in several reads is
// being collected in the carry-over; writes are not framed yet.
constexpr uint16_t WEBSOCKET_STATUS_HANDSHAKE = 1;

class EPOLLConnection : public EPOLLContext {
public:
    EPOLLConnection();
    ~EPOLLConnection() override;
    EPOLLConnection(const EPOLLConnection&) = delete;
    EPOLLConnection& operator=(const EPOLLConnection&) = delete;

    uint64_t SetContextAssociate(uint64_t ulAssociate) override;
    uint64_t GetContextAssociate() override;
    sockaddr_in& GetContextAddrIn(bool bLocal) override;
    bool RecvData() override;
    // Non-blocking: one send call, its result (EAGAIN is the caller's). Blocking:
    // writes everything; gives up (-1) once the connection is closed locally
    // or when the whole write has not been done within the engine's write
    // time-out, and then closes the connection. On an upgraded connection the
    // bytes go out as one WebSocket frame, written blocking; the result is
    // len. The send path does not use it (it writes built frames with
    // WriteSome).
    int64_t SendData(const void* buf, int64_t len, bool block, const sockaddr_in* to) override;
    int64_t SendData(const void* buf, int64_t len, bool block, const char* lpszToHost,
                     uint16_t nPort) override;
    void Shutdown(int64_t how) override;
    // Closes from this side: marks closed and shuts the socket for reading. A
    // registered socket is then reported closed by its poll thread; an
    // unregistered one is closed and reported at once from the caller.
    void CloseContext() override;
    bool IsClosed() override { return m_bClosed; }
    int64_t setsockopt(int level, int optname, const void* optval, socklen_t optlen) override;
    int64_t getsockopt(int level, int optname, void* optval, socklen_t* optlen) override;
    int64_t SetKeepAlive(int onoff, int keepalivetime, int keepaliveinterval,
                         int keepcount) override;
    int64_t SetCustomHeader() override;
    int64_t SetRecvAll(const char* ifrn_name) override;
    void Initialize() override;
    void Release() override;

    // One non-blocking send of len raw bytes, never framed: the number written,
    // or -1 with errno (EAGAIN when the socket has no room).
    int64_t WriteSome(const void* buf, int64_t len);

    // Writes len raw bytes (a built frame or the handshake text); a complete
    // blocking write returns datalen.
    virtual int64_t SendWebSocketData(const void* buf, int64_t len, int64_t datalen, bool block,
                                      const sockaddr_in* to);

    bool IsAcceptClient() const { return m_bAcceptClient; }
    uint16_t GetWebStocketStatus() const { return m_usWebSocketStatus; }
    void SetWebSocketStatus(uint16_t usStatus) { m_usWebSocketStatus = usStatus; }
    // Closes the descriptor (once), marks closed, clears the WebSocket status.
    // The carry-over is left to the worker, which may still be using it.
    void CloseSocket();
    int GetSocket() const { return m_socket; }

    // WebSocket seam: frames len payload bytes as one binary frame and writes
    // it blocking (bounded by the write time-out); len on success, -1 on
    // failure. Supplied by the WebSocket transport
    // (EPOLLConnectionWebSocket.cpp).
    int64_t SendWebSocketFrame(const void* buf, int64_t len, const sockaddr_in* to);

    // Carry-over buffers (worker only). A connection holds one only while it
    // has bytes to carry from one read to the next: most connections, idle
    // or between whole messages, hold none, so that an idle connection costs
    // little memory. They come from the engine's read-buffer pool and count
    // against its budget like reads.

    // The pool of this object's carry-over buffers: its engine's, or
    // EPOLLBufferManager::Standalone() for an object outside an engine.
    EPOLLBufferManager* CarryPool();
    // Keeps the lLength carried bytes found at lpBytes (the held buffer's own
    // bytes, or room of the caller's) in lpCarry: a buffer is taken only when
    // there are bytes and none is held, and given back when there are none.
    // lLength is at most EPOLL_READ_BUFFER_SIZE. False (nothing kept) when the
    // budget refuses a buffer: logged and counted like a refused read; the
    // caller closes the connection.
    bool KeepCarry(EPOLLReadBuffer*& lpCarry, const char* lpBytes, int64_t lLength);
    // Gives a carry-over buffer back (null ignored) and sets it null.
    void DropCarry(EPOLLReadBuffer*& lpCarry);
    // Gives back every carry-over buffer of the object: by the worker when it
    // passes the close on (nothing of the connection is read after that), and
    // by Initialize and the destructor in case one is still held.
    virtual void DropCarries();

    // Fields from m_lpWsCarry through m_lpEPOLLNet are cleared by Initialize.
    // WebSocket carry-over (worker): the part of an upgrade request received so
    // far while the status is WEBSOCKET_STATUS_HANDSHAKE, then the bytes of an
    // incomplete frame at the end of the previous read; null when there are
    // none.
    EPOLLReadBuffer* m_lpWsCarry;
    int64_t m_lWsCarryLen;  // bytes held in m_lpWsCarry
    int m_socket;
    uint64_t m_ulAssociate;
    // Listening connection: live connections counted against it, itself
    // included. Changed with locked operations.
    std::atomic<uint64_t> m_ulConnectionCount;
    std::atomic<uint64_t>* m_lpulConnections;  // accepted: the listener's counter
    uint64_t m_ulMaxConnections;
    std::atomic<bool> m_bClosed;  // this side closed the connection (table above)
    bool m_bRecvData;             // registered with a poll set (table above)
    bool m_bAcceptClient;
    bool m_bBind;
    int64_t m_lProtocol;
    sockaddr_in m_addrLocal;
    sockaddr_in m_addrRemote;
    EPOLLConnection* m_lpPreContext;
    EPOLLConnection* m_lpNextContext;
    EPOLLConnection* m_lpNextFree;
    Epoll* m_lpEPOLLNet;
    int m_iPollFd;  // the epoll set (of one poll thread) this socket is registered with
    // The pool's chain of every object it made; set once, kept by Initialize.
    EPOLLConnection* m_lpNextMade = nullptr;
    std::recursive_mutex m_Lock;
    std::atomic<uint16_t> m_usWebSocketStatus;

private:
    int64_t WriteBlocking(const void* buf, int64_t len, const sockaddr_in* to);
    void ClearFields();
};
