#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "Common/log.h"
#include "TempDir.h"

namespace {

// The fake clock of the log under test.
time_t g_tFake = 0;
// Has the signature of time(), including the optional output, so it can stand in as the time
// source.
time_t FakeNow(time_t* t) {
    if (t != nullptr)
        *t = g_tFake;
    return g_tFake;
}

// tm counts years from 1900 and months from 0. timegm reads the fields as UTC whatever TZ says,
// and the hour defaults to noon, away from a change of day.
time_t Utc(int y, int mo, int d, int h = 12, int mi = 0, int s = 0) {
    tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return timegm(&t);
}

// The attribute lets the compiler check the arguments against the format, which is the fourth
// parameter, with its values from the fifth on.
void Log(GLogService& log, LOG_LEVEL level, const char* lpszModule, const char* lpszFormat, ...)
    __attribute__((format(printf, 4, 5)));
void Log(GLogService& log, LOG_LEVEL level, const char* lpszModule, const char* lpszFormat, ...) {
    va_list ap;
    va_start(ap, lpszFormat);
    log.LogV(level, lpszModule, lpszFormat, ap);
    va_end(ap);
}

// A log in a directory of its own, with its console captured in a file and
// a fake clock in UTC.
class LogFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The log's timestamps are compared with times built by Utc, so local time has to be UTC.
        setenv("TZ", "UTC", 1);
        tzset();
        ASSERT_NE(getcwd(m_szOldDir, sizeof(m_szOldDir)), nullptr);
        ASSERT_EQ(chdir(m_dir.Path().c_str()), 0);
        m_console = tmpfile();
        ASSERT_NE(m_console, nullptr);
        g_tFake = Utc(2024, 1, 31, 10, 20, 30);
        m_log.SetTimeSource(&FakeNow);
        m_log.SetConsole(m_console);
    }
    void TearDown() override {
        fclose(m_console);
        // m_dir is removed after this, when the fixture is destroyed. Staying inside it would
        // leave the process without a valid current directory, and the next getcwd would fail.
        EXPECT_EQ(chdir(m_szOldDir), 0);
    }

    bool Init(const std::string& cfg, const char* lpszFile = nullptr) {
        m_dir.Write("QueueServer.cfg", cfg);
        return m_log.Initialize("QueueServer.cfg", lpszFile);
    }
    // Flushes first so that buffered lines are in the file, then reads from the start to the end.
    // This leaves the position at the end, where later lines continue.
    std::string Console() {
        fflush(m_console);
        std::string s;
        rewind(m_console);
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), m_console)) > 0) s.append(buf, n);
        return s;
    }
    std::string LogFile(const std::string& name) { return ReadFile(m_dir.File("log/" + name)); }

    TempDir m_dir;
    char m_szOldDir[1024];
    FILE* m_console = nullptr;
    GLogService m_log;
};

struct FormatCase {
    LOG_LEVEL level;
    const char* lpszColour;
    const char* lpszText;
};

// The console line is the file line wrapped in a colour and a reset, with CR LF after the reset. A
// level outside the enumeration, here 7, is still written, as "Unknown" in the default colour.
TEST_F(LogFixture, LineFormatOnBothOutputs) {
    const FormatCase kCases[] = {
        {_ALL, "00", "ALL"},
        {_DEBUG, "32", "DEBUG"},
        {_WARN, "33", "WARN"},
        {_ERROR, "31", "ERROR"},
        {static_cast<LOG_LEVEL>(7), "00", "Unknown"},
    };
    ASSERT_TRUE(Init("[log]\nFileName=t.log\n"));
    std::string expectConsole, expectFile;
    for (const FormatCase& c : kCases) {
        Log(m_log, c.level, "Start", "m %d", 5);
        expectConsole += std::string("\x1b[") + c.lpszColour + "m2024-01-31 10:20:30 [" +
                         c.lpszText + "] [Start] m 5\x1b[0m\r\n";
        expectFile += std::string("2024-01-31 10:20:30 [") + c.lpszText + "] [Start] m 5\r\n";
    }
    EXPECT_EQ(Console(), expectConsole);
    EXPECT_EQ(LogFile("t.log"), expectFile);
}

