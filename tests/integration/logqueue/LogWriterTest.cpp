// The writer against the real log databases: each record type reaches its
// procedure with its values in parameter order, or is only logged.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <ostream>
#include <string>
#include <vector>

#include "Common/log.h"
#include "LogTestSupport.h"
#include "QsStack.h"
#include "mysql_log_msg.h"
#include "src/DBInsertLog.h"

namespace {

// Feeds one raw record at a time to DBInsertLog::CallOnNetMessage and checks its result, its log
// line and the row it leaves. Cases builds the table of records and expectations, the fixture
// loads the configuration, clears the user range and connects, and a single parameterised test
// runs every entry. Each case has its own user id, by which its row is found again. A separate
// test passes a length shorter than the record. No queue or worker thread takes part, so a row can
// be queried as soon as the call returns.
constexpr int kFirstUser = 71000;
constexpr int kLastUser = 71999;

// Copies the object's memory as it stands, so T must be trivially copyable. The vector owns its
// bytes, which lets a case outlive the local record it was built from.
template <class T>
std::vector<char> Bytes(const T& rec) {
    const char* p = reinterpret_cast<const char*>(&rec);
    return std::vector<char>(p, p + sizeof(T));
}

// A text field filled to its whole width, without a NUL.
template <size_t N>
void Fill(char (&sz)[N], char c) {
    // Leaves no terminator, so a reader that relied on one would run into the next field. The
    // expected rows hold exactly the field width, such as 64 times 'A' for szOutAccount.
    std::memset(sz, c, N);
}

// Uses the time zone of the test process, so the expected text is not fixed: 1767323045 is
// 2026-01-02 03:04:05 in UTC and shifts with the zone. The result takes 19 characters and fits the
// buffer.
std::string LocalTime(time_t t) {
    struct tm tmLocal {};
    localtime_r(&t, &tmLocal);
    char sz[32];
    std::strftime(sz, sizeof(sz), "%Y-%m-%d %H:%M:%S", &tmLocal);
    return sz;
}

// One input with everything expected of it. An empty strQuery switches the test from comparing a
// row to checking that no table got one.
struct WriterCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* lpszName;
    uint16_t type;
    std::vector<char> record;
    LOG_WRITE_RESULT result;
    std::string strQuery;     // the row the call left; empty: no row of the user at all
    std::string strExpected;  // tab-separated values of that row
    const char* lpszLine;     // a line the call logs
    // Must equal the iUserID inside the record bytes, since RowsOfUser searches by this one.
    int iUserID;
};

