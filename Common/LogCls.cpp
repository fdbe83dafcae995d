#include "Common/LogCls.h"

#include <unistd.h>

#include <cstring>

CLogCls::~CLogCls() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_bDestroyed = true;
    if (m_fp != nullptr && m_fp != stdout)
        fclose(m_fp);
    m_fp = nullptr;
}

bool CLogCls::InitLog(const char* lpszLogFile, bool bDelExist, bool /*bInThread*/, bool bInDay) {
    if (lpszLogFile == nullptr)
        return false;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_bInitialised)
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
    m_fp = fopen(m_szFileName, "ab");
    if (m_fp == nullptr)
        return false;

    m_bInitialised = true;
    m_bInDay = bInDay;
    if (bInDay) {
        time_t tNow = Now();
        tm now;
        localtime_r(&tNow, &now);
        m_day = DayOf(now);
    }
    return true;
}

// Renames the file to its dated name (the date of the day whose lines it
// holds) and opens a fresh one under the configured name. Lock held.
void CLogCls::MoveAside(const tm& now) {
    char szDated[300];
    if (m_iDotPos > 0) {
        snprintf(szDated, sizeof(szDated), "%.*s%04d%02d%02d.%s", m_iDotPos, m_szFileName,
                 m_day.iYear, m_day.iMonth, m_day.iDay, m_szFileName + m_iDotPos + 1);
    } else {
        snprintf(szDated, sizeof(szDated), "%s%04d%02d%02d", m_szFileName, m_day.iYear,
                 m_day.iMonth, m_day.iDay);
    }
    unlink(szDated);
    rename(m_szFileName, szDated);
    if (m_fp != nullptr && m_fp != stdout)
        fclose(m_fp);
    m_fp = fopen(m_szFileName, "ab");
    if (m_fp == nullptr)
        m_fp = stdout;
    m_day = DayOf(now);
}

bool CLogCls::Reopen() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_bInitialised || m_bDestroyed)
        return false;
    // Opened before the old file is closed: if the name cannot be opened,
    // nothing is lost.
    FILE* fpNew = fopen(m_szFileName, "ab");
    if (fpNew == nullptr)
        return false;
    if (m_fp != nullptr && m_fp != stdout)
        fclose(m_fp);
    m_fp = fpNew;
    return true;
}

void CLogCls::_log_2(const char* lpszLog, long lLen) {
    if (lpszLog == nullptr || m_bDestroyed)
        return;
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_bInitialised || m_bDestroyed || m_fp == nullptr)
        return;

    time_t tNow = Now();
    tm now;
    localtime_r(&tNow, &now);
    // The whole date is compared, so a file never holds two days (or the same
    // day number of two months).
    if (m_bInDay && !(DayOf(now) == m_day))
        MoveAside(now);

    char szStamp[32];
    int iStamp =
        snprintf(szStamp, sizeof(szStamp), "%04d-%02d-%02d %02d:%02d:%02d ", now.tm_year + 1900,
                 now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
    size_t uLen = lLen < 0 ? strlen(lpszLog) : static_cast<size_t>(lLen);
    fwrite(szStamp, 1, static_cast<size_t>(iStamp), m_fp);
    fwrite(lpszLog, 1, uLen, m_fp);
    fwrite("\r\n", 1, 2, m_fp);
    fflush(m_fp);
}

void CLogCls::WriteStampedLine(const tm& now, const char* lpszLine, size_t uLen) {
    if (lpszLine == nullptr || m_bDestroyed)
        return;
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_bInitialised || m_bDestroyed || m_fp == nullptr)
        return;
    if (m_bInDay && !(DayOf(now) == m_day))
        MoveAside(now);
    // One write: the line is in the file (the kernel's page cache) when the
    // call returns.
    fwrite(lpszLine, 1, uLen, m_fp);
    fflush(m_fp);
}
