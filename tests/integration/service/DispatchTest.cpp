// Dispatch, registration, keep-alive, unknown types and the peer allow-list,
// through real sockets against the running service.
#include <signal.h>

#include "ServiceHarness.h"
#include "login_server_msg.h"
#include "server_queue_compete_msg.h"

namespace qs_test {
namespace {

// Gives each test its own service: gtest builds a new fixture object per TEST_F, so m_svc is not
// shared between tests. If the start in SetUp fails, gtest skips the test body but still runs
// TearDown.
class ServiceDispatch : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_svc.StartAndWait()); }
    // A nonzero result from Stop fails the test even when its body passed, so the way the service
    // ends is checked after every scenario here.
    void TearDown() override { EXPECT_EQ(m_svc.Process().Stop(SIGTERM), 0); }
    ServiceUnderTest m_svc;
};

// Tries one byte below, exactly at and one byte above the 12 bytes of a registration. The ids run
// 701, 702, 703, so a log line found for one case cannot stem from another; only 702 is
// registered.
TEST_F(ServiceDispatch, RegistrationOfTwelveBytesSetsTheIdOtherLengthsClose) {
    struct Case {
        size_t lLength;
        bool bAccepted;
    };
    const Case cases[] = {{11, false}, {12, true}, {13, false}};
    int iServerID = 700;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lLength);
        auto client = m_svc.Connect();
        ASSERT_TRUE(client);
        // Sixteen zeroed bytes keep the 13-byte send inside the buffer. The id fills bytes 8 to
        // 11, so the 11-byte case cuts off its last byte.
        char buf[16] = {0};
        memcpy(buf + 8, &++iServerID, sizeof(int));
        ASSERT_TRUE(client->Send(QSERVER_REGISTER_REQ, buf, c.lLength));
        // Expected only in the accepted case. The rejected connections never got an id, and the
        // count at the end of the test would rise if their closing were reported too.
        std::string strClosed =
            "server has been closed !, bClosed[0], server id [" + std::to_string(iServerID) + "]";
        if (!c.bAccepted) {
            EXPECT_TRUE(client->WaitClosed());
            EXPECT_TRUE(m_svc.Process().WaitForLog("buffer length is not match ! length[" +
                                                   std::to_string(c.lLength) + "] != sizeof(12)"));
            continue;
        }
        // Nothing is answered; the connection stays and carries the id.
        EXPECT_TRUE(ProbeAnswered(*client, 0x6100));
        EXPECT_TRUE(
            m_svc.Process().WaitForLog("register serverid[" + std::to_string(iServerID) + "]..."));
        client->Close();
        // The wait also keeps the order: the line for 702 is in the log before the second half of
        // the test starts counting such lines.
        EXPECT_TRUE(m_svc.Process().WaitForLog(strClosed)) << m_svc.Process().Log();
    }
    // A second registration overwrites the id; a connection that never
    // registered closes without a line.
    auto quiet = m_svc.Connect();
    auto twice = m_svc.Connect();
    ASSERT_TRUE(quiet && twice);
    QServerRegisterReq reg{};
    reg.iServerID = 801;
    ASSERT_TRUE(twice->Send(QSERVER_REGISTER_REQ, &reg, sizeof(reg)));
    reg.iServerID = 802;
    ASSERT_TRUE(twice->Send(QSERVER_REGISTER_REQ, &reg, sizeof(reg)));
    // Both probes are answered before either side closes, so the closes do not race the two
    // registrations still on their way.
    ASSERT_TRUE(ProbeAnswered(*quiet, 0x6200));
    ASSERT_TRUE(ProbeAnswered(*twice, 0x6300));
    quiet->Close();
    twice->Close();
    EXPECT_TRUE(
        m_svc.Process().WaitForLog("server has been closed !, bClosed[0], server id [802]"));
    // The copy is taken only after the line for 802 has appeared, since the check for 801 looks
    // for an absence and would pass on a log read too early. The count of two below is made of 702
    // from the loop and 802 from here; 701, 703 and the quiet connection add nothing.
    std::string strLog = m_svc.Process().Log();
    EXPECT_EQ(strLog.find("server id [801]"), std::string::npos);
    // Only the two registered connections are reported: a reused connection
    // object starts unregistered again.
    EXPECT_EQ(m_svc.Process().CountInLog("server has been closed !"), 2u) << strLog;
}

