// SpoolLog: an append-only log of records on disk, in a directory of its own,
// so that what a producer hands over survives a crash of the process (and,
// with the sync policy, a power loss) until its consumer has finished it.
//
// On disk:
//   seg-<16 hex digits>.spool  segments; the digits are the position (byte
//                              offset in the whole log) of the first record.
//                              Positions only grow; a segment is removed once
//                              every record in it is consumed.
//   checkpoint                 the position of the first record not consumed
//                              (16 bytes with their own CRC, rewritten in
//                              place).
//   rejected.spool             records refused by their consumer and damaged
//                              bytes found at start-up, for an operator.
//   replay-*.spool             records to be appended again (written by
//                              queue-cli spool --replay-rejected), taken in at
//                              Open and by IngestReplays.
//   lock                       flock'ed by the one process using the spool.
// Every record (SpoolRecordHeader, then the bytes) carries a CRC-32C of its
// header and bytes. Open cuts a torn last record (a crash mid-append) with one
// _WARN line and moves a damaged record in the middle to the rejected file
// with one _ERROR line, rewriting the records after it.
//
// Sync policy (iFsyncMs): -1 fdatasync before Append / Commit returns; N > 0
// a thread of the spool syncs what was written at most N ms later; 0 never
// (the kernel writes back; a crash of the process loses nothing, a power loss
// may).
//
// Threading: Open, Close and IngestReplays before the producers and the
// consumer start (or on the consumer thread). Append from any thread (one
// lock; one write() of a buffer built in place, no allocation). Read, Commit
// and Reject on the one consumer thread. The counters on any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#pragma pack(push, 4)
struct SpoolRecordHeader {
    uint32_t uMagic;   // kSpoolMagic
    uint32_t uLength;  // bytes after the header
    uint16_t usType;   // the producer's type code
    uint16_t usKind;   // SPOOL_KIND
    uint32_t uCrc;     // CRC-32C of the header (uCrc as 0) and the bytes
    int64_t llTimeMs;  // arrival, milliseconds since the epoch
};
#pragma pack(pop)
static_assert(sizeof(SpoolRecordHeader) == 24);
static_assert(offsetof(SpoolRecordHeader, uCrc) == 12);
static_assert(offsetof(SpoolRecordHeader, llTimeMs) == 16);

constexpr uint32_t kSpoolMagic = 0x31525351U;  // "QSR1"

enum SPOOL_KIND : uint16_t {
    SPOOL_KIND_COIN = 1,        // a coin-change record
    SPOOL_KIND_DEFERRED = 2,    // a request whose call waits for its database
    SPOOL_KIND_DAMAGED = 0xFF,  // bytes found damaged (rejected file only)
};

enum SPOOL_OPEN_RESULT : int {
    SPOOL_OPENED = 0,
    SPOOL_LOCKED = 1,  // another process holds the directory
    SPOOL_FAILED = 2,  // the directory or a file cannot be used (logged)
};

struct SpoolOptions {
    std::string strDir;
    int iFsyncMs = 1000;                  // -1 always, 0 never, N ms
    int64_t llMaxBytes = 1024LL << 20;    // pending bytes at most
    int64_t llSegmentBytes = 64LL << 20;  // a segment is cut after this
    uint32_t uMaxRecord = 4096 + 64;      // longest record accepted
};

// What a directory holds, read without the lock (queue-cli, metrics).
struct SpoolSummary {
    int64_t llPendingRecords = 0;
    int64_t llPendingBytes = 0;
    int64_t llOldestTimeMs = 0;  // 0 when nothing is pending
    int64_t llSegments = 0;
    int64_t llRejected = 0;
};

class SpoolLog {
public:
    SpoolLog();
    ~SpoolLog();
    SpoolLog(const SpoolLog&) = delete;
    SpoolLog& operator=(const SpoolLog&) = delete;

    // Creates the directory if needed, locks it, recovers the segments from
    // the checkpoint on and takes in waiting replay files.
    SPOOL_OPEN_RESULT Open(const SpoolOptions& opts);
    void Close();
    bool IsOpen() const { return m_iLockFd >= 0; }
    const std::string& Dir() const { return m_opts.strDir; }
    const SpoolOptions& Options() const { return m_opts; }

    // Appends one record. Returns its end position (the next record's), -1
    // when it would take the pending bytes beyond the capacity, -2 when the
    // disk refused the write (logged once per streak), -3 too long.
    int64_t Append(uint16_t usType, uint16_t usKind, const void* lpData, uint32_t uLen,
                   int64_t llTimeMs);

