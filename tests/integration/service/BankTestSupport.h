// Shared pieces of the bank and coin tests: SQL against the stack, seeding
// of balances and passwords, the coin-change rows of the log databases, and
// the requests as a game or login server sends them.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "ServiceHarness.h"
#include "login_server_msg.h"

namespace qs_test {

// Users of these suites: 43000 to 43199. 43199 carries the log markers.
constexpr int kFirstBankUser = 43000;
constexpr int kLastBankUser = 43199;

// Secrets of the suites (texts that appear nowhere else): none of them may
// ever appear in the service's log.
extern const char* const kBankPwd;
extern const char* const kNewBankPwd;
extern const char* const kPluginPwd;  // 32 characters: fills its field without a NUL
extern const char* const kCode;

::testing::AssertionResult Sql(const std::string& strSql);
// The output of a query, without its last line end; rows separated by "\n",
// columns by "\t".
std::string SqlRows(const std::string& strSql);

// A user with game coins, bank coins (bank password kBankPwd unless null) and
// an account whose password is kPluginPwd. Removes the user's earlier rows
// everywhere, log rows included.
::testing::AssertionResult SeedCoins(int iUserID, long long llGame, long long llBank,
                                     const char* lpszBankPwd = kBankPwd);
// Removes every row of the user (no balance row: procedures answer no row).
::testing::AssertionResult RemoveUser(int iUserID);
// "game/bank" of the user.
std::string Balances(int iUserID);

// Number of coin-change rows of the user in every log table.
int LogRowCount(int iUserID);

// Waits until every record queued before now has been written: queues a
// marker (a Vesk change of user 43199) through the connection and waits for
// its row; the log worker writes in queue order.
::testing::AssertionResult FlushLog(FramedClient& c);

// Renames qp_game_coin_db.user_coin away while it lives, so that every bank
// and coin procedure fails.
class CoinTableAway {
public:
    CoinTableAway();
    ~CoinTableAway();
    CoinTableAway(const CoinTableAway&) = delete;
    CoinTableAway& operator=(const CoinTableAway&) = delete;
};

// The secrets that appear in the log; empty when none does.
std::string SecretsInLog(const std::string& strLog);

UserLoginBankReq MakeBankLogin(int iUserID, const char* lpszPwd, unsigned long long ulNode);
UserSaveBankCoinReq MakeDeposit(int iUserID, long long llAmount, unsigned long long ulNode);
UserGetBankCoinReq MakeWithdrawal(int iUserID, long long llAmount, const char* lpszPwd,
                                  unsigned long long ulNode);
UserVeskUpdateCoinReq MakeVesk(int iUserID, long long llModify, const char* lpszChannel,
                               const char* lpszOperator);

// Copies a text into a field, NUL-padded; a text as long as the field fills
// it without a NUL.
template <size_t N>
void FillText(char (&szField)[N], const char* lpszText) {
    memset(szField, 0, N);
    memcpy(szField, lpszText, strnlen(lpszText, N));
}

// Polls fnDone every 20 ms until it is true or the deadline passes.
bool WaitUntil(const std::function<bool()>& fnDone,
               std::chrono::milliseconds timeout = std::chrono::seconds(15));

// The id of the database session that waits at a pause point: the service's
// (the stack serves one test at a time). Inside the procedure the session
// shows its definer as its user, so only the state tells. Empty when none.
std::string SleepingServiceSession();

// Makes the named procedure wait at its pause point (after its commit, or
// before its row for a read) while it lives. Cut waits until the service's
// call reaches the pause, removes the pause (so that a second run of the call
// would go through at once and show in the balances) and kills the service's
// session there.
class CutAtPause {
public:
    explicit CutAtPause(std::string strProc);
    ~CutAtPause();
    CutAtPause(const CutAtPause&) = delete;
    CutAtPause& operator=(const CutAtPause&) = delete;
    ::testing::AssertionResult Cut();

private:
    void Release();
    std::string m_strProc;
};

}  // namespace qs_test
