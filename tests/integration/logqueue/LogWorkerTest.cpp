// The log worker as the service starts it, against the real log database:
// order across types, the bounded queue while the writer is held, the drain,
// a database that is down at start, and a connection that dies under a write.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Common/IniFile.h"
#include "Common/Mutex.h"
#include "Common/log.h"
#include "LogTestSupport.h"
#include "QsStack.h"
#include "TestRecords.h"
#include "mysql_log_msg.h"
#include "src/QueueLogThread.h"
#include "src/ServiceStages.h"

namespace {

// Runs a live QueueLogThread against the database and checks it from three sides: the table rows,
// the worker's counters and the captured stdout. The fixture clears its user range, Start launches
// one worker per test, and TearDown drains and deletes it. Three tests hold a table lock to stall
// the writer at a known point, and another stalls it at login with a locked account. Progress on
// the worker's thread is polled with WaitFor, because queueing a record says nothing about when
// its row appears.
constexpr int kFirstUser = 72000;
constexpr int kLastUser = 72999;
// The table that the stalling tests lock. GameCoinRows spells the same name out in its query, so
// the two must change together.
const char kGameCoinTable[] = "qp_coin_interface_db.gamecoin_update_log";

// Steps on by one character after a hit, so overlapping matches count too: "aa" is found twice in
// "aaa".
size_t CountOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) {
        ++n;
    }
    return n;
}

// Limited to this suite's users, both ends included, so rows that others left in the table don't
// disturb the exact counts the tests expect.
int GameCoinRows() {
    return CountRows(
        "SELECT COUNT(*) FROM qp_coin_interface_db.gamecoin_update_log WHERE user_id "
        "BETWEEN " +
        std::to_string(kFirstUser) + " AND " + std::to_string(kLastUser));
}

class LogWorker : public testing::Test {
protected:
    // The tests search captured stdout for log lines, so the level is opened fully before the
    // first of them runs.
    static void SetUpTestSuite() { g_log.SetLevel(_ALL); }
    // Rows of an earlier run would spoil the exact counts and the arrival order, so the range is
    // emptied before each test.
    void SetUp() override { DeleteLogRows(kFirstUser, kLastUser); }
    void TearDown() override {
        // Still null when Start gave up on the configuration; there is no worker to stop then.
        if (m_lpWorker != nullptr) {
            m_lpWorker->StopAndDrain(30);
            // The delete must wait until the thread has finished. On a timeout the assertion
            // leaves TearDown here, so the object is not deleted under a running thread.
            ASSERT_TRUE(WaitFor([&] { return m_lpWorker->HasFinished(); }));
            delete m_lpWorker;
        }
    }
    // Overrides are appended after the short reopen interval, which makes a worker without a
    // database try again soon enough for the polling tests.
    void Start(const std::vector<std::string>& vOverrides = {}) {
        std::vector<std::string> v = {"qp_coin_interface_db/reopen_interval=1"};
        v.insert(v.end(), vOverrides.begin(), vOverrides.end());
        ASSERT_TRUE(LoadConfig(m_dir.Path(), "127.0.0.1:0", v));
        // Ownership passes from the smart pointer to the raw member; from here on TearDown is what
        // deletes the worker.
        m_lpWorker = CreateLogWorker(g_cfg).release();
        StartLogWorker(*m_lpWorker, m_mutMapThread);
        ASSERT_NE(m_lpWorker, nullptr);
    }

    QsTempDir m_dir{"qs-logworker"};
    // Handed to StartLogWorker; as a fixture member it outlives the worker, which TearDown deletes
    // earlier.
    CMutex m_mutMapThread{true};
    QueueLogThread* m_lpWorker = nullptr;
};

// Five rounds over six types, users 72001 to 72030. Neighbouring records are of different types,
// so a writer that grouped them by type would break the expected sequence.
TEST_F(LogWorker, KeepsTheOrderOfRecordsAcrossTypes) {
    Start();
    const uint16_t types[] = {TYPE_VESK_COIN_UPDARE,         TYPE_BANK_COIN_UPDATE,
                              TYPE_ACTIVITY_BANKCOIN_UPDATE, TYPE_RECYCLE_COIN_UPDATE,
                              TYPE_COST_COIN_UPDATE,         TYPE_USERPROP_UPDATE};
    std::string strExpected;
    for (int i = 0; i < 30; ++i) {
        int iUserID = kFirstUser + 1 + i;
        ASSERT_EQ(QueueRecord(*m_lpWorker, types[i % 6], iUserID), 0);
        strExpected += std::to_string(iUserID) + "\n";
    }
    ASSERT_TRUE(WaitFor([&] { return m_lpWorker->GetWrittenCount() >= 30; }));
    EXPECT_EQ(ArrivalOrder(kFirstUser, kLastUser), strExpected);
}

