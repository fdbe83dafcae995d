// CQueueServer: the service. Derives from the provider facade; the network
// engine calls its virtual operations for each complete message, each closed
// connection and each timer tick, and every request handler is a member.
//
// Threading: constructed, started and destroyed on the main thread. Every
// OnNetMessage, OnClosed and OnTimer call comes from the single server worker
// thread, one message at a time. With one lane (network/lanes, the default)
// the worker runs every handler itself on its one lane. With N lanes the
// worker hands each request about one user to that user's lane thread and
// runs a request about no user or several itself once every lane is idle;
// the handlers run on whichever thread runs the request and reach the
// databases only through Lane() (that thread's own connections), while the
// worker alone sends the replies, in each connection's request order (see
// QueueServerLanes.cpp). The Redis store, the log worker and the metrics
// are safe to call from any thread. OnCreatePlayer and OnAcceptPeer run on
// the poll threads (and the main thread); they read only what Start fixed
// before listening.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Common/Mutex.h"
#include "DBInterface.h"
#include "DBWebGame.h"
#include "DeferredWrites.h"
#include "GameProvider/GameProvider.h"
#include "MsgCatalogue.h"
#include "PeerAllowList.h"
#include "QueueLogThread.h"
#include "QueueRedisServer.h"
#include "RequestLanes.h"
#include "RequestTable.h"
#include "ServiceLane.h"

class CQueueServer : public GameProvider {
public:
    // lpszConfigFile: the configuration, relative to the working directory.
    explicit CQueueServer(const char* lpszConfigFile = "QueueServer.cfg");
    ~CQueueServer() override;

    // The "network" section as the engine takes it (see ReadNetworkSettings).
    struct NetworkSettings {
        long long llInterval = 0;        // seconds between idle sweeps
        long long llTimeout = 0;         // idle seconds before a close
        long long llMaxSendCount = 0;    // send ring capacity
        long long llMaxRecvCount = 0;    // reads that may wait per connection
        long long llSendDeadline = 0;    // seconds the oldest reply may wait
        long long llBufferMemoryMb = 0;  // cap of pooled buffer memory, MiB
        long long llPollThreads = 0;     // poll threads; 0: one per processor
        long long llPollRealTime = 0;    // 1: poll threads at real-time priority
        long long llMessageTimeout = 0;  // seconds a message may take to arrive whole
    };
    // Reads the section after the settings check: absent keys (and 0 where
    // it stands for the default) take their defaults.
    static void ReadNetworkSettings(NetworkSettings& settings);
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

    // Stops the service: the engine first (every connection closed and
    // released, so no handler queues a record any more), then the log worker
    // writes what is still queued (bounded by
    // "qp_coin_interface_db"/"drain_timeout"). The engine's stop waits for
    // the worker's request in hand; it is given kEngineStopMs, after which
    // the request still running is logged and the log worker drains all the
    // same. True when both have ended; false when the worker or the log
    // worker may still be inside a driver call: the process must then end
    // with _exit, without destroying this object. Main thread, once.
    //
    // The engine's stop opens with the input drain: nothing new is accepted
    // while what the connected peers have sent is read and handled, until
    // the input has been quiet for kDrainQuietMs or "network"/"stop_drain_ms"
    // has passed. The whole stop is thus bounded by stop_drain_ms +
    // kEngineStopMs + drain_timeout.
    bool Stop();
    static constexpr int64_t kEngineStopMs = 3000;
    static constexpr int64_t kDrainQuietMs = 50;

    // Second-level dispatcher of the login-server and lobby requests.
    virtual void OnLoginNetMessage(IPlayerNode* lpPlayerNode, uint16_t type, char* buffer,
                                   int64_t length);

    // The request table (RequestTable.cpp), and the row of a type (null when
    // the type has none).
    static const RequestRow s_requestRows[];
    static const size_t s_uRequestRowCount;
    static std::span<const RequestRow> RequestRows();
    static const RequestRow* FindRequestRow(uint16_t usType);

protected:
    // Requests dispatched since the start (worker thread; read by Stop).
    std::atomic<uint64_t> m_ulDispatched{0};

    // Registration of a connected server (0x00A0).
    void OnServerRegisterReq(IPlayerNode* lpPlayerNode, char* buffer, int64_t length);

    // Game-server login and game data.
    void OnGameUserLoginRequest(IPlayerNode* lpPlayerNode, char* buffer, int64_t length);
    void OnGetVeskCoinReq(IPlayerNode* lpPlayerNode, char* buffer, int64_t length);
    void OnUserGameDataRequest(IPlayerNode* lpPlayerNode, char* buffer, int64_t length);
    void OnGameUserDisconnectReq(IPlayerNode* lpPlayerNode, char* buffer, int64_t length);