// Runs when GoogleTest registers the tests, before any SetUp, so it may only build values in
// memory and not touch the database. The fields mostly get different numbers, so that two swapped
// parameters show up in the row.
std::vector<WriterCase> Cases() {
    std::vector<WriterCase> cases;
    const std::string strA64(64, 'A');
    {
        BankCoinUpdateLog r{};
        // Neighbouring ids 11, 12 and 13 tell site, game and server apart if their order slips.
        r.iUserID = 71001, r.iSiteID = 11, r.iGameID = 12, r.iServerID = 13;
        r.llFirstMoney = 9007199254740993LL;  // 2^53 + 1: exact, not rounded through a double
        // -123456789012 and 5000000000 don't fit in 32 bits, so a narrowed parameter would change
        // the stored value.
        r.llRdMoney = -123456789012LL, r.llFirstBankCoin = 5000000000LL, r.llRdBankCoin = -6;
        Fill(r.szOutAccount, 'A');
        // 65535 is the top of the unsigned 16-bit range; bound as a signed short it would arrive
        // as -1.
        r.iTeamTag = 14, r.iLianyunFlag = 15, r.usRegisterType = 65535;
        cases.push_back({"BankCoin", TYPE_BANK_COIN_UPDATE, Bytes(r), LOG_WRITTEN,
                         "SELECT user_id, site_id, game_id, server_id, first_money, rd_money, "
                         "first_bank_coin, rd_bank_coin, out_account, team_tag, lianyun_flag, "
                         "register_type FROM qp_coin_interface_db.bankcoin_operation_log WHERE "
                         "user_id=71001",
                         "71001\t11\t12\t13\t9007199254740993\t-123456789012\t5000000000\t-6\t" +
                             strA64 + "\t14\t15\t65535\n",
                         "DBInsertLog userid[71001], gameid[12], firstmoney[9007199254740993], "
                         "rdmoney[-123456789012], firstbankcoin[5000000000], rdbankcoin[-6]",
                         71001});
    }
    {
        UserCoinInfoUpdateLog r{};
        // The source id is set, but the query below has no column for it: 99 must not turn up in
        // place of another value.
        r.iUserID = 71002, r.iSiteID = 21, r.iGameID = 22, r.iServerID = 23, r.iSourceID = 99;
        // -4611686018427387904 is -2^62, far beyond what a double holds digit by digit, paired
        // with a small negative change.
        r.llOrgGameCoin = -4611686018427387904LL, r.iGameCoin = -500;
        std::strcpy(r.szOutAccount, "out-1001");
        // 32768 is the first value that a signed 16-bit binding would turn negative.
        r.iTeamTag = 24, r.iLianyunFlag = 25, r.usRegisterType = 32768;
        cases.push_back({"GameEnd", TYPE_COST_COIN_UPDATE, Bytes(r), LOG_WRITTEN,
                         "SELECT user_id, site_id, game_id, server_id, org_game_coin, game_coin, "
                         "out_account, team_tag, lianyun_flag, register_type FROM "
                         "qp_coin_interface_db.gameend_update_log WHERE user_id=71002",
                         "71002\t21\t22\t23\t-4611686018427387904\t-500\tout-1001\t24\t25\t32768\n",
                         "DBInsertLog userid[71002], gameid[22], "
                         "firstmoney[-4611686018427387904], rdgamecoin[-500]",
                         71002});
    }
    {
        // This type is recognised but has no procedure to call: the result is LOG_SKIPPED, and the
        // user must have no row in any of the tables that RowsOfUser counts.
        UserRedpacketUpdateLog r{};
        r.iUserID = 71003;
        cases.push_back({"RedpacketOnlyLogged", TYPE_REDPACKET_UPDATE, Bytes(r), LOG_SKIPPED, "",
                         "", "TYPE_REDPACKET_UPDATE not deal", 71003});
    }
    {
        UserPropUpdateLog r{};
        r.iUserID = 71004, r.iSiteID = 41, r.iGameID = 42, r.iServerID = 43, r.iSourceID = 44;
        // The lowest 32-bit int is written as a subtraction because 2147483648 alone is too large
        // for an int literal. The type 1 decides that the record is written.
        r.iType = 1, r.llFirstValue = 7000000000LL, r.iRdValue = -2147483647 - 1;
        std::strcpy(r.szOutAccount, "prop");
        r.iTeamTag = 45, r.iLianyunFlag = 46, r.usRegisterType = 3;
        // Operator and remark come back empty, which is why three tabs stand in a row between
        // rd_value and "prop" in the expected text.
        cases.push_back({"PropTypeOne", TYPE_USERPROP_UPDATE, Bytes(r), LOG_WRITTEN,
                         "SELECT user_id, site_id, game_id, server_id, source_id, first_value, "
                         "rd_value, operator, remark, out_account, team_tag, lianyun_flag, "
                         "register_type FROM qp_coin_interface_db.gamecoin_update_log WHERE "
                         "user_id=71004",
                         "71004\t41\t42\t43\t44\t7000000000\t-2147483648\t\t\tprop\t45\t46\t3\n",
                         "userid[71004], siteid[41], gameid[42], serverid[43],sourceid[44], "
                         "type[1], firstvalue[7000000000], rdvalue[-2147483648], "
                         "dbsrc[qp_coin_interface_db.currency_gamecoin_update_646_0707]",
                         71004});
        // Reuses the record with only the user and the type changed, so the type alone explains
        // why it is skipped. The case above holds its own copy of the bytes and is not affected.
        r.iUserID = 71005, r.iType = 2;
        cases.push_back({"PropOtherTypeNotWritten", TYPE_USERPROP_UPDATE, Bytes(r), LOG_SKIPPED, "",
                         "",
                         "error type[2], userid[71005], firstvalue[7000000000], "
                         "rdvalue[-2147483648]",
                         71005});
    }
    {
        ActivityBankCoinUpdateLog r{};
        r.iUserID = 71006, r.iSiteID = 61, r.iGameID = 62, r.iServerID = 63, r.iSourceID = 64;
        // Four different amounts with mixed signs show whether money and bank coin, or first value
        // and change, are mixed up. Only the last one needs 64 bits.
        r.llFirstMoney = 1, r.llRdMoney = -2, r.llFirstBankCoin = 3, r.llRdBankCoin = 8000000000LL;
        std::strcpy(r.szOperator, "compete");
        // The remark is filled to its full 128 characters between two short texts, so a wrong
        // length would spill into a neighbouring column or cut it off.
        Fill(r.szRemark, 'r');
        std::strcpy(r.szOutAccount, "act");
        r.iTeamTag = 65, r.iLianyunFlag = 66, r.usRegisterType = 7;
        cases.push_back({"ActivityBankCoin", TYPE_ACTIVITY_BANKCOIN_UPDATE, Bytes(r), LOG_WRITTEN,
                         "SELECT user_id, site_id, game_id, server_id, source_id, first_money, "
                         "rd_money, first_bank_coin, rd_bank_coin, operator, remark, out_account, "
                         "team_tag, lianyun_flag, register_type FROM "
                         "qp_coin_interface_db.bankcoin_update_log WHERE user_id=71006",
                         "71006\t61\t62\t63\t64\t1\t-2\t3\t8000000000\tcompete\t" +
                             std::string(128, 'r') + "\tact\t65\t66\t7\n",
                         "userid[71006] sourceid[64] firstmoney[1] rdmondy[-2] firstbankcoin[3] "
                         "rdbankcoin[8000000000]",
                         71006});
    }
    {
        // Same struct as the BankCoin case, but the type sends it to gamecoin_update_log. The row
        // gets source id 0, an empty operator and the remark "RecycleCoin", none of which the
        // record carries.
        BankCoinUpdateLog r{};
        r.iUserID = 71007, r.iSiteID = 71, r.iGameID = 72, r.iServerID = 73;
        r.llFirstMoney = 100, r.llRdMoney = -5000000000LL;  // a 64-bit change
        // Both values still appear in the expected log line, though the row has no column for
        // them.
        r.llFirstBankCoin = 999, r.llRdBankCoin = 888;      // not passed
        std::strcpy(r.szOutAccount, "recycle");
        r.iTeamTag = 74, r.iLianyunFlag = 75, r.usRegisterType = 76;
        cases.push_back(
            {"RecycleCoin", TYPE_RECYCLE_COIN_UPDATE, Bytes(r), LOG_WRITTEN,
             "SELECT user_id, site_id, game_id, server_id, source_id, first_value, "
             "rd_value, operator, remark, out_account, team_tag, lianyun_flag, "
             "register_type FROM qp_coin_interface_db.gamecoin_update_log WHERE "
             "user_id=71007",
             "71007\t71\t72\t73\t0\t100\t-5000000000\t\tRecycleCoin\trecycle\t74\t75\t76\n",
             "DBInsertLog userid[71007], gameid[72], firstmoney[100], "
             "rdmoney[-5000000000], firstbankcoin[999], rdbankcoin[888]",
             71007});
    }
    {
        UserVeskUpdateCoinLog r{};
        // The same moment is expected in both create_time and update_time.
        r.iUserID = 71008, r.tmNow = 1767323045;  // 2026-01-02, local time in the row
        r.iOperateType = 2, r.sCoinType = -3;
        // The amounts agree with each other: 10 - 9000000000 = -8999999990. The last two need 64
        // bits.
        r.lOriginal = 10, r.lModify = -9000000000LL, r.lAfter = -8999999990LL;
        // Channel and transaction id are filled to their widths of 16 and 32, while the other
        // texts are short and terminated.
        Fill(r.szChannelId, 'c');
        std::strcpy(r.szOperatorName, "op");
        std::strcpy(r.szAccountName, "acc");
        Fill(r.szTransactionId, 't');
        std::strcpy(r.szExpand_1, "e1");
        std::strcpy(r.szExpand_2, "e2");
        std::string strTime = LocalTime(r.tmNow);
        cases.push_back({"VeskCoin", TYPE_VESK_COIN_UPDARE, Bytes(r), LOG_WRITTEN,
                         "SELECT user_id, channel_id, account_name, transaction_id, "
                         "operator_name, operate_type, coin_type, coin_original, coin_modify, "
                         "coin_after, expand_1, expand_2, create_time, update_time FROM "
                         "qp_game_log_db.web_game_coin_log WHERE user_id=71008",
                         "71008\t" + std::string(16, 'c') + "\tacc\t" + std::string(32, 't') +
                             "\top\t2\t-3\t10\t-9000000000\t-8999999990\te1\te2\t" + strTime +
                             "\t" + strTime + "\n",
                         "userid[71008] operatetype[2] cointype[-3] original[10] "
                         "modify[-9000000000] after[-8999999990]",
                         71008});
    }
    {
        // TYPE_END marks the end of the types and is no record itself. The log line prints the
        // type in hex: 3ef is 1007.
        BankCoinUpdateLog r{};
        r.iUserID = 71009;
        cases.push_back({"EndMarkerOnlyLogged", TYPE_END, Bytes(r), LOG_SKIPPED, "", "",
                         "type invalid ! type[3ef]", 71009});
    }
    return cases;
}

