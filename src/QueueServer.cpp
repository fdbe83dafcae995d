#include "QueueServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "AesLib/aes.h"
#include "Common/IniFile.h"
#include "Common/log.h"
#include "DBServerRegistry.h"
#include "QueueLogThread.h"
#include "QueuePlayer.h"
#include "ServiceMetrics.h"
#include "SettingsCatalogue.h"
#include "queue_msg.h"

namespace {

// The "network" settings and where the engine takes each; their ranges and
// defaults are rows of the settings table.
struct NetworkKey {
    const char* lpszKey;
    long long CQueueServer::NetworkSettings::*lpField;
};

const NetworkKey kNetworkKeys[] = {
    {"interval", &CQueueServer::NetworkSettings::llInterval},
    {"timeout", &CQueueServer::NetworkSettings::llTimeout},
    {"MAX_SEND_COUNT", &CQueueServer::NetworkSettings::llMaxSendCount},
    {"MAX_RECV_COUNT", &CQueueServer::NetworkSettings::llMaxRecvCount},
    {"send_deadline", &CQueueServer::NetworkSettings::llSendDeadline},
    {"buffer_memory_mb", &CQueueServer::NetworkSettings::llBufferMemoryMb},
    {"poll_threads", &CQueueServer::NetworkSettings::llPollThreads},
    {"poll_realtime", &CQueueServer::NetworkSettings::llPollRealTime},
    {"message_timeout", &CQueueServer::NetworkSettings::llMessageTimeout},
};

}  // namespace

void CQueueServer::ReadNetworkSettings(NetworkSettings& settings) {
    for (const NetworkKey& key : kNetworkKeys) {
        settings.*key.lpField = ServiceSettingInt(g_cfg, "network", key.lpszKey);
    }
}

CQueueServer::CQueueServer(const char* lpszConfigFile) {
    // The key comes before anything is opened or decoded: the database
    // passwords and encoded bodies need it. A missing key refuses Start.
    g_cfg.InitFile(lpszConfigFile);
    // Every setting is checked before anything starts or is opened: each
    // bad one is named on a line of its own and Start refuses.
    const bool bSettingsValid = CheckServiceSettings(g_cfg);
    m_bKeyLoaded = aes_load_key(g_cfg);
    m_iLaneCount =
        bSettingsValid ? static_cast<int>(ServiceSettingInt(g_cfg, "network", "lanes")) : 1;
    // One lane: the worker's own. N lanes: one for each lane thread and the
    // worker's own last.
    const int iContexts = m_iLaneCount == 1 ? 1 : m_iLaneCount + 1;
    for (int i = 0; i < iContexts; ++i) {
        auto lpLane = std::make_unique<ServiceLane>();
        lpLane->lpOwner = this;
        m_vecLanes.push_back(std::move(lpLane));
    }
    if (!bSettingsValid)
        return;

    NetworkSettings settings;
    ReadNetworkSettings(settings);
    GameProvider::SetSendDeadline(static_cast<uint64_t>(settings.llSendDeadline) * 1000);
    GameProvider::SetBufferMemoryLimit(static_cast<uint64_t>(settings.llBufferMemoryMb) << 20);
    GameProvider::SetRealTimePolling(settings.llPollRealTime != 0);
    GameProvider::SetMessageTimeout(static_cast<uint64_t>(settings.llMessageTimeout) * 1000);
    if (GameProvider::Initialize(static_cast<uint64_t>(settings.llMaxRecvCount),
                                 static_cast<uint64_t>(settings.llMaxSendCount),
                                 static_cast<uint64_t>(settings.llInterval),
                                 static_cast<uint64_t>(settings.llTimeout),
                                 static_cast<uint64_t>(settings.llPollThreads), 0, 0)) {
        __log(_DEBUG, "CQueueServer",
              "interval[%lld], timeout[%lld], iMaxRecvCount[%lld], iMaxSendCount[%lld], "
              "send_deadline[%lld], buffer_memory_mb[%lld], poll_threads[%lld], "
              "poll_realtime[%lld], message_timeout[%lld]",
              settings.llInterval, settings.llTimeout, settings.llMaxRecvCount,
              settings.llMaxSendCount, settings.llSendDeadline, settings.llBufferMemoryMb,
              settings.llPollThreads, settings.llPollRealTime, settings.llMessageTimeout);
    } else {
        __log(_ERROR, "CQueueServer", "GameProvider::Initialize() error !");
        return;
    }
    m_bNetworkReady = true;
}

