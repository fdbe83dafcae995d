// Helpers of the log tests: a table lock held by another session (so that the
// log worker's next write waits), waits with a deadline, and the rows of the
// log tables.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

// Holds "LOCK TABLES <table> WRITE" in a mariadb client session of its own
// until Release or destruction.
class TableLock {
public:
    explicit TableLock(const std::string& strTable);
    ~TableLock();
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;
    bool IsHeld() const { return m_lpClient != nullptr; }
    void Release();

private:
    FILE* m_lpClient = nullptr;
};

// Polls fnDone every few milliseconds until it is true or iSeconds passed.
bool WaitFor(const std::function<bool()>& fnDone, int iSeconds = 20);

// Number of rows of the stack's database that a SELECT COUNT(*) returns.
int CountRows(const std::string& strSelectCount);

// Connection ids of the sessions whose log write waits for a table lock.
std::string WaitingLogSessions();

// Removes the test's rows (user ids in [iFirst, iLast]) from every log table.
void DeleteLogRows(int iFirst, int iLast);

// Every log table's rows of the user ids in [iFirst, iLast] as "arrival user"
// lines in the order the calls arrived.
std::string ArrivalOrder(int iFirst, int iLast);