// Sends five lengths in a row on one connection and lets a single probe judge them: a close or a
// reply to one of them would come before the probe's answer.
TEST_F(ServiceDispatch, KeepAliveOfAnyLengthIsIgnoredWithoutReplyOrLine) {
    auto client = m_svc.Connect();
    ASSERT_TRUE(client);
    std::vector<char> buf(4096, 'k');
    for (size_t lLength : {8, 9, 12, 100, 4096}) {
        ASSERT_TRUE(client->Send(kKeepAlive, buf.data(), lLength)) << lLength;
    }
    EXPECT_TRUE(ProbeAnswered(*client, 0x7100));
    // Read after the probe's answer, because a check that a text is missing proves nothing until
    // the messages before it were handled.
    std::string strLog = m_svc.Process().Log();
    EXPECT_EQ(strLog.find("unknown type"), std::string::npos);
    EXPECT_EQ(strLog.find("f0f1"), std::string::npos);
}

// Reply types are meant for the other direction, so arriving as requests they must be treated like
// an unassigned number. Each case needs its own connection, as the one before it was closed.
TEST_F(ServiceDispatch, UnknownAndReplyTypesCloseTheConnectionWithoutAnswer) {
    struct Case {
        uint16_t type;
        size_t lLength;
        const char* lpszLine;
    };
    // The log shows the type in lower-case hex without leading zeros: 0x0000 reads [0]. The
    // closing bracket belongs to the search text, so that [d2] cannot match a longer number.
    const Case cases[] = {
        {0x1234, 8, "unknown type[1234]!"},
        {0x0000, 12, "unknown type[0]!"},
        {GAME_USER_LOGIN_SS_RES, 604, "unknown type[d2]!"},
        {GAME_USER_LOGIN_ERR_RES, 120, "unknown type[d3]!"},
        {USER_GET_VESK_COIN_RES, 36, "unknown type[ea]!"},
        {USER_GAME_DATA_RES, 116, "unknown type[d081]!"},
        {CONTROL_PLAYER_RES, 76, "unknown type[d085]!"},
    };
    std::vector<char> buf(4096, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lpszLine);
        auto client = m_svc.Connect();
        ASSERT_TRUE(client);
        ASSERT_TRUE(client->Send(c.type, buf.data(), c.lLength));
        EXPECT_TRUE(client->WaitClosed());
        EXPECT_TRUE(m_svc.Process().WaitForLog(c.lpszLine));
    }
}

// The length rule of a type is its row's: one case per kind of rule and of
// length line. A message of the wrong length never reaches its handler.
TEST_F(ServiceDispatch, EachLengthRuleKeepsOrClosesAsItsRowSays) {
    // Closing and logging are separate columns because the rules mix them: a wrong length may
    // close with a line or stay open with one, and an accepted length stays open without one.
    struct Case {
        uint16_t type;
        size_t lLength;
        bool bClosed;
        const char* lpszLine;  // null: no line
    };
    // The wording differs from row to row, down to round or square brackets and which number comes
    // first. The texts are compared literally, so a change to a service log line must be made here
    // too.
    const Case cases[] = {
        // Any length, no line.
        {kKeepAlive, 4096, false, nullptr},
        // Exactly its size, else the line and a close.
        {QSERVER_REGISTER_REQ, 13, true, "buffer length is not match ! length[13] != sizeof(12)"},
        {MODIFY_NICKNAME, 59, true, "buffer length is not match ! length[59] != sizeof(60)"},
        // Exactly its size, else the line; the connection stays.
        {LOBBY_LOGIN_REQ, 395, false, "buffer length is not match ! length[395] != sizeof[396]"},
        {USER_VESK_UPDATE_COIN_REQ, 333, false, "sizeof()[332] != length[333] not match"},
        // At least its size (a longer tail is ignored), else the line and a close.
        {COMPETE_CLEAN_ONLINE_STATUS, 11, true,
         "buffer length is not match ! length[11] != sizeof(12)"},
        {COMPETE_CLEAN_ONLINE_STATUS, 16, false, nullptr},
    };
    std::vector<char> buf(4096, 0);
    // Raised by 0x10 before each use, so the four connections that stay open are probed with
    // 0x8110, 0x8120, 0x8130 and 0x8140.
    unsigned long long ulProbe = 0x8100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lpszLine != nullptr ? c.lpszLine : "keep-alive");
        auto client = m_svc.Connect();
        ASSERT_TRUE(client);
        ASSERT_TRUE(client->Send(c.type, buf.data(), c.lLength));
        if (c.bClosed) {
            EXPECT_TRUE(client->WaitClosed());
        } else {
            EXPECT_TRUE(ProbeAnswered(*client, ulProbe += 0x10));
        }
        if (c.lpszLine != nullptr) {
            EXPECT_TRUE(m_svc.Process().WaitForLog(c.lpszLine));
        }
    }
}

