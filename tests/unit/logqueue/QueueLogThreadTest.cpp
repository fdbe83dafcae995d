// The log worker over a fake writer: order, a database that is down, writes
// that fail with the connection, and the drain at shutdown.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "Common/log.h"
#include "src/QueueLogThread.h"

namespace {

// A writer that keeps what it was given. Connect fails the first
// iFailConnects times; CallOnNetMessage answers from a script (then
// LOG_WRITTEN) and, while held, waits for a permit before it answers.
class FakeWriter : public ILogWriter {
public:
    struct Written {
        uint16_t type;
        int iSeq;
    };

    bool Connect(bool) override {
        std::lock_guard<std::mutex> lock(m_mt);
        ++m_iConnects;
        return m_iConnects > m_iFailConnects;
    }

    LOG_WRITE_RESULT CallOnNetMessage(uint16_t type, const void* lpData, int64_t) override {
        std::unique_lock<std::mutex> lock(m_mt);
        ++m_iCalls;
        m_bInCall = true;
        m_cv.notify_all();
        m_cv.wait(lock, [this] { return !m_bHeld || m_iPermits > 0; });
        if (m_bHeld) {
            --m_iPermits;
        }
        m_bInCall = false;
        LOG_WRITE_RESULT res = LOG_WRITTEN;
        if (!m_script.empty()) {
            res = m_script.front();
            m_script.pop_front();
        }
        if (res == LOG_WRITTEN) {
            int iSeq = 0;
            std::memcpy(&iSeq, lpData, sizeof(iSeq));
            m_written.push_back({type, iSeq});
        }
        m_cv.notify_all();
        return res;
    }

    void Hold() {
        std::lock_guard<std::mutex> lock(m_mt);
        m_bHeld = true;
    }
    void Permit(int n) {
        std::lock_guard<std::mutex> lock(m_mt);
        m_iPermits += n;
        m_cv.notify_all();
    }
    void Release() {
        std::lock_guard<std::mutex> lock(m_mt);
        m_bHeld = false;
        m_cv.notify_all();
    }
    // Waits (bounded) until the worker is inside its iCall-th call (the
    // record it writes is off the queue by then).
    bool WaitInCall(int iCall = 1) {
        std::unique_lock<std::mutex> lock(m_mt);
        return m_cv.wait_for(lock, std::chrono::seconds(10),
                             [&] { return m_bInCall && m_iCalls >= iCall; });
    }
    // Waits (bounded) until n records are written.
    bool WaitWritten(size_t n) {
        std::unique_lock<std::mutex> lock(m_mt);
        return m_cv.wait_for(lock, std::chrono::seconds(20), [&] { return m_written.size() >= n; });
    }
    std::vector<Written> GetWritten() {
        std::lock_guard<std::mutex> lock(m_mt);
        return {m_written.begin(), m_written.end()};
    }
    int GetCalls() {
        std::lock_guard<std::mutex> lock(m_mt);
        return m_iCalls;
    }

    int m_iFailConnects = 0;
    std::deque<LOG_WRITE_RESULT> m_script;

private:
    std::mutex m_mt;
    std::condition_variable m_cv;
    int m_iConnects = 0;
    int m_iCalls = 0;
    bool m_bHeld = false;
    bool m_bInCall = false;
    int m_iPermits = 0;
    std::vector<Written> m_written;
};

struct Record {
    int iSeq;
    char pad[20];
};

int64_t Queue(QueueLogThread& worker, uint16_t type, int iSeq) {
    Record r{};
    r.iSeq = iSeq;
    return worker.EnQueGameMsg(type, &r, sizeof(r));
}

size_t CountOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) {
        ++n;
    }
    return n;
}

// Owns a worker over a fake writer; stops it and waits for its thread at the end.
class WorkerFixture : public testing::Test {
protected:
    void StartWorker(int iQueSize = 200) {
        m_lpWriter = new FakeWriter();
        ConfigureWriter(*m_lpWriter);
        m_lpWorker = new QueueLogThread(4096, iQueSize, m_lpWriter);
        m_lpWorker->SetReopenInterval(1);
        m_lpWorker->SetMsgQueName("Mysql_MsgQue");
        m_bOpenAtStart = m_lpWorker->CreateDb();
        ASSERT_TRUE(m_lpWorker->Start());
    }
    virtual void ConfigureWriter(FakeWriter&) {}

