// CLogCls: the log file. Names it, moves it aside under a dated name when the
// local date changes, opens it again on request (after logrotate moved it),
// and writes timestamped lines to it under one lock.
//
// Threading: InitLog runs once on the main thread before other threads log;
// _log_2 and Reopen may be called from any thread (file writes and the change
// of file are serialised by the write lock). After destruction _log_2 writes
// nothing.
#pragma once

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>

class CLogCls {
public:
    // The clock of the log lines and of the daily change of file, with the
    // signature of time(); tests set a fake one.
    using TimeSource = time_t (*)(time_t*);

    // Constant-initialised: a global log is usable before any dynamic
    // initialiser runs.
    constexpr CLogCls() = default;
    virtual ~CLogCls();
    CLogCls(const CLogCls&) = delete;
    CLogCls& operator=(const CLogCls&) = delete;

    // Opens lpszLogFile for appending. bDelExist deletes it first; bInDay turns
    // on the daily change of file. bInThread (a background writer) is not
    // supported: lines are always written by the caller. False when already
    // initialised or the file cannot be opened.
    bool InitLog(const char* lpszLogFile, bool bDelExist, bool bInThread, bool bInDay);

    // Writes "YYYY-MM-DD hh:mm:ss ", lLen bytes of lpszLog (-1: up to its NUL)
    // and CR LF to the file, and flushes. Any thread.
    void _log_2(const char* lpszLog, long lLen);
    // The same for a line that already begins with its stamp, made from
    // now (the caller's reading of Now(), which also decides the daily
    // change of file): lLen bytes of lpszLine, which end with CR LF, in one
    // write. Any thread.
    void WriteStampedLine(const tm& now, const char* lpszLine, size_t uLen);

    // Closes the file and opens the configured name again for appending, so
    // that lines go to a new file once the old one was renamed (logrotate's
    // "create" mode). Lines written before the call are all in the old file.
    // When the name cannot be opened, lines keep going to the old file and
    // the result is false. Any thread.
    bool Reopen();

    // Replaces the clock (null restores time()). Set before logging starts.
    void SetTimeSource(TimeSource lpfnNow) { m_lpfnNow = lpfnNow ? lpfnNow : &time; }

protected:
    time_t Now() const { return m_lpfnNow(nullptr); }

private:
    struct DAY {
        int iYear = 0, iMonth = 0, iDay = 0;
        bool operator==(const DAY&) const = default;
    };
    static DAY DayOf(const tm& t) { return DAY{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday}; }
    void MoveAside(const tm& now);

    TimeSource m_lpfnNow = &time;
    // Not a CMutex: std::mutex needs no destruction, so a thread that still
    // logs while the process exits never locks a destroyed mutex.
    std::mutex m_lock;
    FILE* m_fp = nullptr;
    char m_szFileName[260] = {};
    int m_iNameLen = 0;
    int m_iDotPos = 0;  // index of the extension's ".", 0 when there is none
    DAY m_day;
    bool m_bInitialised = false;
    bool m_bInDay = false;
    std::atomic<bool> m_bDestroyed{false};
};
