// QueueLogThread: the coin-change log worker. Request handlers queue records
// with EnQueGameMsg; the worker thread takes them off the bounded queue one
// by one, in queue order, and hands each to the writer (DBInsertLog).
//
// Nothing queued is given up lightly:
// - the worker starts even when the log database cannot be opened; it
//   connects when it can (every reopen interval, one log line per change of
//   state) while records wait in the queue;
// - a record whose write fails because the connection failed (or the call was
//   cut off) is kept and written again after a reconnect, at most
//   kMaxWriteAttempts times; a record that is finally not written is logged in
//   full (type and bytes) so that it can be replayed;
// - at shutdown StopAndDrain writes what is still queued, bounded in time.
//
// With a spool (SetSpool) every record is appended to it before
// EnQueGameMsg returns, and the memory queue holds at most its capacity of
// them (the rest are read back from the spool): records are written in spool
// order, the spool's checkpoint moves after each write, a failed connection
// never gives a record up, a record the database refuses goes to the spool's
// rejected file, and what a stop leaves unwritten stays for the next start.
// Only a full spool (or a failing disk) refuses a record.
//
// Threading: construction, CreateDb, SetSpool, SetMsgQueName, SetReopenInterval and
// Start on the thread that sets the service up, before Start. EnQueGameMsg on
// any thread (the server worker thread in the service); it never waits.
// StopAndDrain once, on the main thread, after the producers have stopped.
// Run and the writer on the log worker thread only. The object is never
// destroyed while its thread may run (the service keeps it to the end).
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "ILogWriter.h"
#include "msgqueue.h"
#include "mysql_log_msg.h"
#include "thread.h"

class CMutex;
class SpoolLog;

class QueueLogThread : public Thread {
public:
    // Writes of one record on a connection that was up before it is dropped.
    static constexpr int kMaxWriteAttempts = 3;
    // The longest coin-change record: each queue item has room for one (a
    // new record type joins this list).
    static constexpr int kRecordSizeLimit =
        static_cast<int>(std::max({sizeof(BankCoinUpdateLog), sizeof(UserCoinInfoUpdateLog),
                                   sizeof(UserPropUpdateLog), sizeof(ActivityBankCoinUpdateLog),
                                   sizeof(UserRedpacketUpdateLog), sizeof(UserVeskUpdateCoinLog)}));

    // A queue of iQueSize records of at most iMsgLen bytes. lpWriter (owned)
    // replaces the DBInsertLog that CreateDb would create.
    QueueLogThread(int iMsgLen, int iQueSize, ILogWriter* lpWriter = nullptr);
    ~QueueLogThread() override;

    // Creates the writer if there is none and opens it; false (after "db open
    // failed!") when the database cannot be opened now.
    bool CreateDb();
    // Names the queue in its log lines.
    void SetMsgQueName(const char* szName);
    // Seconds between two connection attempts while the database is down.
    void SetReopenInterval(int iSeconds);
    int GetReopenInterval() const { return m_iReopenInterval; }
    int GetQueueCapacity() const { return m_iQueSize; }

    // Takes the opened spool (owned); records waiting in it are written
    // before any new one. Before Start.
    void SetSpool(std::unique_ptr<SpoolLog> lpSpool);
    SpoolLog* GetSpool() const { return m_lpSpool.get(); }
    // The arrival (ms since the epoch) of the oldest record not yet written,
    // 0 when none waits.
    int64_t GetOldestPendingMs() const;

    // Queues one record: 0 queued, -1 null or too long, -2 the queue is full
    // (refused at once, with one line). Any thread, never waits.
    int64_t EnQueGameMsg(uint16_t type, const void* buffer, int64_t lenth);

    // Stops the worker after it has written every queued record, waiting at
    // most iTimeoutSec seconds; logs how many were written and how many are
    // left. Returns the number left unwritten (0 when drained).
    // fnInterrupted (may be null), asked every 100 ms, ends the wait at once
    // when it answers true (a second stop signal).
    int StopAndDrain(int iTimeoutSec, bool (*fnInterrupted)() = nullptr);

    // The process's shutdown step for the worker, after the producers have
    // stopped: StopAndDrain bounded by "qp_coin_interface_db"/"drain_timeout"
    // (default 30 s). True when the worker's thread has ended (or there is no
    // worker); false when it may still be inside a driver call, and the
    // process must then end with _exit, so that no static destructor runs
    // under that thread.
    // A second SIGTERM or SIGINT during the drain ends it at once.
    static bool DrainAtExit(QueueLogThread* lpWorker);