TEST_F(LogFixture, PercentInArgumentIsWrittenUnchanged) {
    ASSERT_TRUE(Init("[log]\nFileName=t.log\n"));
    // The argument itself contains conversions, among them %n. Both outputs must show it verbatim,
    // which fails if the finished text is used as a format again.
    Log(m_log, _WARN, "CQueueServer::OnLogin", "nick %s coin %d", "100%s %d%n%%", 7);
    EXPECT_EQ(Console(),
              "\x1b[33m2024-01-31 10:20:30 [WARN] [CQueueServer::OnLogin] nick 100%s %d%n%% coin "
              "7\x1b[0m\r\n");
    EXPECT_EQ(LogFile("t.log"),
              "2024-01-31 10:20:30 [WARN] [CQueueServer::OnLogin] nick 100%s %d%n%% coin 7\r\n");
}

TEST_F(LogFixture, NothingBeforeInitialisation) {
    Log(m_log, _ERROR, "Start", "early");
    m_log._log_2("early", -1);
    EXPECT_EQ(Console(), "");
}

TEST_F(LogFixture, DefaultFileNameAndGivenNameWins) {
    // The name passed to Initialize takes precedence over FileName, and the configured file is not
    // even created.
    ASSERT_TRUE(Init("[log]\nFileName=cfg.log\n", "given.log"));
    Log(m_log, _DEBUG, "Start", "x");
    EXPECT_EQ(LogFile("given.log"), "2024-01-31 10:20:30 [DEBUG] [Start] x\r\n");
    EXPECT_EQ(LogFile("cfg.log"), "<missing>");

    GLogService other;
    other.SetConsole(m_console);
    m_dir.Write("plain.cfg", "[s]\nk=v\n");
    // With neither a name nor a FileName key the log goes to test.log. This object has no fake
    // clock, so only the end of the line is compared.
    ASSERT_TRUE(other.Initialize("plain.cfg", nullptr));
    other._log_2("y", 1);
    EXPECT_NE(ReadFile(m_dir.File("log/test.log")).find(" y\r\n"), std::string::npos);
}

TEST_F(LogFixture, SecondInitialisationIsRefused) {
    ASSERT_TRUE(Init("[log]\nFileName=t.log\n"));
    // The refused call must also leave no second file behind.
    EXPECT_FALSE(m_log.InitLog("./log/other.log", false, false, true));
    EXPECT_EQ(LogFile("other.log"), "<missing>");
}

struct ThresholdCase {
    const char* lpszLevel;    // null: no level key
    const char* lpszWritten;  // one letter per level written, of "ADWE"
};

TEST(LogLevel, Threshold) {
    // Level names match in any case but only as a whole: "Warning" and "warn " with a trailing
    // blank are not recognised and, like an empty or missing level, let everything through.
    const ThresholdCase kCases[] = {
        {"warn", "WE"},   {"WARN", "WE"},  {"wArN", "WE"}, {"Warning", "ADWE"}, {"error", "E"},
        {"DEBUG", "DWE"}, {"all", "ADWE"}, {"", "ADWE"},   {nullptr, "ADWE"},   {"warn ", "ADWE"},
    };
    const LOG_LEVEL kLevels[] = {_ALL, _DEBUG, _WARN, _ERROR};
    const char kLetters[] = "ADWE";
    for (const ThresholdCase& c : kCases) {
        TempDir dir;
        std::string cfg = c.lpszLevel ? std::string("[log]\nlevel=") + c.lpszLevel + "\n" : "";
        dir.Write("q.cfg", cfg + "[x]\n");
        char szOld[1024];
        ASSERT_NE(getcwd(szOld, sizeof(szOld)), nullptr);
        ASSERT_EQ(chdir(dir.Path().c_str()), 0);
        FILE* console = tmpfile();
        {
            // The inner scope destroys the log before its console is closed and its file is read.
            GLogService log;
            log.SetConsole(console);
            ASSERT_TRUE(log.Initialize("q.cfg", "t.log"));
            for (int i = 0; i < 4; ++i) Log(log, kLevels[i], "M", "%c", kLetters[i]);
        }
        fclose(console);
        ASSERT_EQ(chdir(szOld), 0);

        std::string file = ReadFile(dir.File("log/t.log")), written;
        // Each message is a single letter right after the module, so collecting the character 4
        // past each match rebuilds the levels written, "DWE" for level=DEBUG.
        for (size_t pos = 0; (pos = file.find("[M] ", pos)) != std::string::npos; pos += 4) {
            written += file[pos + 4];
        }
        EXPECT_EQ(written, c.lpszWritten) << "level=" << (c.lpszLevel ? c.lpszLevel : "(none)");
    }
}

