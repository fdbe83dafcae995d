// CQueueServer: the service. Derives from the provider facade; the network
// engine calls its virtual operations for each complete message, each closed
// connection and each timer tick, and every request handler is a member.
//
// Threading: constructed, started and destroyed on the main thread. Every
// OnNetMessage, OnLoginNetMessage, handler, OnClosed and OnTimer call comes
// from the single server worker thread, one message at a time, so m_db,
// m_webdb and the Redis store are used from that thread only and need no
// lock. OnCreatePlayer and OnAcceptPeer run on the poll threads (and the main
// thread); they read only what Start fixed before listening.
#pragma once

#include <cstdint>

#include "Common/Mutex.h"
#include "DBInterface.h"
#include "DBWebGame.h"
#include "GameProvider/GameProvider.h"
#include "PeerAllowList.h"

class QueueLogThread;
class QueueRedisServer;

class CQueueServer : public GameProvider {
public:
    CQueueServer();
    ~CQueueServer() override;
    CQueueServer(const CQueueServer&) = delete;
    CQueueServer& operator=(const CQueueServer&) = delete;

    // Opens the databases, listens, starts the log worker and the Redis
    // store. 0 when the service runs; -1 when the key, a database, the listen
    // address, the allow-list or the listening failed; 1 when the Redis store
    // refused its parameters. Main thread.
    int64_t Start() override;

    // One complete message (header included, body decoded); worker thread.
    void OnNetMessage(IPlayerNode* lpPlayerNode, uint16_t type, char* buffer,
                      int64_t length) override;
    // A connection has closed; bClosed is true when this side closed it first.
    void OnClosed(IPlayerNode* lpPlayerNode, bool bClosed) override;
    void OnTimer(int64_t tmNow) override;
    IPlayerNode* OnCreatePlayer() override;
    // Accepted peer, before anything is read from it; false refuses it.
    bool OnAcceptPeer(const sockaddr_in& addr) override;

    // The coin-change log worker, null before Start's log-worker stage. It
    // outlives this object: main drains it after the engine has shut down.
    QueueLogThread* GetQueueLogThread() const { return m_pQueueLogThread; }

    // Second-level dispatcher of the login-server and lobby requests.
    virtual void OnLoginNetMessage(IPlayerNode* lpPlayerNode, uint16_t type, char* buffer,
                                   int64_t length);

protected:
    // Registration of a connected server (0x00A0).
    void OnServerRegisterReq(IPlayerNode* lpPlayerNode, char* buffer, int64_t length);

    // Game-server login and game data.
    void OnGameUserLoginRequest(IPlayerNode* lpPlayerNode, char* buffer, int64_t length);
    void OnGetVeskCoinReq(IPlayerNode* lpPlayerNode, char* buffer, int64_t length);
    void OnUserGameDataRequest(IPlayerNode* lpPlayerNode, char* buffer, int64_t length);
    void OnGameUserDisconnectReq(IPlayerNode* lpPlayerNode, char* buffer, int64_t length);

    // Logs the length mismatch and closes the connection when length is not
    // lSize; true when the length is right.
    bool CheckLength(IPlayerNode* lpPlayerNode, const char* lpszModule, int64_t length,
                     int64_t lSize);
    // A type without a handler: one line, then the connection is closed.
    void OnUnknownType(IPlayerNode* lpPlayerNode, uint16_t type);

private:
    int64_t StartListening();
    // Redis stage: creates and sets up the Redis store from section "Redis";
    // 0, or 1 when the store refused its settings.
    int64_t StartRedisServer();
    bool LoadAllowList();

    CDBInterface m_db;
    DBWebGame m_webdb;
    IPlayerNode* m_lpQueueServer = nullptr;
    QueueLogThread* m_pQueueLogThread = nullptr;
    CMutex m_mutMapThread{true};
    QueueRedisServer* m_pQueueRedisServer = nullptr;

    bool m_bKeyLoaded = false;
    CPeerAllowList m_allowList;
};