    // Bank and coin requests (QueueServerBankProc.cpp).
    void OnUserLoginBankReq(IPlayerNode* lpPlayerNode, char* buffer, int64_t length);
    void OnUserGetBankCoinReq(IPlayerNode* lpPlayerNode, char* buffer, int64_t length);
    void OnUserSaveBankCoinReq(IPlayerNode* lpPlayerNode, char* buffer, int64_t length);
    void OnUserModifyBankPwdReq(IPlayerNode* lpPlayerNode, char* buffer, int64_t length);
    void HandleRecycleCoinReqest(IPlayerNode* lpPlayerNode, char* buffer, int64_t length);
    void HandleUserExchangeCoinRequest(IPlayerNode* lpPlayerNode, char* buffer, int64_t length);
    void HandlePluginTransferCoinRequest(IPlayerNode* lpPlayerNode, char* buffer, int64_t length);
    void OnUpdateVeskCoinReq(IPlayerNode* lpPlayerNode, char* buffer, int64_t length);

    // Login-server and lobby requests (QueueServerLoginProc.cpp).
    void HandlerUserLoginReq(IPlayerNode* lpPlayerNode, char* buffer, int64_t length);
    void HandlerUserModifyPasswdReq(IPlayerNode* lpPlayerNode, char* buffer, int64_t length);
    void HandlerUserNickNameReq(IPlayerNode* lpPlayerNode, char* buffer, int64_t length);
    void HandlerUserModifyGenderReq(IPlayerNode* lpPlayerNode, char* buffer, int64_t length);
    void HandlerUserModifyPersonalSignatureReq(IPlayerNode* lpPlayerNode, char* buffer,
                                               int64_t length);
    void HandlerUserModifyFaceIdReq(IPlayerNode* lpPlayerNode, char* buffer, int64_t length);
    void HandlerUserBindingMobileReq(IPlayerNode* lpPlayerNode, char* buffer, int64_t length);
    void HandlerUserRealNameAuthenReq(IPlayerNode* lpPlayerNode, char* buffer, int64_t length);
    void HandlerUserModifyFaceFrameReq(IPlayerNode* lpPlayerNode, char* buffer, int64_t length);
    void HandleLobbyServerLogin(IPlayerNode* lpPlayerNode, char* buffer, int64_t length);
    void HandlerLobbyRechargeRefreshCoin(IPlayerNode* lpPlayerNode, char* buffer, int64_t length);

    // Tournament requests (QueueServerCompeteProc.cpp).
    void HandleCompeteUserIdentifyRequest(IPlayerNode* lpPlayerNode, char* buffer, int64_t length);
    void HandleCompeteUserDataUpdateMsg(IPlayerNode* lpPlayerNode, char* buffer, int64_t length);
    void HandleCompeteDeleteUserOnlineMsg(IPlayerNode* lpPlayerNode, char* buffer, int64_t length);
    void HandleCompeteSignupAuthenRequest(IPlayerNode* lpPlayerNode, char* buffer, int64_t length);
    void HandleLobbyUserCompeteInfoRequest(IPlayerNode* lpPlayerNode, char* buffer, int64_t length);

    // Game results, props, control logs and consumption flags
    // (QueueServerGameProc.cpp).
    void OnUserDisconnectDataUpdateReq(IPlayerNode* lpPlayerNode, char* buffer, int64_t length);
    void OnUserGameEndDataUpdateReq(IPlayerNode* lpPlayerNode, char* buffer, int64_t length);
    void OnGameActivityUserPropUpdate(IPlayerNode* lpPlayerNode, char* buffer, int64_t length);
    void OnEraseControlFromDB(IPlayerNode* lpPlayerNode, char* buffer, int64_t length);
    void OnControlWinOrLoseUpdate(IPlayerNode* lpPlayerNode, char* buffer, int64_t length);
    void OnCheckConsumeFlagIdReq(IPlayerNode* lpPlayerNode, char* buffer, int64_t length);
    // The lost-coin booking of a departure or a game end.
    void BookLostCoins(const char* lpszModule, uint16_t usType, int iUserID, int iGameID,
                       int iServerID, long long llLose);

    // Robot accounts and the restart clean-up (QueueServerRobotProc.cpp).
    void HandleGameRobotAccountRequest(IPlayerNode* lpPlayerNode, char* buffer, int64_t length);
    void HandleGameRobotClearStatusReq(IPlayerNode* lpPlayerNode, char* buffer, int64_t length);
    void HandleRestartGameClearStatusReq(IPlayerNode* lpPlayerNode, char* buffer, int64_t length);