struct DayCase {
    const char* lpszName;
    const char* lpszFile;
    time_t tFirst, tSecond;
    const char* lpszDated;  // null: no move expected
};

TEST_F(LogFixture, DailyMoveOfTheFile) {
    // The dated name carries the day of the old lines, not of the move: a line at 23:59:59 on 31
    // January and one a second later put the first into test20240131.log. The rows a month and a
    // year apart fail if only the day, or only day and month, are compared. Without an extension
    // the date goes at the end.
    const DayCase kCases[] = {
        {"next_day", "test.log", Utc(2024, 1, 31, 23, 59, 59), Utc(2024, 2, 1, 0, 0, 0),
         "test20240131.log"},
        {"same_day_of_next_month", "test.log", Utc(2024, 1, 15), Utc(2024, 2, 15),
         "test20240115.log"},
        {"same_date_next_year", "test.log", Utc(2023, 3, 5), Utc(2024, 3, 5), "test20230305.log"},
        {"name_without_extension", "queue", Utc(2024, 1, 31), Utc(2024, 2, 1), "queue20240131"},
        {"same_day", "test.log", Utc(2024, 1, 31, 0, 0, 0), Utc(2024, 1, 31, 23, 59, 59), nullptr},
    };
    for (const DayCase& c : kCases) {
        SCOPED_TRACE(c.lpszName);
        TempDir dir;
        ASSERT_EQ(chdir(dir.Path().c_str()), 0);
        ASSERT_EQ(mkdir("log", 0777), 0);
        std::string path = std::string("./log/") + c.lpszFile;
        {
            CLogCls log;
            log.SetTimeSource(&FakeNow);
            // The clock is set before InitLog so that the file is opened on the first day.
            g_tFake = c.tFirst;
            ASSERT_TRUE(log.InitLog(path.c_str(), false, false, true));
            log._log_2("one", -1);
            g_tFake = c.tSecond;
            log._log_2("two", 3);
            // A second line on the new day must not move the file again; both lines are expected
            // together.
            log._log_2("three", 5);
        }
        char szFirst[32], szSecond[32];
        tm t;
        strftime(szFirst, sizeof(szFirst), "%Y-%m-%d %H:%M:%S ", gmtime_r(&c.tFirst, &t));
        strftime(szSecond, sizeof(szSecond), "%Y-%m-%d %H:%M:%S ", gmtime_r(&c.tSecond, &t));
        std::string one = std::string(szFirst) + "one\r\n";
        std::string rest = std::string(szSecond) + "two\r\n" + szSecond + "three\r\n";
        if (c.lpszDated != nullptr) {
            EXPECT_EQ(ReadFile(dir.File(std::string("log/") + c.lpszDated)), one);
            EXPECT_EQ(ReadFile(dir.File(path)), rest);
        } else {
            EXPECT_EQ(ReadFile(dir.File(path)), one + rest);
        }
        // Leaves the case's directory before its TempDir removes it at the end of the iteration.
        ASSERT_EQ(chdir(m_dir.Path().c_str()), 0);
    }
}