CQueueServer::~CQueueServer() {
    // The endpoint reads the log worker: it stops first. Every connection is
    // closed and released before the members go.
    ServiceMetrics::Get().StopEndpoint();
    ServiceMetrics::Get().SetLogWorker(nullptr);
    ServiceMetrics::Get().SetLanes(nullptr);
    GameProvider::Shutdown();
    // The lanes use the log worker and the Redis store: they end first.
    if (m_lpLanesOwned != nullptr)
        m_lpLanesOwned->Stop(kEngineStopMs);
    DBServerRegistry::Get().ReleaseProbes();
}

thread_local ServiceLane* CQueueServer::t_lpLane = nullptr;

namespace {

int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Marks a lane busy with one request for as long as it runs.
class BusyMark {
public:
    BusyMark(ServiceLane& lane, uint16_t usType, std::chrono::steady_clock::time_point start)
        : m_iType(lane.iBusyType) {
        lane.llBusySinceMs.store(
            std::chrono::duration_cast<std::chrono::milliseconds>(start.time_since_epoch()).count(),
            std::memory_order_relaxed);
        m_iType.store(usType, std::memory_order_release);
    }
    ~BusyMark() { m_iType.store(-1, std::memory_order_release); }
    BusyMark(const BusyMark&) = delete;
    BusyMark& operator=(const BusyMark&) = delete;

private:
    std::atomic<int>& m_iType;
};

// State shared by Stop and the thread that runs the engine's stop; kept
// alive by whichever of the two ends last.
struct EngineStop {
    std::mutex mutex;
    std::condition_variable cond;
    bool bDrained = false;  // the input drain has ended
    bool bQuiet = false;    // it ended quiet, not at its bound
    int64_t llDrainMs = 0;  // how long it took
    bool bDone = false;     // the engine has stopped
};

}  // namespace

bool CQueueServer::Stop() {
    // The endpoint answers /healthz with 503 for as long as the stop takes,
    // and stops last. The log worker's figures go first: it may be released
    // below.
    ServiceMetrics::Get().SetServiceState(ServiceState::Stopping);
    ServiceMetrics::Get().SetLogWorker(nullptr);
    ServiceMetrics::Get().SetLanes(nullptr);
    bool bEngineStopped = StopEngine();
    // The lanes have settled with the engine still running (StopEngine);
    // whatever a lane still runs now is bounded like the worker's request.
    if (m_lpLanesOwned != nullptr && !m_lpLanesOwned->Stop(bEngineStopped ? kEngineStopMs : 0)) {
        ReportBusyLanes();
        bEngineStopped = false;
    }
    const bool bDrained = QueueLogThread::DrainAtExit(m_pQueueLogThread.get());
    ServiceMetrics::Get().StopEndpoint();
    if (!bDrained) {
        // Its thread may still be inside a driver call: it must not be
        // destroyed under it (the process ends with _exit).
        (void)m_pQueueLogThread.release();
        return false;
    }
    return bEngineStopped;
}

