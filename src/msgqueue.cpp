/*
 * Records pass through a ring in three short steps. A producer reserves a place in put_count,
 * copies its record into the ring, and only then raises get_count, which the consumer waits on.
 * The consumer goes the other way: it lowers get_count, empties the item at head, and gives the
 * place back through put_count. Keeping this order means get_count never exceeds the records
 * stored, and a reserved place always fits within the capacity.
 */
#include "msgqueue.h"

#include <chrono>
#include <cstring>
#include <new>

#include "Common/log.h"

// The initialisers build on each other in the header's declaration order, so reordering those
// members would break them. With a capacity of 1000 and a limit of 4096, 64 items of 4097 bytes
// are allocated.
MsgQueue::MsgQueue(int iQueSize, int iMaxMsgLen)
    : max_msg_len(iMaxMsgLen < 0 ? 1 : iMaxMsgLen + 1),
      queue_size(iQueSize < 1 ? 1 : iQueSize),
      put_count(queue_size),
      m_iRingSize(queue_size < kInitialItems ? queue_size : kInitialItems),
      m_lpItems(new MsgItem[static_cast<size_t>(m_iRingSize)]()),
      m_lpData(new char[static_cast<size_t>(m_iRingSize) * static_cast<size_t>(max_msg_len)]()) {
    m_llAllocated.store(static_cast<int64_t>(m_iRingSize) *
                        static_cast<int64_t>(sizeof(MsgItem) + max_msg_len));
    SetQueName("Default");
}

bool MsgQueue::Grow() {
    // Comparing with half the capacity caps the last step and keeps the doubling from overflowing:
    // at capacity 1000 the ring goes 64, 128, 256, 512, 1000.
    const int iSize = m_iRingSize > queue_size / 2 ? queue_size : 2 * m_iRingSize;
    std::unique_ptr<MsgItem[]> lpItems(new (std::nothrow) MsgItem[static_cast<size_t>(iSize)]());
    std::unique_ptr<char[]> lpData(
        new (std::nothrow) char[static_cast<size_t>(iSize) * static_cast<size_t>(max_msg_len)]());
    // Nothing has been changed yet, so a failure leaves the old ring usable, and whichever array
    // was obtained is freed on return.
    if (lpItems == nullptr || lpData == nullptr)
        return false;
    // The ring is full: its records run from head round to head.
    for (int i = 0; i < m_iRingUsed; ++i) {
        // With 64 items and head at 10, record 0 comes from item 10 and record 54 from item 0.
        const int iFrom = (head + i) % m_iRingSize;
        lpItems[i] = m_lpItems[iFrom];
        std::memcpy(lpData.get() + static_cast<size_t>(i) * max_msg_len, ItemData(iFrom),
                    static_cast<size_t>(m_lpItems[iFrom].len));
    }
    // ItemData reads through m_lpData, so the old arrays may be replaced only after the copying is
    // done.
    m_lpItems = std::move(lpItems);
    m_lpData = std::move(lpData);
    head = 0;
    tail = m_iRingUsed;
    m_iRingSize = iSize;
    m_llAllocated.store(static_cast<int64_t>(iSize) *
                        static_cast<int64_t>(sizeof(MsgItem) + max_msg_len));
    return true;
}

MsgQueue::~MsgQueue() = default;

void MsgQueue::SetQueName(const char* szName) {
    std::memset(m_szQueName, 0, sizeof(m_szQueName));
    if (szName != nullptr) {
        std::strncpy(m_szQueName, szName, sizeof(m_szQueName) - 1);
    }
}

int MsgQueue::EnQueue(uint16_t type, const void* msg, int64_t len) {
    return Put(type, msg, len, true);
}

int MsgQueue::TryEnQueue(uint16_t type, const void* msg, int64_t len) {
    return Put(type, msg, len, false);
}