// With a bound of 200 and one record already in the writer's hands, 201 records are accepted and
// the next one is refused.
TEST_F(LogWorker, HeldWriterFillsTheQueueAndTheNextRecordIsRefusedAtOnce) {
    Start({"qp_coin_interface_db/msgque_size=200"});
    TableLock lock(kGameCoinTable);
    ASSERT_TRUE(lock.IsHeld());
    // The worker takes the first record and waits for the table.
    ASSERT_EQ(QueueRecord(*m_lpWorker, TYPE_RECYCLE_COIN_UPDATE, kFirstUser + 1), 0);
    // Without this wait the first record might still occupy a queue slot, and the last of the 200
    // below would be refused.
    ASSERT_TRUE(WaitFor([] { return !WaitingLogSessions().empty(); }));
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(QueueRecord(*m_lpWorker, TYPE_RECYCLE_COIN_UPDATE, kFirstUser + 2 + i), 0) << i;
    }
    testing::internal::CaptureStdout();
    // The table is still locked, so no slot can come free: -2 is the answer for a full queue,
    // where 0 means queued.
    EXPECT_EQ(QueueRecord(*m_lpWorker, TYPE_RECYCLE_COIN_UPDATE, kFirstUser + 300), -2);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("EnQueue no space to in  Full [Mysql_MsgQue]"), std::string::npos) << out;
    EXPECT_EQ(m_lpWorker->GetRefusedCount(), 1);

    lock.Release();
    // Waits for clear room in the queue, so that the next record shows that a refusal is not
    // lasting.
    ASSERT_TRUE(WaitFor([&] { return m_lpWorker->GetQueuedCount() < 190; }));
    EXPECT_EQ(QueueRecord(*m_lpWorker, TYPE_RECYCLE_COIN_UPDATE, kFirstUser + 301), 0);
    // 1 held record + 200 queued + 1 after the release = 202. User 72300 was refused and must have
    // no row, which the next check confirms.
    ASSERT_TRUE(WaitFor([&] { return GameCoinRows() == 202; })) << GameCoinRows();
    EXPECT_EQ(CountRows("SELECT COUNT(*) FROM qp_coin_interface_db.gamecoin_update_log WHERE "
                        "user_id=" +
                        std::to_string(kFirstUser + 300)),
              0);
}

TEST_F(LogWorker, StopWritesEveryQueuedRecordBeforeItReturns) {
    Start();
    TableLock lock(kGameCoinTable);
    ASSERT_TRUE(lock.IsHeld());
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(QueueRecord(*m_lpWorker, TYPE_USERPROP_UPDATE, kFirstUser + 1 + i), 0);
    }
    // The stop must begin with the writer blocked in the middle of a write and the other records
    // queued behind it.
    ASSERT_TRUE(WaitFor([] { return !WaitingLogSessions().empty(); }));
    // Releases the table from a second thread, since this one is inside StopAndDrain. The delay
    // lets the stop begin while the lock is still held. No fatal assertion may stand between here
    // and the join, as returning with a joinable thread ends the process.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        lock.Release();
    });
    testing::internal::CaptureStdout();
    int iLeft = m_lpWorker->StopAndDrain(30);
    std::string out = testing::internal::GetCapturedStdout();
    release.join();
    EXPECT_EQ(iLeft, 0) << out;
    EXPECT_EQ(GameCoinRows(), 50);
    EXPECT_NE(out.find("log queue drained, [50] records written, none left"), std::string::npos)
        << out;
}