// Around midnight a thread may write a line stamped with the day before
// after another thread's first line of the new day: the older line goes to
// the new file and moves nothing, so the day before keeps its file.
TEST_F(LogFixture, ALineOfTheDayBeforeAfterTheMoveStaysInTheNewFile) {
    TempDir dir;
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    ASSERT_EQ(mkdir("log", 0777), 0);
    const time_t tBefore = Utc(2024, 1, 31, 23, 59, 59);
    const time_t tAfter = Utc(2024, 2, 1, 0, 0, 0);
    {
        CLogCls log;
        log.SetTimeSource(&FakeNow);
        g_tFake = tBefore;
        ASSERT_TRUE(log.InitLog("./log/test.log", false, false, true));
        log._log_2("zero", -1);
        g_tFake = tAfter;
        log._log_2("one", -1);
        g_tFake = tBefore;
        log._log_2("late", -1);
        g_tFake = tAfter;
        log._log_2("two", -1);
    }
    EXPECT_EQ(ReadFile(dir.File("log/test20240131.log")), "2024-01-31 23:59:59 zero\r\n");
    EXPECT_EQ(ReadFile(dir.File("log/test.log")),
              "2024-02-01 00:00:00 one\r\n2024-01-31 23:59:59 late\r\n"
              "2024-02-01 00:00:00 two\r\n");
    EXPECT_NE(access(dir.File("log/test20240201.log").c_str(), F_OK), 0);
    ASSERT_EQ(chdir(m_dir.Path().c_str()), 0);
}

// A message longer than the line is cut, never overrun, and never in the
// middle of a UTF-8 character; the colour reset and CR LF always end it.
TEST_F(LogFixture, LongMessageIsCutAtCharacterBoundary) {
    // Characters of 1, 2, 3 and 4 bytes, so a cut at a fixed byte count would split at least one
    // kind.
    const char* kUnits[] = {"x", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"};
    ASSERT_TRUE(Init("[log]\nFileName=t.log\n"));
    const std::string kHead = "\x1b[31m2024-01-31 10:20:30 [ERROR] [M] ";
    for (const char* lpszUnit : kUnits) {
        const std::string unit = lpszUnit;
        std::string msg;
        while (msg.size() < 5000) msg += unit;
        // Empties the console file so that Console returns this iteration's line alone.
        ASSERT_EQ(ftruncate(fileno(m_console), 0), 0);
        rewind(m_console);
        Log(m_log, _ERROR, "M", "%s", msg.c_str());

        std::string line = Console();
        ASSERT_LE(line.size(), static_cast<size_t>(GLogService::kLineSize));
        // The lower bound keeps the test from passing when the message is cut far too early.
        ASSERT_GT(line.size(), 1900u);
        ASSERT_EQ(line.compare(0, kHead.size(), kHead), 0);
        ASSERT_EQ(line.substr(line.size() - 6), "\x1b[0m\r\n");
        // The 6 bytes taken off the end are the colour reset, 4 bytes, and CR LF.
        std::string body = line.substr(kHead.size(), line.size() - kHead.size() - 6);
        // A remainder would mean that the last character was split.
        EXPECT_EQ(body.size() % unit.size(), 0u) << unit.size() << "-byte characters";
        EXPECT_EQ(body, msg.substr(0, body.size()));
    }
    std::string file = LogFile("t.log");
    EXPECT_EQ(file.substr(file.size() - 2), "\r\n");
}

// Lines from several threads never interleave within the file.
TEST_F(LogFixture, ConcurrentLinesStayWhole) {
    ASSERT_TRUE(Init("[log]\nFileName=t.log\n"));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 200; ++i) Log(m_log, _DEBUG, "Worker", "thread %d line %03d", t, i);
        });
    }
    for (std::thread& th : threads) th.join();

    std::string file = LogFile("t.log");
    int iLines = 0;
    for (size_t pos = 0, end; (end = file.find("\r\n", pos)) != std::string::npos; pos = end + 2) {
        std::string line = file.substr(pos, end - pos);
        int t = -1, i = -1;
        // Skips the 20 characters of the timestamp. Both numbers are read only if the fixed text
        // before them is intact, so a line broken into by another thread fails here.
        ASSERT_EQ(sscanf(line.c_str() + 20, "[DEBUG] [Worker] thread %d line %d", &t, &i), 2)
            << line;
        ++iLines;
    }
    EXPECT_EQ(iLines, 800);
}

