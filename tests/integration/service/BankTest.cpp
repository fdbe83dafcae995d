// Bank and coin requests through the running service against the reference
// databases: replies, balances and the coin-change rows of the log
// databases, for moves that succeed, that the procedure refuses, that find no
// row and whose procedure fails.
#include <signal.h>

#include <climits>

#include "BankTestSupport.h"
#include "QsStack.h"
#include "RedisTestSupport.h"
#include "tests/integration/support/PackedValue.h"

namespace qs_test {
namespace {

// A fresh service process and one client connection serve each test, but the databases outlive
// both. Cases therefore use user ids that no other test in this file takes, and remove or seed
// those users before sending anything. A new test needs ids of its own, or leftover log rows will
// upset its row counts.
class Bank : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_svc.StartAndWait());
        m_c = m_svc.Connect();
        ASSERT_TRUE(m_c);
    }
    // This also runs when SetUp stopped at a failed ASSERT, so m_c may still be null here. The
    // client goes first, so the service is not asked to stop while the test still holds a
    // connection.
    void TearDown() override {
        m_c.reset();
        // The log is taken while the process still runs, so lines written during shutdown are not
        // searched. Tests that send passwords or codes rely on this check and do not repeat it.
        const std::string strLog = m_svc.Process().Log();
        EXPECT_EQ(SecretsInLog(strLog), "") << "a secret in the log";
        EXPECT_EQ(m_svc.Process().Stop(SIGTERM), 0);
    }

    // Takes the next message on m_c and expects it to be of the given type. Each request must have
    // its reply read before the next one is sent, or a later check would meet the earlier reply.
    // The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
    template <class Res>
    Res Reply(uint16_t usType) {
        Res res;
        // Without a reply the caller gets all zeros, and 0 is also the success code. The EXPECT on
        // the message itself is what makes a missing reply visible.
        memset(&res, 0, sizeof(res));
        auto m = m_c->Recv();
        EXPECT_TRUE(m) << "no reply";
        if (m) {
            EXPECT_EQ(m->type, usType);
            EXPECT_TRUE(m->As(res)) << "reply of " << m->size() << " bytes";
        }
        return res;
    }

    ServiceUnderTest m_svc;
    // Declared after m_svc and so destroyed before it.
    std::unique_ptr<FramedClient> m_c;
};

// How a case prepares its user.
enum class UserSetup { Seeded, NoRow, FailingProcedure };

// The reply must carry balances only with result 0. The refused and failing cases expect 0 and 0
// although the seeded row holds 1000 and 5000, so a reply that leaks balances along with an error
// is caught.
TEST_F(Bank, BankLoginAnswersCodeAndBalancesOnlyForTheRightPassword) {
    struct Case {
        const char* lpszName;
        UserSetup eSetup;
        const char* lpszPwd;
        int iResult;
        // Balances expected in the reply, not those in the table.
        long long llGame, llBank;
    } cases[] = {
        {"right password", UserSetup::Seeded, kBankPwd, 0, 1000, 5000},
        {"wrong password", UserSetup::Seeded, "BankPw#471", 1, 0, 0},
        {"no row", UserSetup::NoRow, kBankPwd, -1, 0, 0},
        {"failing procedure", UserSetup::FailingProcedure, kBankPwd, -1, 0, 0},
        // Bytes that are no text of the column's character set: the driver's
        // error quotes them, and the log line must stop before the quote.
        {"password the server cannot read", UserSetup::Seeded,
         "\xFF\xFE\xFD"
         "BankPw#4711",
         -1, 0, 0},
    };
    // Ids follow the order of the table: the fourth case is user 43004 and the fifth 43005, the
    // two named in the log checks below. Inserting or moving a case shifts them.
    int iUser = 43001;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.lpszName);
        ASSERT_TRUE(k.eSetup == UserSetup::NoRow ? RemoveUser(iUser)
                                                 : SeedCoins(iUser, 1000, 5000));
        // Lives until the end of this pass, so the table has its name back before the next case
        // seeds its user.
        std::unique_ptr<CoinTableAway> away;
        if (k.eSetup == UserSetup::FailingProcedure)
            away = std::make_unique<CoinTableAway>();
        // The node value differs for each user, so a reply meant for an earlier case would fail
        // the echo check. MakeBankLogin sets the node id to the node plus one, which also shows up
        // if the two fields are swapped.
        UserLoginBankReq req = MakeBankLogin(iUser, k.lpszPwd, 0x5100 + iUser);
        ASSERT_TRUE(m_c->SendMsg(USER_LOGIN_BANK_REQ, req));
        auto res = Reply<UserLoginBankRes>(USER_LOGIN_BANK_RES);
        EXPECT_EQ(res.iResult, k.iResult);
        EXPECT_EQ(PackedValue(res.llGameCoin), k.llGame);
        EXPECT_EQ(PackedValue(res.llBankCoin), k.llBank);
        EXPECT_EQ(PackedValue(res.ulPlayerNode), PackedValue(req.ulPlayerNode));
        EXPECT_EQ(PackedValue(res.ulPlayerNodeId), PackedValue(req.ulPlayerNodeId));
        ++iUser;
    }
    // Both cases end in an SQL error, one from the missing table and one from the unreadable
    // bytes. The text is expected to reach the SQLSTATE; that no password follows it is checked in
    // TearDown.
    EXPECT_TRUE(m_svc.Process().WaitForLog("userid[43004] ExecSP() error ! info: SQLSTATE["));
    EXPECT_TRUE(m_svc.Process().WaitForLog("userid[43005] ExecSP() error ! info: SQLSTATE["));
}

