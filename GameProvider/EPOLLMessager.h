// EPOLLMessager: the message layer. Cuts complete messages out of each
// connection's byte stream (carrying an incomplete one over to the next
// block), checks their headers, deciphers encoded bodies through the facade
// and hands each message to it.
//
// Threading: OnReadCompleted, OnConnectionClosed and OnTimer are called by the
// server's worker thread only, so the carry-over needs no lock.
// OnCreateContext runs on poll threads and on the main thread.
#pragma once

#include <cstdint>

#include "GameProvider/INetMessager.h"

class IGameProvider;
class EPOLLBuffer;

class EPOLLMessager : public INetMessager {
public:
    // A send-ring capacity of 0 means 100.
    EPOLLMessager(IGameProvider* lpGameProvider, uint64_t ulMaxSendCount);

    // One block of received bytes (cut anywhere in the stream). Delivers every
    // complete message in it; a bad header or an undecipherable body closes
    // the connection, and nothing more of it is delivered afterwards. The
    // bytes of an incomplete message at the end wait in a pooled buffer,
    // held only until the message is whole; when the pool's budget refuses
    // one the connection is closed like after a framing error.
    void OnReadCompleted(EPOLLContext* lpContext, char* buffer, int64_t length) override;
    void OnConnectionClosed(EPOLLContext* lpContext, bool bClosed) override;
    void OnTimer(int64_t tmNow) override;
    EPOLLContext* OnCreateContext() override;

private:
    // Offers the block to the facade's raw hook; true when it consumed it
    // (or no carry-over could be kept for what it left).
    bool OfferToHook(EPOLLBuffer* lpBuffer, char* buffer, int64_t length);
    // Cuts and delivers the messages of one block, carrying an incomplete one
    // over.
    void CutMessages(EPOLLBuffer* lpBuffer, char* buffer, int64_t length);
    // The header's length, or -1 (connection closed) when it is not valid.
    int64_t CheckHeader(EPOLLBuffer* lpBuffer, const char* lpHeader);
    // Hands one whole message of lLength bytes on; false when its body could
    // not be deciphered (connection closed).
    bool Deliver(EPOLLBuffer* lpBuffer, char* lpMessage, int64_t lLength);
    void FrameError(EPOLLBuffer* lpBuffer);

    IGameProvider* m_lpGameProvider;
    uint64_t m_ulMaxSendCount;
};