    // Records waiting in the queue (not counting one being written).
    int GetQueuedCount() { return m_lpMsgQue->GetCount(); }
    // Records written since the start.
    int64_t GetWrittenCount() const { return m_llWritten.load(); }
    int64_t GetRefusedCount() const { return m_lpMsgQue->GetRefusedCount(); }
    // Records given up (each logged in full for replay) since the start.
    int64_t GetDroppedCount() const { return m_llDropped.load(); }
    // Records refused by the database and moved to the spool's rejected file.
    int64_t GetRejectedCount() const { return m_llRejectedDb.load(); }
    // Run has returned (after StopAndDrain): the object may be destroyed.
    bool HasFinished();

protected:
    void Run() override;

private:
    // Connects when the database is down; false when still down.
    bool EnsureConnected();
    // One record, with the bounded retry after a failed connection.
    void WriteRecord(uint16_t type, const char* lpData, int64_t llLen);
    // Logs a record that is not written, in full.
    void LogDropped(uint16_t type, const char* lpData, int64_t llLen, const char* lpszWhy);
    // Waits up to iSeconds or until the drain is abandoned; false then.
    bool Pause(int iSeconds);
    bool IsStopping();
    bool IsAbandoned();
    void SetHeld(uint16_t type, const char* lpData, int64_t llLen);
    // The spooled forms of EnQueGameMsg, Run and WriteRecord
    // (QueueLogThreadSpool.cpp). WriteSpooled: true when the record is done
    // with (written, skipped or rejected), false when the drain gave up.
    int64_t EnQueueSpooled(uint16_t type, const void* buffer, int64_t llLen);
    void RunSpooled();
    bool WriteSpooled(uint16_t type, uint16_t usKind, const char* lpData, int64_t llLen,
                      int64_t llTimeMs);
    // The next record of the spooled worker: from the memory queue, else
    // (after an overflow) from the spool file; held until its write ends.
    struct SpooledItem {
        uint16_t type = 0;
        uint16_t usKind = 0;  // SPOOL_KIND_*
        const char* lpRec = nullptr;
        int64_t llLen = 0;
        int64_t llEnd = 0;  // the spool position after the record
        int64_t llTimeMs = 0;
    };
    enum class Take : uint8_t { Record, Idle, Again, Abandoned };
    // Under m_mtTake, so that the drain's give-up never cuts a take short.
    Take TakeNext(std::vector<char>& buffer, std::vector<char>& disk, SpooledItem& item);
    Take ReadFromSpool(std::vector<char>& disk, SpooledItem& item);
    void ScanReplaysWhenDue(std::chrono::steady_clock::time_point& lastScan);
    int64_t PendingCount();
    // The stop's wait for the worker, up to iTimeoutSec or a second stop
    // signal; true when it finished. Otherwise the worker is abandoned with
    // take locked (it takes nothing more) and the record it holds is logged
    // (counted in iLeft).
    bool AwaitWorker(int iTimeoutSec, bool (*fnInterrupted)(), std::unique_lock<std::mutex>& take,
                     int& iLeft);
    // The drain's closing lines with a spool: the records left in it.
    int ReportSpooledDrain(long long llWritten);

    int m_iMsgLen;
    int m_iQueSize;
    std::unique_ptr<MsgQueue> m_lpMsgQue;
    std::unique_ptr<ILogWriter> m_lpDb;

    bool m_bDbReady = false;     // worker thread (set by CreateDb before Start)
    bool m_bDownLogged = false;  // worker thread
    int m_iReopenInterval = 5;   // set before Start

    // Held by the worker while it takes a record and marks it held, and by
    // a drain that gives up; taken before m_mtState.
    std::mutex m_mtTake;
    std::mutex m_mtState;
    std::condition_variable m_cvState;
    bool m_bStopping = false;  // guarded by m_mtState: drain and stop
    bool m_bAbandon = false;   // guarded by m_mtState: the drain's time is up
    bool m_bFinished = false;  // guarded by m_mtState: Run has returned

    // The record being written (in the worker's buffer), for the log line
    // of a drain that runs out of time.
    const char* m_lpHeld = nullptr;  // guarded by m_mtState
    int64_t m_llHeldLen = 0;         // guarded by m_mtState
    uint16_t m_usHeldType = 0;       // guarded by m_mtState

    std::unique_ptr<SpoolLog> m_lpSpool;
    // Producers' side of the spool: the append and the choice between the
    // memory queue and the spool alone are one step.
    std::mutex m_mtFeed;
    std::vector<char> m_vecFeed;  // guarded by m_mtFeed: end position, time, record
    // Guarded by m_mtFeed: records beyond the memory queue wait in the spool
    // alone; until the worker has read them all, new ones do too.
    bool m_bOverflow = false;
    int64_t m_llReadPos = 0;  // worker thread: the next record's position
    std::atomic<int64_t> m_llOldestMs{0};
    std::atomic<int64_t> m_llRejectedDb{0};

    std::atomic<int64_t> m_llDropped{0};
    std::atomic<int64_t> m_llWritten{0};
};
