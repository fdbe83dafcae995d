// QueueLogThread with a spool: the producers' append and the worker's loop,
// which takes records from the memory queue while the spool's records fit in
// it and reads them back from the spool otherwise, in spool order either way.
#include <chrono>
#include <cstring>
#include <vector>

#include "Common/log.h"
#include "DBInsertLog.h"
#include "QueueLogThread.h"
#include "SpoolLog.h"

namespace {

// Before each record in the memory queue: where it ends in the spool and
// when it arrived.
struct FeedPrefix {
    int64_t llEndPos;
    int64_t llTimeMs;
};
static_assert(sizeof(FeedPrefix) == 16);

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// How often an idle worker looks for replay files.
constexpr std::chrono::seconds kReplayScan(2);

}  // namespace

void QueueLogThread::SetSpool(std::unique_ptr<SpoolLog> lpSpool) {
    m_lpSpool = std::move(lpSpool);
    if (m_lpSpool == nullptr) {
        return;
    }
    const int iItem = m_iMsgLen + static_cast<int>(sizeof(FeedPrefix));
    auto lpQueue = std::make_unique<MsgQueue>(m_iQueSize, iItem);
    lpQueue->SetQueName(m_lpMsgQue->GetQueName());
    m_lpMsgQue = std::move(lpQueue);
    std::lock_guard<std::mutex> lock(m_mtFeed);
    m_vecFeed.assign(static_cast<size_t>(iItem), 0);
    m_llReadPos = m_lpSpool->CheckpointPos();
    m_bOverflow = m_lpSpool->PendingRecords() > 0;
}

int64_t QueueLogThread::PendingCount() {
    return m_lpSpool != nullptr ? m_lpSpool->PendingRecords() : m_lpMsgQue->GetCount();
}

int64_t QueueLogThread::GetOldestPendingMs() const {
    if (m_lpSpool == nullptr || m_lpSpool->PendingRecords() == 0) {
        return 0;
    }
    return m_llOldestMs.load();
}

int64_t QueueLogThread::EnQueueSpooled(uint16_t type, const void* buffer, int64_t llLen) {
    if (buffer == nullptr || llLen <= 0 || llLen > m_iMsgLen) {
        return -1;
    }
    const int64_t llNow = NowMs();
    std::lock_guard<std::mutex> lock(m_mtFeed);
    const int64_t llEnd =
        m_lpSpool->Append(type, SPOOL_KIND_COIN, buffer, static_cast<uint32_t>(llLen), llNow);
    if (llEnd < 0) {
        // A full spool (or a failing disk): the one case a record is refused.
        return m_lpMsgQue->Refuse(buffer, llLen);
    }
    if (m_lpSpool->PendingRecords() == 1) {
        m_llOldestMs = llNow;
    }
    if (!m_bOverflow) {
        FeedPrefix prefix{llEnd, llNow};
        std::memcpy(m_vecFeed.data(), &prefix, sizeof(prefix));
        std::memcpy(m_vecFeed.data() + sizeof(prefix), buffer, static_cast<size_t>(llLen));
        if (m_lpMsgQue->TryEnQueue(type, m_vecFeed.data(),
                                   static_cast<int64_t>(sizeof(prefix)) + llLen) != 0) {
            // The memory queue is full: this record and every later one are
            // read back from the spool until the worker has caught up.
            m_bOverflow = true;
        }
    }
    return 0;
}

bool QueueLogThread::WriteSpooled(uint16_t type, uint16_t usKind, const char* lpData, int64_t llLen,
                                  int64_t llTimeMs) {
    for (;;) {
        if (IsAbandoned()) {
            return false;
        }
        if (!EnsureConnected()) {
            if (!Pause(m_iReopenInterval)) {
                return false;
            }
            continue;
        }
        LOG_WRITE_RESULT res = m_lpDb->CallOnNetMessage(type, lpData, llLen);
        if (res == LOG_WRITTEN) {
            m_llWritten.fetch_add(1);
            return true;
        }
        if (res == LOG_SKIPPED) {
            return true;
        }
        if (res == LOG_FAILED) {
            SpoolRecordHeader hdr =
                SpoolLog::MakeHeader(type, usKind, lpData, static_cast<uint32_t>(llLen), llTimeMs);
            const bool bKept = m_lpSpool->Reject(hdr, lpData);
            m_llRejectedDb.fetch_add(1);
            __log(_ERROR, "QueueLogThread::Run",
                  "record refused by the database, type[%u], length[%lld], %s, [%lld] rejected "
                  "in all",
                  static_cast<unsigned>(type), static_cast<long long>(llLen),
                  bKept ? "moved to the spool's rejected file"
                        : "the rejected file cannot be written",
                  static_cast<long long>(m_llRejectedDb.load()));
            if (!bKept) {
                LogDropped(type, lpData, llLen, "refused by the database");
            }
            return true;
        }
        // The connection failed under the call: the record stays first in
        // the spool and is written on a fresh connection, however long that
        // takes.
        __log(_ERROR, "QueueLogThread::Run",
              "write of type[%u] failed with the connection, the record stays in the spool, "
              "reconnecting",
              static_cast<unsigned>(type));
        m_bDbReady = false;
        m_bDownLogged = false;
        if (!EnsureConnected() && !Pause(m_iReopenInterval)) {
            return false;
        }
    }
}