    // The opening of a handler: the request of type usType as its structure,
    // once its length passes the rule of the type's row; null otherwise (the
    // row's length line is written and, by the rule, the connection closed).
    template <uint16_t usType, class T>
    const T* OpenRequest(IPlayerNode* lpPlayerNode, const char* buffer, int64_t length) {
        static_assert(MsgEntrySize(usType, MsgRole::Request) == sizeof(T),
                      "the request structure is not the catalogue's for this type");
        if (buffer == nullptr || !PassesLengthRule(lpPlayerNode, RowFor(usType), length))
            return nullptr;
        return reinterpret_cast<const T*>(buffer);
    }

    // Sends a reply of type usType (unencoded) with the request's routing
    // values copied into it; lLength defaults to the whole structure. The
    // send's result.
    template <uint16_t usType, class Res, class Req>
    bool SendReply(IPlayerNode* lpPlayerNode, Res& res, const Req& req,
                   int64_t lLength = sizeof(Res)) {
        static_assert(MsgEntrySize(usType, MsgRole::Reply) == sizeof(Res),
                      "the reply structure is not the catalogue's for this type");
        res.ulPlayerNode = req.ulPlayerNode;
        res.ulPlayerNodeId = req.ulPlayerNodeId;
        return SendOut(lpPlayerNode, usType, reinterpret_cast<const char*>(&res), lLength, 0);
    }

    // A handler's send and close: straight to the send path, or, on a lane
    // that captures, kept for the worker to send in the connection's order
    // (true then).
    bool SendOut(IPlayerNode* lpPlayerNode, uint16_t usType, const char* lpBuf, int64_t llLen,
                 uint8_t ucEncode);
    void CloseOut(IPlayerNode* lpPlayerNode);

    // The lane of the thread running the handler, and its connections.
    ServiceLane& Lane() const {
        ServiceLane* lpLane = t_lpLane;
        return lpLane != nullptr && lpLane->lpOwner == this ? *lpLane : *m_vecLanes.back();
    }
    CDBInterface& Db() const { return Lane().db; }
    DBWebGame& WebDb() const { return Lane().webdb; }

    // The length check of a message that has no row (one built in memory):
    // exact size, the "length[%lld]" line and a close otherwise.
    bool CheckLength(IPlayerNode* lpPlayerNode, const char* lpszModule, int64_t length,
                     int64_t lSize);
    // A type without a handler: one line, then the connection is closed.
    void OnUnknownType(IPlayerNode* lpPlayerNode, uint16_t type);
    // Runs the game-data request of a user who has just been admitted (a
    // game login, a tournament identification): its ids, its 16-byte address
    // and the routing values of the request that admitted it.
    void RequestGameData(IPlayerNode* lpPlayerNode, int32_t iUserID, int32_t iGameID,
                         int32_t iServerID, const char (&szLoginIP)[16], uint64_t ulPlayerNode,
                         uint64_t ulPlayerNodeId);

    // The line of a call that changes coins or stored state and failed after
    // it may have reached the database: it is not run again, and the line
    // carries what an operator needs to reconcile it.
    static void LogOutcomeUnknown(const char* lpszModule, int iUserID, uint16_t usType,
                                  long long llAmount);
    // When bRefused: the request in hand is answered with a refusal code (a
    // login or a bank move refused), which the metrics count apart from
    // failures. Worker thread.
    static void NoteRefusal(bool bRefused);

private:
    // The input drain and the engine's stop, on a helper thread waited for at
    // most stop_drain_ms + kEngineStopMs; false when it did not end in time.
    bool StopEngine();
    void ReportEngineNotStopped(int64_t llBoundMs);
    // The row of usType: the one the dispatcher found for the message in
    // hand, or, for a message another handler built in memory (the game data
    // after a login), the type's own.
    const RequestRow* RowFor(uint16_t usType) const {
        const RequestRow* lpInHand = Lane().lpRowInHand;
        return lpInHand != nullptr && lpInHand->usType == usType ? lpInHand
                                                                 : FindRequestRow(usType);
    }
    // Applies the row's length rule: true when the handler may go on.
    bool PassesLengthRule(IPlayerNode* lpPlayerNode, const RequestRow* lpRow, int64_t length);

    // The stages of Start, in their order (QueueServerStart.cpp).
    int64_t StartDatabases();
    int64_t StartListening();
    bool LoadAllowList();
    void StartLogWorkerStage();
    int64_t StartRedisServer();

    // A lane's database calls so far: those that reached the execute step,
    // and those refused because their database was down (nothing sent).
    struct CallMarks {
        uint64_t ulExecuted = 0;
        uint64_t ulUnsent = 0;
    };
    static CallMarks MarkCalls(const ServiceLane& lane);
    // Since before: no call reached a server and one found its database
    // down, so the request may be kept and run again once it answers.
    static bool OnlyFoundDatabaseDown(const ServiceLane& lane, const CallMarks& before);

