/*
 * Keeps a durable first-in, first-out log of typed records in one directory, as segment files
 * named by the stream position of their first byte. Append adds a checksummed record at the end,
 * Read hands it out from a position the caller holds, and Commit moves the checkpoint past it and
 * deletes segments wholly consumed. Open takes the directory lock, repairs what the last run left
 * and takes in replay files before the sync thread starts; Close undoes this in reverse. The end
 * and checkpoint positions are shared by the writing and reading sides, while m_mtAppend guards
 * the tail, m_mtSegs the segment list and m_mtSync the stop flag. Bytes that fail their checksum
 * go to the rejected file, which two static functions summarize or queue for replay from the files
 * alone.
 */
#include "SpoolLog.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "Common/log.h"
#include "Crc32c.h"

namespace {

constexpr uint32_t kCheckpointMagic = 0x31435351U;  // "QSC1"
const char kCheckpointName[] = "checkpoint";
const char kRejectedName[] = "rejected.spool";
const char kLockName[] = "lock";
const char kSegPrefix[] = "seg-";
const char kReplayPrefix[] = "replay-";
const char kSpoolSuffix[] = ".spool";

#pragma pack(push, 4)
// Sits at offset 0 of the checkpoint file and is overwritten in place. Packing to 4 bytes fixes
// the layout at 4 + 4 + 8 = 16 bytes, and the CRC lets ReadCheckpoint tell a half-written position
// from a good one.
struct CheckpointRecord {
    uint32_t uMagic;
    uint32_t uCrc;  // CRC-32C of llPos
    int64_t llPos;
};
#pragma pack(pop)
static_assert(sizeof(CheckpointRecord) == 16);

bool EndsWith(const std::string& s, const char* lpszEnd) {
    const size_t n = strlen(lpszEnd);
    return s.size() >= n && s.compare(s.size() - n, n, lpszEnd) == 0;
}

// The segments of strDir as (base, size), sorted by base.
std::vector<std::pair<int64_t, int64_t>> ListSegments(const std::string& strDir) {
    std::vector<std::pair<int64_t, int64_t>> v;
    DIR* d = opendir(strDir.c_str());
    if (d == nullptr)
        return v;
    while (dirent* e = readdir(d)) {
        std::string strName = e->d_name;
        // Only the exact form counts: 4 characters of prefix, 16 hex digits and 6 of suffix, 26 in
        // all. A ".tmp" segment left by a crash in RewriteValid is therefore passed over.
        if (strName.rfind(kSegPrefix, 0) != 0 || !EndsWith(strName, kSpoolSuffix) ||
            strName.size() != strlen(kSegPrefix) + 16 + strlen(kSpoolSuffix))
            continue;
        unsigned long long ullBase = 0;
        if (sscanf(strName.c_str() + strlen(kSegPrefix), "%16llx", &ullBase) != 1)
            continue;
        struct stat st {};
        if (stat((strDir + "/" + strName).c_str(), &st) != 0)
            continue;
        v.emplace_back(static_cast<int64_t>(ullBase), static_cast<int64_t>(st.st_size));
    }
    closedir(d);
    // Pairs compare by base first, so front() is the oldest segment and back() the one appends go
    // on in. Recovery relies on this order.
    std::sort(v.begin(), v.end());
    return v;
}

std::vector<std::string> ListReplays(const std::string& strDir) {
    std::vector<std::string> v;
    DIR* d = opendir(strDir.c_str());
    if (d == nullptr)
        return v;
    while (dirent* e = readdir(d)) {
        std::string strName = e->d_name;
        if (strName.rfind(kReplayPrefix, 0) == 0 && EndsWith(strName, kSpoolSuffix))
            v.push_back(strName);
    }
    closedir(d);
    // Name order is the order of intake. QueueRejectedForReplay puts the time in milliseconds
    // right after the prefix, so files with equally long times come oldest first.
    std::sort(v.begin(), v.end());
    return v;
}

// Reads up to the size the file has when it is opened, so bytes appended meanwhile are left out.
// The file may also shrink during the read, so callers must go by out.size() and not by a size
// they took earlier.
bool ReadWholeFile(const std::string& strPath, std::vector<char>& out) {
    out.clear();
    int fd = open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        close(fd);
        return false;
    }
    out.resize(static_cast<size_t>(st.st_size));
    size_t lDone = 0;
    while (lDone < out.size()) {
        ssize_t n = pread(fd, out.data() + lDone, out.size() - lDone, static_cast<off_t>(lDone));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        lDone += static_cast<size_t>(n);
    }
    close(fd);
    out.resize(lDone);
    return true;
}

// Goes on after short writes and interrupted calls. On false a part of the data may already be in
// the file.
bool WriteAll(int fd, const char* p, size_t lLen) {
    while (lLen > 0) {
        ssize_t n = write(fd, p, lLen);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        lLen -= static_cast<size_t>(n);
    }
    return true;
}

// Whether a valid record starts at lOff of the buffer.
bool ValidAt(const std::vector<char>& buf, size_t lOff, uint32_t uMaxRecord,
             SpoolRecordHeader& hdr) {
    // Lengths are checked against the buffer before the checksum runs, so a damaged uLength cannot
    // make the CRC read past the end.
    if (lOff + sizeof(hdr) > buf.size())
        return false;
    // Copied instead of cast, because records follow each other without padding and a header can
    // start at any byte offset.
    memcpy(&hdr, buf.data() + lOff, sizeof(hdr));
    if (hdr.uMagic != kSpoolMagic || hdr.uLength > uMaxRecord ||
        lOff + sizeof(hdr) + hdr.uLength > buf.size())
        return false;
    return SpoolLog::IsValid(hdr, buf.data() + lOff + sizeof(hdr), uMaxRecord);
}

