// CQueueServer with request lanes (network/lanes > 1): the worker hands each
// request about one user to that user's lane, runs the others itself once
// every lane is idle, and sends what each request produced in the order of
// its connection's requests.
//
// Order: every request of a connection gets the next number of that
// connection when it arrives. A request finished out of turn (its lane was
// quicker than an earlier request's) is held on the connection until the
// earlier ones have been sent. A connection that closes drops what it holds
// and starts a new generation: what its requests still in a lane produce is
// dropped when they finish (their database work stands, as it would have had
// the connection closed just after a reply).
//
// Alone: registration (connection state), transfers between two users, the
// robot accounts and a game server's restart clean-up, the login by account
// name (no user id yet), and every request while kept requests of a database
// that was down wait (they run before any later request). The worker waits
// until every lane is idle and has been answered, runs the request on its own
// lane, and takes the next one only after it.
#include <cstring>

#include "Common/log.h"
#include "QueuePlayer.h"
#include "QueueServer.h"
#include "ServiceMetrics.h"

bool CQueueServer::StartLanes() {
    if (m_iLaneCount <= 1)
        return true;
    auto lpLanes = std::make_unique<RequestLanes>();
    const bool bStarted = lpLanes->Start(
        m_iLaneCount, [this](int iLane, LaneTask& task) { RunOnLane(iLane, task); },
        [this] { GameProvider::WakeWorker(); });
    if (!bStarted) {
        __log(_ERROR, "Start", "network/lanes[%d]: the lanes could not be started !", m_iLaneCount);
        return false;
    }
    m_lpLanesOwned = std::move(lpLanes);
    m_atLanes.store(m_lpLanesOwned.get(), std::memory_order_release);
    ServiceMetrics::Get().SetLanes(
        [lpLanes = m_lpLanesOwned.get()](std::vector<LaneFigures>& vecOut) {
            lpLanes->Figures(vecOut);
        });
    __log(_DEBUG, "Start",
          "[%d] request lanes, each with its own database connections; requests without one "
          "user run alone on the worker",
          m_iLaneCount);
    return true;
}

LaneTask* CQueueServer::NewTaskFor(IPlayerNode* lpPlayerNode, uint16_t type,
                                   const RequestRow* lpRow,
                                   std::chrono::steady_clock::time_point start) {
    auto* lpPlayer = static_cast<CQueuePlayer*>(lpPlayerNode);
    LaneTask* lpTask = Lanes()->NewTask();
    lpTask->lpNode = lpPlayerNode;
    lpTask->ulGeneration = lpPlayer->m_ulGeneration;
    lpTask->ulSeq = lpPlayer->m_ulNextSeq++;
    lpTask->usType = type;
    lpTask->lpRow = lpRow;
    lpTask->tpArrived = start;
    return lpTask;
}

void CQueueServer::DispatchToLanes(IPlayerNode* lpPlayerNode, const RequestRow* lpRow,
                                   uint16_t type, char* buffer, int64_t length,
                                   std::chrono::steady_clock::time_point start) {
    RequestLanes& lanes = *Lanes();
    if (lanes.HasFinished())
        TakeFinishedLanes();
    if (lpRow != nullptr && lpRow->fnHandler == nullptr) {
        // The keep-alive: nothing to run, nothing to send.
        RunRequest(lpPlayerNode, lpRow, type, buffer, length, start, false);
        return;
    }
    if (lpRow == nullptr) {
        // An unknown type touches no user: its close only keeps its place
        // behind the connection's earlier replies.
        RunOnWorker(lpPlayerNode, lpRow, type, buffer, length, start, false);
        return;
    }
    DeferredWrites* const lpDeferred = Deferred();
    // A message too short to hold its user id runs alone: its handler's
    // length rule answers it.
    if (lpRow->sUserIdOffset == kRunsAlone || length < lpRow->sUserIdOffset + 4 ||
        (lpDeferred != nullptr && lpDeferred->HasPending())) {
        RunAlone(lpPlayerNode, lpRow, type, buffer, length, start);
        return;
    }
    int32_t iUserId = 0;
    memcpy(&iUserId, buffer + lpRow->sUserIdOffset, sizeof(iUserId));
    LaneTask* lpTask = NewTaskFor(lpPlayerNode, type, lpRow, start);
    lpTask->vecMsg.assign(buffer, buffer + length);
    lanes.Submit(lanes.LaneOf(iUserId), lpTask);
}