// Uses no fixture, because the list is a setting handed over when the service is built: each case
// makes, starts and stops its own.
TEST(ServiceAllowList, PeersOutsideTheListAreClosedAtOnce) {
    struct Case {
        const char* lpszAllow;  // null: key absent
        bool bAccepted;
    };
    // The client comes from the loopback address. The first list does not cover it, the second and
    // third do by their second entry, with and without a blank after the comma, and an absent key
    // admits it.
    const Case cases[] = {
        {"10.0.0.0/8", false},
        {"10.0.0.0/8, 127.0.0.1/32", true},
        {"192.168.0.0/16,127.0.0.0/8", true},
        {nullptr, true},
    };
    int iOffset = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lpszAllow != nullptr ? c.lpszAllow : "absent");
        std::vector<std::string> vOverrides;
        if (c.lpszAllow != nullptr)
            vOverrides.push_back(std::string("listen/allow=") + c.lpszAllow);
        ServiceUnderTest svc(vOverrides, "127.0.0.1", iOffset++);
        ASSERT_TRUE(svc.StartAndWait());
        auto client = svc.Connect();
        // The connect succeeds for a refused peer too; the refusal shows only as a close
        // afterwards.
        ASSERT_TRUE(client);
        if (c.bAccepted) {
            EXPECT_TRUE(ProbeAnswered(*client, 0x8100));
            EXPECT_EQ(svc.Process().Log().find("is not in listen/allow"), std::string::npos);
        } else {
            // Whatever it sends is never handled.
            QServerRegisterReq reg{};
            reg.iServerID = 55;
            // The result is left unchecked on purpose of the race: the service may have closed the
            // connection before or after these bytes leave.
            client->Send(QSERVER_REGISTER_REQ, &reg, sizeof(reg));
            EXPECT_TRUE(client->WaitClosed());
            EXPECT_TRUE(svc.Process().WaitForLog("peer 127.0.0.1:"));
            EXPECT_EQ(svc.Process().CountInLog("is not in listen/allow, connection closed !"), 1u);
            EXPECT_EQ(svc.Process().Log().find("register serverid[55]"), std::string::npos);
        }
        EXPECT_EQ(svc.Process().Stop(SIGTERM), 0);
    }
}

// A peer that sends a message a byte at a time keeps its connection only
// for network/message_timeout; a peer beside it is served all along, and
// the dripped message is never handled.
TEST(ServiceDrip, AOneByteDripIsClosedAtTheMessageTimeoutWhileAPeerIsServed) {
    ServiceUnderTest svc({"network/message_timeout=1"});
    ASSERT_TRUE(svc.StartAndWait());
    auto drip = svc.Connect();
    auto peer = svc.Connect();
    ASSERT_TRUE(drip && peer);
    UserGameDataReq req = MakeGameDataReq(0, 5, 7, "192.168.9.30", 0x9101, 1);
    FramedClient::FillHeader(&req, USER_GAME_DATA_REQ, sizeof(req));
    const char* lpBytes = reinterpret_cast<const char*>(&req);
    const auto t0 = std::chrono::steady_clock::now();
    bool bClosed = false;
    for (size_t i = 0; i < sizeof(req) && !bClosed; ++i) {
        if (!drip->SendRaw(lpBytes + i, 1))
            break;
        bClosed = drip->WaitClosed(std::chrono::milliseconds(300));
        ASSERT_TRUE(ProbeAnswered(*peer, 0x9200 + i));
    }
    const auto lElapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    EXPECT_TRUE(bClosed || drip->WaitClosed(std::chrono::milliseconds(100)));
    // The bound is 1 s, checked once a second; the whole message would have
    // taken 15 s.
    EXPECT_LE(lElapsedMs, 3500);
    EXPECT_TRUE(svc.Process().WaitForLog("message incomplete for"));
    EXPECT_EQ(svc.Process().CountInLog("message incomplete for"), 1u) << svc.Process().Log();
    EXPECT_TRUE(ProbeAnswered(*peer, 0x9300));
    EXPECT_EQ(svc.Process().Stop(SIGTERM), 0);
}

}  // namespace
}  // namespace qs_test
