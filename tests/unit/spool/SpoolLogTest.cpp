// SpoolLog on a real directory: order across segments, the checkpoint over a
// reopen, a torn tail, a damaged record in the middle, capacity, the lock,
// the rejected file and its replay, and each sync policy.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "TempDir.h"
#include "src/SpoolLog.h"

namespace {

SpoolOptions Options(const std::string& strDir, int iFsyncMs = 0) {
    SpoolOptions o;
    o.strDir = strDir + "/spool";
    o.iFsyncMs = iFsyncMs;
    o.llMaxBytes = 1 << 20;
    o.llSegmentBytes = 4096;  // a few dozen records each
    // The tests' 4096-byte read buffers match this limit, so whatever Append accepts fits in one
    // Read.
    o.uMaxRecord = 4096;
    return o;
}

// Appends records whose bytes are "rec-<i>" padded to 60 bytes.
void AppendSeq(SpoolLog& s, int iFirst, int iCount) {
    for (int i = iFirst; i < iFirst + iCount; ++i) {
        char buf[60] = {};
        snprintf(buf, sizeof(buf), "rec-%d", i);
        // The time 1000 + i lets a reader check the header against the payload. A failed ASSERT
        // leaves just this helper; the calling test goes on.
        ASSERT_GT(s.Append(1000, SPOOL_KIND_COIN, buf, sizeof(buf), 1000 + i), 0);
    }
}

// Reads (and commits) everything pending; the sequence numbers in order.
std::vector<int> Drain(SpoolLog& s, bool bCommit = true) {
    std::vector<int> v;
    // Reading starts at the checkpoint, so records committed earlier, also before a reopen, are
    // not returned again.
    int64_t llPos = s.CheckpointPos();
    SpoolRecordHeader hdr;
    char buf[4096];
    for (;;) {
        int r = s.Read(llPos, hdr, buf, sizeof(buf));
        if (r == 0)
            break;
        // A negative result is kept as -1, which no expected list contains, so the comparison
        // fails visibly. The loop ends on 0 alone and therefore relies on Read moving llPos on
        // after an error too.
        if (r < 0) {
            v.push_back(-1);
            continue;
        }
        // The number follows the four characters "rec-": "rec-120" gives 120.
        v.push_back(atoi(buf + 4));
        // Read has moved llPos behind the record by now, so the commit covers this record and
        // those before it. Without commits the checkpoint stays, and a later Drain or Open sees
        // the same records again.
        if (bCommit)
            s.Commit(llPos);
    }
    return v;
}

// The list Drain should return: Seq(120, 85) is 120 to 204.
std::vector<int> Seq(int iFirst, int iCount) {
    std::vector<int> v;
    for (int i = iFirst; i < iFirst + iCount; ++i) v.push_back(i);
    return v;
}

// Picks the first or last segment by sorted file name; empty when the directory has none or the
// listing cannot be run.
std::string SegmentFile(const std::string& strDir, bool bLast) {
    std::vector<std::string> v;
    FILE* p = popen(("ls " + strDir + " | grep '^seg-' | sort").c_str(), "r");
    char line[256];
    while (p && fgets(line, sizeof(line), p)) {
        std::string s = line;
        s.erase(s.find_last_not_of('\n') + 1);
        v.push_back(s);
    }
    if (p)
        pclose(p);
    if (v.empty())
        return "";
    return strDir + "/" + (bLast ? v.back() : v.front());
}

TEST(SpoolLog, KeepsOrderAcrossSegmentsAndResumesAfterTheCheckpoint) {
    TempDir dir;
    {
        SpoolLog s;
        ASSERT_EQ(s.Open(Options(dir.Path())), SPOOL_OPENED);
        AppendSeq(s, 0, 200);
        // The payloads alone take 200 * 60 = 12000 bytes, nearly three segments of 4096, and the
        // headers come on top.
        EXPECT_GT(s.Segments(), 2);
        EXPECT_EQ(s.PendingRecords(), 200);
        // The first 120 are consumed; their segments go.
        int64_t llPos = s.CheckpointPos();
        SpoolRecordHeader hdr;
        char buf[4096];
        for (int i = 0; i < 120; ++i) {
            ASSERT_EQ(s.Read(llPos, hdr, buf, sizeof(buf)), 1);
            EXPECT_EQ(atoi(buf + 4), i);
            EXPECT_EQ(hdr.llTimeMs, 1000 + i);
            s.Commit(llPos);
        }
        EXPECT_EQ(s.PendingRecords(), 80);
    }
    // The first SpoolLog went out of scope above, which gives up the directory; an Open while it
    // lived would be refused as locked.
    SpoolLog s;
    ASSERT_EQ(s.Open(Options(dir.Path())), SPOOL_OPENED);
    EXPECT_EQ(s.PendingRecords(), 80);
    AppendSeq(s, 200, 5);
    // 80 old records (120 to 199) and the 5 new ones (200 to 204) must come out as one sequence.
    EXPECT_EQ(Drain(s), Seq(120, 85));
    EXPECT_EQ(s.PendingRecords(), 0);
    // Consumed segments are removed, but one stays even when nothing is pending.
    EXPECT_EQ(s.Segments(), 1);
    SpoolSummary sum;
    ASSERT_TRUE(SpoolLog::Summarize(s.Dir(), sum));
    EXPECT_EQ(sum.llPendingRecords, 0);
}

TEST(SpoolLog, CutsATornTailAndSetsADamagedMiddleRecordAside) {
    struct Case {
        const char* lpszName;
        bool bTail;  // else a byte of the 3rd record's bytes flipped
        std::vector<int> vAfter;
        const char* lpszLine;
        int64_t llRejected;
    } cases[] = {
        {"torn tail", true, Seq(0, 4), "torn last record cut", 0},
        {"damaged middle", false, {0, 1, 3, 4}, "damaged record at position", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lpszName);
        TempDir dir;
        SpoolOptions o = Options(dir.Path());
        // One large segment holds all five records, so the offsets computed below all fall into
        // the same file.
        o.llSegmentBytes = 1 << 20;
        {
            SpoolLog s;
            ASSERT_EQ(s.Open(o), SPOOL_OPENED);
            AppendSeq(s, 0, 5);
        }
        const std::string strSeg = SegmentFile(o.strDir, true);
        ASSERT_FALSE(strSeg.empty());
        // Records lie back to back from the start of the file, so record n (from 0) begins at n *
        // lRec.
        const size_t lRec = sizeof(SpoolRecordHeader) + 60;
        if (c.bTail) {
            // Takes the last 7 bytes off the fifth record: its header stays whole, but only 53 of
            // its 60 payload bytes remain. Records 0 to 3 are untouched.
            ASSERT_EQ(truncate(strSeg.c_str(), static_cast<off_t>(5 * lRec - 7)), 0);
        } else {
            FILE* f = fopen(strSeg.c_str(), "r+b");
            ASSERT_NE(f, nullptr);
            // Offset 2 in the third payload is the 'c' of "rec-2". The header with the record's
            // length is left intact, so records 3 and 4 behind it can still be found.
            fseek(f, static_cast<long>(2 * lRec + sizeof(SpoolRecordHeader) + 2), SEEK_SET);
            fputc('X', f);
            fclose(f);
        }
        // Open does the mending and prints the line about it, so the capture has to begin before
        // it.
        testing::internal::CaptureStdout();
        {
            SpoolLog s;
            ASSERT_EQ(s.Open(o), SPOOL_OPENED);
            std::string strOut = testing::internal::GetCapturedStdout();
            EXPECT_NE(strOut.find(c.lpszLine), std::string::npos) << strOut;
            // The cut tail is dropped without counting as rejected; the damaged record is counted,
            // as it is set aside.
            EXPECT_EQ(s.RejectedRecords(), c.llRejected);
            EXPECT_EQ(s.PendingRecords(), static_cast<int64_t>(c.vAfter.size()));
            // Appends go on after the cut.
            AppendSeq(s, 10, 1);
            std::vector<int> vWant = c.vAfter;
            vWant.push_back(10);
            // Read without committing, so that the next Open finds all these records pending
            // again: four survivors and record 10, five in both cases.
            EXPECT_EQ(Drain(s, false), vWant);
        }
        // A second start finds nothing more to mend.
        testing::internal::CaptureStdout();
        SpoolLog s;
        ASSERT_EQ(s.Open(o), SPOOL_OPENED);
        std::string strOut = testing::internal::GetCapturedStdout();
        EXPECT_EQ(strOut.find("torn"), std::string::npos) << strOut;
        EXPECT_EQ(strOut.find("damaged"), std::string::npos) << strOut;
        EXPECT_EQ(s.PendingRecords(), static_cast<int64_t>(c.vAfter.size()) + 1);
    }
}

TEST(SpoolLog, RefusesBeyondItsCapacityUntilRecordsAreConsumed) {
    TempDir dir;
    SpoolOptions o = Options(dir.Path());
    // Room for exactly ten records of 60 bytes, headers included; the eleventh must be refused
    // with -1.
    o.llMaxBytes = 10 * (sizeof(SpoolRecordHeader) + 60);
    SpoolLog s;
    ASSERT_EQ(s.Open(o), SPOOL_OPENED);
    AppendSeq(s, 0, 10);
    char buf[60] = "rec-99";
    EXPECT_EQ(s.Append(1000, SPOOL_KIND_COIN, buf, sizeof(buf), 0), -1);
    // 5000 is above uMaxRecord (4096). The spool is also full here, so the length has to be judged
    // before the capacity. As buf has only 60 bytes, it must also be judged before the payload is
    // read.
    EXPECT_EQ(s.Append(1000, SPOOL_KIND_COIN, buf, 5000, 0), -3) << "longer than a record";
    int64_t llPos = s.CheckpointPos();
    SpoolRecordHeader hdr;
    char rd[4096];
    ASSERT_EQ(s.Read(llPos, hdr, rd, sizeof(rd)), 1);
    s.Commit(llPos);
    // Consuming one of the ten records is enough to let one more in.
    EXPECT_GT(s.Append(1000, SPOOL_KIND_COIN, buf, sizeof(buf), 0), 0);
}

TEST(SpoolLog, OneProcessPerDirectory) {
    TempDir dir;
    SpoolLog a;
    ASSERT_EQ(a.Open(Options(dir.Path())), SPOOL_OPENED);
    testing::internal::CaptureStdout();
    SpoolLog b;
    // Both objects live in this one process, so the lock must conflict between two objects as
    // well; a POSIX fcntl record lock alone would not.
    EXPECT_EQ(b.Open(Options(dir.Path())), SPOOL_LOCKED);
    std::string strOut = testing::internal::GetCapturedStdout();
    EXPECT_NE(strOut.find("is in use by another process"), std::string::npos) << strOut;
    a.Close();
    // The refused object can be opened again once the holder has closed.
    EXPECT_EQ(b.Open(Options(dir.Path())), SPOOL_OPENED);
}

TEST(SpoolLog, RejectedRecordsAreReplayedByTheNextOpen) {
    TempDir dir;
    SpoolOptions o = Options(dir.Path());
    {
        SpoolLog s;
        ASSERT_EQ(s.Open(o), SPOOL_OPENED);
        for (int i = 0; i < 3; ++i) {
            char buf[60] = {};
            snprintf(buf, sizeof(buf), "rec-%d", 50 + i);
            SpoolRecordHeader hdr =
                SpoolLog::MakeHeader(1003, SPOOL_KIND_COIN, buf, sizeof(buf), 7);
            // Reject is given the header and bytes directly; these records were never appended, so
            // whatever the last Drain returns can only come from the replay.
            ASSERT_TRUE(s.Reject(hdr, buf));
        }
        EXPECT_EQ(s.RejectedRecords(), 3);
    }
    SpoolSummary sum;
    ASSERT_TRUE(SpoolLog::Summarize(o.strDir, sum));
    EXPECT_EQ(sum.llRejected, 3);
    std::string strError;
    // Works on the directory by path, with no SpoolLog open on it. It returns how many records it
    // queued, and the rejected count drops to 0 before any Open has taken them in.
    EXPECT_EQ(SpoolLog::QueueRejectedForReplay(o.strDir, strError), 3) << strError;
    ASSERT_TRUE(SpoolLog::Summarize(o.strDir, sum));
    EXPECT_EQ(sum.llRejected, 0);
    SpoolLog s;
    ASSERT_EQ(s.Open(o), SPOOL_OPENED);
    EXPECT_EQ(Drain(s), Seq(50, 3));
}

TEST(SpoolLog, EverySyncPolicyKeepsWhatWasWritten) {
    for (int iFsync : {-1, 0, 20}) {
        SCOPED_TRACE(iFsync);
        TempDir dir;
        {
            SpoolLog s;
            ASSERT_EQ(s.Open(Options(dir.Path(), iFsync)), SPOOL_OPENED);
            // 150 payloads make 9000 bytes, more than two segments of 4096.
            AppendSeq(s, 0, 150);  // several segment cuts under the syncer
            int64_t llPos = s.CheckpointPos();
            SpoolRecordHeader hdr;
            char buf[4096];
            for (int i = 0; i < 100; ++i) {
                ASSERT_EQ(s.Read(llPos, hdr, buf, sizeof(buf)), 1);
                s.Commit(llPos);
            }
            // Leaves time for a 20 ms interval to pass twice before the spool is closed with 50
            // records unread.
            usleep(50 * 1000);
        }
        SpoolLog s;
        ASSERT_EQ(s.Open(Options(dir.Path(), iFsync)), SPOOL_OPENED);
        // Both the records and the checkpoint must survive: a lost checkpoint would bring back
        // records from 0, a lost tail would end the list before 149.
        EXPECT_EQ(Drain(s), Seq(100, 50));
        SpoolSummary sum;
        ASSERT_TRUE(SpoolLog::Summarize(s.Dir(), sum));
        EXPECT_EQ(sum.llPendingRecords, 0);
    }
}

}  // namespace