// Each case checks three things: the reply, the balances in the table, and the log row. A move of
// 300 out of the bank turns 1000/5000 into 1300/4700; a refused or failed one leaves the balances
// alone and writes no row.
TEST_F(Bank, WithdrawalsAndDepositsMoveOnceAndRecordOnlyWhatMoved) {
    struct Case {
        const char* lpszName;
        bool bDeposit;
        UserSetup eSetup;
        long long llAmount;
        const char* lpszPwd;
        // Expected result code. In this table 1 goes with a wrong password, 3 with an amount of
        // zero, 4 with too few coins, and -1 with a missing row or a failing procedure.
        int iCode;
        const char* lpszBalances;  // after the request ("" without a row)
    } cases[] = {
        {"withdrawal", false, UserSetup::Seeded, 300, kBankPwd, 0, "1300/4700"},
        {"withdrawal, wrong password", false, UserSetup::Seeded, 300, "bankpw#4711", 1,
         "1000/5000"},
        {"withdrawal beyond the bank", false, UserSetup::Seeded, 5001, kBankPwd, 4, "1000/5000"},
        {"withdrawal of nothing", false, UserSetup::Seeded, 0, kBankPwd, 3, "1000/5000"},
        {"withdrawal, no row", false, UserSetup::NoRow, 300, kBankPwd, -1, ""},
        {"withdrawal, failing procedure", false, UserSetup::FailingProcedure, 300, kBankPwd, -1,
         "1000/5000"},
        {"deposit", true, UserSetup::Seeded, 400, nullptr, 0, "600/5400"},
        {"deposit beyond the game coins", true, UserSetup::Seeded, 1001, nullptr, 4, "1000/5000"},
        {"deposit, no row", true, UserSetup::NoRow, 400, nullptr, -1, ""},
        {"deposit, failing procedure", true, UserSetup::FailingProcedure, 400, nullptr, -1,
         "1000/5000"},
    };
    // Incremented before use, so the first case is user 43011 and the plain deposit, seventh in
    // the table, is 43017. The log check at the end of the test names that id.
    int iUser = 43010;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.lpszName);
        ++iUser;
        ASSERT_TRUE(k.eSetup == UserSetup::NoRow ? RemoveUser(iUser)
                                                 : SeedCoins(iUser, 1000, 5000));
        {
            // The inner block ends this object's life before the balances are read. While it lives
            // the coin table has another name, and the query in Balances would fail.
            std::unique_ptr<CoinTableAway> away;
            if (k.eSetup == UserSetup::FailingProcedure)
                away = std::make_unique<CoinTableAway>();
            if (k.bDeposit) {
                UserSaveBankCoinReq req;
                memset(&req, 0, sizeof(req));
                req.iUserID = iUser;
                req.iSiteID = 3;
                req.iGameID = 5;
                req.iServerID = 7;
                req.llSaveCoinNum = k.llAmount;
                // Reported in the log line as wincoin but not part of the move: 1000 less 400
                // leaves 600, with no trace of the 90.
                req.llGameWinCoinNum = 90;
                req.ulPlayerNode = 0x5200 + iUser;
                req.ulPlayerNodeId = 9;
                // The account text and the three values after it come back in the log row.
                // MakeWithdrawal fills the same ones, so both kinds of row end alike.
                snprintf(req.szOutAccount, sizeof(req.szOutAccount), "out%d", iUser);
                req.iTeamTag = 11;
                req.iLianyunFlag = 12;
                req.usRegisterType = 13;
                ASSERT_TRUE(m_c->SendMsg(USER_SAVE_BANK_COIN_REQ, req));
                auto res = Reply<UserSaveBankCoinRes>(USER_SAVE_BANK_COIN_RES);
                EXPECT_EQ(res.iResultType, k.iCode);
                EXPECT_EQ(PackedValue(res.llSaveCoin), k.llAmount);
                EXPECT_EQ(PackedValue(res.ulPlayerNode), PackedValue(req.ulPlayerNode));
                EXPECT_EQ(PackedValue(res.ulPlayerNodeId), 9u);
            } else {
                // The node id becomes 0x5301, one above the node passed here.
                UserGetBankCoinReq req = MakeWithdrawal(iUser, k.llAmount, k.lpszPwd, 0x5300);
                ASSERT_TRUE(m_c->SendMsg(USER_GET_BANK_COIN_REQ, req));
                auto res = Reply<UserGetBankCoinRes>(USER_GET_BANK_COIN_RES);
                EXPECT_EQ(res.iResultType, k.iCode);
                EXPECT_EQ(PackedValue(res.llGetCoinNum), k.llAmount);
                EXPECT_EQ(PackedValue(res.ulPlayerNode), 0x5300u);
                EXPECT_EQ(PackedValue(res.ulPlayerNodeId), 0x5301u);
            }
        }
        EXPECT_EQ(Balances(iUser), k.lpszBalances);
        // The reply can arrive before the log row is written. Waiting for the marker makes an
        // absent row mean that none was recorded, not that it is still on its way.
        ASSERT_TRUE(FlushLog(*m_c));
        const std::string strRows = SqlRows(
            "SELECT site_id, game_id, server_id, first_money, rd_money, first_bank_coin, "
            "rd_bank_coin, out_account, team_tag, lianyun_flag, register_type FROM "
            "qp_coin_interface_db.bankcoin_operation_log WHERE user_id=" +
            std::to_string(iUser));
        // LogRowCount looks at all three log tables, so a refused move that left a row in the
        // wrong one is found too.
        if (k.iCode != 0) {
            EXPECT_EQ(LogRowCount(iUser), 0) << "a record for a move that did not happen";
        } else if (k.bDeposit) {
            // The row holds the balances before the move and the signed changes: 1000 game coins
            // with -400, then 5000 in the bank with +400. A withdrawal has the signs the other way
            // round.
            EXPECT_EQ(strRows, "3\t5\t7\t1000\t-400\t5000\t400\tout" + std::to_string(iUser) +
                                   "\t11\t12\t13");
        } else {
            EXPECT_EQ(strRows, "3\t5\t7\t1000\t300\t5000\t-300\tout" + std::to_string(iUser) +
                                   "\t11\t12\t13");
        }
    }
    EXPECT_TRUE(m_svc.Process().WaitForLog(
        "result[0], errcode[0], userid[43017], savecoin[400], wincoin[90]"));
}

