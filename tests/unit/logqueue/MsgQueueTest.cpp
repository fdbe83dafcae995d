// The record queue on its own: bounds, refusals, order, waiting.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "Common/log.h"
#include "src/msgqueue.h"

namespace {

// Exercises MsgQueue directly, with no worker or database around it. Records go in through EnQueue
// with a type and a length, and come out through DeQueue, whose result is the record length or a
// negative code. In these tests -1 answers bad arguments, and -2 a full queue or a take that ends
// without a record. Most records start with a running number, so a take can be matched to its put.
// The last test alone uses a second thread.
struct Record {
    char bytes[16];
};

// The number fills bytes 0 to 3, clear of the marks at 5, 9 and 13 that the full-queue message
// prints. Two marks have the top bit set, so they show up sign-extended: 0x80 is expected as
// ffffff80, while 0x12 stays 12.
Record MakeRecord(int iSeq) {
    Record r{};
    std::memcpy(r.bytes, &iSeq, sizeof(iSeq));
    r.bytes[5] = static_cast<char>(0x80);
    r.bytes[9] = 0x12;
    r.bytes[13] = static_cast<char>(0xfe);
    return r;
}

TEST(MsgQueue, FullQueueRefusesAtOnceAndAcceptsAgainAfterATake) {
    MsgQueue queue(200, 4096);
    queue.SetQueName("Mysql_MsgQue");
    for (int i = 0; i < 200; ++i) {
        Record r = MakeRecord(i);
        ASSERT_EQ(queue.EnQueue(1000, &r, sizeof(r)), 0) << "record " << i;
    }
    Record extra = MakeRecord(200);
    testing::internal::CaptureStdout();
    EXPECT_EQ(queue.EnQueue(1000, &extra, sizeof(extra)), -2);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("EnQueue no space to in  Full [Mysql_MsgQue][ffffff80][12][fffffffe]"),
              std::string::npos)
        << out;
    EXPECT_EQ(queue.GetRefusedCount(), 1);
    EXPECT_EQ(queue.GetCount(), 200);

    char buffer[4096];
    uint16_t type = 0;
    ASSERT_EQ(queue.DeQueue(&type, buffer, sizeof(buffer), 0), int64_t(sizeof(Record)));
    int iFirst = -1;
    std::memcpy(&iFirst, buffer, sizeof(iFirst));
    EXPECT_EQ(iFirst, 0);

    // The refusal count is reported by the first EnQueue that succeeds again, so the capture must
    // surround this call.
    testing::internal::CaptureStdout();
    EXPECT_EQ(queue.EnQueue(1000, &extra, sizeof(extra)), 0);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[1] refused while full"), std::string::npos) << out;
}

TEST(MsgQueue, RefusesBadArguments) {
    MsgQueue queue(4, 64);
    char record[65] = {};
    char buffer[65] = {};
    uint16_t type = 0;
    struct Case {
        const char* lpszName;
        const void* msg;
        int64_t len;
    } cases[] = {
        {"null record", nullptr, 8},
        {"empty record", record, 0},
        {"negative length", record, -1},
        {"longer than the limit", record, 65},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(queue.EnQueue(1000, c.msg, c.len), -1) << c.lpszName;
    }
    EXPECT_EQ(queue.EnQueue(1000, record, 64), 0) << "exactly the limit";
    // The refused takes must leave the 64-byte record queued, because the last call still has to
    // return it.
    EXPECT_EQ(queue.DeQueue(&type, nullptr, 64, 0), -1);
    EXPECT_EQ(queue.DeQueue(&type, buffer, 0, 0), -1);
    EXPECT_EQ(queue.DeQueue(&type, buffer, 66, 0), -1);
    EXPECT_EQ(queue.DeQueue(&type, buffer, 64, 0), 64);
}

// Ten records pass through room for three, two at a time, so the positions wrap repeatedly. Record
// 7, for example, has type 1000 again and length 15.
TEST(MsgQueue, KeepsOrderTypesAndLengthsAcrossTheWrap) {
    MsgQueue queue(3, 64);
    int iNext = 0;
    for (int round = 0; round < 5; ++round) {
        for (int i = 0; i < 2; ++i) {
            int iSeq = round * 2 + i;
            char record[64] = {};
            std::memcpy(record, &iSeq, sizeof(iSeq));
            ASSERT_EQ(queue.EnQueue(static_cast<uint16_t>(1000 + iSeq % 7), record, 8 + iSeq), 0);
        }
        for (int i = 0; i < 2; ++i, ++iNext) {
            char buffer[64];
            // The filler keeps bytes of an earlier round from passing as the record just taken.
            std::memset(buffer, 0x55, sizeof(buffer));
            uint16_t type = 0;
            ASSERT_EQ(queue.DeQueue(&type, buffer, sizeof(buffer), 0), 8 + iNext);
            int iSeq = -1;
            std::memcpy(&iSeq, buffer, sizeof(iSeq));
            EXPECT_EQ(iSeq, iNext);
            EXPECT_EQ(type, 1000 + iNext % 7);
        }
    }
}

