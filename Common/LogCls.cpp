#include "Common/LogCls.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

namespace {

int OpenForAppend(const char* lpszPath) {
    return open(lpszPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
}

}  // namespace

CLogCls::~CLogCls() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_bDestroyed.store(true, std::memory_order_seq_cst);
    // A line that began before the mark ends first (each is one write); a
    // writer that never ends does not hold the exit for long.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (m_iWriting.load(std::memory_order_seq_cst) > 0 &&
           std::chrono::steady_clock::now() < deadline)
        sched_yield();
    const int iFd = m_iFd.exchange(-1);
    if (iFd >= 0 && m_iWriting.load(std::memory_order_seq_cst) == 0)
        close(iFd);
}

bool CLogCls::InitLog(const char* lpszLogFile, bool bDelExist, bool /*bInThread*/, bool bInDay) {
    if (lpszLogFile == nullptr)
        return false;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_bInitialised.load())
        return false;

    snprintf(m_szFileName, sizeof(m_szFileName), "%s", lpszLogFile);
    m_iNameLen = static_cast<int>(strlen(m_szFileName));
    // The extension's dot belongs to the last path component and does not
    // begin it ("./log/queue" and "./log/.q" have none).
    const char* lpszBase = strrchr(m_szFileName, '/');
    lpszBase = lpszBase ? lpszBase + 1 : m_szFileName;
    const char* lpszDot = strrchr(lpszBase, '.');
    m_iDotPos =
        (lpszDot != nullptr && lpszDot != lpszBase) ? static_cast<int>(lpszDot - m_szFileName) : 0;

    if (bDelExist)
        unlink(m_szFileName);
    const int iFd = OpenForAppend(m_szFileName);
    if (iFd < 0)
        return false;
    m_iFd.store(iFd);

    m_bInDay = bInDay;
    if (bInDay) {
        time_t tNow = Now();
        tm now;
        localtime_r(&tNow, &now);
        m_iDay.store(DayOf(now));
    }
    m_bInitialised.store(true, std::memory_order_release);
    return true;
}

bool CLogCls::OpenAgain() {
    const int iNew = OpenForAppend(m_szFileName);
    if (iNew < 0)
        return false;
    // The same descriptor number now names the new file: a line being
    // written to the old one ends there, whole.
    const int iFd = m_iFd.load();
    if (dup2(iNew, iFd) < 0) {
        close(iNew);
        return false;
    }
    close(iNew);
    return true;
}

// Renames the file to its dated name (the date of the day whose lines it
// holds) and opens a fresh one under the configured name. Lock held.
void CLogCls::MoveAside(int iNewDay) {
    const int iOld = m_iDay.load();
    char szDated[300];
    if (m_iDotPos > 0) {
        snprintf(szDated, sizeof(szDated), "%.*s%08d.%s", m_iDotPos, m_szFileName, iOld,
                 m_szFileName + m_iDotPos + 1);
    } else {
        snprintf(szDated, sizeof(szDated), "%s%08d", m_szFileName, iOld);
    }
    unlink(szDated);
    rename(m_szFileName, szDated);
    if (!OpenAgain()) {
        // Lines go to standard output until the next move or reopen.
        dup2(STDOUT_FILENO, m_iFd.load());
    }
    m_iDay.store(iNewDay, std::memory_order_release);
}

void CLogCls::MoveAsideIfLater(const tm& now) {
    // Only a later date moves the file: a line stamped just before midnight
    // by a thread that writes after another's first line of the new day
    // goes to the new file, and never moves it aside again (that second
    // move would take the dated name of the new day and, the day after,
    // delete the whole file of the day before).
    const int iDay = DayOf(now);
    if (!m_bInDay || iDay <= m_iDay.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_bDestroyed.load() || iDay <= m_iDay.load())
        return;
    MoveAside(iDay);
}

void CLogCls::WriteLine(const char* lpszLine, size_t uLen) {
    m_iWriting.fetch_add(1, std::memory_order_seq_cst);
    if (!m_bDestroyed.load(std::memory_order_seq_cst)) {
        const int iFd = m_iFd.load(std::memory_order_acquire);
        while (iFd >= 0 && uLen > 0) {
            const ssize_t lDone = write(iFd, lpszLine, uLen);
            if (lDone < 0 && errno == EINTR)
                continue;
            if (lDone <= 0)
                break;  // nowhere left to report it
            lpszLine += lDone;
            uLen -= static_cast<size_t>(lDone);
        }
    }
    m_iWriting.fetch_sub(1, std::memory_order_seq_cst);
}

bool CLogCls::Reopen() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_bInitialised.load() || m_bDestroyed.load())
        return false;
    // The new file is opened before the old one is let go: if the name
    // cannot be opened, nothing is lost.
    return OpenAgain();
}

void CLogCls::_log_2(const char* lpszLog, long lLen) {
    if (lpszLog == nullptr || m_bDestroyed.load(std::memory_order_relaxed) ||
        !m_bInitialised.load(std::memory_order_acquire))
        return;
    time_t tNow = Now();
    tm now;
    localtime_r(&tNow, &now);
    MoveAsideIfLater(now);

    char szStamp[32];
    const int iStamp =
        snprintf(szStamp, sizeof(szStamp), "%04d-%02d-%02d %02d:%02d:%02d ", now.tm_year + 1900,
                 now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
    const size_t uLen = lLen < 0 ? strlen(lpszLog) : static_cast<size_t>(lLen);
    // Stamp, text and CR LF in one write.
    std::string strLine;
    strLine.reserve(static_cast<size_t>(iStamp) + uLen + 2);
    strLine.append(szStamp, static_cast<size_t>(iStamp)).append(lpszLog, uLen).append("\r\n", 2);
    WriteLine(strLine.data(), strLine.size());
}

void CLogCls::WriteStampedLine(const tm& now, const char* lpszLine, size_t uLen) {
    if (lpszLine == nullptr || m_bDestroyed.load(std::memory_order_relaxed) ||
        !m_bInitialised.load(std::memory_order_acquire))
        return;
    MoveAsideIfLater(now);
    WriteLine(lpszLine, uLen);
}
