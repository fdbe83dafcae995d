// The abstract engine (EPOLLNet) and per-connection (EPOLLContext)
// interfaces of the connection core.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

#include "Epoll/IObject.h"

class EPOLLContext {
public:
    virtual ~EPOLLContext() = default;

    virtual uint64_t SetContextAssociate(uint64_t ulAssociate) = 0;
    virtual uint64_t GetContextAssociate() = 0;
    // bLocal true: the local address (for an accepted connection: the peer
    // address the accept returned); false: the remote address.
    virtual sockaddr_in& GetContextAddrIn(bool bLocal) = 0;
    // Registers the socket for reading (edge-triggered, one-shot).
    virtual bool RecvData() = 0;
    virtual int64_t SendData(const void* buf, int64_t len, bool block, const sockaddr_in* to) = 0;
    virtual int64_t SendData(const void* buf, int64_t len, bool block, const char* lpszToHost,
                             uint16_t nPort) = 0;
    virtual void Shutdown(int64_t how) = 0;
    virtual void CloseContext() = 0;
    virtual bool IsClosed() = 0;
    virtual int64_t setsockopt(int level, int optname, const void* optval, socklen_t optlen) = 0;
    virtual int64_t getsockopt(int level, int optname, void* optval, socklen_t* optlen) = 0;
    virtual int64_t SetKeepAlive(int onoff, int keepalivetime, int keepaliveinterval,
                                 int keepcount) = 0;
    virtual int64_t SetCustomHeader() = 0;
    virtual int64_t SetRecvAll(const char* ifrn_name) = 0;
    // Called by the pool each time the object starts a new connection.
    virtual void Initialize() = 0;
    // Destroys the object; used when the pool is destroyed.
    virtual void Release() = 0;
};

class EPOLLNet : public IObject {
public:
    virtual bool Initialize(uint64_t ulThreadCount, uint64_t ulContextInit,
                            uint64_t ulReadBuffer) = 0;
    virtual void Shutdown() = 0;
    virtual EPOLLContext* Create(bool bBind, const char* lpszHost, uint16_t nPort,
                                 uint64_t ulConnectTime, uint64_t ulMaxConnections, int family,
                                 int type, int protocol) = 0;
    virtual EPOLLContext* Create(bool bBind, const sockaddr_in& addr, uint64_t ulConnectTime,
                                 uint64_t ulMaxConnections, int family, int type, int protocol) = 0;
};
