// A message whose handler closes the connection (an unknown type, a wrong
// length) ends the connection's input: what follows it in the same read is
// neither run nor logged, so that a burst of bad messages costs the worker
// one line and a request after a closing one never moves coins.
#include <signal.h>

#include <vector>

#include "BankTestSupport.h"
#include "QsStack.h"
#include "ServiceHarness.h"

namespace qs_test {
namespace {

constexpr int kUser = 47500;

std::vector<uint8_t> Framed(uint16_t type, const void* lpMsg, size_t lLen) {
    std::vector<uint8_t> v(lLen);
    memcpy(v.data(), lpMsg, lLen);
    FramedClient::FillHeader(v.data(), type, (uint16_t)lLen);
    return v;
}

TEST(ClosingMessage, NothingAfterItInTheSameReadRuns) {
    UserGetBankCoinReq withdrawal = MakeWithdrawal(kUser, 300, kBankPwd, 0x4750);
    const std::vector<uint8_t> move =
        Framed(USER_GET_BANK_COIN_REQ, &withdrawal, sizeof(withdrawal));
    std::vector<uint8_t> unknown(8, 0);
    FramedClient::FillHeader(unknown.data(), 0x7E7E, 8);
    CheckConsumeFlagID flag;
    memset(&flag, 0, sizeof(flag));
    const std::vector<uint8_t> shortFlag = Framed(CHECK_CONSUME_FLAG_ID, &flag, sizeof(flag) - 1);
    struct Case {
        const char* lpszName;
        std::vector<uint8_t> closing;
        const char* lpszLine;  // the closing message's line, once
    } cases[] = {
        {"unknown type", unknown, "unknown type[7e7e]"},
        {"wrong length", shortFlag, "length[87] != sizeof(88)"},
    };
    ServiceUnderTest svc;
    ASSERT_TRUE(svc.StartAndWait());
    for (const Case& k : cases) {
        SCOPED_TRACE(k.lpszName);
        ASSERT_TRUE(SeedCoins(kUser, 1000, 5000));
        const size_t lBefore = svc.Process().CountInLog(k.lpszLine);
        // One write: 200 closing messages, then a withdrawal.
        std::vector<uint8_t> burst;
        for (int i = 0; i < 200; ++i) burst.insert(burst.end(), k.closing.begin(), k.closing.end());
        burst.insert(burst.end(), move.begin(), move.end());
        auto c = svc.Connect();
        ASSERT_TRUE(c);
        ASSERT_TRUE(c->SendRaw(burst.data(), burst.size()));
        EXPECT_TRUE(c->WaitClosed());
        // The service is still there and has handled everything it took.
        auto d = svc.Connect();
        ASSERT_TRUE(d);
        ASSERT_TRUE(ProbeAnswered(*d, 0x4751));
        EXPECT_EQ(svc.Process().CountInLog(k.lpszLine), lBefore + 1) << svc.Process().Log();
        EXPECT_EQ(Balances(kUser), "1000/5000") << "a request after a closing one was run";
    }
    EXPECT_TRUE(RemoveUser(kUser));
    EXPECT_EQ(svc.Process().Stop(SIGTERM), 0);
}

}  // namespace
}  // namespace qs_test