TEST_F(LogWorker, DatabaseDownAtStartTakesTheRecordsWhenItComesUp) {
    // A log user that exists but may not log in yet.
    const std::string strPassword = "down-at-start-7";
    bool bOk = false;
    RunSql(
        "DROP USER IF EXISTS 'qs_logdown'@'127.0.0.1', 'qs_logdown'@'localhost';"
        "CREATE USER 'qs_logdown'@'127.0.0.1' IDENTIFIED BY '" +
            strPassword +
            "' ACCOUNT LOCK;"
            "CREATE USER 'qs_logdown'@'localhost' IDENTIFIED BY '" +
            strPassword +
            "' ACCOUNT LOCK;"
            "GRANT ALL PRIVILEGES ON *.* TO 'qs_logdown'@'127.0.0.1';"
            "GRANT ALL PRIVILEGES ON *.* TO 'qs_logdown'@'localhost';",
        &bOk);
    ASSERT_TRUE(bOk);
    std::string strPwd = EncryptPassword(strPassword);
    ASSERT_FALSE(strPwd.empty());

    // The status row is name, tab, value: "Aborted_connects\t12" gives 12. The counter covers the
    // whole server, hence the comparison with a value taken before the start.
    auto abortedConnects = [] {
        std::string out = RunSql("SHOW GLOBAL STATUS LIKE 'Aborted_connects'");
        return std::atoi(out.c_str() + out.find('\t') + 1);
    };
    const int iAbortedBefore = abortedConnects();

    // Capturing begins before Start, because the first refused login is logged during the start
    // itself.
    testing::internal::CaptureStdout();
    Start({"qp_coin_interface_db/usr=qs_logdown", "qp_coin_interface_db/pwd=" + strPwd});
    std::string strExpected;
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(QueueRecord(*m_lpWorker, kWrittenTypes[i % 6], kFirstUser + 1 + i), 0);
        strExpected += std::to_string(kFirstUser + 1 + i) + "\n";
    }
    // Refused at start and at least once more by the worker, then let in.
    EXPECT_TRUE(WaitFor([&] { return abortedConnects() >= iAbortedBefore + 2; }));
    EXPECT_EQ(m_lpWorker->GetWrittenCount(), 0);
    RunSql(
        "ALTER USER 'qs_logdown'@'127.0.0.1' ACCOUNT UNLOCK;"
        "ALTER USER 'qs_logdown'@'localhost' ACCOUNT UNLOCK;");
    bool bWritten = WaitFor([&] { return m_lpWorker->GetWrittenCount() >= 6; });
    std::string out = testing::internal::GetCapturedStdout();
    // Dropped ahead of the assertion below, so a failed wait doesn't leave the account behind.
    RunSql("DROP USER IF EXISTS 'qs_logdown'@'127.0.0.1', 'qs_logdown'@'localhost';");
    ASSERT_TRUE(bWritten) << out;
    EXPECT_EQ(ArrivalOrder(kFirstUser, kLastUser), strExpected);
    // One line when it is found down, one when it is up; the quiet attempts
    // in between write nothing.
    EXPECT_EQ(CountOf(out, "db open failed!"), 1u) << out;
    EXPECT_EQ(CountOf(out, "db.Open() error"), 1u) << out;
    EXPECT_EQ(CountOf(out, "log database connected"), 1u) << out;
    EXPECT_NE(out.find("log database not open yet"), std::string::npos) << out;
}

// A record must survive the loss of both connections of one write call, and must neither be lost,
// doubled nor overtaken by the second record.
TEST_F(LogWorker, RecordWhoseConnectionDiesUnderTheWriteIsWrittenOnce) {
    Start();
    TableLock lock(kGameCoinTable);
    ASSERT_TRUE(lock.IsHeld());
    testing::internal::CaptureStdout();
    ASSERT_EQ(QueueRecord(*m_lpWorker, TYPE_RECYCLE_COIN_UPDATE, kFirstUser + 1), 0);
    ASSERT_EQ(QueueRecord(*m_lpWorker, TYPE_RECYCLE_COIN_UPDATE, kFirstUser + 2), 0);
    // Kill the session that waits with the first record, then the one of the
    // writer's own reconnect and retry: both attempts of that call fail.
    for (int i = 0; i < 2; ++i) {
        std::string strId;
        ASSERT_TRUE(WaitFor([&] { return !(strId = WaitingLogSessions()).empty(); })) << i;
        // The ids come one per line and the first is taken; without a newline, substr returns the
        // whole string.
        RunSql("KILL CONNECTION " + strId.substr(0, strId.find('\n')));
    }
    // The worker keeps the record and waits again on a fresh connection.
    ASSERT_TRUE(WaitFor([] { return !WaitingLogSessions().empty(); }));
    lock.Release();
    bool bWritten = WaitFor([] { return GameCoinRows() == 2; });
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(bWritten) << out;
    // The exact comparison also rules out a duplicate: a first record written twice would show its
    // id on two lines.
    EXPECT_EQ(ArrivalOrder(kFirstUser, kLastUser),
              std::to_string(kFirstUser + 1) + "\n" + std::to_string(kFirstUser + 2) + "\n");
    EXPECT_NE(out.find("failed with the connection, attempt [1] of [3]"), std::string::npos) << out;
    EXPECT_EQ(out.find("record not written"), std::string::npos) << out;
}

}  // namespace