// Request and reply share one message type here, so the type check in Reply cannot tell them
// apart; the result fields have to.
TEST_F(Bank, RecyclingCreditsTheGameCoinsAndRecordsTheBalancesBefore) {
    struct Case {
        const char* lpszName;
        UserSetup eSetup;
        // A negative amount must be refused with 3. Added as it stands, -5 would take coins away
        // from the user.
        long long llAmount;
        int iError;
        const char* lpszBalances;
    } cases[] = {
        {"recycled", UserSetup::Seeded, 250, 0, "1250/5000"},
        {"nothing to recycle", UserSetup::Seeded, -5, 3, "1000/5000"},
        {"no row", UserSetup::NoRow, 250, -1, ""},
        {"failing procedure", UserSetup::FailingProcedure, 250, -1, "1000/5000"},
    };
    int iUser = 43030;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.lpszName);
        ++iUser;
        ASSERT_TRUE(k.eSetup == UserSetup::NoRow ? RemoveUser(iUser)
                                                 : SeedCoins(iUser, 1000, 5000));
        {
            std::unique_ptr<CoinTableAway> away;
            if (k.eSetup == UserSetup::FailingProcedure)
                away = std::make_unique<CoinTableAway>();
            RecyleCoinReq_trans req;
            memset(&req, 0, sizeof(req));
            req.iUserID = iUser;
            req.llRecyleCoin = k.llAmount;
            req.ulPlayerNode = 0x5400;
            req.ulPlayerNodeId = 0x5401;
            ASSERT_TRUE(m_c->SendMsg(RECYLE_COIN, req));
            auto res = Reply<RecyleCoinRes_trans>(RECYLE_COIN);
            EXPECT_EQ(res.iError, k.iError);
            EXPECT_EQ(PackedValue(res.llRecyleCoin), k.llAmount);
            EXPECT_EQ(PackedValue(res.ulPlayerNode), 0x5400u);
            EXPECT_EQ(PackedValue(res.ulPlayerNodeId), 0x5401u);
            // Also covers the refused amount, which still reports the balances. They are the
            // values before the change: a successful recycle of 250 answers 1000 while the table
            // already holds 1250. The 650 is the recharge total that SeedCoins writes.
            if (k.eSetup == UserSetup::Seeded) {
                EXPECT_EQ(PackedValue(res.llCurGameCoin), 1000);
                EXPECT_EQ(PackedValue(res.llBankCoin), 5000);
                EXPECT_EQ(PackedValue(res.llTotalRechageNum), 650);
            }
        }
        EXPECT_EQ(Balances(iUser), k.lpszBalances);
        ASSERT_TRUE(FlushLog(*m_c));
        // One row with the old balance and the change, 1000 and 250; the new balance is not among
        // the columns checked.
        if (k.iError == 0) {
            EXPECT_EQ(SqlRows("SELECT source_id, first_value, rd_value, remark FROM "
                              "qp_coin_interface_db.gamecoin_update_log WHERE user_id=" +
                              std::to_string(iUser)),
                      "0\t1000\t250\tRecycleCoin");
        } else {
            EXPECT_EQ(LogRowCount(iUser), 0);
        }
    }
}

