#include "Common/log.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Common/IniFile.h"

constinit GLogService g_log;

namespace {

// A line begins with its colour (5 characters), then its timestamp, which
// the file's line shares; the file's line ends with CR LF instead of the
// colour reset.
constexpr int kColourLen = 5;
constexpr int kFilePartOffset = 25;  // colour and a timestamp of 20 characters
constexpr char kSuffix[] = "\x1b[0m\r\n";
constexpr char kFileEnd[] = "\r\n";
constexpr int kFileEndLen = sizeof(kFileEnd) - 1;
constexpr int kSuffixLen = sizeof(kSuffix) - 1;
constexpr int kModuleMax = 256;

struct LevelStyle {
    const char* lpszText;
    char c1, c2;
};

LevelStyle StyleOf(LOG_LEVEL level) {
    switch (level) {
        case _ALL:
            return {"ALL", '0', '0'};
        case _DEBUG:
            return {"DEBUG", '3', '2'};
        case _WARN:
            return {"WARN", '3', '3'};
        case _ERROR:
            return {"ERROR", '3', '1'};
    }
    return {"Unknown", '0', '0'};
}

// Length of text[0, len) without an incomplete UTF-8 sequence at its end.
int CutAtCharBoundary(const char* text, int len) {
    int i = len, k = 0;
    while (k < 3 && i > 0 && (static_cast<unsigned char>(text[i - 1]) & 0xC0) == 0x80) --i, ++k;
    // Only continuation bytes were seen, so there is no lead byte to judge by and the length
    // stays.
    if (i == 0)
        return len;
    unsigned char lead = static_cast<unsigned char>(text[i - 1]);
    int iNeed = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // A euro sign (E2 82 AC) cut after two bytes gives k = 1 and a need of 3, more than the 2
    // present, so the text ends before E2.
    return iNeed > k + 1 ? i - 1 : len;
}

// True when standard output is the null device, found once.
bool StdoutIsNull() {
    static const bool bNull = [] {
        struct stat out, null;
        return fstat(STDOUT_FILENO, &out) == 0 && stat("/dev/null", &null) == 0 &&
               S_ISCHR(out.st_mode) && S_ISCHR(null.st_mode) && out.st_rdev == null.st_rdev;
    }();
    return bNull;
}

}  // namespace

int32_t GLogService::ParseLevel(const char* lpszValue) {
    if (lpszValue == nullptr)
        return _ALL;
    if (strcasecmp(lpszValue, "ERROR") == 0)
        return _ERROR;
    if (strcasecmp(lpszValue, "WARN") == 0)
        return _WARN;
    if (strcasecmp(lpszValue, "DEBUG") == 0)
        return _DEBUG;
    return _ALL;
}

bool GLogService::Initialize(const char* lpszConfigFile, const char* lpszLogFileName) {
    CIniFile ini;
    ini.InitFile(lpszConfigFile);

    char szLevel[32];
    ini.GetValueStr("log", "level", szLevel, sizeof(szLevel));
    m_level = ParseLevel(szLevel);

    // "log"/"dir" moves the log directory (relative to the working
    // directory, or absolute); without it, "log" as ever.
    char szDir[256] = {};
    if (ini.GetValueStr("log", "dir", szDir, sizeof(szDir)) > static_cast<int>(sizeof(szDir)))
        szDir[0] = '\0';
    const bool bOwnDir = szDir[0] != '\0';
    if (mkdir(bOwnDir ? szDir : "log", 0777) != 0 && errno != EEXIST)
        return false;

    char szName[512] = {};
    if (lpszLogFileName != nullptr && lpszLogFileName[0] != '\0') {
        snprintf(szName, sizeof(szName), "%s", lpszLogFileName);
    } else {
        ini.GetValueStr("log", "FileName", szName, sizeof(szName));
    }
    if (szName[0] == '\0')
        snprintf(szName, sizeof(szName), "test.log");

    char szPath[260];
    const int iPath = bOwnDir ? snprintf(szPath, sizeof(szPath), "%s/%s", szDir, szName)
                              : snprintf(szPath, sizeof(szPath), "./log/%s", szName);
    if (iPath >= static_cast<int>(sizeof(szPath)))
        return false;
    return InitLog(szPath, false, false, true);
}

