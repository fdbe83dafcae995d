/*
 * Drives a steady mix of logins, bank withdrawals, flag checks, deposits and game ends against the
 * service, then compares what was sent with what the databases show. Each connection has its own
 * thread and its own block of users; it sends one request at a time and waits for the matching
 * reply where there is one. Counters are shared under a mutex, while flags and a count of sends
 * under way let another thread hold or stop the load. Seed has to run before Start, because the
 * coin accounting measures balances against the seeded amount.
 */
#include "LoadMix.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>

#include "FramedClient.h"
#include "TestSecrets.h"
#include "login_server_msg.h"
#include "queue_msg.h"

namespace qs_test {

// Seed stores this token and a hash of the bank password for its users, and Make sends the same
// values, so both sides have to change together.
const char* const kLoadToken = kSecretLoadToken;
const char* const kLoadBankPwd = kSecretLoadBankPwd;

namespace {

using Clock = std::chrono::steady_clock;

// Zeroes the whole field first, so no stale bytes go out behind a short string. A string of N or
// more bytes is cut to N and leaves no terminating zero.
template <size_t N>
void Fill(char (&szField)[N], const std::string& str) {
    memset(szField, 0, N);
    memcpy(szField, str.data(), std::min(N, str.size()));
}

// One request of the mix: its message, the reply it waits for (0: none) and
// where the reply carries the routing value.
struct Request {
    std::vector<uint8_t> bytes;
    uint16_t type = 0;
    uint16_t replyType = 0;
    uint16_t altReplyType = 0;  // a second reply type that also ends the wait
    size_t lNodeOffset = 0;
    size_t lAltNodeOffset = 0;
    // Read from a reply of replyType only; the alternative reply counts as answered but not as
    // succeeded.
    size_t lResultOffset = 0;  // of the int result in the reply (SIZE_MAX: none)
};

// Copies the object's raw memory, so T must be trivially copyable. Make zeroes each message
// beforehand, which keeps stray stack contents out of the bytes sent.
template <class T>
std::vector<uint8_t> Bytes(const T& msg) {
    std::vector<uint8_t> v(sizeof(T));
    memcpy(v.data(), &msg, sizeof(T));
    return v;
}

// Builds the request of one kind for the connection whose user block starts at iBase. Each kind
// acts on a user of its own (login +0, withdrawal +1, deposit +2, game end +3, flag check +4), so
// a changed balance can be traced to the kind that caused it. ulNode is the value by which Run
// recognises the reply.
Request Make(LoadKind kind, int iBase, unsigned long long ulNode) {
    Request r;
    switch (kind) {
        case LoadKind::Login: {
            GameUserLoginReq req;
            memset(&req, 0, sizeof(req));
            req.iUserID = iBase;
            req.iGameID = 5;
            req.iServerID = 4700;
            req.iAppServiceID = 3;
            req.iLoginType = 1;
            Fill(req.szToken, kLoadToken);
            Fill(req.szLoginIP, "192.168.9.30");
            req.ulPlayerNode = ulNode;
            req.ulPlayerNodeId = ulNode + 1;
            r.bytes = Bytes(req);
            r.type = GAME_USER_LOGIN_REQ;
            r.replyType = GAME_USER_LOGIN_SS_RES;
            r.lNodeOffset = offsetof(GameUserLoginSSRes, ulPlayerNode);
            // A refused login is answered with a different message that keeps the routing value
            // elsewhere, hence the second type and offset.
            r.altReplyType = GAME_USER_LOGIN_ERR_RES;
            r.lAltNodeOffset = offsetof(GameUserLoginErrRes, ulPlayerNode);
            r.lResultOffset = offsetof(GameUserLoginSSRes, iErrCode);
            break;
        }
        case LoadKind::Withdrawal: {
            UserGetBankCoinReq req;
            memset(&req, 0, sizeof(req));
            req.iUserID = iBase + 1;
            req.iSiteID = 3;
            req.iGameID = 5;
            req.iServerID = 4700;
            // Every coin request moves exactly one coin, which lets the accounting read a sum of
            // coins as a number of requests.
            req.llGetNum = 1;
            Fill(req.szBankerPwd, kLoadBankPwd);
            req.ulPlayerNode = ulNode;
            req.ulPlayerNodeId = ulNode + 1;
            Fill(req.szOutAccount, "load-out");
            r.bytes = Bytes(req);
            r.type = USER_GET_BANK_COIN_REQ;
            r.replyType = USER_GET_BANK_COIN_RES;
            r.lNodeOffset = offsetof(UserGetBankCoinRes, ulPlayerNode);
            r.lResultOffset = offsetof(UserGetBankCoinRes, iResultType);
            break;
        }
        case LoadKind::FlagCheck: {
            CheckConsumeFlagID req;
            memset(&req, 0, sizeof(req));
            req.iUserId = iBase + 4;
            req.iOpType = 3;
            Fill(req.szFagId, "load-flag");
            req.ulPlayerNode = ulNode;
            req.ulPlayerNodeId = ulNode + 1;
            r.bytes = Bytes(req);
            r.type = CHECK_CONSUME_FLAG_ID;
            // Request and reply share one message type and no result field is read, so a reply
            // with the right routing value counts as success.
            r.replyType = CHECK_CONSUME_FLAG_ID;
            r.lNodeOffset = offsetof(CheckConsumeFlagID, ulPlayerNode);
            r.lResultOffset = SIZE_MAX;
            break;
        }
        case LoadKind::Deposit: {
            UserSaveBankCoinReq req;
            memset(&req, 0, sizeof(req));
            req.iUserID = iBase + 2;
            req.iSiteID = 3;
            req.iGameID = 5;
            req.iServerID = 4700;
            req.llSaveCoinNum = 1;
            req.ulPlayerNode = ulNode;
            req.ulPlayerNodeId = ulNode + 1;
            Fill(req.szOutAccount, "load-out");
            r.bytes = Bytes(req);
            r.type = USER_SAVE_BANK_COIN_REQ;
            r.replyType = USER_SAVE_BANK_COIN_RES;
            r.lNodeOffset = offsetof(UserSaveBankCoinRes, ulPlayerNode);
            r.lResultOffset = offsetof(UserSaveBankCoinRes, iResultType);
            break;
        }
        case LoadKind::GameEnd:
        // Count is no kind to send; it shares this branch so that the switch covers it, and Run's
        // list does not contain it.
        case LoadKind::Count: {
            GameEndUpdateUserDataReq req;
            memset(&req, 0, sizeof(req));
            req.iUserID = iBase + 3;
            req.iSiteID = 3;
            req.iGameID = 5;
            req.iServerID = 4700;
            req.iWinCoin = 1;
            req.llCoinNum = 1;
            Fill(req.szOutAccount, "load-out");
            req.tmNow = 1700000000;
            r.bytes = Bytes(req);
            // replyType stays 0, so nobody waits for an answer and ulNode goes unused in this
            // branch.
            r.type = GAME_END_UPDATE_USER_DATA_REQ;
            break;
        }
    }
    return r;
}

// Returns 0 for a message too short to hold the value. Run's routing values are never 0, so such a
// message cannot match. The copy avoids an unaligned read.
unsigned long long NodeAt(const FramedMessage& m, size_t lOffset) {
    unsigned long long ul = 0;
    if (m.bytes.size() >= lOffset + sizeof(ul))
        memcpy(&ul, m.bytes.data() + lOffset, sizeof(ul));
    return ul;
}

}  // namespace

long long LoadTotals::Sent() const {
    long long ll = 0;
    for (const KindCounts& k : kinds) ll += k.llSent;
    return ll;
}
long long LoadTotals::Answered() const {
    long long ll = 0;
    for (const KindCounts& k : kinds) ll += k.llAnswered;
    return ll;
}
long long LoadTotals::Unanswered() const {
    long long ll = 0;
    for (const KindCounts& k : kinds) ll += k.llUnanswered;
    return ll;
}
// Requests that move a coin. At one coin each, this is also the number of coins that would move if
// all were applied.
long long LoadTotals::CoinSent() const {
    return kinds[(int)LoadKind::Withdrawal].llSent + kinds[(int)LoadKind::Deposit].llSent +
           kinds[(int)LoadKind::GameEnd].llSent;
}

double Percentile(std::vector<double> v, double dPercent) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t lIndex = (size_t)(dPercent / 100.0 * (double)(v.size() - 1) + 0.5);
    return v[std::min(lIndex, v.size() - 1)];
}