bool CQueueServer::StopEngine() {
    // The engine's stop waits until the worker has left the request in hand.
    // Every backend wait of a request is bounded, but a request may hold
    // several such waits; the stop is not made to wait for them all. It runs
    // on a helper thread so that this thread can give up after
    // kEngineStopMs and still let the log worker write what is queued.
    //
    // Before the connections close, what the peers have already sent (bytes
    // in their sockets, reads queued to the worker) is read and handled, in
    // order, until the input has been quiet for kDrainQuietMs or
    // "network"/"stop_drain_ms" has passed; nothing is accepted meanwhile.
    // Only a service that listened has peers to drain.
    const int64_t llDrainMs =
        m_lpQueueServer != nullptr ? ServiceSettingInt(g_cfg, "network", "stop_drain_ms") : 0;
    const uint64_t ulHandledBefore = m_ulDispatched.load(std::memory_order_relaxed);
    const int64_t llStopBegin = SteadyMs();
    auto lpStop = std::make_shared<EngineStop>();
    std::thread thStop([this, lpStop, llDrainMs, llStopBegin] {
        const bool bQuiet = llDrainMs <= 0 ||
                            GameProvider::DrainInput(llDrainMs, std::min(kDrainQuietMs, llDrainMs));
        // What the lanes still hold runs and is answered before the
        // connections close.
        SettleLanes(kEngineStopMs / 2);
        {
            std::lock_guard<std::mutex> lock(lpStop->mutex);
            lpStop->bDrained = true;
            lpStop->bQuiet = bQuiet;
            lpStop->llDrainMs = SteadyMs() - llStopBegin;
        }
        GameProvider::Shutdown();
        std::lock_guard<std::mutex> lock(lpStop->mutex);
        lpStop->bDone = true;
        lpStop->cond.notify_one();
    });
    bool bEngineStopped = false;
    bool bDrainEnded = false;
    bool bQuiet = false;
    int64_t llDrainTook = 0;
    {
        // The drain ends by its own bound; kEngineStopMs is for the close
        // that follows it.
        std::unique_lock<std::mutex> lock(lpStop->mutex);
        bEngineStopped = lpStop->cond.wait_for(
            lock, std::chrono::milliseconds(std::max<int64_t>(llDrainMs, 0) + kEngineStopMs),
            [&] { return lpStop->bDone; });
        bDrainEnded = lpStop->bDrained;
        bQuiet = lpStop->bQuiet;
        llDrainTook = lpStop->llDrainMs;
    }
    __log(_WARN, "Stop",
          "[%llu] requests handled after the stop signal; the input drain %s after [%lld] ms "
          "(bound [%lld] ms)",
          static_cast<unsigned long long>(m_ulDispatched.load(std::memory_order_relaxed) -
                                          ulHandledBefore),
          llDrainMs <= 0 ? "is off"
          : !bDrainEnded ? "had not ended"
          : bQuiet       ? "ended quiet"
                         : "was cut at its bound",
          static_cast<long long>(bDrainEnded ? llDrainTook : SteadyMs() - llStopBegin),
          static_cast<long long>(llDrainMs));
    if (bEngineStopped) {
        thStop.join();
    } else {
        thStop.detach();
        ReportEngineNotStopped(std::max<int64_t>(llDrainMs, 0) + kEngineStopMs);
    }
    return bEngineStopped;
}

void CQueueServer::ReportEngineNotStopped(int64_t llBoundMs) {
    const ServiceLane& worker = *m_vecLanes.back();
    const int iType = worker.iBusyType.load(std::memory_order_acquire);
    if (iType >= 0) {
        __log(_ERROR, "Stop",
              "the worker is still inside request type[%04x] after %lld ms: the process "
              "ends without waiting for it, its reply is not sent",
              (unsigned)iType,
              (long long)(SteadyMs() - worker.llBusySinceMs.load(std::memory_order_relaxed)));
    } else {
        __log(_ERROR, "Stop",
              "the network engine did not stop within %lld ms: the process ends without "
              "waiting for it",
              (long long)llBoundMs);
    }
}

bool CQueueServer::OnAcceptPeer(const sockaddr_in& addr) {
    if (m_allowList.IsAllowed(addr.sin_addr.s_addr))
        return true;
    char szIP[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &addr.sin_addr, szIP, sizeof(szIP));
    // Refused before anything is read from it.
    ServiceMetrics::Get().PeerRefused();
    __log(_WARN, "OnAcceptPeer", "peer %s:%d is not in listen/allow, connection closed !", szIP,
          (int)ntohs(addr.sin_port));
    return false;
}

void CQueueServer::OnNetMessage(IPlayerNode* lpPlayerNode, uint16_t type, char* buffer,
                                int64_t length) {
    if (lpPlayerNode == nullptr || buffer == nullptr)
        return;
    // One clock read serves the stop's report and the request's time.
    const auto start = std::chrono::steady_clock::now();
    t_lpLane = m_vecLanes.back().get();
    m_ulDispatched.fetch_add(1, std::memory_order_relaxed);
    const RequestRow* lpRow = FindRequestRow(type);
    if (Lanes() != nullptr) {
        DispatchToLanes(lpPlayerNode, lpRow, type, buffer, length, start);
        return;
    }
    RunRequest(lpPlayerNode, lpRow, type, buffer, length, start, true);
}

CQueueServer::CallMarks CQueueServer::MarkCalls(const ServiceLane& lane) {
    return {lane.db.ExecutedCalls() + lane.webdb.ExecutedCalls(),
            lane.db.UnsentCalls() + lane.webdb.UnsentCalls()};
}

bool CQueueServer::OnlyFoundDatabaseDown(const ServiceLane& lane, const CallMarks& before) {
    const CallMarks now = MarkCalls(lane);
    return now.ulExecuted == before.ulExecuted && now.ulUnsent != before.ulUnsent;
}

