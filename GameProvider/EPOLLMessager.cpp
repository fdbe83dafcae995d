#include "GameProvider/EPOLLMessager.h"

#include <cstdint>
#include <cstring>

#include "Common/Helpers.h"
#include "Common/log.h"
#include "Epoll/EngineCounters.h"
#include "GameProvider/EPOLLBuffer.h"
#include "GameProvider/IGameProvider.h"
#include "GameProvider/MsgHeader.h"

namespace {

uint16_t ReadBigEndian16(const char* p) {
    return static_cast<uint16_t>((static_cast<uint8_t>(p[0]) << 8) | static_cast<uint8_t>(p[1]));
}

uint16_t ReadRaw16(const char* p) {
    uint16_t v;
    memcpy(&v, p, sizeof(v));
    return v;
}

}  // namespace

EPOLLMessager::EPOLLMessager(IGameProvider* lpGameProvider, uint64_t ulMaxSendCount)
    : m_lpGameProvider(lpGameProvider),
      m_ulMaxSendCount(ulMaxSendCount == 0 ? 100 : ulMaxSendCount) {}

void EPOLLMessager::FrameError(EPOLLBuffer* lpBuffer) {
    // The stream can no longer be cut: whatever else arrives on this
    // connection is dropped until its close is reported.
    if (!lpBuffer->m_bFrameError)
        g_engineCounters.Closed(CloseReason::Protocol);
    lpBuffer->m_bFrameError = true;
    lpBuffer->m_lMsgCarryLen = 0;
    lpBuffer->CloseContext();
}

int64_t EPOLLMessager::CheckHeader(EPOLLBuffer* lpBuffer, const char* lpHeader) {
    const uint8_t cIdentity = static_cast<uint8_t>(lpHeader[offsetof(tagMsgHeader, identity)]);
    if (cIdentity != IDENTIFY_VER) {
        __log(_ALL, "EPOLLMessage::OnReadCompleted",
              "node[%08x], IDENTIFY is not match. (%d != %d), encode[%d], length[%d], "
              "version[%d], type[%x]",
              Hex32(lpBuffer->m_lpPlayerNode), cIdentity, IDENTIFY_VER,
              static_cast<uint8_t>(lpHeader[offsetof(tagMsgHeader, encode)]),
              ReadRaw16(lpHeader + offsetof(tagMsgHeader, length)),
              static_cast<uint8_t>(lpHeader[offsetof(tagMsgHeader, version)]),
              ReadRaw16(lpHeader + offsetof(tagMsgHeader, type)));
        FrameError(lpBuffer);
        return -1;
    }
    const int64_t lLength = ReadBigEndian16(lpHeader + offsetof(tagMsgHeader, length));
    if (lLength > BUFFER_SIZE || lLength < HEADER_SIZE) {
        __log(_ALL, "EPOLLMessage::OnReadCompleted",
              "node[%08x], message length(%d) greater than BUFFER_SIZE(%d) or less than "
              "HEADER_SIZE(%d).",
              Hex32(lpBuffer->m_lpPlayerNode), static_cast<int>(lLength),
              static_cast<int>(BUFFER_SIZE), static_cast<int>(HEADER_SIZE));
        FrameError(lpBuffer);
        return -1;
    }
    return lLength;
}

