#include "QueueServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>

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
#include "QueueLogThread.h"
#include "QueuePlayer.h"
#include "ServiceMetrics.h"
#include "queue_msg.h"

namespace {

// One setting of the "network" section: its default when the key is absent
// and the range of values the engine works with. 0 is accepted besides the
// range where the engine reads it as its default (bZeroIsDefault).
struct NetworkKey {
    const char* lpszKey;
    long long CQueueServer::NetworkSettings::*lpField;
    long long llDefault;
    long long llMin;
    long long llMax;
    bool bZeroIsDefault;
};

// A ring or read limit of 1 would refuse every reply or close every
// connection at its first read; negative interval or timeout would mean
// "never", and 0 a sweep of every connection on every pass of the worker or
// the close of every connection at the first sweep. The upper bounds keep
// the per-connection arrays (8 bytes a slot, made for every connection) and
// the seconds in a sensible range.
const NetworkKey kNetworkKeys[] = {
    {"interval", &CQueueServer::NetworkSettings::llInterval, 20, 1, 86400, false},
    {"timeout", &CQueueServer::NetworkSettings::llTimeout, 120, 1, 604800, false},
    {"MAX_SEND_COUNT", &CQueueServer::NetworkSettings::llMaxSendCount, 100, 2, 10000, true},
    {"MAX_RECV_COUNT", &CQueueServer::NetworkSettings::llMaxRecvCount, 100, 2, 10000, true},
    {"send_deadline", &CQueueServer::NetworkSettings::llSendDeadline, 10, 1, 3600, false},
    {"buffer_memory_mb", &CQueueServer::NetworkSettings::llBufferMemoryMb, 256, 16, 1048576, false},
    {"poll_threads", &CQueueServer::NetworkSettings::llPollThreads, 0, 0, 1024, false},
    {"poll_realtime", &CQueueServer::NetworkSettings::llPollRealTime, 1, 0, 1, false},
};

// The whole value as a decimal integer (blanks around it allowed); false for
// anything else, such as an empty value, letters or a number beyond 64 bits.
bool ParseWholeInteger(const char* lpszValue, long long& llValue) {
    errno = 0;
    char* lpEnd = nullptr;
    llValue = strtoll(lpszValue, &lpEnd, 10);
    if (lpEnd == lpszValue || errno == ERANGE)
        return false;
    while (*lpEnd == ' ' || *lpEnd == '\t') ++lpEnd;
    return *lpEnd == '\0';
}

}  // namespace

bool CQueueServer::ReadNetworkSettings(NetworkSettings& settings) {
    bool bValid = true;
    for (const NetworkKey& key : kNetworkKeys) {
        long long& llField = settings.*key.lpField;
        char szValue[64] = {0};
        const int iLen = g_cfg.GetValueStr("network", key.lpszKey, szValue, sizeof(szValue));
        if (iLen == 0) {
            llField = key.llDefault;
            continue;
        }
        long long llValue = 0;
        const bool bNumber = iLen <= (int)sizeof(szValue) && ParseWholeInteger(szValue, llValue);
        if (bNumber && key.bZeroIsDefault && llValue == 0) {
            llField = key.llDefault;
            continue;
        }
        if (!bNumber || llValue < key.llMin || llValue > key.llMax) {
            __log(_ERROR, "CQueueServer",
                  "network/%s[%s] is not an integer between %lld and %lld%s, the service does "
                  "not start !",
                  key.lpszKey, iLen <= (int)sizeof(szValue) ? szValue : "(too long)", key.llMin,
                  key.llMax, key.bZeroIsDefault ? " (or 0 for the default)" : "");
            bValid = false;
            continue;
        }
        llField = llValue;
    }
    return bValid;
}

