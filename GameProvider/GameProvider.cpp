/*
 * Wires the message layer, server and send path together and passes the service's calls to
 * whichever owns the work. Initialize builds the three, and until then the forwarding calls find
 * null pointers and answer with false, null, zero or no action, except DrainInput, which reports
 * true. Settings made earlier are kept in fields and handed over once their component exists.
 * Closing runs in two steps: Close asks the send path to close a connection, and the later
 * OnClosed notification returns to it for release. The rest are default hooks, address lookup and
 * the AES body coding.
 */
#include "GameProvider/GameProvider.h"

#include <climits>
#include <cstring>

#include "AesLib/aes.h"
#include "Epoll/BufferBudget.h"
#include "GameProvider/EPOLLBuffer.h"
#include "GameProvider/EPOLLMessager.h"
#include "GameProvider/EPOLLServer.h"
#include "GameProvider/NetSender.h"

namespace {

// Gives null for a null node, and also for a node that writes nothing, because the local starts
// out null. Callers therefore need one check for both cases.
EPOLLContext* ContextOf(IPlayerNode* lpPlayerNode) {
    if (lpPlayerNode == nullptr)
        return nullptr;
    EPOLLContext* lpContext = nullptr;
    lpPlayerNode->GetContext(&lpContext);
    return lpContext;
}

}  // namespace

GameProvider::~GameProvider() {
    // The server first: stopping it releases every connection through the
    // message layer and the send path, which must still be there, and its
    // destruction stops the worker that calls the message layer. The send
    // path goes last; destroying it stops the send thread.
    if (m_lpNetProvider != nullptr)
        m_lpNetProvider->Shutdown();
    // Left to the language, the fields would go in reverse order of declaration: send path,
    // server, message layer. The explicit resets replace that order.
    m_lpNetProvider.reset();
    m_lpNetMessager.reset();
    m_lpNetSender.reset();
}

bool GameProvider::Initialize(uint64_t ulMaxRecvCount, uint64_t ulMaxSendCount, uint64_t ulInterval,
                              uint64_t ulTimeout, uint64_t ulNetThreadCount, uint64_t ulContextInit,
                              uint64_t ulReadBuffer) {
    // Components that already exist are kept, so a repeated call does not rebuild them, and new
    // values of ulMaxRecvCount or ulMaxSendCount no longer reach their constructors.
    if (m_lpNetMessager == nullptr)
        m_lpNetMessager = std::make_unique<EPOLLMessager>(this, ulMaxSendCount);
    if (m_lpNetProvider == nullptr) {
        m_lpNetProvider =
            std::make_unique<EPOLLServer>(this, m_lpNetMessager.get(), ulMaxRecvCount);
        // A setter called before the server existed could only store its value; calling it again
        // with the stored value passes it on. This must come before the server's Initialize below.
        SetRealTimePolling(m_bRealTimePolling);
        SetMessageTimeout(m_ulMessageTimeoutMs);
    }
    if (m_lpNetSender == nullptr) {
        m_lpNetSender = std::make_unique<NetSender>(m_lpNetProvider.get(), this, ulMaxSendCount);
        SetSendDeadline(m_ulSendDeadlineMs);
    }
    // False here leaves the server unstarted. If the server's own start fails instead, the send
    // path stays initialized and all the components stay built.
    if (!m_lpNetSender->Initialize())
        return false;
    return m_lpNetProvider->Initialize(ulInterval, ulTimeout, ulNetThreadCount, ulContextInit,
                                       ulReadBuffer);
}

void GameProvider::Shutdown() {
    if (m_lpNetProvider != nullptr)
        m_lpNetProvider->Shutdown();
}

bool GameProvider::DrainInput(int64_t llBoundMs, int64_t llQuietMs) {
    auto* lpServer = dynamic_cast<EPOLLServer*>(m_lpNetProvider.get());
    // Without a server there is no input to wait for, which counts as having ended quiet.
    return lpServer == nullptr || lpServer->DrainInput(llBoundMs, llQuietMs);
}

IPlayerNode* GameProvider::Create(bool bBind, const char* lpszHost, uint16_t nPort,
                                  uint64_t ulConnectTime, uint64_t ulMaxConnections, int family,
                                  int type, int protocol) {
    if (m_lpNetProvider == nullptr)
        return nullptr;
    EPOLLContext* lpContext = m_lpNetProvider->Create(bBind, lpszHost, nPort, ulConnectTime,
                                                      ulMaxConnections, family, type, protocol);
    // The cast yields null both for a failed Create and for a context that is not an EPOLLBuffer,
    // so the caller sees null in either case.
    EPOLLBuffer* lpBuffer = dynamic_cast<EPOLLBuffer*>(lpContext);
    return lpBuffer != nullptr ? lpBuffer->m_lpPlayerNode : nullptr;
}

bool GameProvider::RecvData(IPlayerNode* lpPlayerNode) {
    EPOLLContext* lpContext = ContextOf(lpPlayerNode);
    return lpContext != nullptr && lpContext->RecvData();
}

bool GameProvider::SendData(IPlayerNode* lpPlayerNode, uint16_t type, const char* buf, int64_t len,
                            uint8_t encode) {
    return m_lpNetSender != nullptr &&
           m_lpNetSender->SendData(lpPlayerNode, type, buf, len, encode);
}

void GameProvider::Close(IPlayerNode* lpPlayerNode) {
    if (m_lpNetSender != nullptr)
        m_lpNetSender->Close(lpPlayerNode);
}