bool EPOLLMessager::Deliver(EPOLLBuffer* lpBuffer, char* lpMessage, int64_t lLength) {
    // The handlers read the message as its structure, whose fields want
    // 4-byte (the 64-bit ones 8-byte) alignment; a message cut from the
    // middle of a read (pipelined requests, a carried tail) may start at any
    // address, so such a message is handed over from an aligned copy.
    alignas(8) char szWork[BUFFER_SIZE];
    const uint8_t cEncode = static_cast<uint8_t>(lpMessage[offsetof(tagMsgHeader, encode)]);
    const bool bDecode = cEncode != ENCODE_NONE && lLength > HEADER_SIZE;
    if (!bDecode && reinterpret_cast<uintptr_t>(lpMessage) % 8 != 0 && lLength <= BUFFER_SIZE) {
        memcpy(szWork, lpMessage, static_cast<size_t>(lLength));
        lpMessage = szWork;
    }
    if (bDecode) {
        int64_t lDecoded =
            m_lpGameProvider->Decode(lpMessage + HEADER_SIZE, lLength - HEADER_SIZE, cEncode,
                                     szWork + HEADER_SIZE, BUFFER_SIZE - HEADER_SIZE);
        if (lDecoded < 0 || lDecoded > BUFFER_SIZE - HEADER_SIZE) {
            __log(_ALL, "EPOLLMessage::OnReadCompleted", "node[%08x], Decode Error ! (%s)",
                  Hex32(lpBuffer->m_lpPlayerNode), m_lpGameProvider->GetEncodeName(cEncode));
            FrameError(lpBuffer);
            return false;
        }
        memcpy(szWork, lpMessage, HEADER_SIZE);
        lpMessage = szWork;
        lLength = lDecoded + HEADER_SIZE;
    }
    // The handler sees the length in host order; the type stays as received.
    const uint16_t usLength = static_cast<uint16_t>(lLength);
    memcpy(lpMessage + offsetof(tagMsgHeader, length), &usLength, sizeof(usLength));
    const uint16_t usType = ReadBigEndian16(lpMessage + offsetof(tagMsgHeader, type));
    m_lpGameProvider->OnNetMessage(lpBuffer->m_lpPlayerNode, usType, lpMessage, lLength);
    return true;
}

bool EPOLLMessager::OfferToHook(EPOLLBuffer* lpBuffer, char* buffer, int64_t length) {
    // The hook sees the carried bytes by reference and may change them. With
    // none carried it is given room on the stack, and what it leaves there
    // is kept like any carry-over.
    char szRoom[BUFFER_SIZE];
    const bool bHeld = lpBuffer->m_lpMsgCarry != nullptr;
    char* lpCarry = bHeld ? lpBuffer->m_lpMsgCarry->szBuffer : szRoom;
    const bool bConsumed = m_lpGameProvider->OnReadComplete(
        lpBuffer->m_lpPlayerNode, lpCarry, lpBuffer->m_lMsgCarryLen, buffer, length);
    if (lpBuffer->m_lMsgCarryLen < 0 || lpBuffer->m_lMsgCarryLen >= BUFFER_SIZE)
        lpBuffer->m_lMsgCarryLen = 0;  // not a carry-over the cutter could go on from
    if (!bHeld && !lpBuffer->m_bFrameError &&
        !lpBuffer->KeepCarry(lpBuffer->m_lpMsgCarry, lpCarry, lpBuffer->m_lMsgCarryLen)) {
        FrameError(lpBuffer);
        return true;
    }
    return bConsumed;
}

void EPOLLMessager::OnReadCompleted(EPOLLContext* lpContext, char* buffer, int64_t length) {
    EPOLLBuffer* lpBuffer = dynamic_cast<EPOLLBuffer*>(lpContext);
    if (m_lpGameProvider == nullptr || lpBuffer == nullptr || buffer == nullptr || length <= 0) {
        __log(_ALL, "EPOLLMessage::OnReadCompleted",
              "m_lpGameProvider[%x], lpContext[%x], buffer[%x], length[%d]",
              Hex32(m_lpGameProvider), Hex32(lpContext), Hex32(buffer), static_cast<int>(length));
        return;
    }
    const int64_t lCarried = lpBuffer->m_lMsgCarryLen;
    // Refuse what follows a close of this side: a hostile peer's burst of
    // bad messages costs the worker one line, not one line per message, and
    // nothing after a closing message is run.
    if (!OfferToHook(lpBuffer, buffer, length) && !lpBuffer->m_bFrameError &&
        !lpBuffer->m_bCloseAsked) {
        CutMessages(lpBuffer, buffer, length);
    }
    // A buffer is held only while bytes are carried: one whose message has
    // been delivered, or whose connection stopped, goes back to the pool.
    if (lpBuffer->m_lMsgCarryLen == 0 || lpBuffer->m_bFrameError || lpBuffer->m_bCloseAsked) {
        lpBuffer->m_lMsgCarryLen = 0;
        lpBuffer->DropCarry(lpBuffer->m_lpMsgCarry);
    }
    // The server closes a connection whose message stays incomplete too long.
    TrackPartialStart(lpBuffer->m_lMsgPartialMs, lCarried, lpBuffer->m_lMsgCarryLen, length);
}