    void TearDown() override {
        if (m_lpWorker == nullptr) {
            return;
        }
        m_lpWriter->Release();
        m_lpWorker->StopAndDrain(10);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!m_lpWorker->HasFinished() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(m_lpWorker->HasFinished());
        delete m_lpWorker;
    }

    FakeWriter* m_lpWriter = nullptr;
    QueueLogThread* m_lpWorker = nullptr;
    bool m_bOpenAtStart = false;
};

TEST_F(WorkerFixture, WritesRecordsOfAllTypesInQueueOrder) {
    StartWorker();
    std::vector<FakeWriter::Written> expected;
    for (int i = 0; i < 40; ++i) {
        uint16_t type = static_cast<uint16_t>(1000 + (i * 3) % 7);
        ASSERT_EQ(Queue(*m_lpWorker, type, i), 0);
        expected.push_back({type, i});
    }
    ASSERT_TRUE(m_lpWriter->WaitWritten(expected.size()));
    std::vector<FakeWriter::Written> written = m_lpWriter->GetWritten();
    ASSERT_EQ(written.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(written[i].type, expected[i].type) << i;
        EXPECT_EQ(written[i].iSeq, expected[i].iSeq) << i;
    }
}

TEST_F(WorkerFixture, HeldWriterFillsTheQueueThenOneMoreFitsAfterATake) {
    StartWorker(200);
    m_lpWriter->Hold();
    ASSERT_EQ(Queue(*m_lpWorker, 1000, 0), 0);
    ASSERT_TRUE(m_lpWriter->WaitInCall());  // record 0 is taken, the queue is empty
    for (int i = 1; i <= 200; ++i) {
        ASSERT_EQ(Queue(*m_lpWorker, 1000, i), 0) << i;
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(Queue(*m_lpWorker, 1000, 201), -2);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("EnQueue no space to in  Full [Mysql_MsgQue]"), std::string::npos) << out;
    EXPECT_EQ(m_lpWorker->GetRefusedCount(), 1);

    m_lpWriter->Permit(1);  // record 0 is written, record 1 is taken
    ASSERT_TRUE(m_lpWriter->WaitInCall(2));
    EXPECT_EQ(m_lpWorker->GetQueuedCount(), 199);
    EXPECT_EQ(Queue(*m_lpWorker, 1000, 202), 0);
    m_lpWriter->Release();
    ASSERT_TRUE(m_lpWriter->WaitWritten(202));
    std::vector<FakeWriter::Written> written = m_lpWriter->GetWritten();
    EXPECT_EQ(written.back().iSeq, 202);
}

class DownAtStart : public WorkerFixture {
    void ConfigureWriter(FakeWriter& w) override { w.m_iFailConnects = 2; }
};

TEST_F(DownAtStart, RecordsWaitAndAreWrittenOnceTheDatabaseAnswers) {
    testing::internal::CaptureStdout();
    StartWorker();
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(Queue(*m_lpWorker, 1001, i), 0);
    }
    bool bWritten = m_lpWriter->WaitWritten(5);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(m_bOpenAtStart);
    ASSERT_TRUE(bWritten) << out;
    std::vector<FakeWriter::Written> written = m_lpWriter->GetWritten();
    ASSERT_EQ(written.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(written[i].iSeq, i);
    }
    // One line when it goes down, one when it comes back; the quiet retries
    // in between write nothing.
    EXPECT_EQ(CountOf(out, "db open failed!"), 1u) << out;
    EXPECT_EQ(CountOf(out, "log database not reachable"), 0u) << out;
    EXPECT_EQ(CountOf(out, "log database connected"), 1u) << out;
}