// A large capacity costs memory only for the records that wait at once: the
// ring grows (here while wrapped) without losing order, a steady flow does
// not grow it, and it never grows past the capacity.
TEST(MsgQueue, RingGrowsWithTheRecordsThatWaitNotWithTheCapacity) {
    constexpr int kLen = 320;
    // Expected bytes per slot: 320 + 1 + 16 = 337.
    const int64_t llItem = kLen + 1 + 16;
    MsgQueue queue(1000000, kLen);
    EXPECT_LE(queue.GetAllocatedBytes(), MsgQueue::kInitialItems * llItem);
    int iIn = 0;
    int iOut = 0;
    // Both helpers return nothing, as ASSERT_EQ requires. Their counters run on across calls, so
    // each take knows the number, type and length to expect; lengths stay between 8 and 307, below
    // kLen.
    auto put = [&](int n) {
        for (int i = 0; i < n; ++i, ++iIn) {
            char record[kLen] = {};
            std::memcpy(record, &iIn, sizeof(iIn));
            ASSERT_EQ(queue.EnQueue(static_cast<uint16_t>(1000 + iIn % 7), record, 8 + iIn % 300),
                      0);
        }
    };
    auto take = [&](int n) {
        for (int i = 0; i < n; ++i, ++iOut) {
            char buffer[kLen];
            uint16_t type = 0;
            ASSERT_EQ(queue.DeQueue(&type, buffer, sizeof(buffer), 0), 8 + iOut % 300);
            int iSeq = -1;
            std::memcpy(&iSeq, buffer, sizeof(iSeq));
            ASSERT_EQ(iSeq, iOut);
            ASSERT_EQ(type, 1000 + iOut % 7);
        }
    };
    put(50);
    take(40);
    put(60);  // wrapped, then 70 waiting: one doubling
    EXPECT_EQ(queue.GetAllocatedBytes(), 128 * llItem);
    for (int i = 0; i < 20000; ++i) {
        put(1);
        take(1);
    }
    EXPECT_EQ(queue.GetAllocatedBytes(), 128 * llItem);
    take(70);
    EXPECT_EQ(queue.GetCount(), 0);

    // Doubling from 128 would give 256 slots; the capacity must stop it at 200.
    MsgQueue small(200, kLen);
    char record[kLen] = {};
    for (int i = 0; i < 200; ++i) ASSERT_EQ(small.EnQueue(1000, record, kLen), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(small.EnQueue(1000, record, kLen), -2);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(small.GetAllocatedBytes(), 200 * llItem);
}

TEST(MsgQueue, DeQueueTimesOutOnAnEmptyQueue) {
    MsgQueue queue(4, 64);
    char buffer[64];
    uint16_t type = 0;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(queue.DeQueue(&type, buffer, sizeof(buffer), 2), -2);
    auto waited = std::chrono::steady_clock::now() - start;
    // It waited for the time-out rather than returning at once.
    EXPECT_GE(waited, std::chrono::milliseconds(1900));
    EXPECT_EQ(queue.GetCount(), 0);
}

TEST(MsgQueue, WaitingConsumerTakesARecordQueuedLaterOrIsWoken) {
    MsgQueue queue(4, 64);
    int64_t llGot = 0;
    std::thread consumer([&] {
        char buffer[64];
        uint16_t type = 0;
        llGot = queue.DeQueue(&type, buffer, sizeof(buffer), -1);
    });
    // The record may arrive before or after the consumer starts waiting; both orders must give 10.
    char record[10] = {};
    ASSERT_EQ(queue.EnQueue(1001, record, sizeof(record)), 0);
    consumer.join();
    EXPECT_EQ(llGot, 10);

    std::thread waiter([&] {
        char buffer[64];
        uint16_t type = 0;
        llGot = queue.DeQueue(&type, buffer, sizeof(buffer), -1);
    });
    // The wake may also come before the wait begins. It must still count then, or join would never
    // return.
    queue.WakeConsumer();
    waiter.join();
    // The earlier result was 10, so a leftover value cannot pass here.
    EXPECT_EQ(llGot, -2);
}

}  // namespace