// The two SQL targets are kept by reference and must outlive this object. The connection slots are
// created here at their final number, because the threads later hold references to them.
LoadMix::LoadMix(uint16_t port, const SqlTarget& game, const SqlTarget& log, int iConnections,
                 int iFirstUser)
    : m_port(port),
      m_game(game),
      m_log(log),
      m_iConnections(iConnections),
      m_iFirstUser(iFirstUser),
      m_vConns((size_t)iConnections) {
    for (int i = 0; i < iConnections; ++i) m_vConns[(size_t)i].iIndex = i;
}

LoadMix::~LoadMix() {
    // The threads use this object's members, and destroying a thread that was not joined would end
    // the program.
    Stop();
}

// Lists the users of one kind over all connections for an SQL IN clause. With first user 1000,
// three connections and offset 1 it gives "1001,1011,1021".
std::string LoadMix::UserList(int iOffset) const {
    std::string str;
    for (int i = 0; i < m_iConnections; ++i) {
        if (!str.empty())
            str += ",";
        str += std::to_string(m_iFirstUser + 10 * i + iOffset);
    }
    return str;
}

bool LoadMix::Seed() const {
    std::string strSql;
    for (int i = 0; i < m_iConnections; ++i) {
        for (int iOffset = 0; iOffset < 5; ++iOffset) {
            const std::string id = std::to_string(m_iFirstUser + 10 * i + iOffset);
            // Old rows are deleted before the inserts, so seeding can be repeated and returns
            // every user to the same balances. Blocks are ten ids apart and five of them are used.
            strSql +=
                "DELETE FROM qp_game_user_db.user_account WHERE user_id=" + id + ";" +
                "DELETE FROM qp_game_user_db.user_login_token WHERE user_id=" + id + ";" +
                "DELETE FROM qp_game_user_db.user_online WHERE user_id=" + id + ";" +
                "DELETE FROM qp_game_coin_db.user_coin WHERE user_id=" + id + ";" +
                "DELETE FROM plat_user_db.plat_account WHERE user_id=" + id + ";" +
                "DELETE FROM web_game_kq.web_game_coin WHERE user_id=" + id + ";" +
                "INSERT INTO qp_game_user_db.user_account (user_id, account, nick_name, sex, "
                "face_id, status, register_time, password_md5) VALUES (" +
                id + ", 'load" + id + "', 'Load " + id +
                "', 1, 1, 0, '2024-03-05 06:07:08', 'x');" +
                "INSERT INTO qp_game_coin_db.user_coin (user_id, game_coin, bank_coin, "
                "total_recharge, bank_pwd_salt, bank_pwd_hash) VALUES (" +
                id + "," + std::to_string(kSeedCoins) + "," + std::to_string(kSeedCoins) +
                ", 0, 's" + id + "', SHA2(CONCAT('s" + id + "', '" + kLoadBankPwd + "'), 256));" +
                "INSERT INTO plat_user_db.plat_account (user_id, account, mobile, channel_id) "
                "VALUES (" +
                id + ", 'load" + id + "', '13800000000', 88);" +
                "INSERT INTO qp_game_user_db.user_login_token (user_id, token) VALUES (" + id +
                ", '" + kLoadToken + "');" +
                "INSERT INTO web_game_kq.web_game_coin (user_id, coin) VALUES (" + id + ", 5);";
        }
    }
    // The log is cleared after the game data went in, for the three coin users of each connection.
    // WrittenRows thus starts from zero, as MovedByBalances does after the reset of the balances.
    bool bOk = false;
    m_game.Query(strSql, &bOk);
    if (!bOk)
        return false;
    const std::string strUsers = UserList(1) + "," + UserList(2) + "," + UserList(3);
    m_log.Query("DELETE FROM qp_coin_interface_db.bankcoin_operation_log WHERE user_id IN (" +
                    strUsers +
                    ");DELETE FROM qp_coin_interface_db.gameend_update_log WHERE "
                    "user_id IN (" +
                    strUsers + ");",
                &bOk);
    return bOk;
}

