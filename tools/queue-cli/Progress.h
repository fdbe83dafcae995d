// A progress line per second for long runs of queue-cli (bench, bench-db):
// what is done so far and the rate over the last second, written only when
// standard output is a terminal, so that output redirected to a file or a
// pipe holds the final summary alone.
//
// One object per run, driven by one thread.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>

class ProgressLine {
public:
    using Clock = std::chrono::steady_clock;

    // lpszLabel starts each line ("bench", "execsp"); lpszUnit names what is
    // counted ("requests", "calls").
    ProgressLine(const char* lpszLabel, const char* lpszUnit)
        : m_lpszLabel(lpszLabel),
          m_lpszUnit(lpszUnit),
          m_bTerminal(isatty(STDOUT_FILENO) == 1),
          m_start(Clock::now()),
          m_last(m_start) {}

    // Writes a line when a second has passed since the last one; lDone is the
    // count so far. Cheap enough to call after every unit of work.
    void Tick(int64_t lDone) {
        if (!m_bTerminal)
            return;
        const Clock::time_point now = Clock::now();
        const double dSince = std::chrono::duration<double>(now - m_last).count();
        if (dSince < 1.0)
            return;
        printf("%s  %6.0f s  %s %lld  %s/s %.0f\n", m_lpszLabel,
               std::chrono::duration<double>(now - m_start).count(), m_lpszUnit,
               static_cast<long long>(lDone), m_lpszUnit, (lDone - m_lLastDone) / dSince);
        fflush(stdout);
        m_last = now;
        m_lLastDone = lDone;
    }

private:
    const char* m_lpszLabel;
    const char* m_lpszUnit;
    bool m_bTerminal;
    Clock::time_point m_start;
    Clock::time_point m_last;
    int64_t m_lLastDone = 0;
};