CQueueServer::CQueueServer() {
    // The key comes before anything is opened or decoded: the database
    // passwords and encoded bodies need it. A missing key refuses Start.
    g_cfg.InitFile("QueueServer.cfg");
    m_bKeyLoaded = aes_load_key(g_cfg);

    // Nothing of the engine starts with a setting out of its range: each bad
    // one is named on a line of its own and Start refuses.
    NetworkSettings settings;
    m_bNetworkReady = ReadNetworkSettings(settings);
    if (!m_bNetworkReady)
        return;
    GameProvider::SetSendDeadline(static_cast<uint64_t>(settings.llSendDeadline) * 1000);
    GameProvider::SetBufferMemoryLimit(static_cast<uint64_t>(settings.llBufferMemoryMb) << 20);
    GameProvider::SetRealTimePolling(settings.llPollRealTime != 0);
    if (GameProvider::Initialize(static_cast<uint64_t>(settings.llMaxRecvCount),
                                 static_cast<uint64_t>(settings.llMaxSendCount),
                                 static_cast<uint64_t>(settings.llInterval),
                                 static_cast<uint64_t>(settings.llTimeout),
                                 static_cast<uint64_t>(settings.llPollThreads), 0, 0)) {
        __log(_DEBUG, "CQueueServer",
              "interval[%lld], timeout[%lld], iMaxRecvCount[%lld], iMaxSendCount[%lld], "
              "send_deadline[%lld], buffer_memory_mb[%lld], poll_threads[%lld], "
              "poll_realtime[%lld]",
              settings.llInterval, settings.llTimeout, settings.llMaxRecvCount,
              settings.llMaxSendCount, settings.llSendDeadline, settings.llBufferMemoryMb,
              settings.llPollThreads, settings.llPollRealTime);
    } else {
        __log(_ERROR, "CQueueServer", "GameProvider::Initialize() error !");
        m_bNetworkReady = false;
    }
}

CQueueServer::~CQueueServer() {
    // The endpoint reads the log worker: it stops first. Every connection is
    // closed and released before the members go.
    ServiceMetrics::Get().StopEndpoint();
    ServiceMetrics::Get().SetLogWorker(nullptr);
    GameProvider::Shutdown();
}

