// The connection core reports every connection closed exactly once, also when
// the kernel refuses to register an accepted socket for reading.
#include <gtest/gtest.h>

#include <map>

#include "EngineTestSupport.h"

using namespace enginetest;

namespace {

// An accepted connection whose registration for reading fails, as when the
// kernel is out of epoll watches.
class UnregistrableConnection : public EPOLLConnection {
public:
    bool RecvData() override { return IsAcceptClient() ? false : EPOLLConnection::RecvData(); }
};

// Records close notifications and, like the server layer, frees nothing in
// them; the test frees the connections afterwards.
class RecordingEngine : public Epoll {
public:
    ~RecordingEngine() override {
        FreeAll();
        Epoll::Shutdown();
    }
    EPOLLContext* OnCreateConnection() override { return new UnregistrableConnection; }
    void OnConnectionClosed(EPOLLContext* lpContext, bool /*bClosed*/,
                            sockaddr_in* /*addr*/) override {
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_mapClosed[lpContext];
    }
    std::map<EPOLLContext*, int> Closed() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_mapClosed;
    }
    void FreeAll() {
        for (auto& entry : Closed()) FreeConnection(entry.first);
    }

private:
    std::mutex m_lock;
    std::map<EPOLLContext*, int> m_mapClosed;
};

TEST(CoreClose, FailedRegistrationIsReportedOnce) {
    RecordingEngine engine;
    ASSERT_TRUE(engine.Initialize(2, 0, 0));
    EPOLLContext* lpListener =
        engine.Create(true, "127.0.0.1", 0, 0, 100, AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(lpListener, nullptr);
    ASSERT_TRUE(lpListener->RecvData());
    Client client(ntohs(lpListener->GetContextAddrIn(true).sin_port));
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(WaitUntil([&] { return engine.Closed().size() == 1; }));

    // What Shutdown does first: close every live connection. The accepted one
    // has been reported closed already and must not be reported again.
    engine.CloseAllConnections();
    ASSERT_TRUE(WaitUntil([&] { return engine.Closed().count(lpListener) == 1; }));
    for (const auto& entry : engine.Closed()) {
        EXPECT_EQ(entry.second, 1) << (entry.first == lpListener ? "listener" : "accepted");
    }
}

}  // namespace