// Reopening after the file was moved away: every line is in exactly one of
// the two files, whole, and the lines after the reopen are in the new one,
// even while other threads write.
TEST_F(LogFixture, ReopenAfterTheFileWasMovedLosesNothing) {
    ASSERT_TRUE(Init("[log]\nFileName=t.log\n"));
    Log(m_log, _DEBUG, "Main", "before the move");
    std::atomic<bool> bStop{false};
    // Counted after Log returns, so a count of 300 means that at least 300 worker lines have been
    // written.
    std::atomic<int> iWritten{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; !bStop; ++i) {
                Log(m_log, _DEBUG, "Worker", "thread %d line %06d", t, i);
                ++iWritten;
            }
        });
    }
    while (iWritten < 300) std::this_thread::yield();
    // Renaming does not affect an open file: the lines written until the reopen still land in
    // t.log.1. The waits before and after make sure that there is traffic in each phase.
    ASSERT_EQ(rename(m_dir.File("log/t.log").c_str(), m_dir.File("log/t.log.1").c_str()), 0);
    while (iWritten < 600) std::this_thread::yield();
    EXPECT_TRUE(m_log.Reopen());
    Log(m_log, _DEBUG, "Main", "after the reopen");
    while (iWritten < 900) std::this_thread::yield();
    bStop = true;
    for (std::thread& th : threads) th.join();

    const std::string strOld = ReadFile(m_dir.File("log/t.log.1"));
    const std::string strNew = LogFile("t.log");
    EXPECT_NE(strOld.find("before the move"), std::string::npos);
    EXPECT_EQ(strNew.find("before the move"), std::string::npos);
    EXPECT_NE(strNew.find("after the reopen"), std::string::npos);
    EXPECT_EQ(strOld.find("after the reopen"), std::string::npos);
    int iLines = 0;
    for (const std::string& file : {strOld, strNew}) {
        for (size_t pos = 0, end; (end = file.find("\r\n", pos)) != std::string::npos;
             pos = end + 2) {
            const std::string line = file.substr(pos, end - pos);
            int t = -1, i = -1;
            // The two Main lines do not fit the worker pattern but are counted with the rest.
            if (line.find("[Main]") == std::string::npos) {
                ASSERT_EQ(sscanf(line.c_str() + 20, "[DEBUG] [Worker] thread %d line %d", &t, &i),
                          2)
                    << line;
            }
            ++iLines;
        }
    }
    // The workers' lines plus the two from Main; a lost or doubled line changes the sum.
    EXPECT_EQ(iLines, iWritten + 2);
}

// A name that cannot be opened any more (its directory is gone): the lines
// keep going to the file that is open.
TEST_F(LogFixture, ReopenThatCannotOpenKeepsTheOldFile) {
    ASSERT_TRUE(Init("[log]\nFileName=t.log\n"));
    Log(m_log, _DEBUG, "Main", "one");
    // Moving the whole directory makes the relative path ./log/t.log impossible to open, while the
    // file already open stays writable under its new place.
    ASSERT_EQ(rename(m_dir.File("log").c_str(), m_dir.File("log.moved").c_str()), 0);
    EXPECT_FALSE(m_log.Reopen());
    Log(m_log, _DEBUG, "Main", "two");
    const std::string strFile = ReadFile(m_dir.File("log.moved/t.log"));
    EXPECT_NE(strFile.find("[Main] one"), std::string::npos);
    EXPECT_NE(strFile.find("[Main] two"), std::string::npos);
    // A log that was never initialised has no file to reopen.
    CLogCls never;
    EXPECT_FALSE(never.Reopen());
}

}  // namespace
