// The log worker with a spool over a fake writer: records beyond the memory
// queue are read back in order, a connection that keeps failing gives
// nothing up, a refused record goes to the rejected file, and a stop leaves
// what is unwritten for the next start, which writes it before new records.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "src/QueueLogThread.h"
#include "src/SpoolLog.h"

namespace {

// Keeps the sequence numbers it writes; answers from a script (then
// LOG_WRITTEN); while blocked, every call answers LOG_RETRY after a short
// sleep (a database that is down under a live worker).
class FakeWriter : public ILogWriter {
public:
    bool Connect(bool) override { return true; }
    LOG_WRITE_RESULT CallOnNetMessage(uint16_t, const void* lpData, int64_t) override {
        std::unique_lock<std::mutex> lock(m_mt);
        if (m_bDown) {
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return LOG_RETRY;
        }
        LOG_WRITE_RESULT res = LOG_WRITTEN;
        if (!m_script.empty()) {
            res = m_script.front();
            m_script.pop_front();
        }
        if (res == LOG_WRITTEN) {
            int iSeq = 0;
            memcpy(&iSeq, lpData, sizeof(iSeq));
            m_vWritten.push_back(iSeq);
            m_cv.notify_all();
        }
        return res;
    }
    void SetDown(bool b) {
        std::lock_guard<std::mutex> lock(m_mt);
        m_bDown = b;
    }
    void Script(std::deque<LOG_WRITE_RESULT> d) {
        std::lock_guard<std::mutex> lock(m_mt);
        m_script = std::move(d);
    }
    bool WaitWritten(size_t n) {
        std::unique_lock<std::mutex> lock(m_mt);
        return m_cv.wait_for(lock, std::chrono::seconds(20),
                             [&] { return m_vWritten.size() >= n; });
    }
    std::vector<int> Written() {
        std::lock_guard<std::mutex> lock(m_mt);
        return m_vWritten;
    }

private:
    std::mutex m_mt;
    std::condition_variable m_cv;
    bool m_bDown = false;
    std::deque<LOG_WRITE_RESULT> m_script;
    std::vector<int> m_vWritten;
};

struct Record {
    int iSeq;
    char pad[40];
};

std::unique_ptr<SpoolLog> OpenSpool(const TempDir& dir) {
    SpoolOptions o;
    o.strDir = dir.Path() + "/spool";
    o.iFsyncMs = 10;
    o.llSegmentBytes = 8192;
    o.uMaxRecord = QueueLogThread::kRecordSizeLimit;
    auto lp = std::make_unique<SpoolLog>();
    if (lp->Open(o) != SPOOL_OPENED)
        return nullptr;
    return lp;
}

// A worker of a 4-record memory queue over a spool of dir.
struct SpooledWorker {
    SpooledWorker(const TempDir& dir) : lpWriter(new FakeWriter) {
        lpWorker = std::make_unique<QueueLogThread>(QueueLogThread::kRecordSizeLimit, 4, lpWriter);
        lpWorker->SetReopenInterval(1);
        lpWorker->SetSpool(OpenSpool(dir));
        bReady = lpWorker->GetSpool() != nullptr;
    }
    bool Start() { return bReady && lpWorker->CreateDb() && lpWorker->Start(); }
    void Queue(int iFirst, int iCount) {
        for (int i = iFirst; i < iFirst + iCount; ++i) {
            Record r{};
            r.iSeq = i;
            ASSERT_EQ(lpWorker->EnQueGameMsg(1000, &r, sizeof(r)), 0);
        }
    }
    // Stops; the worker's thread has ended when this returns true.
    bool Stop(int iTimeout) {
        lpWorker->StopAndDrain(iTimeout);
        for (int i = 0; i < 200 && !lpWorker->HasFinished(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return lpWorker->HasFinished();
    }
    FakeWriter* lpWriter;  // owned by the worker
    std::unique_ptr<QueueLogThread> lpWorker;
    bool bReady = false;
};

std::vector<int> Seq(int iFirst, int iCount) {
    std::vector<int> v;
    for (int i = iFirst; i < iFirst + iCount; ++i) v.push_back(i);
    return v;
}

TEST(SpooledWorker, WritesEveryRecordInOrderThroughAnOutageFarBeyondTheMemoryQueue) {
    TempDir dir;
    SpooledWorker w(dir);
    ASSERT_TRUE(w.Start());
    w.lpWriter->SetDown(true);
    w.Queue(0, 500);  // 125 times the memory queue
    EXPECT_EQ(w.lpWorker->GetRefusedCount(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(w.lpWriter->Written().empty());
    w.lpWriter->SetDown(false);
    w.Queue(500, 20);
    ASSERT_TRUE(w.lpWriter->WaitWritten(520));
    EXPECT_EQ(w.lpWriter->Written(), Seq(0, 520));
    EXPECT_EQ(w.lpWorker->GetDroppedCount(), 0);
    ASSERT_TRUE(w.Stop(5));
    EXPECT_EQ(w.lpWorker->GetSpool()->PendingRecords(), 0);
}

TEST(SpooledWorker, ARecordTheDatabaseRefusesIsSetAsideAndCounted) {
    TempDir dir;
    SpooledWorker w(dir);
    w.lpWriter->Script({LOG_WRITTEN, LOG_FAILED, LOG_RETRY, LOG_RETRY, LOG_RETRY, LOG_RETRY});
    ASSERT_TRUE(w.Start());
    testing::internal::CaptureStdout();
    w.Queue(0, 4);
    ASSERT_TRUE(w.lpWriter->WaitWritten(3));
    ASSERT_TRUE(w.Stop(5));
    std::string strOut = testing::internal::GetCapturedStdout();
    // Four failed connections in a row give the third record up no more
    // than one does.
    EXPECT_EQ(w.lpWriter->Written(), (std::vector<int>{0, 2, 3}));
    EXPECT_EQ(w.lpWorker->GetRejectedCount(), 1);
    EXPECT_EQ(w.lpWorker->GetSpool()->RejectedRecords(), 1);
    EXPECT_NE(strOut.find("record refused by the database, type[1000]"), std::string::npos)
        << strOut;
    EXPECT_EQ(strOut.find("record not written"), std::string::npos) << strOut;
}

TEST(SpooledWorker, RejectedRecordsQueuedForReplayAreTakenInByTheRunningWorker) {
    TempDir dir;
    SpooledWorker w(dir);
    w.lpWriter->Script({LOG_FAILED, LOG_FAILED});
    ASSERT_TRUE(w.Start());
    w.Queue(0, 3);
    ASSERT_TRUE(w.lpWriter->WaitWritten(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(w.lpWorker->GetRejectedCount(), 2);
    // What queue-cli spool --replay-rejected does, while the worker runs.
    std::string strError;
    ASSERT_EQ(SpoolLog::QueueRejectedForReplay(w.lpWorker->GetSpool()->Dir(), strError), 2)
        << strError;
    ASSERT_TRUE(w.lpWriter->WaitWritten(3));
    EXPECT_EQ(w.lpWriter->Written(), (std::vector<int>{2, 0, 1}));
    ASSERT_TRUE(w.Stop(5));
}

TEST(SpooledWorker, AStopLeavesTheRestForTheNextStartWhichWritesItFirst) {
    TempDir dir;
    {
        SpooledWorker w(dir);
        ASSERT_TRUE(w.Start());
        w.lpWriter->SetDown(true);
        w.Queue(0, 30);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(w.Stop(1));
        std::string strOut = testing::internal::GetCapturedStdout();
        EXPECT_NE(strOut.find("[30] left in the spool for the next start"), std::string::npos)
            << strOut;
    }
    SpooledWorker w(dir);
    ASSERT_EQ(w.lpWorker->GetSpool()->PendingRecords(), 30);
    w.Queue(30, 10);  // queued before the worker runs: after the old ones
    ASSERT_TRUE(w.Start());
    w.Queue(40, 10);
    ASSERT_TRUE(w.lpWriter->WaitWritten(50));
    EXPECT_EQ(w.lpWriter->Written(), Seq(0, 50));
    ASSERT_TRUE(w.Stop(5));
}

}  // namespace