// The giver is seeded in each case and starts with 10000000000 coins, a balance beyond 32 bits. An
// amount or balance cut to 32 bits anywhere on the way would give wrong totals in the table or the
// reply.
TEST_F(Bank, ExchangesMoveBetweenTwoUsersAndRecordBothSides) {
    struct Case {
        const char* lpszName;
        UserSetup eSetup;
        // When false, the receiver's row is removed. The giver's balance must then stay whole,
        // which shows that a debit is not kept when the credit finds no row.
        bool bReceiverKnown;
        long long llAmount;
        int iError;
        const char* lpszFrom;  // balances after
        const char* lpszRecv;
        const char* lpszRows;  // "user source first rd" per record, giver first
    } cases[] = {
        {"small amount", UserSetup::Seeded, true, 70, 0, "9999999930/5", "170/0",
         "F\t820\t10000000000\t-70\nR\t821\t100\t70"},
        // The record keeps 32 bits of the change; the log line has all 64.
        {"5 000 000 000", UserSetup::Seeded, true, 5000000000LL, 0, "5000000000/5", "5000000100/0",
         "F\t820\t10000000000\t-705032704\nR\t821\t100\t705032704"},
        {"most negative 64-bit amount", UserSetup::Seeded, true, LLONG_MIN, 3, "10000000000/5",
         "100/0", ""},
        {"giver without enough coins", UserSetup::Seeded, true, 10000000001LL, 4, "10000000000/5",
         "100/0", ""},
        {"unknown receiver: no row", UserSetup::Seeded, false, 70, -1, "10000000000/5", "", ""},
        {"failing procedure", UserSetup::FailingProcedure, true, 70, -1, "10000000000/5", "100/0",
         ""},
    };
    // Each case uses two ids in a row, the giver's first: 43041 and 43042, then 43043 and 43044.
    // The log checks after the loop depend on this numbering.
    int iUser = 43040;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.lpszName);
        const int iFrom = ++iUser;
        const int iRecv = ++iUser;
        ASSERT_TRUE(SeedCoins(iFrom, 10000000000LL, 5));
        ASSERT_TRUE(k.bReceiverKnown ? SeedCoins(iRecv, 100, 0) : RemoveUser(iRecv));
        {
            // Must be gone before the two Balances calls below, which read the table under its
            // usual name.
            std::unique_ptr<CoinTableAway> away;
            if (k.eSetup == UserSetup::FailingProcedure)
                away = std::make_unique<CoinTableAway>();
            QueueExchangeCoinReq req;
            memset(&req, 0, sizeof(req));
            req.ulPlayerNode = 0x5500;
            req.ulPlayerNodeId = 0x5501;
            req.iGameID = 5;
            req.iServerID = 7;
            req.iUserIDFrom = iFrom;
            req.iUserIDRecv = iRecv;
            // The most negative 64-bit value has no positive counterpart, so code that negated it
            // to work out the giver's change would overflow.
            req.llExchangeCoin = k.llAmount;
            ASSERT_TRUE(m_c->SendMsg(QUEUE_EXCHANGE_COIN_REQ, req));
            auto res = Reply<QueueExchangeCoinRes>(QUEUE_EXCHANGE_COIN_RES);
            EXPECT_EQ(res.iError, k.iError);
            EXPECT_EQ(res.iUserIDFrom, iFrom);
            EXPECT_EQ(res.iUserIDRecv, iRecv);
            EXPECT_EQ(PackedValue(res.llExchangeCoin), k.llAmount);
            EXPECT_EQ(PackedValue(res.ulPlayerNode), 0x5500u);
            EXPECT_EQ(PackedValue(res.ulPlayerNodeId), 0x5501u);
        }
        EXPECT_EQ(Balances(iFrom), k.lpszFrom);
        EXPECT_EQ(Balances(iRecv), k.lpszRecv);
        ASSERT_TRUE(FlushLog(*m_c));
        // Labels replace the ids so that the expected text can be a constant. Sorting by arrival
        // makes the order of writing part of the check: the giver's record comes before the
        // receiver's.
        const std::string strRows =
            SqlRows("SELECT IF(user_id=" + std::to_string(iFrom) +
                    ", 'F', 'R'), source_id, first_value, rd_value FROM "
                    "qp_coin_interface_db.gamecoin_update_log WHERE user_id IN (" +
                    std::to_string(iFrom) + "," + std::to_string(iRecv) + ") ORDER BY arrival");
        EXPECT_EQ(strRows, k.lpszRows);
        // The failure line must name the giver, whose id sets it apart from the lines of the other
        // cases.
        if (k.iError != 0) {
            EXPECT_TRUE(m_svc.Process().WaitForLog("error[" + std::to_string(k.iError) +
                                                   "] gameid[5] serverid[7] useridfrom[" +
                                                   std::to_string(iFrom) + "]"));
        }
    }
    // The second case moves 5000000000, which is 4294967296 too much for 32 bits, so its records
    // hold 705032704 and its negative. The balances still move by the full amount. One warning is
    // expected for each side, hence the two ids.
    EXPECT_TRUE(m_svc.Process().WaitForLog(
        "userid[43043] amount[5000000000] does not fit the record's 32-bit change"));
    EXPECT_TRUE(m_svc.Process().WaitForLog(
        "userid[43044] amount[5000000000] does not fit the record's 32-bit change"));
    // Confirms that the extreme amounts did not bring the process down.
    EXPECT_TRUE(m_svc.Process().Running());
}

