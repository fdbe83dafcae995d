#include "QueueServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "AesLib/aes.h"
#include "Common/IniFile.h"
#include "Common/log.h"
#include "QueueLogThread.h"
#include "QueuePlayer.h"
#include "RedisStage.h"
#include "queue_msg.h"

CQueueServer::CQueueServer() {
    // The key comes before anything is opened or decoded: the database
    // passwords and encoded bodies need it. A missing key refuses Start.
    g_cfg.InitFile("QueueServer.cfg");
    m_bKeyLoaded = aes_load_key(g_cfg);

    int iInterval = g_cfg.GetValueInt("network", "interval", 20);
    int iTimeout = g_cfg.GetValueInt("network", "timeout", 120);
    int iMaxSendCount = g_cfg.GetValueInt("network", "MAX_SEND_COUNT", 0);
    int iMaxRecvCount = g_cfg.GetValueInt("network", "MAX_RECV_COUNT", 0);
    if (GameProvider::Initialize(iMaxRecvCount, iMaxSendCount, iInterval, iTimeout, 0, 0, 0)) {
        __log(_DEBUG, "CQueueServer",
              "interval[%d], timeout[%d], iMaxRecvCount[%d], iMaxSendCount[%d]", iInterval,
              iTimeout, iMaxRecvCount, iMaxSendCount);
    } else {
        __log(_ERROR, "CQueueServer", "GameProvider::Initialize() error !");
    }
}

CQueueServer::~CQueueServer() {
    // Every connection is closed and released before the members go.
    GameProvider::Shutdown();
}

int64_t CQueueServer::Start() {
    if (!m_bKeyLoaded) {
        __log(_ERROR, "Start",
              "crypto/aes_key is missing or invalid, the service does not start !");
        return -1;
    }

    // Database stage.
    if (!m_db.Open()) {
        __log(_ERROR, "Start", "m_db.Open() error !");
        return -1;
    }
    if (!m_webdb.Open()) {
        __log(_ERROR, "Start", "m_db.Open() error !");
        return -1;
    }

    // Listening stage.
    if (StartListening() != 0)
        return -1;

    // Log-worker stage: its outcome never changes the result of Start. The
    // worker exists from here on, also while the log database is down.
    m_pQueueLogThread = QueueLogThread::StartLogWorker(m_mutMapThread);

    // Redis stage, the last one: its result is the result of Start.
    return StartRedisServer();
}

int64_t CQueueServer::StartRedisServer() {
    return StartRedisStage(g_cfg, m_pQueueRedisServer);
}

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
    // The allow-list is fixed before the first connection can be accepted.
    if (!LoadAllowList())
        return -1;

    int iMaxConnection = g_cfg.GetValueInt("listen", "maxconnection", 10000);
    char szHost[32] = {0};
    int iPort = 0;
    sscanf(szAddr, "%31[^:]:%d", szHost, &iPort);
    // A port outside the 16-bit range would be cut to another port, and 0
    // would listen on a port chosen by the system that no peer knows.
    if (iPort < 1 || iPort > 65535) {
        __log(_ERROR, "Start", "listen/addr port[%d] is not between 1 and 65535 !", iPort);
        return -1;
    }

    m_lpQueueServer = GameProvider::Create(true, szHost, (uint16_t)iPort, 0, iMaxConnection,
                                           AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (m_lpQueueServer == nullptr) {
        int iErr = errno;
        __log(_ERROR, "Start",
              "GameProvider::Create() error, host[%s], port[%d], errno[%d], info[%s] !", szHost,
              iPort, iErr, strerror(iErr));
        return -1;
    }
    if (!GameProvider::RecvData(m_lpQueueServer)) {
        __log(_ERROR, "Start", "RecvData() error !, node = %08x",
              (unsigned)(uintptr_t)m_lpQueueServer);
        GameProvider::Close(m_lpQueueServer);
        return -1;
    }
    __log(_DEBUG, "Start", "listen and start service success, host[%s], port[%d], node = %08x !",
          szHost, iPort, (unsigned)(uintptr_t)m_lpQueueServer);
    return 0;
}

bool CQueueServer::OnAcceptPeer(const sockaddr_in& addr) {
    if (m_allowList.IsAllowed(addr.sin_addr.s_addr))
        return true;
    char szIP[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &addr.sin_addr, szIP, sizeof(szIP));
    // Refused before anything is read from it.
    __log(_WARN, "OnAcceptPeer", "peer %s:%d is not in listen/allow, connection closed !", szIP,
          (int)ntohs(addr.sin_port));
    return false;
}

void CQueueServer::OnNetMessage(IPlayerNode* lpPlayerNode, uint16_t type, char* buffer,
                                int64_t length) {
    if (lpPlayerNode == nullptr || buffer == nullptr)
        return;
    switch (type) {
        case 0x00A0:
            OnServerRegisterReq(lpPlayerNode, buffer, length);
            return;
        case 0x00D1:
            OnGameUserLoginRequest(lpPlayerNode, buffer, length);
            return;
        case 0x00D5:
            OnGameUserDisconnectReq(lpPlayerNode, buffer, length);
            return;
        case 0xD080:
            OnUserGameDataRequest(lpPlayerNode, buffer, length);
            return;
        // Login-server and lobby requests go through the second dispatcher.
        case 0x00E1:
        case 0x00E3:
        case 0x00E4:
        case 0x00E5:
        case 0x00E6:
        case 0x00E7:
        case 0x00E8:
        case 0x00E9:
        case 0x9000:
        case 0xA001:
        case 0xA003:
            OnLoginNetMessage(lpPlayerNode, type, buffer, length);
            return;
        case 0xF0F1:  // keep-alive: ignored, no reply, no line
            return;
        default:
            OnUnknownType(lpPlayerNode, type);
            return;
    }
}

void CQueueServer::OnLoginNetMessage(IPlayerNode* lpPlayerNode, uint16_t type, char* buffer,
                                     int64_t length) {
    (void)buffer;
    (void)length;
    switch (type) {
        // A login type whose handler is not built in is unknown like any other.
        default:
            OnUnknownType(lpPlayerNode, type);
            return;
    }
}

void CQueueServer::OnUnknownType(IPlayerNode* lpPlayerNode, uint16_t type) {
    __log(_ERROR, "OnNetMessage", "unknown type[%0x]!", (unsigned)type);
    GameProvider::Close(lpPlayerNode);
}

bool CQueueServer::CheckLength(IPlayerNode* lpPlayerNode, const char* lpszModule, int64_t length,
                               int64_t lSize) {
    if (length == lSize)
        return true;
    __log(_ERROR, lpszModule, "buffer length is not match ! length[%lld] != sizeof(%d)",
          (long long)length, (int)lSize);
    GameProvider::Close(lpPlayerNode);
    return false;
}

void CQueueServer::OnServerRegisterReq(IPlayerNode* lpPlayerNode, char* buffer, int64_t length) {
    if (!CheckLength(lpPlayerNode, "OnServerRegisterReq", length, sizeof(QServerRegisterReq)))
        return;
    const QServerRegisterReq* lpReq = reinterpret_cast<const QServerRegisterReq*>(buffer);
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
}

IPlayerNode* CQueueServer::OnCreatePlayer() {
    return new CQueuePlayer();
}