namespace {

int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Marks the worker busy with one request for as long as it runs.
class BusyMark {
public:
    BusyMark(std::atomic<int>& iType, std::atomic<int64_t>& llSince, uint16_t usType,
             std::chrono::steady_clock::time_point start)
        : m_iType(iType) {
        llSince.store(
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
    bool bDone = false;
};

}  // namespace

bool CQueueServer::Stop() {
    ServiceMetrics::Get().StopEndpoint();
    ServiceMetrics::Get().SetLogWorker(nullptr);
    // The engine's stop waits until the worker has left the request in hand.
    // Every backend wait of a request is bounded, but a request may hold
    // several such waits; the stop is not made to wait for them all. It runs
    // on a helper thread so that this thread can give up after
    // kEngineStopMs and still let the log worker write what is queued.
    auto lpStop = std::make_shared<EngineStop>();
    std::thread thStop([this, lpStop] {
        GameProvider::Shutdown();
        std::lock_guard<std::mutex> lock(lpStop->mutex);
        lpStop->bDone = true;
        lpStop->cond.notify_one();
    });
    bool bEngineStopped = false;
    {
        std::unique_lock<std::mutex> lock(lpStop->mutex);
        bEngineStopped = lpStop->cond.wait_for(lock, std::chrono::milliseconds(kEngineStopMs),
                                               [&] { return lpStop->bDone; });
    }
    if (bEngineStopped) {
        thStop.join();
    } else {
        thStop.detach();
        const int iType = m_iBusyType.load(std::memory_order_acquire);
        if (iType >= 0) {
            __log(_ERROR, "Stop",
                  "the worker is still inside request type[%04x] after %lld ms: the process "
                  "ends without waiting for it, its reply is not sent",
                  (unsigned)iType,
                  (long long)(SteadyMs() - m_llBusySinceMs.load(std::memory_order_relaxed)));
        } else {
            __log(_ERROR, "Stop",
                  "the network engine did not stop within %lld ms: the process ends without "
                  "waiting for it",
                  (long long)kEngineStopMs);
        }
    }
    if (!QueueLogThread::DrainAtExit(m_pQueueLogThread.get())) {
        // Its thread may still be inside a driver call: it must not be
        // destroyed under it (the process ends with _exit).
        (void)m_pQueueLogThread.release();
        return false;
    }
    return bEngineStopped;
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
    BusyMark busy(m_iBusyType, m_llBusySinceMs, type, start);
    const RequestRow* lpRow = FindRequestRow(type);
    if (lpRow == nullptr) {
        OnUnknownType(lpPlayerNode, type);
        return;
    }
    m_bLengthRefused = false;
    // Requests kept while a database was down run before any later one;
    // while some still wait, a later request without a reply waits behind
    // them.
    const bool bDeferrable = m_lpDeferred != nullptr && DeferredWrites::IsDeferrable(type);
    if (m_lpDeferred != nullptr && m_lpDeferred->HasPending()) {
        RunDeferred();
        if (bDeferrable && m_lpDeferred->HasPending() &&
            m_lpDeferred->Defer(type, buffer, length)) {
            return;
        }
    }
    const uint64_t ulExecutedBefore = m_db.ExecutedCalls() + m_webdb.ExecutedCalls();
    const uint64_t ulUnsentBefore = m_db.UnsentCalls() + m_webdb.UnsentCalls();
    if (lpRow->bLoginServer) {
        OnLoginNetMessage(lpPlayerNode, type, buffer, length);
    } else if (lpRow->fnHandler != nullptr) {
        // A row without a handler (the keep-alive) is taken and ignored.
        (this->*lpRow->fnHandler)(lpPlayerNode, buffer, length);
    }
    // Nothing of it reached a database and a call found its database down:
    // kept for when the database answers again.
    if (bDeferrable && m_db.ExecutedCalls() + m_webdb.ExecutedCalls() == ulExecutedBefore &&
        m_db.UnsentCalls() + m_webdb.UnsentCalls() != ulUnsentBefore) {
        m_lpDeferred->Defer(type, buffer, length);
    }
    ServiceMetrics::Get().Request(
        type, m_bLengthRefused ? RequestOutcome::Refused : RequestOutcome::Handled,
        std::chrono::steady_clock::now() - start);
}

void CQueueServer::RunDeferred() {
    // The handlers of these requests use the node only for their length
    // rule, which the kept message has passed, and send nothing on it: a
    // node of no connection serves.
    if (m_lpDeferredNode == nullptr)
        m_lpDeferredNode = std::make_unique<CQueuePlayer>();
    IPlayerNode* lpPlayerNode = m_lpDeferredNode.get();
    m_lpDeferred->RunPending([&](uint16_t usType, char* lpMsg, int64_t llLen) {
        const RequestRow* lpRow = FindRequestRow(usType);
        if (lpRow == nullptr || lpRow->fnHandler == nullptr)
            return true;
        const uint64_t ulExecutedBefore = m_db.ExecutedCalls() + m_webdb.ExecutedCalls();
        const uint64_t ulUnsentBefore = m_db.UnsentCalls() + m_webdb.UnsentCalls();
        (this->*lpRow->fnHandler)(lpPlayerNode, lpMsg, llLen);
        return !(m_db.ExecutedCalls() + m_webdb.ExecutedCalls() == ulExecutedBefore &&
                 m_db.UnsentCalls() + m_webdb.UnsentCalls() != ulUnsentBefore);
    });
}

void CQueueServer::OnLoginNetMessage(IPlayerNode* lpPlayerNode, uint16_t type, char* buffer,
                                     int64_t length) {
    // Only the login servers' rows are handled here; the first dispatcher
    // passes no other type.
    const RequestRow* lpRow = FindRequestRow(type);
    if (lpRow != nullptr && lpRow->bLoginServer && lpRow->fnHandler != nullptr)
        (this->*lpRow->fnHandler)(lpPlayerNode, buffer, length);
}

void CQueueServer::OnUnknownType(IPlayerNode* lpPlayerNode, uint16_t type) {
    ServiceMetrics::Get().UnknownType();
    __log(_ERROR, "OnNetMessage", "unknown type[%0x]!", (unsigned)type);
    GameProvider::Close(lpPlayerNode);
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
    m_bLengthRefused = true;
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
        GameProvider::Close(lpPlayerNode);
    return false;
}

void CQueueServer::LogOutcomeUnknown(const char* lpszModule, int iUserID, uint16_t usType,
                                     long long llAmount) {
    __log(_ERROR, lpszModule,
          "userid[%d] type[0x%04X] amount[%lld]: the call may have reached the database and is "
          "not run again, its outcome is unknown; reconcile the user's balances and data",
          iUserID, static_cast<unsigned>(usType), llAmount);
}

bool CQueueServer::CheckLength(IPlayerNode* lpPlayerNode, const char* lpszModule, int64_t length,
                               int64_t lSize) {
    if (length == lSize)
        return true;
    m_bLengthRefused = true;
    __log(_ERROR, lpszModule, "buffer length is not match ! length[%lld] != sizeof(%d)",
          (long long)length, (int)lSize);
    GameProvider::Close(lpPlayerNode);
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
    GameProvider::OnClosed(lpPlayerNode, bClosed);
}

void CQueueServer::OnTimer(int64_t tmNow) {
    (void)tmNow;
    // Kept requests also run when no new request comes.
    if (m_lpDeferred != nullptr && m_lpDeferred->HasPending())
        RunDeferred();
}

IPlayerNode* CQueueServer::OnCreatePlayer() {
    return new CQueuePlayer();
}