// The error field is a signed char, so the -1 in the table is the byte 255 on the wire. Unlike the
// bank requests, the causes of failure are not told apart in the reply.
TEST_F(Bank, PluginTransfersMoveByTypeAndAnswer255ForEveryFailure) {
    struct Case {
        const char* lpszName;
        UserSetup eSetup;
        // Type 1 adds to the game coins and is recorded under source 820, type 2 subtracts and is
        // recorded under 821. The bank side stays at 5000 in both cases.
        signed char cType;
        long long llAmount;
        const char* lpszPwd;
        signed char cError;
        const char* lpszBalances;
        // Empty when nothing may be recorded.
        const char* lpszRow;  // "source first rd"
    } cases[] = {
        {"type 1 brings coins in", UserSetup::Seeded, 1, 300, kPluginPwd, 0, "1300/5000",
         "820\t1000\t300"},
        {"type 2 takes them out", UserSetup::Seeded, 2, 200, kPluginPwd, 0, "800/5000",
         "821\t1000\t-200"},
        {"wrong password", UserSetup::Seeded, 1, 300, "PlugPw#2222PlugPw#2222PlugPw#22", -1,
         "1000/5000", ""},
        {"type 2 beyond the coins", UserSetup::Seeded, 2, 1001, kPluginPwd, -1, "1000/5000", ""},
        {"unknown type", UserSetup::Seeded, 3, 300, kPluginPwd, -1, "1000/5000", ""},
        {"no row", UserSetup::NoRow, 1, 300, kPluginPwd, -1, "", ""},
        {"failing procedure", UserSetup::FailingProcedure, 1, 300, kPluginPwd, -1, "1000/5000", ""},
    };
    // The first case is user 43061.
    int iUser = 43060;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.lpszName);
        ++iUser;
        ASSERT_TRUE(k.eSetup == UserSetup::NoRow ? RemoveUser(iUser)
                                                 : SeedCoins(iUser, 1000, 5000));
        {
            std::unique_ptr<CoinTableAway> away;
            if (k.eSetup == UserSetup::FailingProcedure)
                away = std::make_unique<CoinTableAway>();
            QueuePluginTransferCoinReq req;
            memset(&req, 0, sizeof(req));
            req.ulPlayerNode = 0x5600;
            req.ulPlayerNodeId = 0x5601;
            req.iGameID = 5;
            req.iServerID = 7;
            // Not seeded anywhere in this test; it only has to come back unchanged.
            req.iUserIDPC = 77;
            req.iUserID = iUser;
            req.llTransferCoin = k.llAmount;
            FillText(req.szRegionName, "region-north");
            // 32 characters: the name fills its field, no NUL.
            FillText(req.szUserName, "u0123456789012345678901234567890");
            FillText(req.szPassword, k.lpszPwd);
            req.cTransferType = k.cType;
            ASSERT_TRUE(m_c->SendMsg(QUEUE_PLUGIN_TRANSFER_COIN_REQ, req));
            auto res = Reply<QueuePluginTransferCoinRes>(QUEUE_PLUGIN_TRANSFER_COIN_RES);
            EXPECT_EQ(res.cError, k.cError);
            EXPECT_EQ(res.cTransferType, k.cType);
            EXPECT_EQ(res.iUserIDPC, 77);
            EXPECT_EQ(res.iUserID, iUser);
            EXPECT_EQ(PackedValue(res.llTransferCoin), k.llAmount);
            // Whole fields are compared as bytes. The user name has no terminating NUL, so a
            // string comparison would read past its end.
            EXPECT_EQ(memcmp(res.szRegionName, req.szRegionName, sizeof(res.szRegionName)), 0);
            EXPECT_EQ(memcmp(res.szUserName, req.szUserName, sizeof(res.szUserName)), 0);
            EXPECT_EQ(PackedValue(res.ulPlayerNode), 0x5600u);
            EXPECT_EQ(PackedValue(res.ulPlayerNodeId), 0x5601u);
        }
        EXPECT_EQ(Balances(iUser), k.lpszBalances);
        ASSERT_TRUE(FlushLog(*m_c));
        // For a refused transfer the expected text is empty, which is what SqlRows returns when
        // the query finds no rows.
        EXPECT_EQ(SqlRows("SELECT source_id, first_value, rd_value FROM "
                          "qp_coin_interface_db.gamecoin_update_log WHERE user_id=" +
                          std::to_string(iUser)),
                  k.lpszRow);
    }
    // The user name is read within its 32 bytes.
    EXPECT_TRUE(m_svc.Process().WaitForLog(
        "region[region-north] username[u0123456789012345678901234567890] transfertype[1]"));
    // The wrong-password case sends a password that begins with P. A hit would mean that the name
    // had been logged together with the start of the password.
    EXPECT_EQ(m_svc.Process().CountInLog("u0123456789012345678901234567890P"), 0u);
}