QueueLogThread::Take QueueLogThread::ReadFromSpool(std::vector<char>& disk, SpooledItem& item) {
    int64_t llPos = m_llReadPos;
    SpoolRecordHeader hdr;
    const int iRead = m_lpSpool->Read(llPos, hdr, disk.data(), static_cast<uint32_t>(m_iMsgLen));
    if (iRead == 1) {
        item.type = hdr.usType;
        item.usKind = hdr.usKind;
        item.llTimeMs = hdr.llTimeMs;
        item.llEnd = llPos;
        item.lpRec = disk.data();
        item.llLen = hdr.uLength;
        return Take::Record;
    }
    if (iRead < 0) {
        m_llReadPos = llPos;
        m_lpSpool->Commit(llPos, 0);
        return Take::Again;
    }
    // Caught up with the spool: new records go through the memory queue
    // again.
    std::lock_guard<std::mutex> feed(m_mtFeed);
    if (m_llReadPos == m_lpSpool->EndPos()) {
        m_bOverflow = false;
    }
    return Take::Again;
}

QueueLogThread::Take QueueLogThread::TakeNext(std::vector<char>& buffer, std::vector<char>& disk,
                                              SpooledItem& item) {
    std::lock_guard<std::mutex> take(m_mtTake);
    if (IsAbandoned()) {
        return Take::Abandoned;
    }
    bool bOverflow = false;
    {
        std::lock_guard<std::mutex> feed(m_mtFeed);
        bOverflow = m_bOverflow;
    }
    // Records in memory come before those in the spool alone.
    const int64_t llGot =
        m_lpMsgQue->DeQueue(&item.type, buffer.data(), static_cast<int64_t>(buffer.size()),
                            IsStopping() || bOverflow ? 0 : 1);
    if (llGot > static_cast<int64_t>(sizeof(FeedPrefix))) {
        FeedPrefix prefix;
        std::memcpy(&prefix, buffer.data(), sizeof(prefix));
        item.usKind = SPOOL_KIND_COIN;
        item.llEnd = prefix.llEndPos;
        item.llTimeMs = prefix.llTimeMs;
        item.lpRec = buffer.data() + sizeof(prefix);
        item.llLen = llGot - static_cast<int64_t>(sizeof(prefix));
    } else if (!bOverflow) {
        return Take::Idle;
    } else if (const Take eTake = ReadFromSpool(disk, item); eTake != Take::Record) {
        return eTake;
    }
    SetHeld(item.type, item.lpRec, item.llLen);
    return Take::Record;
}

void QueueLogThread::ScanReplaysWhenDue(std::chrono::steady_clock::time_point& lastScan) {
    const auto now = std::chrono::steady_clock::now();
    if (now - lastScan >= kReplayScan) {
        lastScan = now;
        std::lock_guard<std::mutex> feed(m_mtFeed);
        if (m_lpSpool->IngestReplays() > 0) {
            m_bOverflow = true;
        }
    }
}

void QueueLogThread::RunSpooled() {
    const size_t lItem = static_cast<size_t>(m_iMsgLen) + sizeof(FeedPrefix);
    std::vector<char> buffer(lItem);
    std::vector<char> disk(static_cast<size_t>(m_iMsgLen) + 64);
    auto lastScan = std::chrono::steady_clock::now();
    for (;;) {
        if (IsAbandoned()) {
            break;
        }
        if (!EnsureConnected()) {
            if (IsStopping() && m_lpSpool->PendingRecords() == 0) {
                break;
            }
            if (!Pause(m_iReopenInterval)) {
                break;
            }
            continue;
        }
        SpooledItem item;
        const Take eTake = TakeNext(buffer, disk, item);
        if (eTake == Take::Abandoned) {
            break;
        }
        if (eTake == Take::Again) {
            continue;
        }
        if (eTake == Take::Idle) {
            if (IsStopping()) {
                break;  // drained
            }
            ScanReplaysWhenDue(lastScan);
            continue;
        }
        m_llOldestMs = item.llTimeMs;
        const bool bDone =
            WriteSpooled(item.type, item.usKind, item.lpRec, item.llLen, item.llTimeMs);
        SetHeld(0, nullptr, 0);
        if (!bDone) {
            break;  // the drain gave up: the record stays in the spool
        }
        m_llReadPos = item.llEnd;
        m_lpSpool->Commit(item.llEnd);
    }
}
