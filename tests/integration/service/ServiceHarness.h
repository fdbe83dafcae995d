// Shared pieces of the service's process-level tests: a running QueueServer
// on a port of its own with a generated configuration, framed clients, and
// the messages the game server sends.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FramedClient.h"
#include "ServiceProcess.h"
#include "queue_msg.h"

namespace qs_test {

// Keep-alive type, sent by peers of any length.
constexpr uint16_t kKeepAlive = 0xF0F1;

// A port of the test range (21000-21999, below the ephemeral range) for this test, from its name; a
// test that starts several services adds an offset for each. Each build whose tests run at the same
// time as others' takes a third of the range (QS_SERVICE_PORT_SLOT).
uint16_t ServicePortForThisTest(int iOffset = 0);

// A service process with a configuration for the local stack plus the given
// section/key=value overrides ("-" as the value removes a key).
class ServiceUnderTest {
public:
    explicit ServiceUnderTest(const std::vector<std::string>& vOverrides = {},
                              const std::string& strListenHost = "127.0.0.1", int iPortOffset = 0);
    ServiceProcess& Process() { return m_process; }
    uint16_t Port() const { return m_port; }
    bool ConfigWritten() const { return m_bConfig; }

    // Writes the configuration, starts the process and waits until it
    // listens.
    ::testing::AssertionResult StartAndWait();

    // A connected client; null (with a test failure) when the connect fails.
    std::unique_ptr<FramedClient> Connect();

private:
    ServiceProcess m_process;
    uint16_t m_port;
    bool m_bConfig = false;
};

// Requests of the game server, routing values set.
GameUserLoginReq MakeLoginReq(int iUserID, int iGameID, int iServerID, const char* lpszToken,
                              unsigned long long ulNode, unsigned long long ulNodeId);
UserGameDataReq MakeGameDataReq(int iUserID, int iGameID, int iServerID, const char* lpszIP,
                                unsigned long long ulNode, unsigned long long ulNodeId);

// Sends a game-data request for user 0 as a probe and expects its 0xD081
// reply (routing values ulNode/ulNodeId) as the next message, then its 0xD085
// when the control row asks for it (user 0 has none). Everything sent before
// the probe on the same connection has been handled once this passes.
::testing::AssertionResult ProbeAnswered(FramedClient& c, unsigned long long ulNode);

}  // namespace qs_test