void LoadMix::Start(bool bStopOnClose) {
    // Threads of an earlier run are joined before the flags are reset; otherwise they could miss
    // the stop and go on beside the new ones. The totals are left as they are, so counts add up
    // over several starts.
    Stop();
    m_bStopOnClose = bStopOnClose;
    m_bStop = false;
    m_bHold = false;
    for (Conn& conn : m_vConns) m_vThreads.emplace_back([this, &conn] { Run(conn); });
}

// Once this returns, no send is under way and none begins while the hold lasts. The flag must be
// set before the counter is read: Run raises the counter before reading the flag, so at least one
// side notices the other. Threads may still be waiting for replies.
void LoadMix::Hold() {
    m_bHold = true;
    while (m_iSending.load() > 0) std::this_thread::yield();
}

// Threads look at the flag between requests, so the join can take as long as a reply wait that has
// already begun. Clearing the list makes a second call harmless.
void LoadMix::Stop() {
    m_bStop = true;
    for (std::thread& t : m_vThreads) t.join();
    m_vThreads.clear();
}

// Sums the connections under the lock, so each request appears with its outcome. Clearing drops
// the latency samples only: the next call then covers a new time window, while the counters keep
// growing.
LoadTotals LoadMix::Totals(bool bClearLatencies) {
    std::lock_guard<std::mutex> lock(m_mtCounts);
    LoadTotals sum;
    for (Conn& conn : m_vConns) {
        for (int i = 0; i < (int)LoadKind::Count; ++i) {
            sum.kinds[i].llSent += conn.totals.kinds[i].llSent;
            sum.kinds[i].llAnswered += conn.totals.kinds[i].llAnswered;
            sum.kinds[i].llSucceeded += conn.totals.kinds[i].llSucceeded;
            sum.kinds[i].llUnanswered += conn.totals.kinds[i].llUnanswered;
        }
        sum.llReconnects += conn.totals.llReconnects;
        sum.llSendFailures += conn.totals.llSendFailures;
        sum.vLatencyMs.insert(sum.vLatencyMs.end(), conn.totals.vLatencyMs.begin(),
                              conn.totals.vLatencyMs.end());
        if (bClearLatencies)
            conn.totals.vLatencyMs.clear();
    }
    return sum;
}