// Each case: what the writer answers for the second record, and how many of
// the three records end up written.
struct FailureCase {
    const char* lpszName;
    std::vector<LOG_WRITE_RESULT> script;
    std::vector<int> written;
    const char* lpszLine;  // expected in the log, or null
};

// Test names in listings show the case, not its bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.lpszName;
}

class WriteFailures : public WorkerFixture, public testing::WithParamInterface<FailureCase> {
    void ConfigureWriter(FakeWriter& w) override {
        w.m_script.push_back(LOG_WRITTEN);
        for (LOG_WRITE_RESULT r : GetParam().script) {
            w.m_script.push_back(r);
        }
    }
};

TEST_P(WriteFailures, KeepOrDropTheRecordAsTheFailureDemands) {
    const FailureCase& c = GetParam();
    testing::internal::CaptureStdout();
    StartWorker();
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(Queue(*m_lpWorker, 1000, i), 0);
    }
    bool bWritten = m_lpWriter->WaitWritten(c.written.size());
    // Every record is handled once the last one is written.
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(bWritten) << out;
    std::vector<FakeWriter::Written> written = m_lpWriter->GetWritten();
    ASSERT_EQ(written.size(), c.written.size());
    for (size_t i = 0; i < written.size(); ++i) {
        EXPECT_EQ(written[i].iSeq, c.written[i]) << i;
    }
    if (c.lpszLine != nullptr) {
        EXPECT_NE(out.find(c.lpszLine), std::string::npos) << out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteFailures,
    testing::Values(
        FailureCase{"ConnectionFailsOnceThenWritten", {LOG_RETRY}, {0, 1, 2}, "attempt [1] of [3]"},
        FailureCase{"ConnectionFailsTwiceThenWritten",
                    {LOG_RETRY, LOG_RETRY},
                    {0, 1, 2},
                    "attempt [2] of [3]"},
        // Kept for three writes, then given up, in full in the log.
        FailureCase{"ConnectionFailsEveryTime",
                    {LOG_RETRY, LOG_RETRY, LOG_RETRY},
                    {0, 2},
                    "record not written (failed writes), type[1000], length[24], "
                    "data[01000000"},
        FailureCase{"RefusedByTheDatabase",
                    {LOG_FAILED},
                    {0, 2},
                    "record not written (refused by the database), type[1000]"},
        FailureCase{"SkippedByTheWriter", {LOG_SKIPPED}, {0, 2}, nullptr}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.lpszName; });

TEST_F(WorkerFixture, StopAndDrainWritesEverythingQueued) {
    StartWorker();
    m_lpWriter->Hold();
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(Queue(*m_lpWorker, 1003, i), 0);
    }
    ASSERT_TRUE(m_lpWriter->WaitInCall());
    m_lpWriter->Release();
    testing::internal::CaptureStdout();
    int iLeft = m_lpWorker->StopAndDrain(10);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(iLeft, 0);
    EXPECT_EQ(m_lpWriter->GetWritten().size(), 50u);
    EXPECT_NE(out.find("records written, none left"), std::string::npos) << out;
}

TEST_F(WorkerFixture, DrainThatRunsOutOfTimeLogsWhatIsLeftInFull) {
    StartWorker();
    m_lpWriter->Hold();
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(Queue(*m_lpWorker, 1005, i), 0);
    }
    ASSERT_TRUE(m_lpWriter->WaitInCall());
    testing::internal::CaptureStdout();
    int iLeft = m_lpWorker->StopAndDrain(1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(iLeft, 3);  // two queued, one in the writer's hands
    EXPECT_NE(out.find("[0] records written, [3] left unwritten"), std::string::npos) << out;
    EXPECT_EQ(CountOf(out, "record not written (left in the queue at exit), type[1005]"), 2u)
        << out;
}

}  // namespace