// The steps share one user and one stored code, so each starts from what the one before left
// behind. The code has to survive refusals and a failing procedure, and be used up by the one
// change that succeeds.
TEST_F(Bank, BankPasswordChangeNeedsTheExactStoredCode) {
    redistest::StackRedis redis;
    std::string strErr;
    ASSERT_TRUE(redistest::LoadStackRedis(redis, strErr)) << strErr;
    // A second client on the same Redis, used to plant the code and to see whether the service
    // removed it.
    redistest::DirectClient direct;
    ASSERT_TRUE(direct.Connect(redis.iPort, redis.strPasswd));
    const int iUser = 43080;
    const std::string strKey = "zeraza:lobby:mobile:pay:pwd:verify:code:" + std::to_string(iUser);
    // An earlier run that stopped at a failed ASSERT may have left the key, and the first step
    // needs it absent.
    direct.Del(strKey);
    ASSERT_TRUE(SeedCoins(iUser, 1000, 5000));

    // The second step stores the code, the next three must leave it in place, the sixth consumes
    // it and the last finds none. Steps cannot be reordered or removed on their own.
    struct Step {
        const char* lpszName;
        bool bStoreCode;  // store kCode before the step
        const char* lpszCode;
        const char* lpszOldPwd;
        bool bFailingProcedure;
        // 149 is expected whenever the code is absent or differs, even by a trailing blank. 1
        // means that the code matched but the old password did not.
        int iResultType;
        bool bCodeAfter;          // the code is still stored afterwards
        const char* lpszBankPwd;  // the password that opens the bank afterwards
    } steps[] = {
        {"no code stored", false, kCode, kBankPwd, false, 149, false, kBankPwd},
        {"code less its last character", true, "K7q35", kBankPwd, false, 149, true, kBankPwd},
        {"code followed by a blank", false, "K7q35Z ", kBankPwd, false, 149, true, kBankPwd},
        {"failing procedure keeps the code", false, kCode, kBankPwd, true, -1, true, kBankPwd},
        {"wrong old password", false, kCode, "wrong", false, 1, true, kBankPwd},
        {"matching code", false, kCode, kBankPwd, false, 0, false, kNewBankPwd},
        {"same code again", false, kCode, kNewBankPwd, false, 149, false, kNewBankPwd},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.lpszName);
        if (s.bStoreCode) {
            ASSERT_TRUE(direct.Set(strKey, kCode));
        }
        {
            // Ends before the login below, which would answer -1 without the coin table.
            std::unique_ptr<CoinTableAway> away;
            if (s.bFailingProcedure)
                away = std::make_unique<CoinTableAway>();
            UserModifyBankPasswdReq req;
            memset(&req, 0, sizeof(req));
            req.iUserID = iUser;
            FillText(req.szCode, s.lpszCode);
            FillText(req.szOldPwd, s.lpszOldPwd);
            FillText(req.szNewPwd, kNewBankPwd);
            req.ulPlayerNode = 0x5700;
            req.ulPlayerNodeId = 0x5701;
            ASSERT_TRUE(m_c->SendMsg(USER_MODIFY_BANK_PASSWD_REQ, req));
            auto res = Reply<UserModifyBankPasswdRes>(USER_MODIFY_BANK_PASSWD_RES);
            EXPECT_EQ(res.iResultType, s.iResultType);
            EXPECT_EQ(PackedValue(res.ulPlayerNode), 0x5700u);
            EXPECT_EQ(PackedValue(res.ulPlayerNodeId), 0x5701u);
        }
        // Checked after the reply, so the service must have dealt with the key by the time it
        // answers.
        EXPECT_EQ(direct.Exists(strKey), s.bCodeAfter);
        // A login shows which password is really in force. After a refused change the old one must
        // still open the bank; after the successful one the new one must.
        UserLoginBankReq login = MakeBankLogin(iUser, s.lpszBankPwd, 0x5800);
        ASSERT_TRUE(m_c->SendMsg(USER_LOGIN_BANK_REQ, login));
        EXPECT_EQ(Reply<UserLoginBankRes>(USER_LOGIN_BANK_RES).iResult, 0);
    }
    EXPECT_TRUE(
        m_svc.Process().WaitForLog("bVerification[1] result[0], errcode[0], userid[43080]"));
    // Leaves no code behind when the test runs to its end.
    direct.Del(strKey);
}

