/*
 * Runs the service under test on a port of its own and gives the tests connections and ready-made
 * requests for it. The port follows from the name of the running test, and constructing a
 * ServiceUnderTest already writes the configuration with it. StartAndWait then launches the
 * process and waits until it listens; Connect can succeed only after that. ProbeAnswered sends a
 * game-data request on such a connection and checks that its own reply comes back, which shows
 * that the service still answers there.
 */
#include "ServiceHarness.h"

#include <cstdlib>
#include <functional>

namespace qs_test {

// Gives the same result for each call with the same offset inside one test, so a test can work out
// a port before or after the service is built. Outside a test the name is "none".
uint16_t ServicePortForThisTest(int iOffset) {
    const ::testing::TestInfo* lpInfo = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string strName = lpInfo != nullptr
                              ? std::string(lpInfo->test_suite_name()) + "." + lpInfo->name()
                              : std::string("none");
    // The stack's directory joins the name: builds of other checkouts on the
    // same machine run the same tests at the same time.
    const char* lpszStack = getenv("QS_STACK_DIR");
    if (lpszStack != nullptr)
        strName += std::string("@") + lpszStack;
    // The builds of the test command whose tests run at the same time (the
    // plain and the sanitizer builds) take a third of the range each.
    const char* lpszSlot = getenv("QS_SERVICE_PORT_SLOT");
    const size_t lSlot = lpszSlot != nullptr ? (size_t)atoi(lpszSlot) % 3 : 0;
    // Slot 0 covers ports 21000 to 21332, slot 1 21333 to 21665 and slot 2 21666 to 21998. The
    // offset is added before the modulo, so it wraps inside the slot; offsets that differ by a
    // multiple of 333 give the same port.
    return (uint16_t)(21000 + 333 * lSlot +
                      (std::hash<std::string>{}(strName) + (size_t)iOffset) % 333);
}

ServiceUnderTest::ServiceUnderTest(const std::vector<std::string>& vOverrides,
                                   const std::string& strListenHost, int iPortOffset)
    : m_port(ServicePortForThisTest(iPortOffset)) {
    // A constructor cannot return the failure, so it is kept for StartAndWait to report.
    m_bConfig = m_process.Configure(strListenHost + ":" + std::to_string(m_port), vOverrides);
}

::testing::AssertionResult ServiceUnderTest::StartAndWait() {
    if (!m_bConfig)
        return ::testing::AssertionFailure() << "configuration not written";
    if (!m_process.Start())
        return ::testing::AssertionFailure() << "service not started";
    if (!m_process.WaitListening()) {
        // The log is put into the message because it is the likeliest place to show why the start
        // failed.
        return ::testing::AssertionFailure() << "service does not listen; log:\n"
                                             << m_process.Log();
    }
    return ::testing::AssertionSuccess();
}

std::unique_ptr<FramedClient> ServiceUnderTest::Connect() {
    auto c = std::make_unique<FramedClient>();
    if (!c->Connect(m_port)) {
        // Records a failure without ending the test, so callers have to check the pointer before
        // they use it.
        ADD_FAILURE() << "connect to 127.0.0.1:" << m_port << " failed";
        return nullptr;
    }
    return c;
}

GameUserLoginReq MakeLoginReq(int iUserID, int iGameID, int iServerID, const char* lpszToken,
                              unsigned long long ulNode, unsigned long long ulNodeId) {
    GameUserLoginReq req;
    memset(&req, 0, sizeof(req));
    req.iUserID = iUserID;
    req.iGameID = iGameID;
    req.iServerID = iServerID;
    req.iAppServiceID = 3;
    req.iLoginType = 1;
    // Copying one byte less than the field keeps the zero from memset as terminator; longer texts
    // are cut.
    strncpy(req.szToken, lpszToken, sizeof(req.szToken) - 1);
    strncpy(req.szLoginIP, "192.168.9.30", sizeof(req.szLoginIP) - 1);
    req.ulPlayerNode = ulNode;
    req.ulPlayerNodeId = ulNodeId;
    return req;
}

UserGameDataReq MakeGameDataReq(int iUserID, int iGameID, int iServerID, const char* lpszIP,
                                unsigned long long ulNode, unsigned long long ulNodeId) {
    UserGameDataReq req;
    memset(&req, 0, sizeof(req));
    req.iUserID = iUserID;
    req.iGameID = iGameID;
    req.iServerID = iServerID;
    // Unlike the login request, a text as long as the field fills it completely and goes out
    // without a terminator.
    memcpy(req.szLoginIP, lpszIP, strnlen(lpszIP, sizeof(req.szLoginIP)));
    req.ulPlayerNode = ulNode;
    req.ulPlayerNodeId = ulNodeId;
    return req;
}

::testing::AssertionResult ProbeAnswered(FramedClient& c, unsigned long long ulNode) {
    UserGameDataReq req = MakeGameDataReq(0, 1, 1, "127.0.0.1", ulNode, ulNode + 1);
    if (!c.Send(USER_GAME_DATA_REQ, &req, sizeof(req))) {
        return ::testing::AssertionFailure() << "probe not sent";
    }
    // Only the first message counts: a late reply to an earlier request on this connection makes
    // the probe fail.
    auto m = c.Recv();
    if (!m)
        return ::testing::AssertionFailure() << "no reply to the probe";
    UserGameDataRes res;
    if (m->type != USER_GAME_DATA_RES || !m->As(res)) {
        return ::testing::AssertionFailure()
               << "first reply is type 0x" << std::hex << m->type << " of " << std::dec << m->size()
               << " bytes, not the probe's 0xd081";
    }
    // The reply has to return both values of this probe, ulNode and ulNode + 1, so an answer meant
    // for another request is not accepted.
    if (res.ulPlayerNode != ulNode || res.ulPlayerNodeId != ulNode + 1) {
        return ::testing::AssertionFailure() << "probe reply with foreign routing values";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace qs_test