void CQueueServer::RunRequest(IPlayerNode* lpPlayerNode, const RequestRow* lpRow, uint16_t type,
                              char* buffer, int64_t length,
                              std::chrono::steady_clock::time_point start, bool bRunDeferred) {
    ServiceLane& lane = Lane();
    BusyMark busy(lane, type, start);
    ServiceMetrics::Get().RequestBegins();
    if (lpRow == nullptr) {
        OnUnknownType(lpPlayerNode, type);
        return;
    }
    lane.bLengthRefused = false;
    // Requests kept while a database was down run before any later one;
    // while some still wait, a later request without a reply waits behind
    // them.
    DeferredWrites* const lpDeferred = Deferred();
    const bool bDeferrable = lpDeferred != nullptr && DeferredWrites::IsDeferrable(type);
    if (lpDeferred != nullptr && lpDeferred->HasPending()) {
        if (bRunDeferred)
            RunDeferred();
        if (bDeferrable && lpDeferred->HasPending() && lpDeferred->Defer(type, buffer, length)) {
            return;
        }
    }
    const CallMarks before = MarkCalls(lane);
    // The handler's opening and the login servers' dispatch take this row.
    lane.lpRowInHand = lpRow;
    if (lpRow->bLoginServer) {
        OnLoginNetMessage(lpPlayerNode, type, buffer, length);
    } else if (lpRow->fnHandler != nullptr) {
        // A row without a handler (the keep-alive) is taken and ignored.
        (this->*lpRow->fnHandler)(lpPlayerNode, buffer, length);
    }
    lane.lpRowInHand = nullptr;
    // Nothing of it reached a database and a call found its database down:
    // kept for when the database answers again.
    if (bDeferrable && OnlyFoundDatabaseDown(lane, before))
        lpDeferred->Defer(type, buffer, length);
    ServiceMetrics::Get().Request(
        type, lane.bLengthRefused ? RequestOutcome::Refused : RequestOutcome::Handled,
        std::chrono::steady_clock::now() - start);
}

void CQueueServer::RunDeferred() {
    // The handlers of these requests use the node only for their length
    // rule, which the kept message has passed, and send nothing on it: a
    // node of no connection serves.
    if (m_lpDeferredNode == nullptr)
        m_lpDeferredNode = std::make_unique<CQueuePlayer>();
    IPlayerNode* lpPlayerNode = m_lpDeferredNode.get();
    Deferred()->RunPending([&](uint16_t usType, char* lpMsg, int64_t llLen) {
        const RequestRow* lpRow = FindRequestRow(usType);
        if (lpRow == nullptr || lpRow->fnHandler == nullptr)
            return true;
        ServiceLane& lane = Lane();
        const CallMarks before = MarkCalls(lane);
        (this->*lpRow->fnHandler)(lpPlayerNode, lpMsg, llLen);
        return !OnlyFoundDatabaseDown(lane, before);
    });
}

void CQueueServer::OnLoginNetMessage(IPlayerNode* lpPlayerNode, uint16_t type, char* buffer,
                                     int64_t length) {
    // Only the login servers' rows are handled here; the first dispatcher
    // passes no other type.
    const RequestRow* lpRow = RowFor(type);
    if (lpRow != nullptr && lpRow->bLoginServer && lpRow->fnHandler != nullptr)
        (this->*lpRow->fnHandler)(lpPlayerNode, buffer, length);
}

void CQueueServer::OnUnknownType(IPlayerNode* lpPlayerNode, uint16_t type) {
    ServiceMetrics::Get().UnknownType();
    __log(_ERROR, "OnNetMessage", "unknown type[%0x]!", (unsigned)type);
    CloseOut(lpPlayerNode);
}

bool CQueueServer::PassesLengthRule(IPlayerNode* lpPlayerNode, const RequestRow* lpRow,
                                    int64_t length) {
    if (lpRow == nullptr)
        return false;
    bool bPass = true;
    switch (lpRow->eRule) {
        case LengthRule::ExactClose:
        case LengthRule::ExactKeep:
            bPass = length == lpRow->usSize;
            break;
        case LengthRule::AtLeastClose:
            bPass = length >= lpRow->usSize;
            break;
        case LengthRule::None:
            return true;
    }
    if (bPass)
        return true;
    Lane().bLengthRefused = true;
    const char* lpszModule = lpRow->lpszModule;
    const int iSize = lpRow->usSize;
    switch (lpRow->eLine) {
        case LengthLine::LengthLld:
            __log(_ERROR, lpszModule, "buffer length is not match ! length[%lld] != sizeof(%d)",
                  (long long)length, iSize);
            break;
        case LengthLine::LengthInt:
            __log(_ERROR, lpszModule, "buffer length is not match ! length[%d] != sizeof(%d)",
                  (int)length, iSize);
            break;
        case LengthLine::LengthSquare:
            __log(_ERROR, lpszModule, "buffer length is not match ! length[%d] != sizeof[%d]",
                  (int)length, iSize);
            break;
        case LengthLine::MsgLen:
            __log(_ERROR, lpszModule, "buffer length is not match ! iMsgLen[%u] != sizeof(%u)",
                  (unsigned)length, (unsigned)iSize);
            break;
        case LengthLine::SizeFirst:
            __log(_ERROR, lpszModule, "sizeof()[%d] != length[%d] not match", iSize, (int)length);
            break;
    }
    if (lpRow->eRule != LengthRule::ExactKeep)
        CloseOut(lpPlayerNode);
    return false;
}

