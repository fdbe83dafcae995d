// The upward interfaces of the network engine: IGameProvider (what the
// engine asks of the service's facade) and IPlayerNode / PlayerNode (the
// service's object for one connection). The engine keeps a pointer to the
// node in each pooled connection object and the node keeps one back.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "Epoll/IObject.h"

class EPOLLContext;

class IPlayerNode : public IObject {
public:
    // Called each time the pooled connection object starts a new connection.
    virtual void Initialize() = 0;
    // Destroys the node (when the connection object itself is destroyed).
    virtual void Release() = 0;
    virtual void SetContext(EPOLLContext* lpContext) = 0;
    // Writes the connection object to *lppContext when lppContext is not null.
    virtual void GetContext(EPOLLContext** lppContext) = 0;
};

class PlayerNode : public IPlayerNode {
public:
    PlayerNode() = default;
    ~PlayerNode() override = default;
    PlayerNode(const PlayerNode&) = delete;
    PlayerNode& operator=(const PlayerNode&) = delete;

    void Initialize() override {}
    void Release() override { delete this; }
    void SetContext(EPOLLContext* lpContext) override { m_lpContext = lpContext; }
    void GetContext(EPOLLContext** lppContext) override {
        if (lppContext != nullptr)
            *lppContext = m_lpContext;
    }

protected:
    EPOLLContext* m_lpContext = nullptr;
};

class IGameProvider : public IObject {
public:
    // The service's start-up.
    virtual int64_t Start() = 0;
    // Raw-data hook ahead of the framing: NodeBuffer/NodeLength are the
    // connection's carried bytes. True means the block has been consumed.
    // Worker thread.
    virtual bool OnReadComplete(IPlayerNode* lpPlayerNode, char* NodeBuffer, int64_t& NodeLength,
                                const char* ReadBuffer, int64_t ReadLength) = 0;
    // One complete message: header (length in host order) and decoded body;
    // valid only during the call. Worker thread.
    virtual void OnNetMessage(IPlayerNode* lpPlayerNode, uint16_t type, char* buffer,
                              int64_t length) = 0;
    // The connection has closed; bClosed is true when this side closed first.
    // Worker thread, once per connection.
    virtual void OnClosed(IPlayerNode* lpPlayerNode, bool bClosed) = 0;
    // Timer tick with the wall-clock time in seconds. Worker thread.
    virtual void OnTimer(int64_t tmNow) = 0;
    // A new node for a new pooled connection object. Poll or main thread.
    virtual IPlayerNode* OnCreatePlayer() = 0;
    // The connection's local (bLocal) or remote IPv4 address.
    virtual uint64_t GetPlayerAddrIn(IPlayerNode* lpPlayerNode, sockaddr_in* lpAddr,
                                     bool bLocal) = 0;
    virtual const char* GetEncodeName(uint8_t encode) = 0;
    // Encipher / decipher a body: the output length, 0 for an empty input,
    // negative on failure (never more than lLength bytes are written).
    virtual int64_t Encode(const char* lpMsgData, int64_t lMsgLen, uint8_t encode, char* lpszEncode,
                           int64_t lLength) = 0;
    virtual int64_t Decode(const char* lpMsgData, int64_t lMsgLen, uint8_t encode, char* lpszDecode,
                           int64_t lLength) = 0;
    // An accepted peer, before anything is read from it or reported; false
    // closes the connection at once. Runs on a poll thread (any of them,
    // concurrently with the worker): it may only read state that is fixed
    // before listening starts.
    virtual bool OnAcceptPeer(const sockaddr_in& addrPeer) = 0;
};