void CQueueServer::RunAlone(IPlayerNode* lpPlayerNode, const RequestRow* lpRow, uint16_t type,
                            char* buffer, int64_t length,
                            std::chrono::steady_clock::time_point start) {
    RequestLanes& lanes = *Lanes();
    // Every lane's request ends within its backends' bounded waits.
    lanes.WaitIdle(-1);
    TakeFinishedLanes();
    RunOnWorker(lpPlayerNode, lpRow, type, buffer, length, start, true);
}

void CQueueServer::RunOnWorker(IPlayerNode* lpPlayerNode, const RequestRow* lpRow, uint16_t type,
                               char* buffer, int64_t length,
                               std::chrono::steady_clock::time_point start, bool bRunDeferred) {
    LaneTask* lpTask = NewTaskFor(lpPlayerNode, type, lpRow, start);
    ServiceLane& lane = Lane();
    lane.lpCapture = lpTask;
    RunRequest(lpPlayerNode, lpRow, type, buffer, length, start, bRunDeferred);
    lane.lpCapture = nullptr;
    ReleaseInOrder(lpTask);
}

void CQueueServer::RunOnLane(int iLane, LaneTask& task) {
    ServiceLane& lane = *m_vecLanes[static_cast<size_t>(iLane)];
    t_lpLane = &lane;
    lane.lpCapture = &task;
    RunRequest(task.lpNode, task.lpRow, task.usType, task.vecMsg.data(),
               static_cast<int64_t>(task.vecMsg.size()), task.tpArrived, false);
    lane.lpCapture = nullptr;
}

bool CQueueServer::SendOut(IPlayerNode* lpPlayerNode, uint16_t usType, const char* lpBuf,
                           int64_t llLen, uint8_t ucEncode) {
    LaneTask* lpCapture = Lane().lpCapture;
    if (lpCapture == nullptr)
        return GameProvider::SendData(lpPlayerNode, usType, lpBuf, llLen, ucEncode);
    // A lane answers only the connection of its request, and nothing after
    // that connection's close (as the send path refuses it).
    if (lpCapture->lpNode != lpPlayerNode || lpBuf == nullptr || llLen <= 0 || llLen > UINT32_MAX ||
        lpCapture->bClose) {
        return false;
    }
    lpCapture->AddReply(usType, lpBuf, llLen, ucEncode);
    return true;
}

void CQueueServer::CloseOut(IPlayerNode* lpPlayerNode) {
    LaneTask* lpCapture = Lane().lpCapture;
    if (lpCapture == nullptr) {
        GameProvider::Close(lpPlayerNode);
    } else if (lpCapture->lpNode == lpPlayerNode) {
        lpCapture->bClose = true;
    }
}

void CQueueServer::TakeFinishedLanes() {
    m_vecFinished.clear();
    Lanes()->TakeFinished(m_vecFinished);
    for (LaneTask* lpTask : m_vecFinished) ReleaseInOrder(lpTask);
    m_vecFinished.clear();
}

void CQueueServer::ReleaseInOrder(LaneTask* lpTask) {
    RequestLanes& lanes = *Lanes();
    auto* lpPlayer = static_cast<CQueuePlayer*>(lpTask->lpNode);
    if (lpTask->ulGeneration != lpPlayer->m_ulGeneration) {
        // Its connection has closed since.
        lanes.FreeTask(lpTask);
        return;
    }
    // Its turn, nothing held, room for its replies: out at once, without a
    // stay in the map.
    if (lpTask->ulSeq == lpPlayer->m_ulReleaseSeq && lpPlayer->m_mapHeld.empty() &&
        (lpTask->vecReplies.empty() || GameProvider::SendRoom(lpTask->lpNode) >=
                                           static_cast<int64_t>(lpTask->vecReplies.size()))) {
        EmitTask(*lpTask);
        lanes.FreeTask(lpTask);
        ++lpPlayer->m_ulReleaseSeq;
        return;
    }
    lpPlayer->m_mapHeld.emplace(lpTask->ulSeq, lpTask);
    m_llHeldOutput.fetch_add(1, std::memory_order_relaxed);
    FlushHeld(lpPlayer);
}