namespace {

class DownForGood : public WorkerFixture {
    void ConfigureWriter(FakeWriter& w) override { w.m_iFailConnects = 1 << 30; }
};

TEST_F(DownForGood, StopWithNothingQueuedEndsTheWorker) {
    StartWorker();
    testing::internal::CaptureStdout();
    EXPECT_EQ(m_lpWorker->StopAndDrain(20), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(m_lpWorker->HasFinished());
    EXPECT_NE(out.find("log queue drained, [0] records written, none left"), std::string::npos)
        << out;
}

TEST_F(DownForGood, DrainLogsEveryQueuedRecordInFull) {
    StartWorker();
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(Queue(*m_lpWorker, 1000, i), 0);
    }
    testing::internal::CaptureStdout();
    int iLeft = m_lpWorker->StopAndDrain(1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(iLeft, 4);
    EXPECT_EQ(CountOf(out, "record not written (left in the queue at exit), type[1000]"), 4u)
        << out;
    EXPECT_EQ(CountOf(out, "being written at exit"), 0u) << out;
    EXPECT_TRUE(m_lpWriter->GetWritten().empty());
}

}  // namespace

namespace {

TEST(QueueLogThreadNotStarted, StopLogsWhatItHolds) {
    // A worker whose thread never started still takes records; the stop
    // hands each of them to the log.
    QueueLogThread worker(4096, 8, new FakeWriter());
    ASSERT_EQ(Queue(worker, 1001, 1), 0);
    ASSERT_EQ(Queue(worker, 1001, 2), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(worker.StopAndDrain(0), 2);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(CountOf(out, "record not written (left in the queue at exit), type[1001]"), 2u)
        << out;
}

}  // namespace

namespace {

// The seq of every "record not written" line (the first 4 bytes of its data).
std::vector<int> LoggedSeqs(const std::string& out) {
    std::vector<int> seqs;
    const std::string marker = "data[";
    for (size_t pos = out.find(marker); pos != std::string::npos; pos = out.find(marker, pos + 1)) {
        std::string hex = out.substr(pos + marker.size(), 8);
        if (hex.size() < 8) {
            continue;
        }
        unsigned char b[4];
        for (int i = 0; i < 4; ++i) {
            b[i] = static_cast<unsigned char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
        }
        int iSeq = 0;
        std::memcpy(&iSeq, b, sizeof(iSeq));
        seqs.push_back(iSeq);
    }
    return seqs;
}

// A drain that gives up at once while the worker is busy: every queued record
// is either written or logged in full, whichever thread took it off the
// queue. Bounded: a fixed number of short rounds.
TEST(QueueLogThreadAbandon, EveryRecordIsWrittenOrLoggedWhenTheDrainGivesUp) {
    constexpr int kRounds = 50;
    constexpr int kRecords = 1000;
    for (int iRound = 0; iRound < kRounds; ++iRound) {
        auto* lpWriter = new FakeWriter();
        auto* lpWorker = new QueueLogThread(4096, kRecords, lpWriter);
        lpWorker->SetReopenInterval(1);
        ASSERT_TRUE(lpWorker->CreateDb());
        for (int i = 0; i < kRecords; ++i) {
            ASSERT_EQ(Queue(*lpWorker, 1000, i), 0);
        }
        testing::internal::CaptureStdout();
        ASSERT_TRUE(lpWorker->Start());
        // The drain gives up while the worker is in the middle of the queue.
        auto busy = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (lpWriter->GetCalls() < 50 + iRound && std::chrono::steady_clock::now() < busy) {
            std::this_thread::yield();
        }
        lpWorker->StopAndDrain(0);
        // What the log holds when the drain returns: the process may end
        // right then.
        std::string out = testing::internal::GetCapturedStdout();
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!lpWorker->HasFinished() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(lpWorker->HasFinished());

        std::vector<bool> seen(kRecords, false);
        for (const FakeWriter::Written& w : lpWriter->GetWritten()) {
            seen[w.iSeq] = true;
        }
        for (int iSeq : LoggedSeqs(out)) {
            if (iSeq >= 0 && iSeq < kRecords) {
                seen[iSeq] = true;
            }
        }
        delete lpWorker;
        for (int i = 0; i < kRecords; ++i) {
            ASSERT_TRUE(seen[i]) << "round " << iRound << ": record " << i
                                 << " neither written nor logged\n"
                                 << out;
        }
    }
}

}  // namespace