// The next offset after lOff where a valid record starts, or npos.
size_t NextValid(const std::vector<char>& buf, size_t lOff, uint32_t uMaxRecord) {
    SpoolRecordHeader hdr;
    // Damage can hide where the next record begins, so the search moves one byte at a time.
    // Comparing the magic first spares a checksum at nearly every offset, and the full check then
    // rules out payload bytes that merely look like a magic.
    for (size_t i = lOff + 1; i + sizeof(hdr) <= buf.size(); ++i) {
        uint32_t uMagic;
        memcpy(&uMagic, buf.data() + i, sizeof(uMagic));
        if (uMagic == kSpoolMagic && ValidAt(buf, i, uMaxRecord, hdr))
            return i;
    }
    return std::string::npos;
}

// Fails on a missing, short or damaged checkpoint and on a negative position. llPos is then left
// as it was, so a default set by the caller stays.
bool ReadCheckpoint(const std::string& strDir, int64_t& llPos) {
    std::vector<char> buf;
    if (!ReadWholeFile(strDir + "/" + kCheckpointName, buf) ||
        buf.size() < sizeof(CheckpointRecord))
        return false;
    CheckpointRecord rec;
    memcpy(&rec, buf.data(), sizeof(rec));
    if (rec.uMagic != kCheckpointMagic || rec.uCrc != Crc32c(0, &rec.llPos, sizeof(rec.llPos)) ||
        rec.llPos < 0)
        return false;
    llPos = rec.llPos;
    return true;
}

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Counts the valid records of a rejected or replay file.
int64_t CountRecords(const std::string& strPath) {
    std::vector<char> buf;
    if (!ReadWholeFile(strPath, buf))
        return 0;
    int64_t n = 0;
    SpoolRecordHeader hdr;
    for (size_t off = 0; off < buf.size();) {
        // A record of kind SPOOL_KIND_DAMAGED can hold the rest of a whole segment and so be
        // longer than m_opts.uMaxRecord. The limit passed here is therefore wide, and the size of
        // the file is what bounds the length.
        if (!ValidAt(buf, off, UINT32_MAX - 64, hdr)) {
            // When nothing valid follows, npos is the largest size_t and ends the loop condition
            // as well.
            off = NextValid(buf, off, UINT32_MAX - 64);
            continue;
        }
        ++n;
        off += sizeof(hdr) + hdr.uLength;
    }
    return n;
}

}  // namespace

SpoolLog::SpoolLog() = default;

SpoolLog::~SpoolLog() {
    Close();
}

// The CRC runs over the header with uCrc at zero and then on over the payload, so damage to the
// length, type or time shows up as well as damage to the data. IsValid must repeat exactly these
// steps.
SpoolRecordHeader SpoolLog::MakeHeader(uint16_t usType, uint16_t usKind, const void* lpData,
                                       uint32_t uLen, int64_t llTimeMs) {
    SpoolRecordHeader hdr{};
    hdr.uMagic = kSpoolMagic;
    hdr.uLength = uLen;
    hdr.usType = usType;
    hdr.usKind = usKind;
    hdr.uCrc = 0;
    hdr.llTimeMs = llTimeMs;
    uint32_t uCrc = Crc32c(0, &hdr, sizeof(hdr));
    hdr.uCrc = Crc32c(uCrc, lpData, uLen);
    return hdr;
}

// lpData must hold hdr.uLength bytes; callers make sure of that before the call, since only the
// record limit is checked here.
bool SpoolLog::IsValid(const SpoolRecordHeader& hdr, const void* lpData, uint32_t uMaxRecord) {
    if (hdr.uMagic != kSpoolMagic || hdr.uLength > uMaxRecord)
        return false;
    SpoolRecordHeader copy = hdr;
    copy.uCrc = 0;
    uint32_t uCrc = Crc32c(0, &copy, sizeof(copy));
    return Crc32c(uCrc, lpData, hdr.uLength) == hdr.uCrc;
}

// The base is written as 16 hex digits: 4096 gives "/seg-0000000000001000.spool". ListSegments
// parses the same form, so both must change together.
std::string SpoolLog::SegmentPath(int64_t llBase) const {
    char sz[64];
    snprintf(sz, sizeof(sz), "/%s%016llx%s", kSegPrefix, static_cast<unsigned long long>(llBase),
             kSpoolSuffix);
    return m_opts.strDir + sz;
}

