// Round trips through the whole engine: accept, read, framing, dispatch,
// send ring and send thread.
#include <gtest/gtest.h>

#include "AesLib/aes.h"
#include "EngineTestSupport.h"

using namespace enginetest;

namespace {

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(aes_set_key("0123456789abcdef", 0));
        ASSERT_TRUE(m_provider.Initialize(0, 0, 20, 120, 2, 0, 0));
        m_usPort = m_provider.Listen();
        ASSERT_NE(m_usPort, 0);
    }

    TestProvider m_provider;
    uint16_t m_usPort = 0;
};

TEST_F(EngineTest, EchoesMessagesOfEverySize) {
    Client client(m_usPort);
    ASSERT_TRUE(client.Connected());
    for (size_t body : {0, 1, 100, 4088}) {
        std::string request = MakeMessage(kEcho, std::string(body, 'x'));
        ASSERT_TRUE(client.Send(request));
        std::string reply;
        ASSERT_TRUE(client.Recv(reply, request.size())) << body;
        EXPECT_EQ(reply, request) << body;  // version 3, reserve 0, same type and body
    }
}

TEST_F(EngineTest, ManyMessagesInOneWriteComeBackInOrder) {
    Client client(m_usPort);
    std::string batch;
    for (int i = 0; i < 50; ++i) batch += MakeMessage(kEcho, std::string(i * 7, 'a' + i % 26));
    ASSERT_TRUE(client.Send(batch));
    std::string reply;
    ASSERT_TRUE(client.Recv(reply, batch.size()));
    EXPECT_EQ(reply, batch);
}

TEST_F(EngineTest, AesBodyArrivesDeciphered) {
    const std::string plain = "a body of the length of several blocks, 41";
    std::string cipher(plain.size() + 16, '\0');
    int iOut = 0;
    ASSERT_EQ(aes_enc_r(reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size()), nullptr, 0,
                        reinterpret_cast<unsigned char*>(&cipher[0]), &iOut),
              0);
    cipher.resize(iOut);
    Client client(m_usPort);
    ASSERT_TRUE(client.Send(MakeMessage(kEcho, cipher, ENCODE_AES)));
    std::string reply;
    ASSERT_TRUE(client.Recv(reply, plain.size() + HEADER_SIZE));
    // The reply goes out plain, with the deciphered body.
    EXPECT_EQ(reply, MakeMessage(kEcho, plain));
    auto delivered = m_provider.DeliveredCopy();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].bytes[1], static_cast<char>(ENCODE_AES));  // encode kept
    uint16_t usLength;
    memcpy(&usLength, &delivered[0].bytes[2], 2);
    EXPECT_EQ(usLength, plain.size() + HEADER_SIZE);  // host order, deciphered size
}

TEST_F(EngineTest, ReadsOfExactly4096BytesAreCutAcrossBoundaries) {
    // 4 KiB messages sent in one go arrive in reads that end inside messages.
    Client client(m_usPort);
    std::string batch;
    for (int i = 0; i < 20; ++i) batch += MakeMessage(kEcho, std::string(4000 + i, 'q'));
    ASSERT_TRUE(client.Send(batch));
    std::string reply;
    ASSERT_TRUE(client.Recv(reply, batch.size()));
    EXPECT_EQ(reply, batch);
}

TEST_F(EngineTest, BinaryConnectionIsNeverSwitchedToWebSocket) {
    // Text that looks like an upgrade request inside and after binary messages
    // is data like any other.
    Client client(m_usPort);
    const std::string text = "GET / HTTP/1.1\r\nConnection: Upgrade\r\n\r\n";
    std::string request = MakeMessage(kEcho, text);
    ASSERT_TRUE(client.Send(request));
    std::string reply;
    ASSERT_TRUE(client.Recv(reply, request.size()));
    EXPECT_EQ(reply, request);
    ASSERT_TRUE(client.Send(request));
    ASSERT_TRUE(client.Recv(reply, request.size()));
    EXPECT_EQ(reply, request);
}

TEST_F(EngineTest, RefusedPeerIsClosedBeforeAnythingIsReported) {
    m_provider.m_bAdmit = false;
    Client client(m_usPort);
    client.Send(MakeMessage(kEcho, "x"));
    EXPECT_TRUE(client.WaitEnd());
    m_provider.m_bAdmit = true;
    Client admitted(m_usPort);
    std::string request = MakeMessage(kEcho, "y");
    ASSERT_TRUE(admitted.Send(request));
    std::string reply;
    ASSERT_TRUE(admitted.Recv(reply, request.size()));
    auto delivered = m_provider.DeliveredCopy();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].bytes.substr(8), "y");
    EXPECT_EQ(m_provider.ClosedCount(), 0u);
    EXPECT_EQ(m_provider.LiveConnections(), 2u);  // the listener and the admitted one
}

// TCP_NODELAY as the engine's own getsockopt sees it: 1, 0, or -1 when the
// node has no connection or the call fails.
int NoDelayOf(IPlayerNode* lpNode) {
    EPOLLContext* lpContext = nullptr;
    if (lpNode != nullptr)
        lpNode->GetContext(&lpContext);
    int iOn = 0;
    socklen_t len = sizeof(iOn);
    if (lpContext == nullptr || lpContext->getsockopt(IPPROTO_TCP, TCP_NODELAY, &iOn, &len) != 0)
        return -1;
    return iOn != 0 ? 1 : 0;
}

TEST_F(EngineTest, EveryConnectedSocketHasNoDelay) {
    // Accepted: a binary peer, and one upgraded to WebSocket (the same kind of
    // accepted socket until its first read).
    Client binary(m_usPort), ws(m_usPort);
    ASSERT_TRUE(binary.Send(MakeMessage(kRecord, "binary")));
    std::string reply;
    ASSERT_TRUE(ws.Send(kWebSocketUpgrade));
    ASSERT_TRUE(ws.Recv(reply, kWebSocketReplySize));
    ASSERT_TRUE(ws.Send(ClientFrame(0x2, MakeMessage(kRecord, "websocket"))));
    ASSERT_TRUE(WaitUntil([&] { return m_provider.DeliveredCount() == 2; }));
    for (const Delivered& d : m_provider.DeliveredCopy()) {
        EXPECT_EQ(NoDelayOf(d.lpNode), 1) << d.bytes.substr(HEADER_SIZE);
    }

    // Created by the engine and connected: blocking, and within a time.
    for (uint64_t ulConnectTime : {0, 2000}) {
        IPlayerNode* lpNode = m_provider.Create(false, "127.0.0.1", m_usPort, ulConnectTime, 10,
                                                AF_INET, SOCK_STREAM, IPPROTO_TCP);
        ASSERT_NE(lpNode, nullptr) << ulConnectTime;
        EXPECT_EQ(NoDelayOf(lpNode), 1) << ulConnectTime;
        m_provider.Close(lpNode);
    }
}

TEST_F(EngineTest, TimerTicksWithoutTraffic) {
    const uint64_t ulStart = m_provider.m_ulTicks;
    EXPECT_TRUE(WaitUntil([&] { return m_provider.m_ulTicks > ulStart + 20; }));
}

}  // namespace
