// CQueueServer's start-up: the four stages of Start side by side, in the
// order they run (database, listening, log worker, Redis), each returning
// its result and logging under the module name "Start" or the stage's own.
//
// Threading: main thread only. The log worker and the Redis store are
// created before listening begins and are never replaced afterwards, so the
// worker thread, whose first event follows the listening, always finds them.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "AesLib/aes.h"
#include "Common/Helpers.h"
#include "Common/IniFile.h"
#include "Common/Mutex.h"
#include "Common/log.h"
#include "QueueLogThread.h"
#include "QueueRedisServer.h"
#include "QueueServer.h"
#include "RedisSentinel.h"
#include "ServiceMetrics.h"
#include "ServiceStages.h"
#include "SettingsCatalogue.h"

namespace {

// Buffers for the password settings: the encrypted form is hex text of the
// password plus 16 bytes.
constexpr int kPasswdSize = 128;
constexpr int kPasswdEncSize = 2 * (kPasswdSize + 16) + 1;

// Reads the Redis password into szPasswd: "szPasswdEnc" (hex text of the
// AES routines, like the database passwords) wins over the plain "szPasswd".
// False, with one line, when a value is too long or cannot be deciphered;
// bWarn adds the line for a plain password beside the encrypted one. The
// password itself is never logged.
bool ReadRedisPassword(CIniFile& cfg, char (&szPasswd)[kPasswdSize], bool bWarn,
                       const char* lpszPlainKey = "szPasswd",
                       const char* lpszEncKey = "szPasswdEnc") {
    memset(szPasswd, 0, sizeof(szPasswd));
    char szEnc[kPasswdEncSize] = {0};
    int iEnc = cfg.GetValueStr("Redis", lpszEncKey, szEnc, sizeof(szEnc));
    int iPlain = cfg.GetValueStr("Redis", lpszPlainKey, nullptr, 0);
    if (iEnc > (int)sizeof(szEnc)) {
        __log(_ERROR, "StartRedisServer", "Redis/%s is too long", lpszEncKey);
        return false;
    }
    if (iEnc > 1) {
        if (iPlain > 0 && bWarn) {
            __log(_WARN, "StartRedisServer", "Redis/%s is set: Redis/%s is ignored, remove it",
                  lpszEncKey, lpszPlainKey);
        }
        bool bOk = decrypt(szEnc, szPasswd, sizeof(szPasswd));
        explicit_bzero(szEnc, sizeof(szEnc));
        if (!bOk) {
            memset(szPasswd, 0, sizeof(szPasswd));
            __log(_ERROR, "StartRedisServer", "decrypt() error ! (Redis/%s)", lpszEncKey);
            return false;
        }
        return true;
    }
    if (iPlain > (int)sizeof(szPasswd)) {
        __log(_ERROR, "StartRedisServer", "Redis/%s is too long (at most %d characters)",
              lpszPlainKey, kPasswdSize - 1);
        return false;
    }
    if (iPlain > 0)
        cfg.GetValueStr("Redis", lpszPlainKey, szPasswd, sizeof(szPasswd));
    return true;
}

// Section "Redis" for Redis through Sentinel: "sentinels" (host:port,...),
// "master_name" (default "mymaster") and the sentinels' password
// ("sentinel_passwordEnc", encrypted as "szPasswdEnc", wins over the plain
// "sentinel_password"). Null, with one line, when a value is unusable.
std::shared_ptr<RedisSentinelSettings> ReadSentinelSettings(CIniFile& cfg,
                                                            const char* lpszSentinels) {
    auto lpSettings = std::make_shared<RedisSentinelSettings>();
    std::string strErr;
    if (!ParseSentinelList(lpszSentinels, lpSettings->vecSentinels, strErr)) {
        __log(_ERROR, "StartRedisServer", "Redis/sentinels [%s]: %s", lpszSentinels,
              strErr.c_str());
        return nullptr;
    }
    char szName[129] = {0};
    const int iName = cfg.GetValueStr("Redis", "master_name", szName, sizeof(szName));
    lpSettings->strMasterName = iName > 0 ? szName : kDefaultSentinelMaster;
    if (iName > (int)sizeof(szName) || !ValidSentinelMasterName(lpSettings->strMasterName)) {
        __log(_ERROR, "StartRedisServer",
              "Redis/master_name must be 1 to 127 characters without blanks");
        return nullptr;
    }
    char szPasswd[kPasswdSize];
    if (!ReadRedisPassword(cfg, szPasswd, true, "sentinel_password", "sentinel_passwordEnc"))
        return nullptr;
    lpSettings->strPasswd = szPasswd;
    explicit_bzero(szPasswd, sizeof(szPasswd));
    return lpSettings;
}

// Hands the request table's types to the metrics, each named as the
// message catalogue names it (the row's constant for a type it lacks).
void HandRequestTypesToMetrics() {
    std::vector<MetricsRequestType> vTypes;
    for (const RequestRow& row : CQueueServer::RequestRows()) {
        const MsgCatalogueEntry* lpEntry = MsgFindEntry(row.usType, MsgRole::Request);
        vTypes.push_back({row.usType, lpEntry != nullptr ? lpEntry->lpszName : row.lpszTypeName});
    }
    ServiceMetrics::Get().SetRequestTypes(vTypes);
}

}  // namespace

