// ILogWriter: what the log worker needs from the writer of coin-change
// records (DBInsertLog in the service).
//
// Threading: after the worker has started, only the log worker thread calls
// these; before that, the thread that creates the worker.
#pragma once

#include <cstdint>

// Outcome of writing one record.
enum LOG_WRITE_RESULT : int {
    LOG_WRITTEN = 0,  // the procedure ran
    LOG_SKIPPED = 1,  // not to be written (a type or value the writer ignores), logged
    LOG_FAILED = -1,  // the database refused it on a live connection, logged; retrying
                      // would fail the same way
    LOG_RETRY = -2,   // the connection failed or the call was cut off: the record may
                      // be written again once the database answers
};

class ILogWriter {
public:
    virtual ~ILogWriter() = default;

    // Connects (again, when connected before). True when the connection is
    // usable now. bQuiet: a failure is not logged (the caller logs the state
    // change once).
    virtual bool Connect(bool bQuiet) = 0;

    // Writes one record of the given type read from the start of lpData.
    virtual LOG_WRITE_RESULT CallOnNetMessage(uint16_t type, const void* lpData,
                                              int64_t llLength) = 0;
};
