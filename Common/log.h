// The log service: one line per call, in colour to standard output and as
// plain text to ./log/<file>, moved aside daily. Callable from any thread.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "Common/LogCls.h"

enum LOG_LEVEL : int32_t {
    _ALL = 0,
    _DEBUG = 1,
    _WARN = 2,
    _ERROR = 3,
};

// Makes the executable's directory the working directory, reads the level and
// the file name from lpszConfigFile and opens the log file. Returns whether
// the file could be opened; standard output is written either way.
bool InitializeLog(const char* lpszConfigFile, const char* lpszLogFileName = nullptr);

// Opens the log file again under its name (after logrotate moved it away),
// with one line before, in the old file, and one after, in the new one. Any
// thread; the service calls it on SIGHUP.
bool ReopenLogFile();

// Writes one line if level passes the threshold. lpszModule is the caller's
// function name; lpszFormat is a printf format.
void __log(LOG_LEVEL level, const char* lpszModule, const char* lpszFormat, ...)
    __attribute__((format(printf, 3, 4)));

// GLogService: the level threshold and the line format on top of the file.
// A line is "ESC[<colour>m<date> <time> [<LEVEL>] [<module>] <message>ESC[0m"
// plus CR LF on standard output; the file gets the part from "[<LEVEL>]" to
// the message, behind its own timestamp. Lines are built on the stack (2048
// bytes; a longer message is cut at a character boundary).
//
// Threading: Initialize runs once on the main thread before other threads
// log; LogV may be called from any thread.
class GLogService : public CLogCls {
public:
    constexpr GLogService() = default;

    // Steps of InitializeLog after the change of directory: level from
    // "log"/"level", the directory "log" (or "log"/"dir"), the file
    // "./log/<name>" (or "<dir>/<name>"; the given
    // name, else "log"/"FileName", else "test.log"). Lines reach the console
    // from here on even when the file cannot be opened (result false).
    bool Initialize(const char* lpszConfigFile, const char* lpszLogFileName);

    void LogV(LOG_LEVEL level, const char* lpszModule, const char* lpszFormat, va_list ap)
        __attribute__((format(printf, 4, 0)));

    // The lowest level written; -1 writes nothing.
    void SetLevel(int32_t iLevel) { m_level = iLevel; }
    int32_t GetLevel() const { return m_level; }
    // "ERROR", "WARN", "DEBUG" (whole value, any case) or else _ALL.
    static int32_t ParseLevel(const char* lpszValue);

    // Where the coloured lines go (standard output unless a test redirects).
    // Any thread: lines being written by other threads go to either.
    void SetConsole(FILE* fp) { m_lpConsole.store(fp, std::memory_order_release); }

    static constexpr int kLineSize = 2048;

private:
    std::atomic<int32_t> m_level{-1};
    std::atomic<FILE*> m_lpConsole{nullptr};  // null: standard output
};

// Constant-initialised with threshold -1: logging before InitializeLog, even
// from another global's constructor, writes nothing.
extern constinit GLogService g_log;