bool CQueueServer::FlushHeld(CQueuePlayer* lpPlayer) {
    RequestLanes& lanes = *Lanes();
    auto& mapHeld = lpPlayer->m_mapHeld;
    while (!mapHeld.empty() && mapHeld.begin()->first == lpPlayer->m_ulReleaseSeq) {
        LaneTask* lpNext = mapHeld.begin()->second;
        // Replies released together (those held behind a slow one) go out no
        // faster than the connection's send ring takes them: the rest waits
        // here, in order, for the next pass, instead of closing the
        // connection as one that does not read. A peer that really does not
        // read is closed by the send deadline.
        const auto llNeed = static_cast<int64_t>(lpNext->vecReplies.size());
        if (llNeed > 0 && GameProvider::SendRoom(lpNext->lpNode) < llNeed) {
            if (!lpPlayer->m_bOutputWaits) {
                lpPlayer->m_bOutputWaits = true;
                m_vecOutputWaits.push_back(lpPlayer);
            }
            return false;
        }
        mapHeld.erase(mapHeld.begin());
        m_llHeldOutput.fetch_sub(1, std::memory_order_relaxed);
        EmitTask(*lpNext);
        lanes.FreeTask(lpNext);
        ++lpPlayer->m_ulReleaseSeq;
    }
    return true;
}

void CQueueServer::FlushWaitingOutput() {
    std::vector<CQueuePlayer*> vecWaits;
    vecWaits.swap(m_vecOutputWaits);
    for (CQueuePlayer* lpPlayer : vecWaits) {
        lpPlayer->m_bOutputWaits = false;
        FlushHeld(lpPlayer);
    }
}

void CQueueServer::EmitTask(LaneTask& task) {
    for (const LaneReply& reply : task.vecReplies) {
        if (!GameProvider::SendData(task.lpNode, reply.usType, task.vecOut.data() + reply.uOffset,
                                    reply.uLength, reply.ucEncode)) {
            __log(_WARN, "OnNetMessage",
                  "request type[%04x]: its reply type[%04x] was not sent, the connection is "
                  "closed",
                  (unsigned)task.usType, (unsigned)reply.usType);
        }
    }
    if (task.bClose)
        GameProvider::Close(task.lpNode);
}

void CQueueServer::SettleLanes(int64_t llBoundMs) {
    RequestLanes* lpLanes = Lanes();
    if (lpLanes == nullptr)
        return;
    const auto tpEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(llBoundMs);
    const bool bIdle = lpLanes->WaitIdle(llBoundMs);
    // The worker sends what they produced on its next passes, as fast as
    // each connection's send ring takes it.
    GameProvider::WakeWorker();
    while ((lpLanes->HasFinished() || m_llHeldOutput.load(std::memory_order_relaxed) > 0) &&
           std::chrono::steady_clock::now() < tpEnd) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!bIdle) {
        __log(_WARN, "Stop", "the request lanes are still busy after [%lld] ms",
              static_cast<long long>(llBoundMs));
    }
}

void CQueueServer::ReportBusyLanes() const {
    for (int i = 0; i < m_iLaneCount && m_iLaneCount > 1; ++i) {
        const ServiceLane& lane = *m_vecLanes[static_cast<size_t>(i)];
        const int iType = lane.iBusyType.load(std::memory_order_acquire);
        if (iType < 0)
            continue;
        const int64_t llSince = lane.llBusySinceMs.load(std::memory_order_relaxed);
        const int64_t llNow = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count();
        __log(_ERROR, "Stop",
              "lane [%d] is still inside request type[%04x] after %lld ms: the process ends "
              "without waiting for it, its reply is not sent",
              i, (unsigned)iType, static_cast<long long>(llNow - llSince));
    }
}