// No reply is read for this request. The marker of FlushLog, sent on the same connection, shows
// when the change has been dealt with.
TEST_F(Bank, VeskChangeRecordsOnlyAnAppliedChange) {
    const int iUser = 43090;
    // No web coin row exists for the user, so the change itself becomes the balance: -40.
    ASSERT_TRUE(RemoveUser(iUser));
    // 20 characters: the record keeps the first 16, without a NUL.
    UserVeskUpdateCoinReq req = MakeVesk(iUser, -40, "ABCDEFGHIJKLMNOPQRST", "operator-1");
    ASSERT_TRUE(m_c->SendMsg(USER_VESK_UPDATE_COIN_REQ, req));
    ASSERT_TRUE(FlushLog(*m_c));
    EXPECT_EQ(SqlRows("SELECT coin FROM web_game_kq.web_game_coin WHERE user_id=43090"), "-40");
    // The amounts in the record come from the message, 100, -40 and 60, and not from the table,
    // which holds -40. The transaction id column is empty although MakeVesk fills that field.
    EXPECT_EQ(SqlRows("SELECT channel_id, transaction_id, operator_name, account_name, "
                      "operate_type, coin_type, coin_original, coin_modify, coin_after, expand_1, "
                      "expand_2 FROM qp_game_log_db.web_game_coin_log WHERE user_id=43090"),
              "ABCDEFGHIJKLMNOP\t\toperator-1\taccount\t4\t2\t100\t-40\t60\te1\te2");
    EXPECT_TRUE(m_svc.Process().WaitForLog(
        "userid[43090] gameid[5] serverid[7] original[100] modify[-40] after[60]."));

    // A balance that the change would carry out of range: the update fails,
    // nothing is recorded.
    const int iFull = 43091;
    ASSERT_TRUE(RemoveUser(iFull));
    // This is 807 below the largest signed 64-bit value, so adding 10000 goes past it.
    ASSERT_TRUE(
        Sql("INSERT INTO web_game_kq.web_game_coin (user_id, coin) VALUES (43091, "
            "9223372036854775000)"));
    UserVeskUpdateCoinReq over = MakeVesk(iFull, 10000, "CH", "operator-2");
    ASSERT_TRUE(m_c->SendMsg(USER_VESK_UPDATE_COIN_REQ, over));
    ASSERT_TRUE(FlushLog(*m_c));
    EXPECT_EQ(LogRowCount(iFull), 0);
    EXPECT_EQ(SqlRows("SELECT coin FROM web_game_kq.web_game_coin WHERE user_id=43091"),
              "9223372036854775000");
    // The 10100 is the sum MakeVesk puts into the message, 100 plus 10000; it says nothing about
    // the stored balance.
    EXPECT_TRUE(m_svc.Process().WaitForLog(
        "userid[43091] original[100] modify[10000] after[10100]: the web game coin update "
        "failed, nothing is recorded"));
}

