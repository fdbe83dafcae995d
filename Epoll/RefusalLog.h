// RefusalLog: the _WARN line of one reason for refusing connections (the
// listener's connection limit, no descriptor left), at most one a second
// however many are refused: each line gives the refusals since the one
// before. A refusal writes the line itself when the last one is a second old
// or more, so that the first refusal after a quiet spell shows at once;
// those of a burst that follow it are written by the next Flush a second
// later.
//
// Threading: Note from any thread (the poll threads), Flush from any thread
// (the worker calls it once a second); neither takes a lock.
#pragma once

#include <atomic>
#include <cstdint>

class RefusalLog {
public:
    // The line: "connections refused <reason>[ [<detail>]]: <n> since the
    // last line [<total> so far]". lpszModule and lpszReason live as long as
    // the object; bDetail shows the value given to Note (a limit, say).
    RefusalLog(const char* lpszModule, const char* lpszReason, bool bDetail)
        : m_lpszModule(lpszModule), m_lpszReason(lpszReason), m_bDetail(bDetail) {}

    // One more refusal; ulDetail is shown on the next line.
    void Note(uint64_t ulDetail = 0);
    // Writes the line for refusals not yet written, if the last line is a
    // second old or bForce is set (at the engine's stop, so that no refusal
    // goes unwritten).
    void Flush(bool bForce = false);

private:
    void WriteIfDue(int64_t lNowMs, bool bForce);

    const char* m_lpszModule;
    const char* m_lpszReason;
    bool m_bDetail;
    std::atomic<uint64_t> m_ulPending{0};  // refusals not yet on a line
    std::atomic<uint64_t> m_ulTotal{0};
    std::atomic<uint64_t> m_ulDetail{0};
    // When the last line was written (monotonic ms); far back at first.
    std::atomic<int64_t> m_lLastLineMs{INT64_MIN / 2};
};