// Test names in listings show the case, not its bytes.
void PrintTo(const WriterCase& c, std::ostream* os) {
    *os << c.lpszName;
}

// Every case gets a fresh writer with its own connection, so no case depends on what an earlier
// one left on it.
class LogWriter : public testing::TestWithParam<WriterCase> {
protected:
    static void SetUpTestSuite() { g_log.SetLevel(_ALL); }
    // The configuration is loaded ahead of Connect, and the rows are cleared so that a repeated
    // run doesn't find two rows for a user.
    void SetUp() override {
        ASSERT_TRUE(LoadConfig(m_dir.Path()));
        DeleteLogRows(kFirstUser, kLastUser);
        ASSERT_TRUE(m_writer.Connect(false));
    }
    QsTempDir m_dir{"qs-logwriter"};
    DBInsertLog m_writer;
};

// Adds up the user's rows over all five tables. A total of 1 next to a matching row therefore also
// shows that the record didn't land in a second table.
int RowsOfUser(int iUserID) {
    std::string id = std::to_string(iUserID);
    return CountRows(
        "SELECT (SELECT COUNT(*) FROM qp_coin_interface_db.bankcoin_operation_log WHERE user_id=" +
        id +
        ") + (SELECT COUNT(*) FROM qp_coin_interface_db.gameend_update_log WHERE user_id=" + id +
        ") + (SELECT COUNT(*) FROM qp_coin_interface_db.gamecoin_update_log WHERE user_id=" + id +
        ") + (SELECT COUNT(*) FROM qp_coin_interface_db.bankcoin_update_log WHERE user_id=" + id +
        ") + (SELECT COUNT(*) FROM qp_game_log_db.web_game_coin_log WHERE user_id=" + id + ")");
}

