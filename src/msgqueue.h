// MsgQueue: a fixed ring of record items between producers that never wait
// and one consumer that waits for work.
//
// Threading: EnQueue may be called from any thread (the service calls it on
// the server worker thread only); DeQueue from the consumer thread (the log
// worker). The counters and the items have a lock each (mt_get, mt_put,
// mt_common), never held together, so a producer only waits for the short
// copy of one item. The ring starts small and doubles (up to the capacity)
// when a record finds it full, so memory follows the most records that ever
// waited at once, not the capacity; it never shrinks.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class MsgQueue {
public:
    // Room for iQueSize records of iMaxMsgLen bytes (a capacity below 1 is
    // taken as 1), named "Default" until SetQueName. Allocates the first
    // kInitialItems items only (throws std::bad_alloc when even that fails).
    MsgQueue(int iQueSize, int iMaxMsgLen);
    ~MsgQueue();
    MsgQueue(const MsgQueue&) = delete;
    MsgQueue& operator=(const MsgQueue&) = delete;

    // Copies one record of len bytes into the next free item. Returns 0 when
    // queued, -1 for a null record or a length outside 1 .. the size limit,
    // -2 (after one _ERROR line) when every item is taken, or when the ring
    // must grow and there is no memory for it. Never waits.
    int EnQueue(uint16_t type, const void* msg, int64_t len);

    // As EnQueue, but a full queue returns -2 without a line or a count
    // (the owner keeps the record elsewhere).
    int TryEnQueue(uint16_t type, const void* msg, int64_t len);

    // Counts and logs one record refused as EnQueue refuses it when full
    // (for an owner whose own store is full); returns -2. Any thread.
    int Refuse(const void* msg, int64_t len);

    // Takes the oldest record into msg (at most len bytes) and its type into
    // *type. Waits for one for ever when outtime < 0, else at most outtime
    // seconds. Returns the number of bytes copied, -1 for a null buffer or a
    // len outside 1 .. the item size, -2 on time-out or when woken by
    // WakeConsumer with nothing to take.
    int64_t DeQueue(uint16_t* type, void* msg, int64_t len, int outtime);

    // Makes a waiting (or the next) DeQueue on an empty queue return -2 at
    // once. Any thread.
    void WakeConsumer();

    // The name used in log lines (at most 31 characters are kept). Call
    // before producers start.
    void SetQueName(const char* szName);
    const char* GetQueName() const { return m_szQueName; }

    // Records waiting to be taken. Any thread.
    int GetCount();
    // Records refused because the queue was full, since construction.
    int64_t GetRefusedCount() const { return m_llRefused.load(); }
    int GetCapacity() const { return queue_size; }
    // Bytes of the ring as allocated now. Any thread.
    int64_t GetAllocatedBytes() const { return m_llAllocated.load(); }

    static constexpr int kInitialItems = 64;

private:
    int Put(uint16_t type, const void* msg, int64_t len, bool bRefuse);

    struct MsgItem {
        uint16_t type = 0;
        int64_t len = 0;  // 0 when empty
    };

    // Doubles the ring (at most to queue_size items), the waiting records
    // moved to its start in order; false when there is no memory. Under
    // mt_common.
    bool Grow();
    char* ItemData(int i) { return m_lpData.get() + static_cast<size_t>(i) * max_msg_len; }

    int max_msg_len;  // item capacity: the record size limit + 1
    int queue_size;
    int head = 0;  // next item to take (guarded by mt_common, as the ring)
    int tail = 0;  // next item to fill
    int get_count = 0;
    int put_count;
    int get_wait = 0;
    int put_wait = 0;        // producers never wait; kept for symmetry
    bool m_bWakeup = false;  // guarded by mt_get
    std::condition_variable cond_get;
    std::condition_variable cond_put;
    std::mutex mt_common;
    std::mutex mt_get;
    std::mutex mt_put;
    int m_iRingSize;      // items allocated
    int m_iRingUsed = 0;  // items filled and not yet taken
    std::unique_ptr<MsgItem[]> m_lpItems;
    std::unique_ptr<char[]> m_lpData;  // max_msg_len bytes per item
    std::atomic<int64_t> m_llAllocated{0};
    char m_szQueName[32];
    // Set by a refusal, cleared (with one line) by the next accepted record.
    bool m_bLogFull = false;  // guarded by mt_put
    std::atomic<int64_t> m_llRefused{0};
    int64_t m_llRefusedStreak = 0;  // guarded by mt_put
};