int64_t CQueueServer::Start() {
    // The constructor named every setting the check refused.
    if (!m_bNetworkReady)
        return -1;
    if (!m_bKeyLoaded) {
        __log(_ERROR, "Start",
              "crypto/aes_key is missing or invalid, the service does not start !");
        return -1;
    }
    // The allow-list and the metrics endpoint first: a malformed list, or a
    // malformed or taken address, refuses the start before anything is
    // opened.
    if (!LoadAllowList())
        return -1;
    // The Redis password is deciphered once here, so that a value that
    // cannot be refuses the start before anything is opened; its stage
    // comes last.
    {
        char szPasswd[kPasswdSize];
        const bool bPasswd = ReadRedisPassword(g_cfg, szPasswd, false);
        explicit_bzero(szPasswd, sizeof(szPasswd));
        if (!bPasswd)
            return -1;
    }
    int iFsyncMs = 0;
    if (!ReadSpoolFsync(g_cfg, iFsyncMs))
        return -1;
    HandRequestTypesToMetrics();
    if (!ServiceMetrics::Get().StartEndpoint(g_cfg))
        return -1;
    if (StartDatabases() != 0)
        return -1;

    // Both exist before the first connection is accepted: a handler that
    // queues a record or asks Redis while their stages still run finds a
    // queue that keeps the record and a store that answers "Redis
    // unavailable".
    m_pQueueLogThread = CreateLogWorker(g_cfg);
    if (m_pQueueLogThread == nullptr)
        return -1;
    if (!AttachLogSpool(*m_pQueueLogThread, g_cfg))
        return -1;
    m_lpDeferredOwned = OpenDeferredWrites(*m_pQueueLogThread);
    m_atDeferred.store(m_lpDeferredOwned.get(), std::memory_order_release);
    ServiceMetrics::Get().SetLogWorker(
        [lpWorker = m_pQueueLogThread.get()](CoinLogFigures& figures) {
            ReadCoinLogFigures(*lpWorker, figures);
        });
    m_pQueueRedisServer = CreateRedisStore(g_cfg);
    // Every lane and the worker may hold a connection at once.
    m_pQueueRedisServer->SetPoolSize(static_cast<uint32_t>(std::max(8, m_iLaneCount + 1)));

    if (StartListening() != 0)
        return -1;
    // Its outcome never changes the result of Start.
    StartLogWorkerStage();
    // The last stage: its result is the result of Start.
    const int64_t iResult = StartRedisServer();
    if (iResult == 0)
        ServiceMetrics::Get().SetServiceState(ServiceState::Ready);
    return iResult;
}

// Database stage: the game database, then the web-game database, for each
// lane (the worker's own last); then the lane threads.
int64_t CQueueServer::StartDatabases() {
    for (auto& lpLane : m_vecLanes) {
        if (!lpLane->db.Open()) {
            __log(_ERROR, "Start", "m_db.Open() error !");
            return -1;
        }
        if (!lpLane->webdb.Open()) {
            __log(_ERROR, "Start", "m_db.Open() error !");
            return -1;
        }
    }
    return StartLanes() ? 0 : -1;
}