void CQueueServer::LogOutcomeUnknown(const char* lpszModule, int iUserID, uint16_t usType,
                                     long long llAmount) {
    __log(_ERROR, lpszModule,
          "userid[%d] type[0x%04X] amount[%lld]: the call may have reached the database and is "
          "not run again, its outcome is unknown; reconcile the user's balances and data",
          iUserID, static_cast<unsigned>(usType), llAmount);
}

void CQueueServer::NoteRefusal(bool bRefused) {
    if (bRefused)
        ServiceMetrics::Get().RequestRefusedByCode();
}

bool CQueueServer::CheckLength(IPlayerNode* lpPlayerNode, const char* lpszModule, int64_t length,
                               int64_t lSize) {
    if (length == lSize)
        return true;
    Lane().bLengthRefused = true;
    __log(_ERROR, lpszModule, "buffer length is not match ! length[%lld] != sizeof(%d)",
          (long long)length, (int)lSize);
    CloseOut(lpPlayerNode);
    return false;
}

void CQueueServer::OnServerRegisterReq(IPlayerNode* lpPlayerNode, char* buffer, int64_t length) {
    const auto* lpReq =
        OpenRequest<QSERVER_REGISTER_REQ, QServerRegisterReq>(lpPlayerNode, buffer, length);
    if (lpReq == nullptr)
        return;
    __log(_DEBUG, "OnServerRegisterReq", "register serverid[%d]...", lpReq->iServerID);
    static_cast<CQueuePlayer*>(lpPlayerNode)->m_iServerID = lpReq->iServerID;
}

void CQueueServer::OnClosed(IPlayerNode* lpPlayerNode, bool bClosed) {
    if (lpPlayerNode != nullptr && lpPlayerNode == m_lpQueueServer) {
        __log(_ERROR, "OnClosed", "queue server has been closed !, bClosed[%d]", (int)bClosed);
    } else if (lpPlayerNode != nullptr) {
        int32_t iServerID = static_cast<CQueuePlayer*>(lpPlayerNode)->m_iServerID;
        if (iServerID != 0) {
            __log(_ERROR, "OnClosed", "server has been closed !, bClosed[%d], server id [%d]",
                  (int)bClosed, iServerID);
        }
    }
    // Requests of this connection still in a lane finish, but their output
    // has nowhere to go.
    RequestLanes* const lpLanes = Lanes();
    if (lpLanes != nullptr && lpPlayerNode != nullptr && lpPlayerNode != m_lpQueueServer) {
        std::vector<LaneTask*> vecDropped;
        static_cast<CQueuePlayer*>(lpPlayerNode)->ForgetRequests(vecDropped);
        m_llHeldOutput.fetch_sub(static_cast<int64_t>(vecDropped.size()),
                                 std::memory_order_relaxed);
        for (LaneTask* lpTask : vecDropped) lpLanes->FreeTask(lpTask);
    }
    GameProvider::OnClosed(lpPlayerNode, bClosed);
}

void CQueueServer::OnTimer(int64_t tmNow) {
    (void)tmNow;
    t_lpLane = m_vecLanes.back().get();
    // Every pass of the worker: the lanes' finished requests are answered.
    RequestLanes* const lpLanes = Lanes();
    if (lpLanes != nullptr && lpLanes->HasFinished())
        TakeFinishedLanes();
    if (!m_vecOutputWaits.empty())
        FlushWaitingOutput();
    // Kept requests also run when no new request comes (with lanes, only
    // while every lane is idle: they run before any later request). The
    // timer runs from the engine's start on, before Start has made their
    // store (null then).
    DeferredWrites* const lpDeferred = Deferred();
    if (lpDeferred != nullptr && lpDeferred->HasPending() &&
        (lpLanes == nullptr || lpLanes->IsIdle()))
        RunDeferred();
}

IPlayerNode* CQueueServer::OnCreatePlayer() {
    return new CQueuePlayer();
}