    // Reads the record at llPos into hdr and lpBuf (uCap bytes). 1: read, and
    // llPos is its end; 0: nothing at llPos yet; -1: unreadable (logged),
    // llPos moved past what cannot be read.
    int Read(int64_t& llPos, SpoolRecordHeader& hdr, char* lpBuf, uint32_t uCap);

    // Every record before llPos is consumed: the checkpoint moves there and
    // segments wholly before it are removed.
    void Commit(int64_t llPos, int iRecords = 1);

    // Appends a record to the rejected file; false when it cannot.
    bool Reject(const SpoolRecordHeader& hdr, const void* lpData);

    // Takes in replay-*.spool files (appending their records); the number of
    // records taken in.
    int IngestReplays();

    int64_t CheckpointPos() const { return m_llCheckpoint.load(); }
    int64_t EndPos() const { return m_llEnd.load(); }
    int64_t PendingRecords() const { return m_llPending.load(); }
    int64_t PendingBytes() const { return m_llEnd.load() - m_llCheckpoint.load(); }
    int64_t RejectedRecords() const { return m_llRejected.load(); }
    int64_t Segments() const { return m_llSegments.load(); }

    // The summary of a directory, whoever uses it (read only, no lock).
    static bool Summarize(const std::string& strDir, SpoolSummary& out);
    // Moves the rejected records of strDir into a replay file, which the
    // process using the spool takes in; the number moved, -1 on failure.
    static int64_t QueueRejectedForReplay(const std::string& strDir, std::string& strError);
    // A header for the bytes, with its CRC.
    static SpoolRecordHeader MakeHeader(uint16_t usType, uint16_t usKind, const void* lpData,
                                        uint32_t uLen, int64_t llTimeMs);
    // Whether hdr is a record of at most uMaxRecord bytes whose CRC matches.
    static bool IsValid(const SpoolRecordHeader& hdr, const void* lpData, uint32_t uMaxRecord);

private:
    struct Segment {
        int64_t llBase;
        int64_t llSize;
    };

    // Base and size of each segment file, oldest first.
    using SegmentList = std::vector<std::pair<int64_t, int64_t>>;
    // A valid record found by the scan: segment index, offset, data length.
    struct ValidRecord {
        size_t iSeg;
        size_t lOff;
        uint32_t uLen;
    };

    bool Recover();
    // The checkpoint read and clamped into the segments; wholly consumed
    // segments are deleted.
    int64_t RecoverCheckpoint(SegmentList& vSegs);
    // Collects the valid records after llCp, cuts a torn last record and
    // moves damaged ones to the rejected file (bRewrite then set).
    bool ScanSegments(SegmentList& vSegs, int64_t llCp, std::vector<ValidRecord>& vValid,
                      bool& bRewrite);
    // Copies vValid into one fresh segment at llEnd and moves the checkpoint
    // to it.
    bool RewriteValid(SegmentList& vSegs, const std::vector<ValidRecord>& vValid, int64_t& llCp,
                      int64_t& llEnd);
    bool OpenTail();
    bool WriteCheckpoint(int64_t llPos, bool bSync);
    std::string SegmentPath(int64_t llBase) const;
    void SyncLoop();

    SpoolOptions m_opts;
    int m_iLockFd = -1;
    int m_iCheckpointFd = -1;

    // Producers' side, guarded by m_mtAppend.
    std::mutex m_mtAppend;
    int m_iTailFd = -1;
    int64_t m_llTailBase = 0;
    int64_t m_llTailSize = 0;
    std::vector<char> m_vecAppend;  // header + the longest record
    bool m_bWriteFailing = false;
    bool m_bDirty = false;          // written since the last sync
    std::vector<int> m_vecRetired;  // cut segments still to be synced and closed

    // Segments, guarded by m_mtSegs (taken after m_mtAppend when both).
    std::mutex m_mtSegs;
    std::deque<Segment> m_segs;

    // The consumer's read descriptor.
    int m_iReadFd = -1;
    int64_t m_llReadBase = -1;
    std::vector<char> m_vecRead;

    std::atomic<int64_t> m_llEnd{0};
    std::atomic<int64_t> m_llCheckpoint{0};
    std::atomic<int64_t> m_llPending{0};
    std::atomic<int64_t> m_llRejected{0};
    std::atomic<int64_t> m_llSegments{0};
    std::atomic<bool> m_bCheckpointDirty{false};

    std::thread m_syncer;
    std::mutex m_mtSync;
    std::condition_variable m_cvSync;
    bool m_bStopSync = false;  // guarded by m_mtSync
};