// Two rules for a wrong length: the seven requests in the table lose their connection without a
// reply, while the vesk change is dropped and its connection stays usable.
TEST_F(Bank, WrongLengthsCloseWithoutACallAndTheVeskChangeKeepsTheConnection) {
    const int iUser = 43095;
    ASSERT_TRUE(SeedCoins(iUser, 1000, 5000));
    // A whole, valid request of each kind, sent one byte short.
    UserGetBankCoinReq get = MakeWithdrawal(iUser, 300, kBankPwd, 1);
    UserLoginBankReq login = MakeBankLogin(iUser, kBankPwd, 1);
    UserSaveBankCoinReq save{};
    save.iUserID = iUser;
    save.llSaveCoinNum = 300;
    UserModifyBankPasswdReq pwd{};
    pwd.iUserID = iUser;
    RecyleCoinReq_trans recycle{};
    recycle.iUserID = iUser;
    recycle.llRecyleCoin = 300;
    QueueExchangeCoinReq exchange{};
    exchange.iUserIDFrom = iUser;
    exchange.iUserIDRecv = iUser + 1;
    exchange.llExchangeCoin = 300;
    QueuePluginTransferCoinReq plugin{};
    plugin.iUserID = iUser;
    plugin.llTransferCoin = 300;
    plugin.cTransferType = 2;
    // The requests are of different types, so the table keeps a plain pointer and the full size.
    // The structs above must outlive the loop.
    struct Case {
        uint16_t usType;
        const void* lpMsg;
        size_t ulSize;
    } cases[] = {
        {USER_LOGIN_BANK_REQ, &login, sizeof(login)},
        {USER_GET_BANK_COIN_REQ, &get, sizeof(get)},
        {USER_SAVE_BANK_COIN_REQ, &save, sizeof(save)},
        {USER_MODIFY_BANK_PASSWD_REQ, &pwd, sizeof(pwd)},
        {RECYLE_COIN, &recycle, sizeof(recycle)},
        {QUEUE_EXCHANGE_COIN_REQ, &exchange, sizeof(exchange)},
        {QUEUE_PLUGIN_TRANSFER_COIN_REQ, &plugin, sizeof(plugin)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.usType);
        // The service closes the connection in each case, so each needs a new one. m_c stays open
        // for the second half of the test.
        auto c = m_svc.Connect();
        ASSERT_TRUE(c);
        ASSERT_TRUE(c->Send(k.usType, k.lpMsg, k.ulSize - 1));
        // Only a close without a message before it passes; an error reply followed by a close
        // would not.
        EXPECT_TRUE(c->WaitClosed()) << "a reply came before the close";
        EXPECT_TRUE(m_svc.Process().WaitForLog("buffer length is not match ! length[" +
                                               std::to_string(k.ulSize - 1) + "] != sizeof(" +
                                               std::to_string(k.ulSize) + ")"));
    }
    // The withdrawal, for instance, would have left 1300/4700 had it been carried out.
    EXPECT_EQ(Balances(iUser), "1000/5000");

    UserVeskUpdateCoinReq vesk = MakeVesk(iUser, 5, "CH", "operator-3");
    // One byte larger than the struct, so that the overlong send reads inside the buffer.
    char buf[sizeof(vesk) + 1] = {0};
    memcpy(buf, &vesk, sizeof(vesk));
    // One byte too few and one too many: 331 and 333 against the 332 in the log text.
    for (size_t ulLength : {sizeof(vesk) - 1, sizeof(vesk) + 1}) {
        SCOPED_TRACE(ulLength);
        ASSERT_TRUE(m_c->Send(USER_VESK_UPDATE_COIN_REQ, buf, ulLength));
        // The length is added to the probe's number, so the two rounds use different ones. An
        // answer proves that the bytes after the wrong message are still read from the right
        // place.
        EXPECT_TRUE(ProbeAnswered(*m_c, 0x5900 + ulLength)) << "the connection was not kept";
        EXPECT_TRUE(m_svc.Process().WaitForLog("sizeof()[332] != length[" +
                                               std::to_string(ulLength) + "] not match"));
    }
    ASSERT_TRUE(FlushLog(*m_c));
    EXPECT_EQ(LogRowCount(iUser), 0);
}

// A code that cannot be looked up must count as no code. This is a plain TEST because the service
// needs its own settings, so it does at the end what the fixture would do in TearDown.
TEST(BankRedisDown, BankPasswordChangeAnswers149WithoutRunningTheProcedure) {
    const int iUser = 43096;
    ASSERT_TRUE(SeedCoins(iUser, 1000, 5000));
    // The port was free when asked for, so no Redis is expected to answer there.
    ServiceUnderTest svc({"Redis/redis_server=127.0.0.1:" + std::to_string(redistest::FreePort()),
                          "Redis/timeout=2"});
    ASSERT_TRUE(svc.StartAndWait());
    auto c = svc.Connect();
    ASSERT_TRUE(c);
    UserModifyBankPasswdReq req;
    memset(&req, 0, sizeof(req));
    req.iUserID = iUser;
    FillText(req.szCode, kCode);
    FillText(req.szOldPwd, kBankPwd);
    FillText(req.szNewPwd, kNewBankPwd);
    req.ulPlayerNode = 0x5A00;
    ASSERT_TRUE(c->SendMsg(USER_MODIFY_BANK_PASSWD_REQ, req));
    // The wait is given explicitly because the service may have to give up on Redis before it can
    // answer.
    auto m = c->Recv(std::chrono::seconds(20));
    ASSERT_TRUE(m);
    UserModifyBankPasswdRes res;
    ASSERT_TRUE(m->As(res));
    EXPECT_EQ(res.iResultType, 149);
    EXPECT_EQ(PackedValue(res.ulPlayerNode), 0x5A00u);
    // Recomputes the hash as SeedCoins built it, salt first and then the old password. The result
    // 1 means that the stored hash still matches, so the password was not changed. The id is
    // written out in the salt and in the condition, and both must follow iUser.
    EXPECT_EQ(SqlRows("SELECT bank_pwd_hash = SHA2(CONCAT('salt43096', '" + std::string(kBankPwd) +
                      "'), 256) FROM qp_game_coin_db.user_coin WHERE user_id=43096"),
              "1");
    EXPECT_EQ(SecretsInLog(svc.Process().Log()), "");
    EXPECT_EQ(svc.Process().Stop(SIGTERM), 0);
}

}  // namespace
}  // namespace qs_test