void GLogService::LogV(LOG_LEVEL level, const char* lpszModule, const char* lpszFormat,
                       va_list ap) {
    const int32_t iThreshold = m_level;
    if (iThreshold == -1 || level < iThreshold)
        return;

    time_t tNow = Now();
    tm now;
    localtime_r(&tNow, &now);
    const LevelStyle style = StyleOf(level);

    // Prefix, then the caller's message formatted once from its format and
    // arguments (so a % inside an argument is never read as a format), then
    // the colour reset, which always fits.
    char szLine[kLineSize];
    constexpr int kRoom = kLineSize - kSuffixLen;
    int iLen =
        snprintf(szLine, kRoom, "\x1b[%c%cm%04d-%02d-%02d %02d:%02d:%02d [%s] [%.*s] ", style.c1,
                 style.c2, now.tm_year + 1900, now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min,
                 now.tm_sec, style.lpszText, kModuleMax, lpszModule ? lpszModule : "");
    if (iLen < kFilePartOffset || iLen >= kRoom)
        return;

    int iMsg = lpszFormat ? vsnprintf(szLine + iLen, kRoom - iLen, lpszFormat, ap) : 0;
    if (iMsg < 0)
        iMsg = 0;
    if (iMsg >= kRoom - iLen)
        iMsg = CutAtCharBoundary(szLine + iLen, kRoom - iLen - 1);
    iLen += iMsg;

    // The file's line is the console's without its colour: stamped with the
    // same reading of the clock, ended by CR LF (the suffix's room holds it).
    memcpy(szLine + iLen, kFileEnd, kFileEndLen);
    WriteStampedLine(now, szLine + kColourLen,
                     static_cast<size_t>(iLen + kFileEndLen - kColourLen));

    FILE* fpConsole = m_lpConsole.load(std::memory_order_acquire);
    if (fpConsole == nullptr) {
        // Standard output sent to /dev/null (as a service's often is) takes
        // no write: the line costs one system call, the file's.
        if (StdoutIsNull())
            return;
        fpConsole = stdout;
    }
    memcpy(szLine + iLen, kSuffix, kSuffixLen);
    iLen += kSuffixLen;
    fwrite(szLine, 1, static_cast<size_t>(iLen), fpConsole);
    fflush(fpConsole);
}

bool InitializeLog(const char* lpszConfigFile, const char* lpszLogFileName) {
    char szExe[1024];
    // readlink adds no NUL, so one byte is held back for it.
    ssize_t n = readlink("/proc/self/exe", szExe, sizeof(szExe) - 1);
    if (n > 0) {
        szExe[n] = '\0';
        // "/opt/app/server" becomes "/opt/app"; a program directly under the root keeps the slash,
        // because an empty path could not be entered.
        char* lpszSlash = strrchr(szExe, '/');
        if (lpszSlash != nullptr) {
            *(lpszSlash == szExe ? lpszSlash + 1 : lpszSlash) = '\0';
            if (chdir(szExe) != 0) {
                // The working directory stays as it was.
            }
        }
    }
    return g_log.Initialize(lpszConfigFile, lpszLogFileName);
}

bool ReopenLogFile() {
    // Logged before the switch, so this line belongs to the old file and the success line below to
    // the new one.
    __log(_DEBUG, "main", "reopening the log file");
    const bool bOk = g_log.Reopen();
    if (bOk) {
        __log(_DEBUG, "main", "log file reopened");
    } else {
        __log(_ERROR, "main", "the log file cannot be reopened (%s), lines go on to the old file",
              strerror(errno));
    }
    return bOk;
}

// LogV reads ap at most once, so the list needs no copy.
void __log(LOG_LEVEL level, const char* lpszModule, const char* lpszFormat, ...) {
    va_list ap;
    va_start(ap, lpszFormat);
    g_log.LogV(level, lpszModule, lpszFormat, ap);
    va_end(ap);
}
