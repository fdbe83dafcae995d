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
#include "ServiceMetrics.h"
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
    // The endpoint reads the log worker: it stops first. Every connection is
    // closed and released before the members go.
    ServiceMetrics::Get().StopEndpoint();
    ServiceMetrics::Get().SetLogWorker(nullptr);
    GameProvider::Shutdown();
}

bool CQueueServer::Stop() {
    ServiceMetrics::Get().StopEndpoint();
    ServiceMetrics::Get().SetLogWorker(nullptr);
    GameProvider::Shutdown();
    if (!QueueLogThread::DrainAtExit(m_pQueueLogThread.get())) {
        // Its thread may still be inside a driver call: it must not be
        // destroyed under it (the process ends with _exit).
        (void)m_pQueueLogThread.release();
        return false;
    }
    return true;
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
    const RequestRow* lpRow = FindRequestRow(type);
    if (lpRow == nullptr) {
        OnUnknownType(lpPlayerNode, type);
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    m_bLengthRefused = false;
    if (lpRow->bLoginServer) {
        OnLoginNetMessage(lpPlayerNode, type, buffer, length);
    } else if (lpRow->fnHandler != nullptr) {
        // A row without a handler (the keep-alive) is taken and ignored.
        (this->*lpRow->fnHandler)(lpPlayerNode, buffer, length);
    }
    ServiceMetrics::Get().Request(
        type, m_bLengthRefused ? RequestOutcome::Refused : RequestOutcome::Handled,
        std::chrono::steady_clock::now() - start);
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
}

IPlayerNode* CQueueServer::OnCreatePlayer() {
    return new CQueuePlayer();
}