SPOOL_OPEN_RESULT SpoolLog::Open(const SpoolOptions& opts) {
    // Makes a second Open on the same object start clean, with the former lock, descriptors and
    // sync thread gone.
    Close();
    m_opts = opts;
    if (m_opts.llSegmentBytes < 4096)
        m_opts.llSegmentBytes = 4096;
    if (mkdir(m_opts.strDir.c_str(), 0750) != 0 && errno != EEXIST) {
        __log(_ERROR, "SpoolLog::Open", "spool directory [%s] cannot be created: %s",
              m_opts.strDir.c_str(), strerror(errno));
        return SPOOL_FAILED;
    }
    const std::string strLock = m_opts.strDir + "/" + kLockName;
    int fd = open(strLock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0) {
        __log(_ERROR, "SpoolLog::Open", "spool directory [%s] cannot be used: %s",
              m_opts.strDir.c_str(), strerror(errno));
        return SPOOL_FAILED;
    }
    // The lock belongs to the open descriptor and the kernel drops it when the process ends, so
    // the lock file may stay on disk after a crash without blocking the next start. LOCK_NB makes
    // a second process fail at once instead of waiting.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, because close may change errno.
        const int iErr = errno;
        close(fd);
        if (iErr == EWOULDBLOCK) {
            __log(_ERROR, "SpoolLog::Open",
                  "spool directory [%s] is in use by another process, the service does not "
                  "start !",
                  m_opts.strDir.c_str());
            return SPOOL_LOCKED;
        }
        __log(_ERROR, "SpoolLog::Open", "spool directory [%s] cannot be locked: %s",
              m_opts.strDir.c_str(), strerror(iErr));
        return SPOOL_FAILED;
    }
    m_iLockFd = fd;
    // Opened before Recover, which looks at its size and may write a new checkpoint through it.
    // There is no O_TRUNC, so the stored position survives.
    m_iCheckpointFd =
        open((m_opts.strDir + "/" + kCheckpointName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
    // Sized once for the longest record, so Append can build header and payload in it without
    // allocating. Its check against uMaxRecord is what keeps the copy inside this buffer.
    m_vecAppend.assign(sizeof(SpoolRecordHeader) + m_opts.uMaxRecord, 0);
    // The order matters: Recover sets m_llEnd and m_segs, and OpenTail picks the file to append to
    // from them.
    if (m_iCheckpointFd < 0 || !Recover() || !OpenTail()) {
        __log(_ERROR, "SpoolLog::Open", "spool directory [%s] cannot be used: %s",
              m_opts.strDir.c_str(), strerror(errno));
        Close();
        return SPOOL_FAILED;
    }
    // Counted after Recover and assigned, not added, because the records Recover itself rejected
    // are already in the file.
    m_llRejected = CountRecords(m_opts.strDir + "/" + kRejectedName);
    // Goes through Append and so needs the tail open. Replayed records land behind those left over
    // from the last run.
    IngestReplays();
    if (m_opts.iFsyncMs > 0) {
        {
            std::lock_guard<std::mutex> lock(m_mtSync);
            m_bStopSync = false;
        }
        m_syncer = std::thread([this] { SyncLoop(); });
    }
    return SPOOL_OPENED;
}

int64_t SpoolLog::RecoverCheckpoint(SegmentList& vSegs) {
    int64_t llCp = 0;
    const bool bHaveCp = ReadCheckpoint(m_opts.strDir, llCp);
    if (!bHaveCp) {
        struct stat st {};
        // Open has just created the file if there was none, so size 0 means a new spool and is no
        // reason to warn.
        if (fstat(m_iCheckpointFd, &st) == 0 && st.st_size > 0) {
            __log(_WARN, "SpoolLog::Open",
                  "spool checkpoint damaged, records are written again from the oldest segment");
        }
        // Starting at the oldest segment can hand out consumed records a second time but skips
        // none that are still on disk.
        llCp = vSegs.empty() ? 0 : vSegs.front().first;
    }
    if (!vSegs.empty() && llCp < vSegs.front().first)
        llCp = vSegs.front().first;
    // Segments wholly consumed (the last stays: appends go on there).
    while (vSegs.size() > 1 && vSegs[1].first <= llCp) {
        // With segments at 0, 4096 and 9000 and the checkpoint at 5000, the one at 0 goes because
        // its successor starts at or before 5000. Then 9000 is greater than 5000 and the loop
        // stops.
        unlink(SegmentPath(vSegs.front().first).c_str());
        vSegs.erase(vSegs.begin());
    }
    // The checkpoint can have reached the disk when the last records did not. With a last segment
    // at 4096 holding 1000 bytes, a checkpoint of 6000 is pulled back to 5096, so that new appends
    // do not land in front of it.
    if (!vSegs.empty() && llCp > vSegs.back().first + vSegs.back().second)
        llCp = vSegs.back().first + vSegs.back().second;
    return llCp;
}

// Walks all bytes from the checkpoint on and sorts them three ways: valid records are noted in
// vValid, a torn end of the last segment is cut off, and other damage is copied to the rejected
// file and asks for a rewrite through bRewrite.
bool SpoolLog::ScanSegments(SegmentList& vSegs, int64_t llCp, std::vector<ValidRecord>& vValid,
                            bool& bRewrite) {
    std::vector<char> buf;
    for (size_t i = 0; i < vSegs.size(); ++i) {
        const int64_t llBase = vSegs[i].first;
        if (!ReadWholeFile(SegmentPath(llBase), buf))
            return false;
        vSegs[i].second = static_cast<int64_t>(buf.size());
        // Only the segment holding the checkpoint starts in the middle: with base 4096 and
        // checkpoint 5000 the scan begins at offset 904. Later segments start at 0.
        size_t lOff = llCp > llBase ? static_cast<size_t>(llCp - llBase) : 0;
        SpoolRecordHeader hdr;
        while (lOff < buf.size()) {
            if (ValidAt(buf, lOff, m_opts.uMaxRecord, hdr)) {
                // The index points into vSegs, so the list must keep its order until RewriteValid
                // has used it.
                vValid.push_back({i, lOff, hdr.uLength});
                lOff += sizeof(hdr) + hdr.uLength;
                continue;
            }
            const size_t lNext = NextValid(buf, lOff, m_opts.uMaxRecord);
            if (lNext == std::string::npos && i + 1 == vSegs.size()) {
                // A crash in the middle of the last append.
                __log(_WARN, "SpoolLog::Open",
                      "spool: torn last record cut at position [%lld], [%lld] bytes dropped",
                      static_cast<long long>(llBase + static_cast<int64_t>(lOff)),
                      static_cast<long long>(buf.size() - lOff));
                if (truncate(SegmentPath(llBase).c_str(), static_cast<off_t>(lOff)) != 0)
                    return false;
                vSegs[i].second = static_cast<int64_t>(lOff);
                break;
            }
            // The damaged stretch ends at the next valid record or, in a segment that is not the
            // last, at the end of the file.
            const size_t lEnd = lNext == std::string::npos ? buf.size() : lNext;
            // Wrapping the raw bytes in a valid header of their own keeps the rejected file a
            // plain sequence of records that CountRecords and QueueRejectedForReplay can walk.
            SpoolRecordHeader bad = MakeHeader(0, SPOOL_KIND_DAMAGED, buf.data() + lOff,
                                               static_cast<uint32_t>(lEnd - lOff), NowMs());
            Reject(bad, buf.data() + lOff);
            __log(_ERROR, "SpoolLog::Open",
                  "spool: damaged record at position [%lld], [%lld] bytes moved to [%s], the "
                  "records after it go on",
                  static_cast<long long>(llBase + static_cast<int64_t>(lOff)),
                  static_cast<long long>(lEnd - lOff), kRejectedName);
            bRewrite = true;
            lOff = lEnd;
        }
    }
    return true;
}

bool SpoolLog::RewriteValid(SegmentList& vSegs, const std::vector<ValidRecord>& vValid,
                            int64_t& llCp, int64_t& llEnd) {
    // The valid records after the checkpoint are copied into a fresh
    // segment, so that the damaged bytes are never read again. A crash
    // before the checkpoint moves writes some of them twice, never loses
    // one.
    const int64_t llNewBase = llEnd;
    // Written under a name that ListSegments does not accept, so a half-written copy is not taken
    // for a segment after a crash.
    const std::string strTmp = SegmentPath(llNewBase) + ".tmp";
    int fd = open(strTmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
    if (fd < 0)
        return false;
    std::vector<char> buf;
    // No segment is loaded yet. The records in vValid are in segment order, so each file is read
    // once however many records it gives.
    size_t iLoaded = SIZE_MAX;
    int64_t llSize = 0;
    bool bOk = true;
    for (const ValidRecord& v : vValid) {
        if (v.iSeg != iLoaded) {
            bOk = bOk && ReadWholeFile(SegmentPath(vSegs[v.iSeg].first), buf);
            iLoaded = v.iSeg;
        }
        const size_t lRec = sizeof(SpoolRecordHeader) + v.uLen;
        bOk = bOk && WriteAll(fd, buf.data() + v.lOff, lRec);
        llSize += static_cast<int64_t>(lRec);
    }
    // The data must be on disk before the rename gives the file its real name.
    bOk = bOk && fdatasync(fd) == 0;
    close(fd);
    if (!bOk || rename(strTmp.c_str(), SegmentPath(llNewBase).c_str()) != 0)
        return false;
    if (!WriteCheckpoint(llNewBase, true))
        return false;
    for (const auto& seg : vSegs) unlink(SegmentPath(seg.first).c_str());
    vSegs.assign(1, {llNewBase, llSize});
    llCp = llNewBase;
    llEnd = llNewBase + llSize;
    return true;
}

bool SpoolLog::Recover() {
    SegmentList vSegs = ListSegments(m_opts.strDir);
    int64_t llCp = RecoverCheckpoint(vSegs);
    std::vector<ValidRecord> vValid;
    bool bRewrite = false;
    if (!ScanSegments(vSegs, llCp, vValid, bRewrite))
        return false;
    // With no segments left the stream goes on at the checkpoint instead of at 0. Positions have
    // to keep growing, because Commit ignores a position at or below the checkpoint.
    int64_t llEnd = vSegs.empty() ? llCp : vSegs.back().first + vSegs.back().second;
    if (bRewrite && !RewriteValid(vSegs, vValid, llCp, llEnd))
        return false;
    std::lock_guard<std::mutex> lock(m_mtSegs);
    m_segs.clear();
    for (const auto& seg : vSegs) m_segs.push_back({seg.first, seg.second});
    m_llCheckpoint = llCp;
    m_llEnd = llEnd;
    // One entry per valid record after the checkpoint; Append adds to this count and Commit
    // subtracts from it.
    m_llPending = static_cast<int64_t>(vValid.size());
    m_llSegments = static_cast<int64_t>(m_segs.size());
    if (!vValid.empty()) {
        __log(_WARN, "SpoolLog::Open",
              "spool [%s]: [%lld] records from before the start are written first",
              m_opts.strDir.c_str(), static_cast<long long>(vValid.size()));
    }
    return true;
}

bool SpoolLog::OpenTail() {
    std::lock_guard<std::mutex> lock(m_mtAppend);
    int64_t llBase = m_llEnd.load();
    int64_t llSize = 0;
    {
        // m_mtSegs is taken inside m_mtAppend here and in Append. Taking the two the other way
        // round elsewhere could deadlock.
        std::lock_guard<std::mutex> segs(m_mtSegs);
        if (!m_segs.empty()) {
            llBase = m_segs.back().llBase;
            llSize = m_llEnd.load() - llBase;
        } else {
            // An empty spool gets its first segment at the current end; O_CREAT below makes the
            // file.
            m_segs.push_back({llBase, 0});
            m_llSegments = 1;
        }
    }
    m_iTailFd = open(SegmentPath(llBase).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    m_llTailBase = llBase;
    m_llTailSize = llSize;
    return m_iTailFd >= 0;
}

void SpoolLog::Close() {
    // The sync thread uses the tail and checkpoint descriptors outside m_mtAppend, so it has to be
    // gone before they are closed. It also takes m_mtAppend in its loop, so the join must come
    // before this method locks it.
    if (m_syncer.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_mtSync);
            m_bStopSync = true;
        }
        m_cvSync.notify_all();
        m_syncer.join();
    }
    std::lock_guard<std::mutex> lock(m_mtAppend);
    // iFsyncMs has three meanings: above 0 the sync thread runs at that interval, below 0 each
    // append and commit syncs by itself, and 0 leaves writing back to the system.
    const bool bSync = m_opts.iFsyncMs != 0;
    for (int fd : m_vecRetired) {
        if (bSync)
            fdatasync(fd);
        close(fd);
    }
    m_vecRetired.clear();
    if (m_iTailFd >= 0) {
        if (bSync)
            fdatasync(m_iTailFd);
        close(m_iTailFd);
        m_iTailFd = -1;
    }
    if (m_iCheckpointFd >= 0) {
        if (bSync)
            fdatasync(m_iCheckpointFd);
        close(m_iCheckpointFd);
        m_iCheckpointFd = -1;
    }
    if (m_iReadFd >= 0) {
        close(m_iReadFd);
        m_iReadFd = -1;
        m_llReadBase = -1;
    }
    // Released last, so that another process cannot enter the directory while this one still has
    // spool files open.
    if (m_iLockFd >= 0) {
        close(m_iLockFd);  // releases the flock
        m_iLockFd = -1;
    }
}

// Returns the position just after the new record, which is what a reader passes to Commit once it
// is done with it. Failures are -1 for a full spool, -2 for a spool that is not open or cannot be
// written, and -3 for bad arguments.
int64_t SpoolLog::Append(uint16_t usType, uint16_t usKind, const void* lpData, uint32_t uLen,
                         int64_t llTimeMs) {
    if (uLen > m_opts.uMaxRecord || (lpData == nullptr && uLen > 0))
        return -3;
    const int64_t llRec = static_cast<int64_t>(sizeof(SpoolRecordHeader) + uLen);
    std::lock_guard<std::mutex> lock(m_mtAppend);
    if (m_iTailFd < 0)
        return -2;
    // Only bytes after the checkpoint count. With a limit of 1000, end 1500 and checkpoint 700, a
    // record of 232 bytes gives 1032 and is refused; after a commit to 800 it gives 932 and fits.
    // Consumed bytes in a segment not yet deleted are not counted, so the files can take more room
    // than llMaxBytes.
    if (m_llEnd.load() - m_llCheckpoint.load() + llRec > m_opts.llMaxBytes)
        return -1;
    // An empty segment takes a record of any permitted size, so one longer than llSegmentBytes
    // gets a segment to itself instead of rolling over without end.
    if (m_llTailSize > 0 && m_llTailSize + llRec > m_opts.llSegmentBytes) {
        const int64_t llBase = m_llEnd.load();
        int fd = open(SegmentPath(llBase).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
        if (fd < 0) {
            if (!m_bWriteFailing)
                __log(_ERROR, "SpoolLog::Append", "spool segment cannot be created: %s",
                      strerror(errno));
            m_bWriteFailing = true;
            return -2;
        }
        if (m_opts.iFsyncMs > 0) {
            // The sync thread may be inside fdatasync on this descriptor without the lock. Closing
            // it here could let its number be reused for another file under that call.
            m_vecRetired.push_back(m_iTailFd);  // the syncer syncs and closes it
        } else {
            if (m_opts.iFsyncMs < 0)
                fdatasync(m_iTailFd);
            close(m_iTailFd);
        }
        m_iTailFd = fd;
        m_llTailBase = llBase;
        m_llTailSize = 0;
        std::lock_guard<std::mutex> segs(m_mtSegs);
        m_segs.push_back({llBase, 0});
        m_llSegments = static_cast<int64_t>(m_segs.size());
    }
    SpoolRecordHeader hdr = MakeHeader(usType, usKind, lpData, uLen, llTimeMs);
    memcpy(m_vecAppend.data(), &hdr, sizeof(hdr));
    if (uLen > 0)
        memcpy(m_vecAppend.data() + sizeof(hdr), lpData, uLen);
    // One write(): a crash leaves the record whole or a torn tail that the
    // next Open cuts.
    ssize_t n = write(m_iTailFd, m_vecAppend.data(), static_cast<size_t>(llRec));
    if (n != llRec) {
        // A short write sets no errno, so a full disk is reported as the cause.
        const int iErr = n < 0 ? errno : ENOSPC;
        if (n > 0 && ftruncate(m_iTailFd, static_cast<off_t>(m_llTailSize)) != 0) {
            // The torn record is cut at the next Open.
        }
        // Logged once per run of failures; the flag is cleared by the next append that succeeds.
        if (!m_bWriteFailing)
            __log(_ERROR, "SpoolLog::Append", "spool write failed: %s", strerror(iErr));
        m_bWriteFailing = true;
        return -2;
    }
    if (m_bWriteFailing) {
        m_bWriteFailing = false;
        __log(_WARN, "SpoolLog::Append", "spool writes succeed again");
    }
    if (m_opts.iFsyncMs < 0)
        fdatasync(m_iTailFd);
    else
        m_bDirty = true;
    m_llTailSize += llRec;
    // Raised before m_llEnd is stored, so a reader cannot see and commit the record before it has
    // been counted.
    m_llPending.fetch_add(1);
    const int64_t llEnd = m_llEnd.load() + llRec;
    // Stored last: Read goes no further than m_llEnd, so a record becomes visible only when all
    // its bytes are written.
    m_llEnd.store(llEnd);
    return llEnd;
}

// Returns 1 with a record, 0 when there is nothing new, and -1 when a stretch was skipped; llPos
// has then moved and the caller can go on. Read and Commit both use m_iReadFd and m_llReadBase
// with no lock common to both, so they must not run at the same time.
int SpoolLog::Read(int64_t& llPos, SpoolRecordHeader& hdr, char* lpBuf, uint32_t uCap) {
    const int64_t llEnd = m_llEnd.load();
    if (llPos >= llEnd)
        return 0;
    int64_t llBase = -1;
    int64_t llNext = llEnd;
    {
        std::lock_guard<std::mutex> lock(m_mtSegs);
        // Searched from the newest back, so the first base at or below llPos is the right one.
        // With bases 0, 4096 and 9000, position 5000 gives 4096 and llNext 9000.
        for (size_t i = m_segs.size(); i-- > 0;) {
            if (m_segs[i].llBase <= llPos) {
                llBase = m_segs[i].llBase;
                if (i + 1 < m_segs.size())
                    llNext = m_segs[i + 1].llBase;
                break;
            }
        }
    }
    if (llBase < 0) {
        llPos = llEnd;
        return -1;
    }
    if (llPos == llNext)
        return 0;  // a cut segment's end; its successor is read next time
    // The descriptor is kept between calls and changes only when the position enters another
    // segment.
    if (m_llReadBase != llBase) {
        if (m_iReadFd >= 0)
            close(m_iReadFd);
        m_iReadFd = open(SegmentPath(llBase).c_str(), O_RDONLY | O_CLOEXEC);
        m_llReadBase = m_iReadFd >= 0 ? llBase : -1;
    }
    const off_t lOff = static_cast<off_t>(llPos - llBase);
    // One pread for the header and the longest record (most of it usually
    // past the record, read from the page cache).
    const size_t lWant = static_cast<size_t>(
        std::min<int64_t>(llNext - llPos, static_cast<int64_t>(sizeof(hdr) + uCap)));
    if (m_vecRead.size() < sizeof(hdr) + uCap)
        m_vecRead.resize(sizeof(hdr) + uCap);
    const ssize_t lGot = m_iReadFd >= 0 ? pread(m_iReadFd, m_vecRead.data(), lWant, lOff) : -1;
    bool bOk = lGot >= static_cast<ssize_t>(sizeof(hdr));
    if (bOk) {
        memcpy(&hdr, m_vecRead.data(), sizeof(hdr));
        // A record longer than uCap is treated like a damaged one, so the caller's buffer must be
        // at least as large as the longest record Append accepts.
        bOk = hdr.uMagic == kSpoolMagic && hdr.uLength <= uCap &&
              static_cast<size_t>(lGot) >= sizeof(hdr) + hdr.uLength;
    }
    if (bOk) {
        memcpy(lpBuf, m_vecRead.data() + sizeof(hdr), hdr.uLength);
        bOk = IsValid(hdr, lpBuf, uCap);
    }
    if (!bOk) {
        // The rest of the segment goes to the rejected file as it is, so
        // that an operator can still mend the records in it.
        std::vector<char> rest(static_cast<size_t>(llNext - llPos));
        // Unlike ScanSegments, no later valid record is searched for. From position 5000 with
        // llNext 9000, all 4000 bytes go out as one damaged record. The size test stands before
        // Reject because the header holds the length in 32 bits.
        const bool bKept =
            m_iReadFd >= 0 &&
            pread(m_iReadFd, rest.data(), rest.size(), lOff) == static_cast<ssize_t>(rest.size()) &&
            rest.size() <= UINT32_MAX &&
            Reject(MakeHeader(0, SPOOL_KIND_DAMAGED, rest.data(),
                              static_cast<uint32_t>(rest.size()), NowMs()),
                   rest.data());
        __log(_ERROR, "SpoolLog::Read",
              "spool: record at position [%lld] cannot be read, the rest of its segment "
              "([%lld] bytes) %s",
              static_cast<long long>(llPos), static_cast<long long>(llNext - llPos),
              bKept ? "moved to the rejected file" : "cannot be kept");
        // Moves on even if the bytes could not be kept; otherwise the next call would fail at the
        // same place again.
        llPos = llNext;
        return -1;
    }
    llPos += static_cast<int64_t>(sizeof(hdr) + hdr.uLength);
    return 1;
}

bool SpoolLog::WriteCheckpoint(int64_t llPos, bool bSync) {
    CheckpointRecord rec{kCheckpointMagic, Crc32c(0, &llPos, sizeof(llPos)), llPos};
    if (pwrite(m_iCheckpointFd, &rec, sizeof(rec), 0) != static_cast<ssize_t>(sizeof(rec)))
        return false;
    if (bSync)
        return fdatasync(m_iCheckpointFd) == 0;
    // Left to the sync thread, which picks the flag up in its next round.
    m_bCheckpointDirty = true;
    return true;
}

// llPos must be a position that Read has reached, and iRecords the number of records passed since
// the last commit, or m_llPending drifts from the truth. A repeated or older position changes
// nothing.
void SpoolLog::Commit(int64_t llPos, int iRecords) {
    if (llPos <= m_llCheckpoint.load())
        return;
    // A failed write is logged and the commit still holds in memory, so room is freed for Append.
    // If no later checkpoint gets through, the next start begins at an earlier place and some
    // records come twice.
    if (!WriteCheckpoint(llPos, m_opts.iFsyncMs < 0)) {
        __log(_ERROR, "SpoolLog::Commit", "spool checkpoint not written: %s", strerror(errno));
    }
    m_llCheckpoint.store(llPos);
    m_llPending.fetch_sub(iRecords);
    std::lock_guard<std::mutex> lock(m_mtSegs);
    // The same rule as in RecoverCheckpoint: a segment goes once its successor starts at or before
    // the checkpoint. The last one stays because Append is writing to it.
    while (m_segs.size() > 1 && m_segs[1].llBase <= llPos) {
        // The reader's descriptor is closed with its segment; an unlinked file held open would
        // keep its disk space.
        if (m_llReadBase == m_segs.front().llBase) {
            close(m_iReadFd);
            m_iReadFd = -1;
            m_llReadBase = -1;
        }
        unlink(SegmentPath(m_segs.front().llBase).c_str());
        m_segs.pop_front();
    }
    m_llSegments = static_cast<int64_t>(m_segs.size());
}

// The file is opened by name on each call, so after QueueRejectedForReplay has renamed it the next
// record starts a fresh one. It is synced whatever iFsyncMs says, because the log itself moves on
// past these bytes.
bool SpoolLog::Reject(const SpoolRecordHeader& hdr, const void* lpData) {
    const std::string strPath = m_opts.strDir + "/" + kRejectedName;
    int fd = open(strPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0)
        return false;
    std::vector<char> buf(sizeof(hdr) + hdr.uLength);
    memcpy(buf.data(), &hdr, sizeof(hdr));
    memcpy(buf.data() + sizeof(hdr), lpData, hdr.uLength);
    const bool bOk = WriteAll(fd, buf.data(), buf.size()) && fdatasync(fd) == 0;
    close(fd);
    if (bOk)
        m_llRejected.fetch_add(1);
    return bOk;
}

int SpoolLog::IngestReplays() {
    int iTotal = 0;
    std::vector<char> buf;
    for (const std::string& strName : ListReplays(m_opts.strDir)) {
        const std::string strPath = m_opts.strDir + "/" + strName;
        if (!ReadWholeFile(strPath, buf))
            continue;
        int iTaken = 0;
        bool bFull = false;
        SpoolRecordHeader hdr;
        for (size_t off = 0; off < buf.size();) {
            if (!ValidAt(buf, off, m_opts.uMaxRecord, hdr)) {
                off = NextValid(buf, off, m_opts.uMaxRecord);
                continue;
            }
            // Type, kind and original time are kept, while the record gets a new header and a new
            // position at the end of the log.
            if (Append(hdr.usType, hdr.usKind, buf.data() + off + sizeof(hdr), hdr.uLength,
                       hdr.llTimeMs) < 0) {
                bFull = true;
                break;
            }
            ++iTaken;
            off += sizeof(hdr) + hdr.uLength;
        }
        if (bFull) {
            __log(_ERROR, "SpoolLog::IngestReplays",
                  "spool full: replay file [%s] is kept, [%d] of its records taken in so far",
                  strName.c_str(), iTaken);
            // Later files wait too, which keeps the order of the replays. A kept file is read from
            // its start the next time, so records already taken from it are appended again.
            break;
        }
        unlink(strPath.c_str());
        iTotal += iTaken;
        __log(_WARN, "SpoolLog::IngestReplays", "spool: [%d] records taken in from [%s]", iTaken,
              strName.c_str());
    }
    return iTotal;
}

// m_mtSync is held except while waiting, so Close can set the stop flag only between rounds. The
// thread leaves without a last sync, since Close syncs the open descriptors itself after the join.
void SpoolLog::SyncLoop() {
    std::unique_lock<std::mutex> lockSync(m_mtSync);
    for (;;) {
        m_cvSync.wait_for(lockSync, std::chrono::milliseconds(m_opts.iFsyncMs),
                          [this] { return m_bStopSync; });
        if (m_bStopSync)
            return;
        int fd = -1;
        std::vector<int> vRetired;
        {
            std::lock_guard<std::mutex> lock(m_mtAppend);
            if (m_bDirty)
                fd = m_iTailFd;
            // Cleared under the lock and before the sync: an append that comes during the
            // fdatasync sets it again and is covered by the next round.
            m_bDirty = false;
            vRetired.swap(m_vecRetired);
        }
        // Off the producers' lock: only this thread closes a retired
        // descriptor, and the tail is replaced only into the retired list.
        for (int r : vRetired) {
            fdatasync(r);
            close(r);
        }
        if (fd >= 0)
            fdatasync(fd);
        // Cleared before the sync for the same reason, so a commit arriving in between is not lost
        // to the next round.
        if (m_bCheckpointDirty.exchange(false))
            fdatasync(m_iCheckpointFd);
    }
}

// Works on the files alone, without the directory lock and without writing, so it can look at a
// spool another process has open. The figures are then only a snapshot.
bool SpoolLog::Summarize(const std::string& strDir, SpoolSummary& out) {
    out = SpoolSummary{};
    struct stat st {};
    if (stat(strDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    auto vSegs = ListSegments(strDir);
    int64_t llCp = 0;
    // The same fallback as RecoverCheckpoint, so the count matches what a start would find
    // pending.
    if (!ReadCheckpoint(strDir, llCp))
        llCp = vSegs.empty() ? 0 : vSegs.front().first;
    out.llSegments = static_cast<int64_t>(vSegs.size());
    std::vector<char> buf;
    char szName[64];
    for (const auto& seg : vSegs) {
        if (seg.first + seg.second <= llCp)
            continue;
        snprintf(szName, sizeof(szName), "/%s%016llx%s", kSegPrefix,
                 static_cast<unsigned long long>(seg.first), kSpoolSuffix);
        if (!ReadWholeFile(strDir + szName, buf))
            continue;
        size_t lOff = llCp > seg.first ? static_cast<size_t>(llCp - seg.first) : 0;
        SpoolRecordHeader hdr;
        while (lOff < buf.size()) {
            if (!ValidAt(buf, lOff, UINT32_MAX - 64, hdr)) {
                lOff = NextValid(buf, lOff, UINT32_MAX - 64);
                continue;
            }
            // The time of the first pending record in log order. Replayed records keep their
            // original time, so a later one can carry an earlier time than this.
            if (out.llPendingRecords == 0)
                out.llOldestTimeMs = hdr.llTimeMs;
            ++out.llPendingRecords;
            out.llPendingBytes += static_cast<int64_t>(sizeof(hdr) + hdr.uLength);
            lOff += sizeof(hdr) + hdr.uLength;
        }
    }
    out.llRejected = CountRecords(strDir + "/" + kRejectedName);
    return true;
}

// Splits the rejected file into records that can be written again and damaged bytes that cannot.
// Returns the number queued, 0 when there is no rejected file, or -1 with strError set;
// IngestReplays takes the result in later.
int64_t SpoolLog::QueueRejectedForReplay(const std::string& strDir, std::string& strError) {
    const std::string strRejected = strDir + "/" + kRejectedName;
    const std::string strTaken = strRejected + ".replaying-" + std::to_string(getpid());
    // Renaming takes the whole file in one step, so records rejected from now on go to a new file
    // and are not mixed into the one being split.
    if (rename(strRejected.c_str(), strTaken.c_str()) != 0) {
        if (errno == ENOENT)
            return 0;
        strError = std::string("cannot move ") + strRejected + ": " + strerror(errno);
        return -1;
    }
    std::vector<char> buf;
    if (!ReadWholeFile(strTaken, buf)) {
        strError = "cannot read " + strTaken;
        return -1;
    }
    const std::string strBase =
        strDir + "/" + kReplayPrefix + std::to_string(NowMs()) + "-" + std::to_string(getpid());
    // ListReplays wants names ending in ".spool", so the file is not picked up until the rename at
    // the end.
    const std::string strTmp = strBase + ".tmp";
    int fdOut = open(strTmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
    // Opened under the normal name in append mode, because the service may be adding new
    // rejections to the same file meanwhile.
    int fdDamaged = open(strRejected.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fdOut < 0 || fdDamaged < 0) {
        strError = std::string("cannot write in ") + strDir + ": " + strerror(errno);
        if (fdOut >= 0)
            close(fdOut);
        if (fdDamaged >= 0)
            close(fdDamaged);
        return -1;
    }
    int64_t llMoved = 0;
    bool bOk = true;
    SpoolRecordHeader hdr;
    for (size_t off = 0; off < buf.size();) {
        if (!ValidAt(buf, off, UINT32_MAX - 64, hdr)) {
            off = NextValid(buf, off, UINT32_MAX - 64);
            continue;
        }
        const size_t lRec = sizeof(hdr) + hdr.uLength;
        // Damaged bytes cannot be written anywhere: they stay rejected.
        if (hdr.usKind == SPOOL_KIND_DAMAGED) {
            bOk = bOk && WriteAll(fdDamaged, buf.data() + off, lRec);
        } else {
            bOk = bOk && WriteAll(fdOut, buf.data() + off, lRec);
            ++llMoved;
        }
        off += lRec;
    }
    // Both outputs must be on disk before the taken file is deleted, as it is the only other copy
    // of these records.
    bOk = bOk && fdatasync(fdOut) == 0 && fdatasync(fdDamaged) == 0;
    close(fdOut);
    close(fdDamaged);
    if (!bOk || rename(strTmp.c_str(), (strBase + kSpoolSuffix).c_str()) != 0) {
        strError =
            "cannot write the replay file (the rejected records are kept in " + strTaken + ")";
        return -1;
    }
    // Reached only when everything has been written and renamed. On the failures above, the taken
    // file stays under its own name for the operator.
    unlink(strTaken.c_str());
    return llMoved;
}
