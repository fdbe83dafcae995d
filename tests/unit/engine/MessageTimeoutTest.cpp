// Peers that drip: a message, a WebSocket frame or an upgrade request that
// does not arrive whole within the message time-out of its first byte closes
// the connection (counted, one line naming the unit), however often bytes
// come; peers beside them are served, and a peer whose every message is whole
// in time stays although it always has one under way.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "EngineTestSupport.h"
#include "Epoll/EngineCounters.h"
#include "GameProvider/EPOLLServer.h"

using namespace enginetest;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t kTimeoutMs = 1000;
constexpr int kDripGapMs = 250;

int64_t MsSince(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

uint16_t LocalPort(const Client& c) {
    sockaddr_in addr{};
    socklen_t len = sizeof(addr);
    getsockname(c.Fd(), reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

struct DripCase {
    const char* lpszName;
    bool bUpgrade;                    // upgraded (whole request) before the drip
    std::vector<std::string> pieces;  // sent one every kDripGapMs
    const char* lpszUnit;             // named on the close line
};

std::vector<std::string> Bytes(const std::string& s) {
    std::vector<std::string> v;
    for (char c : s) v.emplace_back(1, c);
    return v;
}

std::vector<DripCase> Cases() {
    const std::string message = MakeMessage(kEcho, std::string(64, 'd'));
    // Whole frames, each with one byte of the message: every frame arrives
    // whole, the message does not.
    std::vector<std::string> frames;
    for (char c : message) frames.push_back(ClientFrame(0x2, std::string(1, c)));
    return {
        {"message", false, Bytes(message), "message incomplete"},
        {"frame", true, Bytes(ClientFrame(0x2, message)), "WebSocket frame incomplete"},
        {"upgrade request", false, Bytes(kWebSocketUpgrade), "upgrade request incomplete"},
        {"message in whole frames", true, frames, "message incomplete"},
    };
}

// Drips the case's pieces until the server ends the stream (or 4 s pass);
// the time of the end after the first byte, -1 when it stayed open.
int64_t Drip(uint16_t usPort, const DripCase& c, uint16_t& usLocalPort) {
    Client client(usPort);
    usLocalPort = LocalPort(client);
    if (c.bUpgrade) {
        std::string reply;
        if (!client.Send(kWebSocketUpgrade) || !client.Recv(reply, kWebSocketReplySize))
            return -2;
    }
    const auto t0 = Clock::now();
    for (size_t i = 0; MsSince(t0) < 4000; ++i) {
        if (i < c.pieces.size() && !client.Send(c.pieces[i]))
            return MsSince(t0);
        pollfd pfd{client.Fd(), POLLIN, 0};
        if (poll(&pfd, 1, kDripGapMs) > 0) {
            char cByte;
            if (recv(client.Fd(), &cByte, 1, MSG_DONTWAIT) <= 0)
                return MsSince(t0);
        }
    }
    return -1;
}

TEST(MessageTimeout, DripsAreClosedAtTheBoundWhilePeersBesideThemAreServed) {
    LogCapture log(_WARN);
    const uint64_t ulCountedBefore = g_engineCounters.ulMessageTimeoutCloses.load();
    TestProvider provider;
    provider.SetMessageTimeout(kTimeoutMs);
    ASSERT_TRUE(provider.Initialize(0, 0, 20, 120, 2, 0, 0));
    const uint16_t usPort = provider.Listen();
    ASSERT_NE(usPort, 0);

    const std::vector<DripCase> cases = Cases();
    std::vector<int64_t> vecEndMs(cases.size(), -1);
    std::vector<uint16_t> vecPorts(cases.size(), 0);
    std::vector<std::thread> drippers;
    for (size_t i = 0; i < cases.size(); ++i)
        drippers.emplace_back([&, i] { vecEndMs[i] = Drip(usPort, cases[i], vecPorts[i]); });

    // Meanwhile: a peer that is answered at once, and one whose every message
    // comes in two parts 500 ms apart, the second part carrying the start of
    // the next message, so that one is always under way for 3 s, each whole
    // within the bound.
    Client quick(usPort), steady(usPort);
    const std::string message = MakeMessage(kEcho, std::string(200, 's'));
    const size_t ulHalf = message.size() / 2;
    const auto t0 = Clock::now();
    ASSERT_TRUE(steady.Send(message.substr(0, ulHalf)));
    int iSteadyAnswered = 0, iQuickAnswered = 0;
    auto tNextSteady = t0 + std::chrono::milliseconds(500);
    while (MsSince(t0) < 3000) {
        const std::string ping = MakeMessage(kEcho, "ping " + std::to_string(iQuickAnswered));
        std::string reply;
        ASSERT_TRUE(quick.Send(ping));
        ASSERT_TRUE(quick.Recv(reply, ping.size(), 1000));
        ASSERT_EQ(reply, ping);
        ++iQuickAnswered;
        if (Clock::now() >= tNextSteady) {
            ASSERT_TRUE(steady.Send(message.substr(ulHalf) + message.substr(0, ulHalf)));
            ASSERT_TRUE(steady.Recv(reply, message.size(), 1000)) << iSteadyAnswered;
            ASSERT_EQ(reply, message);
            ++iSteadyAnswered;
            tNextSteady += std::chrono::milliseconds(500);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (std::thread& th : drippers) th.join();
    EXPECT_GE(iSteadyAnswered, 5);

    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].lpszName);
        // Not before the bound; at the first check (once a second) after it.
        EXPECT_GE(vecEndMs[i], kTimeoutMs - 50);
        EXPECT_LE(vecEndMs[i], kTimeoutMs + 2000);
        const std::string strPeer = ":" + std::to_string(vecPorts[i]) + ", ";
        size_t ulNamed = 0;
        for (const std::string& strLine : log.Lines(cases[i].lpszUnit))
            ulNamed += strLine.find(strPeer) != std::string::npos ? 1 : 0;
        EXPECT_EQ(ulNamed, 1u) << strPeer;
    }
    auto* lpServer = dynamic_cast<EPOLLServer*>(provider.Engine());
    ASSERT_NE(lpServer, nullptr);
    EXPECT_EQ(lpServer->GetMessageTimeoutCloses(), cases.size());
    EXPECT_EQ(g_engineCounters.ulMessageTimeoutCloses.load() - ulCountedBefore, cases.size());
    // The steady peer is still served.
    std::string reply;
    ASSERT_TRUE(steady.Send(message.substr(ulHalf)));
    ASSERT_TRUE(steady.Recv(reply, message.size()));
}

}  // namespace
