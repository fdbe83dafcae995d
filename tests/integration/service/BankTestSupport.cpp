/*
 * Drives the stack's database with SQL and builds zero-filled request messages, so that a test can
 * put a user into a known state, make a call and compare what the tables hold afterwards.
 * Statements go through RunSql in two forms, one giving a pass or fail result and one giving
 * trimmed text, and the seeding, balance and log-row helpers build on these. Coin-change rows are
 * written by a queue, so a test calls FlushLog before it counts them. CoinTableAway and CutAtPause
 * alter the shared database while they live and undo it in their destructors.
 */
#include "BankTestSupport.h"

#include <thread>
#include <utility>

#include "QsStack.h"
#include "TestSecrets.h"

namespace qs_test {

// The extern declarations in the header give these const pointers external linkage; without them
// each would be private to this source file.
const char* const kBankPwd = kSecretBankPwd;
const char* const kNewBankPwd = kSecretNewBankPwd;
const char* const kPluginPwd = kSecretPluginPwd;
const char* const kCode = kSecretCode;

::testing::AssertionResult Sql(const std::string& strSql) {
    bool bOk = false;
    std::string strOut = RunSql(strSql, &bOk);
    if (!bOk)
        return ::testing::AssertionFailure() << "SQL failed: " << strOut;
    return ::testing::AssertionSuccess();
}

std::string SqlRows(const std::string& strSql) {
    bool bOk = false;
    std::string strOut = RunSql(strSql, &bOk);
    // A failed query marks the test as failed but does not stop it: ASSERT cannot be used in a
    // function that returns a value. The text is returned either way.
    EXPECT_TRUE(bOk) << strSql;
    while (!strOut.empty() && (strOut.back() == '\n' || strOut.back() == '\r')) strOut.pop_back();
    return strOut;
}

::testing::AssertionResult RemoveUser(int iUserID) {
    const std::string id = std::to_string(iUserID);
    // The six deletes go as one batch with one result. The last three tables are the ones
    // LogRowCount adds up, so the count starts again from 0 after a removal or a seeding.
    return Sql("DELETE FROM qp_game_coin_db.user_coin WHERE user_id=" + id + ";" +
               "DELETE FROM qp_game_user_db.user_account WHERE user_id=" + id + ";" +
               "DELETE FROM web_game_kq.web_game_coin WHERE user_id=" + id + ";" +
               "DELETE FROM qp_coin_interface_db.bankcoin_operation_log WHERE user_id=" + id + ";" +
               "DELETE FROM qp_coin_interface_db.gamecoin_update_log WHERE user_id=" + id + ";" +
               "DELETE FROM qp_game_log_db.web_game_coin_log WHERE user_id=" + id + ";");
}

::testing::AssertionResult SeedCoins(int iUserID, long long llGame, long long llBank,
                                     const char* lpszBankPwd) {
    // Rows left by an earlier test or run go first, so the user ends up with just the state seeded
    // here.
    auto r = RemoveUser(iUserID);
    if (!r)
        return r;
    const std::string id = std::to_string(iUserID);
    // The quotes are part of the string, so the same text serves as an SQL literal in both CONCAT
    // and VALUES: user 43001 gives 'salt43001'.
    const std::string strSalt = "'salt" + id + "'";
    // The database computes the hash from salt and password; a null password stores an empty hash
    // beside the same salt. The password goes between single quotes as it is, so it must not
    // contain one.
    const std::string strHash = lpszBankPwd == nullptr ? std::string("''")
                                                       : "SHA2(CONCAT(" + strSalt + ", '" +
                                                             std::string(lpszBankPwd) + "'), 256)";
    return Sql(
        "INSERT INTO qp_game_user_db.user_account (user_id, account, password_md5) VALUES (" + id +
        ", 'bank" + id + "', '" + kPluginPwd + "');" +
        "INSERT INTO qp_game_coin_db.user_coin (user_id, game_coin, bank_coin, "
        "total_recharge, bank_pwd_salt, bank_pwd_hash) VALUES (" +
        id + "," + std::to_string(llGame) + "," + std::to_string(llBank) + ", 650, " + strSalt +
        ", " + strHash + ");");
}

std::string Balances(int iUserID) {
    // SeedCoins(43001, 500, 200) reads back as "500/200". A user without a balance row gives an
    // empty string, not "0/0".
    return SqlRows(
        "SELECT CONCAT(game_coin, '/', bank_coin) FROM qp_game_coin_db.user_coin WHERE user_id=" +
        std::to_string(iUserID));
}

int LogRowCount(int iUserID) {
    const std::string id = std::to_string(iUserID);
    // COUNT gives 0 for a user without rows, so the sum is one number in every case and stoi has
    // digits to parse.
    return std::stoi(SqlRows(
        "SELECT (SELECT COUNT(*) FROM qp_coin_interface_db.bankcoin_operation_log WHERE user_id=" +
        id +
        ") + (SELECT COUNT(*) FROM qp_coin_interface_db.gamecoin_update_log WHERE user_id=" + id +
        ") + (SELECT COUNT(*) FROM qp_game_log_db.web_game_coin_log WHERE user_id=" + id + ")"));
}

::testing::AssertionResult FlushLog(FramedClient& c) {
    // The counter separates the calls within one process and the process id separates test
    // processes, so a marker row written earlier is not taken for this one.
    static int s_iMarker = 0;
    const std::string strMarker =
        "marker-" + std::to_string(getpid()) + "-" + std::to_string(++s_iMarker);
    // The marker travels as the operator name, the column the query below filters on. Its change
    // is 0, so the amounts before and after are both 100.
    UserVeskUpdateCoinReq req = MakeVesk(kLastBankUser, 0, "marker", strMarker.c_str());
    if (!c.Send(USER_VESK_UPDATE_COIN_REQ, &req, sizeof(req)))
        return ::testing::AssertionFailure() << "marker not sent";
    const std::string strCount =
        "SELECT COUNT(*) FROM qp_game_log_db.web_game_coin_log WHERE user_id=" +
        std::to_string(kLastBankUser) + " AND operator_name='" + strMarker + "'";
    if (!WaitUntil([&] { return SqlRows(strCount) == "1"; }))
        return ::testing::AssertionFailure() << "marker " << strMarker << " not written";
    return ::testing::AssertionSuccess();
}

CoinTableAway::CoinTableAway() {
    // A constructor has no result to return, so a failed rename is recorded as a test failure.
    // While the object lives, SeedCoins, RemoveUser and Balances fail too, since they use the
    // table; seed before and read after its scope.
    EXPECT_TRUE(Sql("RENAME TABLE qp_game_coin_db.user_coin TO qp_game_coin_db.user_coin_away"));
}

CoinTableAway::~CoinTableAway() {
    EXPECT_TRUE(Sql("RENAME TABLE qp_game_coin_db.user_coin_away TO qp_game_coin_db.user_coin"));
}

std::string SecretsInLog(const std::string& strLog) {
    std::string strFound;
    for (const char* lpszSecret : {kBankPwd, kNewBankPwd, kPluginPwd, kCode, "PlugPw#", "BankPw#",
                                   "bankpw#", "NewPw#", "K7q35"}) {
        // Each text is searched for separately and reported once however often it occurs, followed
        // by a space.
        if (strLog.find(lpszSecret) != std::string::npos)
            strFound += std::string(lpszSecret) + " ";
    }
    return strFound;
}

UserLoginBankReq MakeBankLogin(int iUserID, const char* lpszPwd, unsigned long long ulNode) {
    UserLoginBankReq req;
    // The request is sent as the raw bytes of the struct, so fields not set below, and any
    // padding, must be zero and not leftover stack contents.
    memset(&req, 0, sizeof(req));
    req.iUserID = iUserID;
    FillText(req.szBankPwd, lpszPwd);
    req.ulPlayerNode = ulNode;
    // The two node values differ by one (7 gives 7 and 8), so a reply that swaps them can be told
    // from a correct one.
    req.ulPlayerNodeId = ulNode + 1;
    return req;
}

UserSaveBankCoinReq MakeDeposit(int iUserID, long long llAmount, unsigned long long ulNode) {
    UserSaveBankCoinReq req;
    memset(&req, 0, sizeof(req));
    req.iUserID = iUserID;
    req.iSiteID = 3;
    req.iGameID = 5;
    req.iServerID = 7;
    req.llSaveCoinNum = llAmount;
    req.ulPlayerNode = ulNode;
    req.ulPlayerNodeId = ulNode + 1;
    snprintf(req.szOutAccount, sizeof(req.szOutAccount), "out%d", iUserID);
    return req;
}

UserGetBankCoinReq MakeWithdrawal(int iUserID, long long llAmount, const char* lpszPwd,
                                  unsigned long long ulNode) {
    UserGetBankCoinReq req;
    memset(&req, 0, sizeof(req));
    req.iUserID = iUserID;
    req.iSiteID = 3;
    req.iGameID = 5;
    req.iServerID = 7;
    req.llGetNum = llAmount;
    FillText(req.szBankerPwd, lpszPwd);
    req.ulPlayerNode = ulNode;
    req.ulPlayerNodeId = ulNode + 1;
    snprintf(req.szOutAccount, sizeof(req.szOutAccount), "out%d", iUserID);
    req.iTeamTag = 11;
    req.iLianyunFlag = 12;
    req.usRegisterType = 13;
    return req;
}

UserVeskUpdateCoinReq MakeVesk(int iUserID, long long llModify, const char* lpszChannel,
                               const char* lpszOperator) {
    UserVeskUpdateCoinReq req;
    memset(&req, 0, sizeof(req));
    req.iUserID = iUserID;
    req.iGameID = 5;
    req.iServerID = 7;
    req.tmNow = 1700000000;
    req.iOperateType = 4;
    req.sCoinType = 2;
    req.lOriginal = 100;
    req.lModify = llModify;
    // Worked out from the fixed original of 100, not from the user's real balance: a change of -30
    // gives 70.
    req.lAfter = 100 + llModify;
    FillText(req.szChannelId, lpszChannel);
    FillText(req.szOperatorName, lpszOperator);
    FillText(req.szAccountName, "account");
    FillText(req.szTransactionId, "TX-not-recorded");
    FillText(req.szExpand_1, "e1");
    FillText(req.szExpand_2, "e2");
    return req;
}

bool WaitUntil(const std::function<bool()>& fnDone, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so it runs at least once even with a zero timeout,
    // and a condition that comes true during the last sleep still counts.
    while (!fnDone()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string SleepingServiceSession() {
    // The polling query cannot find itself, because its own text begins with SELECT and not with
    // DO SLEEP.
    return SqlRows(
        "SELECT id FROM information_schema.processlist WHERE state = 'User sleep' AND info LIKE "
        "'DO SLEEP%' LIMIT 1");
}

CutAtPause::CutAtPause(std::string strProc) : m_strProc(std::move(strProc)) {
    // REPLACE overwrites a row with the same key that an interrupted run left behind, where INSERT
    // would fail. The member is used because the parameter has been moved from.
    EXPECT_TRUE(
        Sql("REPLACE INTO qp_game_coin_db.test_pause_point VALUES ('" + m_strProc + "', 20)"));
}

CutAtPause::~CutAtPause() {
    // After Cut the row is already gone; deleting nothing succeeds, so releasing twice does no
    // harm.
    Release();
}

::testing::AssertionResult CutAtPause::Cut() {
    std::string strId;
    // The lambda keeps the id it found, so the session killed below is the very one seen sleeping.
    if (!WaitUntil([&] { return !(strId = SleepingServiceSession()).empty(); }))
        return ::testing::AssertionFailure() << "the call never reached its pause point";
    Release();
    // KILL CONNECTION ends the session itself, where KILL QUERY would only stop its statement.
    return Sql("KILL CONNECTION " + strId);
}

void CutAtPause::Release() {
    EXPECT_TRUE(
        Sql("DELETE FROM qp_game_coin_db.test_pause_point WHERE proc_name = '" + m_strProc + "'"));
}

}  // namespace qs_test