// Body of one connection's thread: connect if needed, send the kinds in turn, and wait for each
// answer before the next request. A failed send or a lost connection ends the pass, and the outer
// loop then reconnects or, with m_bStopOnClose, returns.
void LoadMix::Run(Conn& conn) {
    const int iBase = m_iFirstUser + 10 * conn.iIndex;
    const LoadKind kinds[] = {LoadKind::Login, LoadKind::Withdrawal, LoadKind::FlagCheck,
                              LoadKind::Deposit, LoadKind::GameEnd};
    unsigned long long ulSeq = 0;
    FramedClient c;
    bool bEverConnected = false;
    while (!m_bStop) {
        if (m_bHold) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (!c.Connected()) {
            if (bEverConnected) {
                if (m_bStopOnClose)
                    return;
                std::lock_guard<std::mutex> lock(m_mtCounts);
                // Counted before the attempt, so tries that fail are included. The lock ends with
                // this block and is not held while connecting.
                ++conn.totals.llReconnects;
            }
            if (!c.Connect(m_port, "127.0.0.1", std::chrono::seconds(2))) {
                if (m_bStopOnClose && bEverConnected)
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            bEverConnected = true;
        }
        for (LoadKind kind : kinds) {
            if (m_bStop)
                break;
            // The connection number sits above bit 40 and the sequence below it, so values differ
            // between connections and requests. Connection index 2 with sequence 7 gives 3 * 2^40
            // + 7. Adding one to the index keeps the value from ever being 0.
            const unsigned long long ulNode =
                ((unsigned long long)(conn.iIndex + 1) << 40) | ++ulSeq;
            const Request r = Make(kind, iBase, ulNode);
            KindCounts delta;
            double dLatency = -1;
            bool bLost = false;
            const Clock::time_point tpSent = Clock::now();
            // Announced before the hold is looked at: Hold either sees this
            // send under way or this thread sees the hold.
            m_iSending.fetch_add(1);
            if (m_bHold) {
                // The counter has to drop on this path too, or Hold would wait forever. After the
                // hold the pass begins again with the login.
                m_iSending.fetch_sub(1);
                break;
            }
            const bool bSent = c.Send(r.type, r.bytes.data(), r.bytes.size());
            m_iSending.fetch_sub(1);
            // A failed send is recorded apart and never reaches llSent, so CoinSent covers only
            // requests whose send succeeded.
            if (!bSent) {
                std::lock_guard<std::mutex> lock(m_mtCounts);
                ++conn.totals.llSendFailures;
                c.Close();
                break;
            }
            delta.llSent = 1;
            if (r.replyType == 0) {
                // No reply: the request counts as answered once sent.
                delta.llAnswered = 1;
            } else {
                // The deadline is fixed from the time of sending, so unrelated messages read in
                // between do not extend it.
                const Clock::time_point tpEnd = tpSent + m_replyDeadline;
                for (;;) {
                    const auto left =
                        std::chrono::duration_cast<std::chrono::milliseconds>(tpEnd - Clock::now());
                    if (left.count() <= 0) {
                        delta.llUnanswered = 1;
                        break;
                    }
                    std::optional<FramedMessage> m = c.Recv(left);
                    if (!m) {
                        // Deadline or closed: a closed connection shows at
                        // the next send.
                        delta.llUnanswered = 1;
                        // An empty result with time left is taken as a closed connection; at the
                        // deadline the connection is kept for the next request.
                        bLost = Clock::now() < tpEnd;
                        break;
                    }
                    size_t lOffset = 0;
                    if (m->type == r.replyType)
                        lOffset = r.lNodeOffset;
                    else if (r.altReplyType != 0 && m->type == r.altReplyType)
                        lOffset = r.lAltNodeOffset;
                    else
                        continue;  // another reply of the login, or a late one
                    // After a timeout the old answer may still arrive during a later wait. Its
                    // routing value belongs to the earlier request, so it is dropped here and not
                    // credited to the wrong one.
                    if (NodeAt(*m, lOffset) != ulNode)
                        continue;
                    delta.llAnswered = 1;
                    dLatency =
                        std::chrono::duration<double, std::milli>(Clock::now() - tpSent).count();
                    // Stays -1 for the alternative reply or one too short to hold the result, so
                    // both count as answered without success.
                    int iResult = -1;
                    if (r.lResultOffset == SIZE_MAX) {
                        iResult = 0;
                    } else if (m->type == r.replyType &&
                               m->bytes.size() >= r.lResultOffset + sizeof(int)) {
                        memcpy(&iResult, m->bytes.data() + r.lResultOffset, sizeof(int));
                    }
                    delta.llSucceeded = iResult == 0 ? 1 : 0;
                    break;
                }
            }
            if (delta.llAnswered)
                m_llAnswered.fetch_add(1);
            {
                // The outcome is added in one step under the lock: a request appears as sent
                // together with either answered or unanswered, never half recorded.
                std::lock_guard<std::mutex> lock(m_mtCounts);
                KindCounts& k = conn.totals.kinds[(int)kind];
                k.llSent += delta.llSent;
                k.llAnswered += delta.llAnswered;
                k.llSucceeded += delta.llSucceeded;
                k.llUnanswered += delta.llUnanswered;
                // Still -1 for timeouts and for kinds without a reply, which keeps them out of the
                // latency samples.
                if (dLatency >= 0)
                    conn.totals.vLatencyMs.push_back(dLatency);
            }
            if (bLost) {
                // The connection ended under the wait.
                c.Close();
                break;
            }
            std::this_thread::sleep_for(m_pause);
        }
    }
}

// Builds iCount copies of one game end back to back, each with its header filled in, for sending
// as a single block. They bypass Run and are not part of Totals, so a caller that sends them has
// to add them to its own count.
std::vector<uint8_t> LoadMix::GameEnds(int iConnection, int iCount) const {
    const Request r = Make(LoadKind::GameEnd, m_iFirstUser + 10 * iConnection, 0);
    std::vector<uint8_t> v;
    v.reserve(r.bytes.size() * (size_t)iCount);
    for (int i = 0; i < iCount; ++i) {
        const size_t lAt = v.size();
        v.insert(v.end(), r.bytes.begin(), r.bytes.end());
        FramedClient::FillHeader(v.data() + lAt, r.type, (uint16_t)r.bytes.size());
    }
    return v;
}

// Log rows of all coin requests: withdrawals and deposits share one table, game ends have another.
// Gives -1 when the query fails.
long long LoadMix::WrittenRows() const {
    const std::string strBank = UserList(1) + "," + UserList(2);
    return m_log.Count(
        "SELECT (SELECT COUNT(*) FROM qp_coin_interface_db.bankcoin_operation_log WHERE user_id "
        "IN (" +
        strBank +
        ")) + (SELECT COUNT(*) FROM qp_coin_interface_db.gameend_update_log WHERE user_id IN (" +
        UserList(3) + "))");
}

// Derives the number of applied requests from the balances: withdrawals lower bank_coin, deposits
// lower game_coin and game ends raise it, by one coin each. Three withdrawals, two deposits and
// four game ends give 3 + 2 + 4 = 9. This holds as long as nothing else changes these users' coins
// after Seed.
long long LoadMix::MovedByBalances() const {
    const std::string strSeed = std::to_string(kSeedCoins);
    return m_game.Count("SELECT (SELECT COALESCE(SUM(" + strSeed +
                        " - bank_coin), 0) FROM qp_game_coin_db.user_coin WHERE user_id IN (" +
                        UserList(1) + ")) + (SELECT COALESCE(SUM(" + strSeed +
                        " - game_coin), 0) FROM qp_game_coin_db.user_coin WHERE user_id IN (" +
                        UserList(2) + ")) + (SELECT COALESCE(SUM(game_coin - " + strSeed +
                        "), 0) FROM qp_game_coin_db.user_coin WHERE user_id IN (" + UserList(3) +
                        "))");
}

// Breaks the same comparison down by kind for a message: "deposits 9/8" means nine coins moved but
// eight log rows found, which shows where rows are still absent.
std::string LoadMix::ByKind() const {
    const std::string strSeed = std::to_string(kSeedCoins);
    auto moved = [&](const char* lpszExpr, int iOffset) {
        return m_game.Count(std::string("SELECT COALESCE(SUM(") + lpszExpr +
                            "), 0) FROM qp_game_coin_db.user_coin WHERE user_id IN (" +
                            UserList(iOffset) + ")");
    };
    auto rows = [&](const char* lpszTable, int iOffset) {
        return m_log.Count(std::string("SELECT COUNT(*) FROM qp_coin_interface_db.") + lpszTable +
                           " WHERE user_id IN (" + UserList(iOffset) + ")");
    };
    return "withdrawals " + std::to_string(moved((strSeed + " - bank_coin").c_str(), 1)) + "/" +
           std::to_string(rows("bankcoin_operation_log", 1)) + ", deposits " +
           std::to_string(moved((strSeed + " - game_coin").c_str(), 2)) + "/" +
           std::to_string(rows("bankcoin_operation_log", 2)) + ", game ends " +
           std::to_string(moved(("game_coin - " + strSeed).c_str(), 3)) + "/" +
           std::to_string(rows("gameend_update_log", 3)) + " (moved/rows)";
}

// Sets the requests sent against coins moved and log rows written. The balances are read once, so
// the load should be stopped or held before, with totals taken from the same state.
CoinAccount LoadMix::Account(const LoadTotals& totals, std::chrono::milliseconds timeout) const {
    CoinAccount a;
    a.llSent = totals.CoinSent();
    // Game ends are left out because they get no reply that could confirm them.
    a.llAnswered0 = totals.kinds[(int)LoadKind::Withdrawal].llSucceeded +
                    totals.kinds[(int)LoadKind::Deposit].llSucceeded;
    a.llMoved = MovedByBalances();
    // Whatever was sent without moving a coin: 100 sent and 97 moved gives 3.
    a.llRefused = a.llSent - a.llMoved;
    const Clock::time_point tpEnd = Clock::now() + timeout;
    // Log rows may follow the balances with a delay, so they are polled until they catch up or the
    // timeout ends. At least one count is taken even with a timeout of zero, and the last one is
    // returned either way.
    for (;;) {
        a.llWritten = WrittenRows();
        if (a.llWritten >= a.llMoved || Clock::now() >= tpEnd)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return a;
}

}  // namespace qs_test