    // Runs one request on the calling thread's lane: the metrics, the kept
    // requests of a database that was down (bRunDeferred: they run first),
    // the handler, and the keeping of this one when its database was down.
    void RunRequest(IPlayerNode* lpPlayerNode, const RequestRow* lpRow, uint16_t type, char* buffer,
                    int64_t length, std::chrono::steady_clock::time_point start, bool bRunDeferred);

    // Lanes (QueueServerLanes.cpp). The lane threads start with Start, after
    // the databases; null with one lane.
    bool StartLanes();
    void DispatchToLanes(IPlayerNode* lpPlayerNode, const RequestRow* lpRow, uint16_t type,
                         char* buffer, int64_t length, std::chrono::steady_clock::time_point start);
    // Runs a request on the worker's own lane once every lane is idle, its
    // output in the connection's order.
    void RunAlone(IPlayerNode* lpPlayerNode, const RequestRow* lpRow, uint16_t type, char* buffer,
                  int64_t length, std::chrono::steady_clock::time_point start);
    // Runs a request on the worker's own lane now, its output captured and
    // sent in the connection's order.
    void RunOnWorker(IPlayerNode* lpPlayerNode, const RequestRow* lpRow, uint16_t type,
                     char* buffer, int64_t length, std::chrono::steady_clock::time_point start,
                     bool bRunDeferred);
    LaneTask* NewTaskFor(IPlayerNode* lpPlayerNode, uint16_t type, const RequestRow* lpRow,
                         std::chrono::steady_clock::time_point start);
    void RunOnLane(int iLane, LaneTask& task);
    // Worker: sends what the finished requests produced, each connection's
    // in its request order.
    void TakeFinishedLanes();
    void ReleaseInOrder(LaneTask* lpTask);
    // Sends the connection's held output that is next in order, as far as
    // its send ring takes it; false when some must wait for room (the
    // connection is then listed in m_vecOutputWaits).
    bool FlushHeld(class CQueuePlayer* lpPlayer);
    // Every pass: the listed connections' output again.
    void FlushWaitingOutput();
    void EmitTask(LaneTask& task);
    // The stop: waits until the lanes are idle and their replies are sent
    // (while the engine still runs), at most llBoundMs.
    void SettleLanes(int64_t llBoundMs);
    void ReportBusyLanes() const;

    // The lanes' state: [0, N) for the lane threads and, last, the worker's
    // own (with one lane, the one the worker runs every request on).
    std::vector<std::unique_ptr<ServiceLane>> m_vecLanes;
    int m_iLaneCount = 1;
    // Made by Start on the main thread while the worker already runs its
    // timer: the worker reads it only through m_atLanes, published once the
    // lanes run.
    std::unique_ptr<RequestLanes> m_lpLanesOwned;
    std::atomic<RequestLanes*> m_atLanes{nullptr};
    RequestLanes* Lanes() const { return m_atLanes.load(std::memory_order_acquire); }
    static thread_local ServiceLane* t_lpLane;
    // Worker: finished tasks being released, and connections whose output
    // waits for room in their send ring.
    std::vector<LaneTask*> m_vecFinished;
    std::vector<class CQueuePlayer*> m_vecOutputWaits;
    // Finished requests whose output is held (written by the worker, read
    // by the stop while it waits for the lanes' replies to leave).
    std::atomic<int64_t> m_llHeldOutput{0};

    IPlayerNode* m_lpQueueServer = nullptr;
    // Created before listening begins and never replaced while the engine
    // runs, so the worker thread always finds them (the engine's event queue
    // orders their creation before any handler).
    std::unique_ptr<QueueLogThread> m_pQueueLogThread;
    // Requests without a reply kept while their database was down (null
    // without a spool). Made by Start on the main thread while the worker
    // already runs its timer: the worker reads it only through
    // m_atDeferred, published once it is whole.
    std::unique_ptr<DeferredWrites> m_lpDeferredOwned;
    std::atomic<DeferredWrites*> m_atDeferred{nullptr};
    DeferredWrites* Deferred() const { return m_atDeferred.load(std::memory_order_acquire); }
    std::unique_ptr<IPlayerNode> m_lpDeferredNode;
    void RunDeferred();
    CMutex m_mutMapThread{true};
    std::unique_ptr<QueueRedisServer> m_pQueueRedisServer;

    bool m_bKeyLoaded = false;
    // Every setting passed the check and the engine started; Start refuses
    // otherwise.
    bool m_bNetworkReady = false;
    CPeerAllowList m_allowList;
};