void EPOLLMessager::CutMessages(EPOLLBuffer* lpBuffer, char* buffer, int64_t length) {
    int64_t lConsumed = 0;
    int64_t lRemaining = length;
    if (lpBuffer->m_lMsgCarryLen > 0) {
        char* lpCarry = lpBuffer->m_lpMsgCarry->szBuffer;
        if (lpBuffer->m_lMsgCarryLen + lRemaining < HEADER_SIZE) {
            memcpy(lpCarry + lpBuffer->m_lMsgCarryLen, buffer, lRemaining);
            lpBuffer->m_lMsgCarryLen += lRemaining;
            return;
        }
        if (lpBuffer->m_lMsgCarryLen < HEADER_SIZE) {
            const int64_t lNeed = HEADER_SIZE - lpBuffer->m_lMsgCarryLen;
            memcpy(lpCarry + lpBuffer->m_lMsgCarryLen, buffer, lNeed);
            lpBuffer->m_lMsgCarryLen += lNeed;
            lConsumed += lNeed;
            lRemaining -= lNeed;
        }
        const int64_t lMessage = CheckHeader(lpBuffer, lpCarry);
        if (lMessage < 0)
            return;
        if (lpBuffer->m_lMsgCarryLen + lRemaining < lMessage) {
            memcpy(lpCarry + lpBuffer->m_lMsgCarryLen, buffer + lConsumed, lRemaining);
            lpBuffer->m_lMsgCarryLen += lRemaining;
            return;
        }
        const int64_t lNeed = lMessage - lpBuffer->m_lMsgCarryLen;
        memcpy(lpCarry + lpBuffer->m_lMsgCarryLen, buffer + lConsumed, lNeed);
        lConsumed += lNeed;
        lRemaining -= lNeed;
        lpBuffer->m_lMsgCarryLen = 0;
        // Delivered from the carry-over's buffer, which stays held until the
        // end of the block in case the block ends inside another message.
        if (!Deliver(lpBuffer, lpCarry, lMessage) || lpBuffer->m_bCloseAsked)
            return;
    }
    while (lRemaining >= HEADER_SIZE) {
        const int64_t lMessage = CheckHeader(lpBuffer, buffer + lConsumed);
        if (lMessage < 0)
            return;
        if (lRemaining < lMessage) {
            __log(_ALL, "EPOLLMessage::OnReadCompleted", "node[%08x], length[%d] >= len[%d]  ",
                  Hex32(lpBuffer->m_lpPlayerNode), static_cast<int>(lRemaining),
                  static_cast<int>(lMessage));
            break;
        }
        if (!Deliver(lpBuffer, buffer + lConsumed, lMessage) || lpBuffer->m_bCloseAsked)
            return;
        lConsumed += lMessage;
        lRemaining -= lMessage;
    }
    // Fewer bytes than one message (at most BUFFER_SIZE - 1) are left.
    if (!lpBuffer->KeepCarry(lpBuffer->m_lpMsgCarry, buffer + lConsumed, lRemaining)) {
        FrameError(lpBuffer);
        return;
    }
    lpBuffer->m_lMsgCarryLen = lRemaining;
}

void EPOLLMessager::OnConnectionClosed(EPOLLContext* lpContext, bool bClosed) {
    EPOLLBuffer* lpBuffer = dynamic_cast<EPOLLBuffer*>(lpContext);
    if (lpBuffer == nullptr)
        return;
    // Nothing of this connection is read any more: a partial message or
    // frame it left goes, and its buffers go back to the pool now rather
    // than when the object is reused.
    lpBuffer->DropCarries();
    if (m_lpGameProvider == nullptr)
        return;
    m_lpGameProvider->OnClosed(lpBuffer->m_lpPlayerNode, bClosed);
}

void EPOLLMessager::OnTimer(int64_t tmNow) {
    if (m_lpGameProvider != nullptr)
        m_lpGameProvider->OnTimer(tmNow);
}

EPOLLContext* EPOLLMessager::OnCreateContext() {
    IPlayerNode* lpPlayerNode = m_lpGameProvider ? m_lpGameProvider->OnCreatePlayer() : nullptr;
    return new EPOLLBuffer(lpPlayerNode, m_ulMaxSendCount);
}