// The allow-list of the listening stage, fixed before anything is opened.
bool CQueueServer::LoadAllowList() {
    char szAllow[512] = {0};
    int iLen = g_cfg.GetValueStr("listen", "allow", szAllow, sizeof(szAllow));
    if (iLen == 0) {
        m_allowList.SetDefault();
        __log(_DEBUG, "Start",
              "listen/allow not set, peers allowed from loopback and private networks [%s]",
              m_allowList.Describe().c_str());
        return true;
    }
    if (iLen > (int)sizeof(szAllow)) {
        __log(_ERROR, "Start",
              "listen/allow is longer than %d characters, the service does not start !",
              (int)sizeof(szAllow) - 1);
        return false;
    }
    std::string strError;
    if (!m_allowList.Parse(szAllow, strError)) {
        __log(_ERROR, "Start", "listen/allow is malformed: %s, the service does not start !",
              strError.c_str());
        return false;
    }
    __log(_DEBUG, "Start", "peers allowed from [%s]", m_allowList.Describe().c_str());
    return true;
}

int64_t CQueueServer::StartListening() {
    char szAddr[32] = {0};
    int iAddrLen = g_cfg.GetValueStr("listen", "addr", szAddr, sizeof(szAddr));
    if (iAddrLen == 0) {
        __log(_ERROR, "Start", "g_cfg.GetValueStr() 'addr' error !");
        return -1;
    }
    if (iAddrLen > (int)sizeof(szAddr)) {
        __log(_ERROR, "Start", "listen/addr is longer than %d characters !",
              (int)sizeof(szAddr) - 1);
        return -1;
    }
    const long long llMaxConnection = ServiceSettingInt(g_cfg, "listen", "maxconnection");
    char szHost[32] = {0};
    int iPort = 0;
    sscanf(szAddr, "%31[^:]:%d", szHost, &iPort);
    // A port outside the 16-bit range would be cut to another port, and 0
    // would listen on a port chosen by the system that no peer knows.
    if (iPort < 1 || iPort > 65535) {
        __log(_ERROR, "Start", "listen/addr port[%d] is not between 1 and 65535 !", iPort);
        return -1;
    }

    m_lpQueueServer =
        GameProvider::Create(true, szHost, (uint16_t)iPort, 0, (uint64_t)llMaxConnection, AF_INET,
                             SOCK_STREAM, IPPROTO_TCP);
    if (m_lpQueueServer == nullptr) {
        int iErr = errno;
        __log(_ERROR, "Start",
              "GameProvider::Create() error, host[%s], port[%d], errno[%d], info[%s] !", szHost,
              iPort, iErr, strerror(iErr));
        return -1;
    }
    if (!GameProvider::RecvData(m_lpQueueServer)) {
        __log(_ERROR, "Start", "RecvData() error !, node = %08x", Hex32(m_lpQueueServer));
        GameProvider::Close(m_lpQueueServer);
        return -1;
    }
    __log(_DEBUG, "Start", "listen and start service success, host[%s], port[%d], node = %08x !",
          szHost, iPort, Hex32(m_lpQueueServer));
    return 0;
}

// Log-worker stage.
void CQueueServer::StartLogWorkerStage() {
    StartLogWorker(*m_pQueueLogThread, m_mutMapThread);
}

// Redis stage.
int64_t CQueueServer::StartRedisServer() {
    return StartRedisStage(g_cfg, *m_pQueueRedisServer);
}

std::unique_ptr<QueueLogThread> CreateLogWorker(CIniFile& cfg) {
    const int iQueSize =
        static_cast<int>(ServiceSettingInt(cfg, "qp_coin_interface_db", "msgque_size"));
    std::unique_ptr<QueueLogThread> lpWorker;
    try {
        lpWorker = std::make_unique<QueueLogThread>(QueueLogThread::kRecordSizeLimit, iQueSize);
    } catch (const std::bad_alloc&) {
        __log(_ERROR, "CQueueServer::Start",
              "qp_coin_interface_db/msgque_size[%d]: no memory for the queue, the service does "
              "not start !",
              iQueSize);
        return nullptr;
    }
    lpWorker->SetReopenInterval(
        static_cast<int>(ServiceSettingInt(cfg, "qp_coin_interface_db", "reopen_interval")));
    lpWorker->SetMsgQueName("Mysql_MsgQue");
    return lpWorker;
}

