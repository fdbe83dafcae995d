// An upgraded connection whose frames can no longer be followed (a Close
// frame, or a frame announced longer than a frame may be) is closed, and the
// reads already waiting for the worker are not unwrapped any more: their bytes
// no longer start at a frame boundary, so nothing of them may reach the
// message layer.
#include <gtest/gtest.h>

#include "EngineTestSupport.h"

using namespace enginetest;

namespace {

struct StopCase {
    const char* lpszName;
    std::string stop;  // the bytes that end the unwrapping
};

class WebSocketStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(WebSocketStop, LaterReadsAreNotDelivered) {
    TestProvider provider;
    ASSERT_TRUE(provider.Initialize(0, 0, 20, 120, 2, 0, 0));
    const uint16_t usPort = provider.Listen();
    ASSERT_NE(usPort, 0);

    Client ws(usPort);
    ASSERT_TRUE(ws.Send(kWebSocketUpgrade));
    std::string reply;
    ASSERT_TRUE(ws.Recv(reply, kWebSocketReplySize));  // the 101 reply with its accept value
    ASSERT_EQ(reply.substr(0, 12), "HTTP/1.1 101");

    // Hold the worker, so that both reads of the WebSocket peer wait for it.
    provider.Block();
    Client plain(usPort);
    ASSERT_TRUE(plain.Send(MakeMessage(kBlock, "")));
    ASSERT_TRUE(provider.WaitBlocked());

    ASSERT_TRUE(ws.Send(GetParam().stop));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(ws.Send(ClientFrame(0x2, MakeMessage(kRecord, "after the stop"))));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    provider.Unblock();

    EXPECT_TRUE(ws.WaitEnd());
    ASSERT_TRUE(WaitUntil([&] { return provider.ClosedCount() >= 1; }));
    for (const Delivered& d : provider.DeliveredCopy()) {
        EXPECT_EQ(d.type, kBlock) << "delivered after the stop: " << d.bytes.substr(HEADER_SIZE);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, WebSocketStop,
                         ::testing::Values(StopCase{"close_frame", ClientFrame(0x8, "")},
                                           // 5000 payload bytes announced, 4 sent: the rest of the
                                           // stream is inside that frame.
                                           StopCase{"too_long",
                                                    std::string("\x82\x7e\x13\x88\0\0\0\0", 8)}),
                         [](const auto& info) { return std::string(info.param.lpszName); });

}  // namespace