int MsgQueue::Put(uint16_t type, const void* msg, int64_t len, bool bRefuse) {
    // The last byte of an item stays free: a record may be as long as the
    // size limit, not longer, so the consumer's buffer of that size holds it.
    if (msg == nullptr || len <= 0 || len > max_msg_len - 1) {
        return -1;
    }
    int64_t llStreak = 0;
    {
        std::unique_lock<std::mutex> lock(mt_put);
        if (put_count <= 0) {
            // Refuse locks mt_put itself, so holding it here would deadlock.
            lock.unlock();
            return bRefuse ? Refuse(msg, len) : -2;
        }
        --put_count;
        if (m_bLogFull) {
            m_bLogFull = false;
            llStreak = m_llRefusedStreak;
            m_llRefusedStreak = 0;
        }
    }
    if (llStreak > 0) {
        __log(
            _WARN, "MsgQueue",
            "EnQueue [%s] accepts records again, [%lld] refused while full, [%lld] refused in all",
            m_szQueName, static_cast<long long>(llStreak),
            static_cast<long long>(m_llRefused.load()));
    }
    bool bStored = false;
    {
        std::lock_guard<std::mutex> lock(mt_common);
        // Room was counted in put_count, so a full ring is below capacity.
        if (m_iRingUsed < m_iRingSize || Grow()) {
            MsgItem& item = m_lpItems[tail];
            std::memcpy(ItemData(tail), msg, static_cast<size_t>(len));
            item.len = len;
            item.type = type;
            tail = (tail + 1) % m_iRingSize;
            ++m_iRingUsed;
            bStored = true;
        }
    }
    // The reserved place goes back, otherwise each failed growth would lower the usable capacity
    // by one.
    if (!bStored) {
        {
            std::lock_guard<std::mutex> lock(mt_put);
            ++put_count;
        }
        m_llRefused.fetch_add(1);
        __log(_ERROR, "MsgQueue",
              "EnQueue [%s] no memory to grow beyond [%d] records: record type[%u] refused",
              m_szQueName, GetCount(), static_cast<unsigned>(type));
        return -2;
    }
    bool bSignal = false;
    {
        std::lock_guard<std::mutex> lock(mt_get);
        ++get_count;
        // The consumer raises get_wait under this same lock before it sleeps, so a zero here means
        // no wake-up can be missed.
        bSignal = get_wait > 0;
    }
    if (bSignal) {
        cond_get.notify_one();
    }
    return 0;
}

int MsgQueue::Refuse(const void* msg, int64_t len) {
    {
        std::lock_guard<std::mutex> lock(mt_put);
        m_bLogFull = true;
        ++m_llRefusedStreak;
        m_llRefused.fetch_add(1);
    }
    // The record's bytes at 5, 9 and 13 identify it in the line; a shorter
    // record shows 0 for the bytes it does not have.
    const signed char* p = static_cast<const signed char*>(msg);
    // The bytes are signed, so 0x80 is printed as ffffff80.
    int b5 = len > 5 ? p[5] : 0;
    int b9 = len > 9 ? p[9] : 0;
    int b13 = len > 13 ? p[13] : 0;
    __log(_ERROR, "MsgQueue", "EnQueue no space to in  Full [%s][%x][%x][%x]", m_szQueName, b5, b9,
          b13);
    return -2;
}

int64_t MsgQueue::DeQueue(uint16_t* type, void* msg, int64_t len, int outtime) {
    if (msg == nullptr || len <= 0 || len > max_msg_len) {
        return -1;
    }
    {
        std::unique_lock<std::mutex> lock(mt_get);
        // A steady clock: a change of the wall clock neither shortens nor
        // stretches the wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(outtime);
        // The deadline is fixed before the loop, so spurious wake-ups do not lengthen the wait.
        while (get_count <= 0) {
            // Looked at only when the queue is empty: waiting records are delivered first, and one
            // DeQueue uses the flag up.
            if (m_bWakeup) {
                m_bWakeup = false;
                return -2;
            }
            // No wait at all: a timed wait of zero would still sleep for the
            // thread's timer slack.
            if (outtime == 0) {
                return -2;
            }
            ++get_wait;
            if (outtime < 0) {
                cond_get.wait(lock);
            } else if (cond_get.wait_until(lock, deadline) == std::cv_status::timeout &&
                       get_count <= 0) {
                --get_wait;
                return -2;
            }
            --get_wait;
        }
        --get_count;
    }
    int64_t llCopied = 0;
    {
        std::lock_guard<std::mutex> lock(mt_common);
        MsgItem& item = m_lpItems[head];
        // A short buffer truncates: a 100-byte record read with len 40 returns 40, and the other
        // 60 bytes are lost because the item is cleared whole.
        llCopied = item.len < len ? item.len : len;
        std::memcpy(msg, ItemData(head), static_cast<size_t>(llCopied));
        if (type != nullptr) {
            *type = item.type;
        }
        std::memset(ItemData(head), 0, static_cast<size_t>(item.len));
        item.len = 0;
        head = (head + 1) % m_iRingSize;
        --m_iRingUsed;
    }
    bool bSignal = false;
    {
        // The place is returned only after the item is free; earlier, a producer could find the
        // ring full at its capacity.
        std::lock_guard<std::mutex> lock(mt_put);
        ++put_count;
        bSignal = put_wait > 0;
    }
    if (bSignal) {
        cond_put.notify_one();
    }
    return llCopied;
}

void MsgQueue::WakeConsumer() {
    {
        std::lock_guard<std::mutex> lock(mt_get);
        // Set under mt_get so that it cannot fall between the consumer's check and its sleep.
        m_bWakeup = true;
    }
    cond_get.notify_all();
}

int MsgQueue::GetCount() {
    std::lock_guard<std::mutex> lock(mt_get);
    return get_count;
}