int64_t GameProvider::SendRoom(IPlayerNode* lpPlayerNode) {
    auto* lpSender = dynamic_cast<NetSender*>(m_lpNetSender.get());
    // Zero tells the caller that no reply can be taken when there is no send path yet.
    return lpSender != nullptr ? lpSender->SendRoom(lpPlayerNode) : 0;
}

void GameProvider::WakeWorker() {
    if (auto* lpServer = dynamic_cast<EPOLLServer*>(m_lpNetProvider.get()))
        lpServer->WakeWorker();
}

void GameProvider::SetSendDeadline(uint64_t ulMilliseconds) {
    // Stored even when no sender exists, since Initialize reads it back after building one.
    m_ulSendDeadlineMs = ulMilliseconds;
    if (auto* lpSender = dynamic_cast<NetSender*>(m_lpNetSender.get()))
        lpSender->SetSendDeadline(static_cast<int64_t>(ulMilliseconds));
}

void GameProvider::SetMessageTimeout(uint64_t ulMilliseconds) {
    m_ulMessageTimeoutMs = ulMilliseconds;
    if (auto* lpServer = dynamic_cast<EPOLLServer*>(m_lpNetProvider.get()))
        lpServer->SetMessageTimeout(static_cast<int64_t>(ulMilliseconds));
}

void GameProvider::SetRealTimePolling(bool bRealTime) {
    m_bRealTimePolling = bRealTime;
    if (auto* lpServer = dynamic_cast<Epoll*>(m_lpNetProvider.get()))
        lpServer->SetRealTimePolling(bRealTime);
}

void GameProvider::SetBufferMemoryLimit(uint64_t ulBytes) {
    // The budget belongs to the process, so the limit is shared by all providers in it and needs
    // no component to be built.
    BufferBudget::Process().SetLimit(ulBytes);
}

bool GameProvider::OnReadComplete(IPlayerNode* /*lpPlayerNode*/, char* /*NodeBuffer*/,
                                  int64_t& /*NodeLength*/, const char* /*ReadBuffer*/,
                                  int64_t /*ReadLength*/) {
    // By default the block is not consumed, so it goes on to the framing.
    return false;
}

void GameProvider::OnNetMessage(IPlayerNode* /*lpPlayerNode*/, uint16_t /*type*/, char* /*buffer*/,
                                int64_t /*length*/) {}

void GameProvider::OnClosed(IPlayerNode* lpPlayerNode, bool /*bClosed*/) {
    if (m_lpNetSender != nullptr)
        m_lpNetSender->OnClosed(lpPlayerNode);
}

void GameProvider::OnTimer(int64_t /*tmNow*/) {}

uint64_t GameProvider::GetPlayerAddrIn(IPlayerNode* lpPlayerNode, sockaddr_in* lpAddr,
                                       bool bLocal) {
    EPOLLContext* lpContext = ContextOf(lpPlayerNode);
    if (lpContext == nullptr)
        return ~0ULL;
    const sockaddr_in& addr = lpContext->GetContextAddrIn(bLocal);
    if (lpAddr != nullptr)
        *lpAddr = addr;
    return static_cast<uint64_t>(addr.sin_addr.s_addr);
}

const char* GameProvider::GetEncodeName(uint8_t encode) {
    switch (encode) {
        case ENCODE_NONE:
            return "NONE";
        case ENCODE_AES:
            return "AES";
        default:
            return "Unknown";
    }
}

// An empty body gives 0 before anything else is checked, even with null pointers or another
// encoding. A body of 100 bytes needs lLength of at least 116; with 115 the result is -1. Testing
// against INT_MAX - 16 first keeps the addition from overflowing and the lengths within the int
// that the AES call takes. ENCODE_NONE with a non-empty body is refused, not copied.
int64_t GameProvider::Encode(const char* lpMsgData, int64_t lMsgLen, uint8_t encode,
                             char* lpszEncode, int64_t lLength) {
    if (lMsgLen == 0)
        return 0;
    // The cipher text is 16 bytes longer than the plain text; it must fit.
    if (lpMsgData == nullptr || lpszEncode == nullptr || lMsgLen < 0 || lLength <= 0 ||
        encode != ENCODE_AES || lMsgLen > INT_MAX - 16 || lMsgLen + 16 > lLength) {
        return -1;
    }
    int iOut = 0;
    if (aes_enc_r(reinterpret_cast<const unsigned char*>(lpMsgData), static_cast<int>(lMsgLen),
                  nullptr, 0, reinterpret_cast<unsigned char*>(lpszEncode), &iOut) != 0) {
        return -1;
    }
    return iOut;
}

// Mirrors Encode: 116 bytes of input need room for 100. Input of 1 to 15 bytes is refused, as the
// subtraction would go negative and pass the room check. Exactly 16 bytes passes the checks with
// an empty plain text, provided lLength is above zero.
int64_t GameProvider::Decode(const char* lpMsgData, int64_t lMsgLen, uint8_t encode,
                             char* lpszDecode, int64_t lLength) {
    if (lMsgLen == 0)
        return 0;
    // The plain text is 16 bytes shorter than the cipher text.
    if (lpMsgData == nullptr || lpszDecode == nullptr || lMsgLen < 16 || lLength <= 0 ||
        encode != ENCODE_AES || lMsgLen > INT_MAX || lMsgLen - 16 > lLength) {
        return -1;
    }
    int iOut = 0;
    if (aes_dec_r(reinterpret_cast<const unsigned char*>(lpMsgData), static_cast<int>(lMsgLen),
                  nullptr, 0, reinterpret_cast<unsigned char*>(lpszDecode), &iOut) != 0) {
        return -1;
    }
    return iOut;
}

bool GameProvider::OnAcceptPeer(const sockaddr_in& /*addrPeer*/) {
    return true;
}