TEST_P(LogWriter, RecordReachesItsProcedureOrIsOnlyLogged) {
    const WriterCase& c = GetParam();
    // Capturing starts after SetUp has connected, so the expected line can only come from this
    // call.
    testing::internal::CaptureStdout();
    LOG_WRITE_RESULT res =
        m_writer.CallOnNetMessage(c.type, c.record.data(), static_cast<int64_t>(c.record.size()));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(res, c.result) << out;
    EXPECT_NE(out.find(c.lpszLine), std::string::npos) << out;
    if (c.strQuery.empty()) {
        EXPECT_EQ(RowsOfUser(c.iUserID), 0);
    } else {
        // Compares the whole output including the final newline, so an extra row fails as well as
        // a wrong value.
        EXPECT_EQ(RunSql(c.strQuery), c.strExpected);
        EXPECT_EQ(RowsOfUser(c.iUserID), 1);
    }
}

// Names each test after its case instead of its index, so inserting a case doesn't rename the
// others.
INSTANTIATE_TEST_SUITE_P(Records, LogWriter, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<WriterCase>& info) {
                             return info.param.lpszName;
                         });

// The buffer holds a full record and only the length passed is short, so the refusal rests on the
// length check alone. It returns LOG_FAILED, unlike the LOG_SKIPPED of types that are deliberately
// not written.
TEST(LogWriterRecord, ShorterThanItsTypeIsRefusedNotPaddedWithOtherBytes) {
    // Not part of the LogWriter fixture, so the log level, configuration, clean-up and connection
    // are set up here again.
    g_log.SetLevel(_ALL);
    QsTempDir dir("qs-logwriter");
    ASSERT_TRUE(LoadConfig(dir.Path()));
    DeleteLogRows(kFirstUser, kLastUser);
    DBInsertLog writer;
    ASSERT_TRUE(writer.Connect(false));
    BankCoinUpdateLog r{};
    r.iUserID = 71010;
    testing::internal::CaptureStdout();
    EXPECT_EQ(writer.CallOnNetMessage(TYPE_BANK_COIN_UPDATE, &r, 100), LOG_FAILED);
    std::string out = testing::internal::GetCapturedStdout();
    // 124 is the size of BankCoinUpdateLog; a change to that struct has to be followed here.
    EXPECT_NE(out.find("type[1000] length[100] < sizeof(124)"), std::string::npos) << out;
    EXPECT_EQ(RowsOfUser(71010), 0);
}

}  // namespace
