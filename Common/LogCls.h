// CLogCls: the log file. Names it, moves it aside under a dated name when the
// local date changes, opens it again on request (after logrotate moved it),
// and writes timestamped lines to it.
//
// A line is one write() to a descriptor opened for appending, so lines of
// several threads never interleave and each is in the file (the kernel's page
// cache) when the call returns. Writers take no lock: the daily move and the
// reopen put the new file behind the same descriptor number (dup2), so a line
// goes whole either to the old file or to the new one. Only the daily move
// itself is taken in turns, under a lock.
//
// Threading: InitLog runs once on the main thread before other threads log;
// _log_2, WriteStampedLine and Reopen may be called from any thread. After
// destruction nothing is written.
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
    // and CR LF to the file, in one write. Any thread.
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
    // A date as one number, YYYYMMDD: later dates are larger.
    static int DayOf(const tm& t) {
        return (t.tm_year + 1900) * 10000 + (t.tm_mon + 1) * 100 + t.tm_mday;
    }
    // Moves the file aside when now's date is later than the file's.
    void MoveAsideIfLater(const tm& now);
    void MoveAside(int iNewDay);
    // Puts a new open of the configured name behind m_iFd; false when it
    // cannot be opened (m_iFd unchanged).
    bool OpenAgain();
    void WriteLine(const char* lpszLine, size_t uLen);

    TimeSource m_lpfnNow = &time;
    // Not a CMutex: std::mutex needs no destruction, so a thread that still
    // logs while the process exits never locks a destroyed mutex. Taken by
    // InitLog, the daily move, Reopen and the destructor, never by a line.
    std::mutex m_lock;
    std::atomic<int> m_iFd{-1};
    char m_szFileName[260] = {};
    int m_iNameLen = 0;
    int m_iDotPos = 0;           // index of the extension's ".", 0 when there is none
    std::atomic<int> m_iDay{0};  // the date of the file's lines, YYYYMMDD
    bool m_bInDay = false;
    std::atomic<bool> m_bInitialised{false};
    std::atomic<bool> m_bDestroyed{false};
    // Lines being written without the lock: the destructor waits for them
    // before it closes the descriptor.
    std::atomic<int> m_iWriting{0};
};
