// The log service: one line per call, in colour to standard output and as
// plain text to ./log/<file>, moved aside daily. Callable from any thread.
#pragma once

#include <cstdint>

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

// Writes one line if level passes the threshold. lpszModule is the caller's
// function name; lpszFormat is a printf format.
void __log(LOG_LEVEL level, const char* lpszModule, const char* lpszFormat, ...)
    __attribute__((format(printf, 3, 4)));