void StartLogWorker(QueueLogThread& worker, CMutex& mutMapThread) {
    // A database that is down now is not a reason to lose records: the
    // worker keeps them queued and connects as soon as it can.
    bool bOpen = worker.CreateDb();
    bool bStarted = false;
    {
        CAutoLock lock(mutMapThread);
        bStarted = worker.Start();
    }
    if (!bStarted) {
        // Kept all the same: handlers queue into it without a check, and at
        // exit each record it holds goes to the log in full.
        __log(_ERROR, "CQueueServer::Start", "Create Failed!");
        return;
    }
    if (bOpen) {
        __log(_DEBUG, "CQueueServer::Start", "Create Success que_size[%d]",
              worker.GetQueueCapacity());
    } else {
        __log(_WARN, "CQueueServer::Start",
              "Create Success que_size[%d], log database not open yet: records wait in the "
              "queue, connecting every [%d]s",
              worker.GetQueueCapacity(), worker.GetReopenInterval());
    }
}

std::unique_ptr<QueueRedisServer> CreateRedisStore(CIniFile& cfg) {
    auto lpStore = std::make_unique<QueueRedisServer>();
    char szLabel[QueueRedisServer::MAX_TOKEN_LABEL + 1] = {0};
    int iLabel = cfg.GetValueStr("crypto", "token_label", szLabel, sizeof(szLabel));
    if (iLabel > (int)sizeof(szLabel) || (iLabel > 0 && !lpStore->SetTokenLabel(szLabel))) {
        __log(_WARN, "StartRedisServer",
              "crypto/token_label is empty or longer than %d characters: built-in label used",
              (int)QueueRedisServer::MAX_TOKEN_LABEL);
    }
    explicit_bzero(szLabel, sizeof(szLabel));
    return lpStore;
}

int64_t StartRedisStage(CIniFile& cfg, QueueRedisServer& store) {
    char szServer[32] = {0};
    char szHost[32] = {0};
    int iPort = 0;
    cfg.GetValueStr("Redis", "redis_server", szServer, sizeof(szServer));
    if (sscanf(szServer, "%31[^:]:%d", szHost, &iPort) < 1)
        szHost[0] = '\0';
    const int iTimeout = static_cast<int>(ServiceSettingInt(cfg, "Redis", "timeout"));
    const int iQueSize = static_cast<int>(ServiceSettingInt(cfg, "Redis", "msgque_size"));

    char szPasswd[kPasswdSize];
    if (!ReadRedisPassword(cfg, szPasswd, true)) {
        __log(_ERROR, "StartRedisServer", "CRedisServer::Start ip:port[%s:%d] failed", szHost,
              iPort);
        return 1;
    }

    // Through sentinels when they are listed: the primary they name replaces
    // "redis_server".
    char szSentinels[512] = {0};
    const int iSentinels = cfg.GetValueStr("Redis", "sentinels", szSentinels, sizeof(szSentinels));
    if (iSentinels > (int)sizeof(szSentinels)) {
        __log(_ERROR, "StartRedisServer", "Redis/sentinels is longer than %d characters",
              (int)sizeof(szSentinels) - 1);
        explicit_bzero(szPasswd, sizeof(szPasswd));
        return 1;
    }
    if (iSentinels > 1) {
        if (szHost[0] != '\0') {
            __log(_WARN, "StartRedisServer",
                  "Redis/sentinels is set: Redis/redis_server is ignored, the sentinels name the "
                  "primary");
        }
        std::shared_ptr<RedisSentinelSettings> lpSettings = ReadSentinelSettings(cfg, szSentinels);
        const bool bRefused =
            lpSettings == nullptr || store.StartRedisSentinel(lpSettings, szPasswd, iTimeout);
        explicit_bzero(szPasswd, sizeof(szPasswd));
        const int64_t iResult = bRefused ? 1 : 0;
        __log(_DEBUG, "StartRedisServer",
              "Create RedisThread Success, que_size[%d], sentinels[%s], timeout[%d], "
              "result[%lld]",
              iQueSize, szSentinels, iTimeout, (long long)iResult);
        return iResult;
    }

    uint32_t uPort = iPort > 0 ? static_cast<uint32_t>(iPort) : 0;
    bool bRefused = store.StartRedisServer(szHost, uPort, szPasswd, iTimeout);
    explicit_bzero(szPasswd, sizeof(szPasswd));
    int64_t iResult = bRefused ? 1 : 0;
    __log(_DEBUG, "StartRedisServer",
          "Create RedisThread Success, que_size[%d], ip[%s], port[%d], timeout[%d], result[%lld]",
          iQueSize, szHost, iPort, iTimeout, (long long)iResult);
    return iResult;
}
