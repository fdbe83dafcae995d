#include "QueueLogThread.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "Common/IniFile.h"
#include "Common/Mutex.h"
#include "Common/log.h"
#include "DBInsertLog.h"
#include "SettingsCatalogue.h"
#include "SpoolLog.h"

QueueLogThread::QueueLogThread(int iMsgLen, int iQueSize, ILogWriter* lpWriter)
    : m_iMsgLen(iMsgLen < 1 ? 1 : iMsgLen),
      m_iQueSize(iQueSize),
      m_lpMsgQue(std::make_unique<MsgQueue>(iQueSize, m_iMsgLen)),
      m_lpDb(lpWriter) {}

QueueLogThread::~QueueLogThread() = default;

namespace {
constexpr std::chrono::milliseconds kInterruptPoll(100);
}  // namespace

bool QueueLogThread::CreateDb() {
    if (m_lpDb == nullptr) {
        m_lpDb = std::make_unique<DBInsertLog>();
    }
    m_bDbReady = m_lpDb->Connect(false);
    if (!m_bDbReady) {
        __log(_ERROR, "QueueLogThread::CreateDb", "db open failed!");
        // The failure is logged; the worker's later attempts are quiet until
        // the state changes.
        m_bDownLogged = true;
    }
    return m_bDbReady;
}

void QueueLogThread::SetMsgQueName(const char* szName) {
    m_lpMsgQue->SetQueName(szName);
}

void QueueLogThread::SetReopenInterval(int iSeconds) {
    m_iReopenInterval = iSeconds < 1 ? 1 : iSeconds;
}

int64_t QueueLogThread::EnQueGameMsg(uint16_t type, const void* buffer, int64_t lenth) {
    if (m_lpSpool != nullptr) {
        return EnQueueSpooled(type, buffer, lenth);
    }
    return m_lpMsgQue->EnQueue(type, buffer, lenth);
}

bool QueueLogThread::IsStopping() {
    std::lock_guard<std::mutex> lock(m_mtState);
    return m_bStopping;
}

bool QueueLogThread::IsAbandoned() {
    std::lock_guard<std::mutex> lock(m_mtState);
    return m_bAbandon;
}

bool QueueLogThread::HasFinished() {
    std::lock_guard<std::mutex> lock(m_mtState);
    return m_bFinished;
}

bool QueueLogThread::Pause(int iSeconds) {
    std::unique_lock<std::mutex> lock(m_mtState);
    // A stop that begins during the pause ends it, so that the worker looks
    // at once whether anything is left to write.
    const bool bStopping = m_bStopping;
    m_cvState.wait_for(lock, std::chrono::seconds(iSeconds),
                       [&] { return m_bAbandon || m_bStopping != bStopping; });
    return !m_bAbandon;
}

bool QueueLogThread::EnsureConnected() {
    if (m_bDbReady) {
        return true;
    }
    if (m_lpDb == nullptr) {
        m_lpDb = std::make_unique<DBInsertLog>();
    }
    if (m_lpDb->Connect(true)) {
        m_bDbReady = true;
        m_bDownLogged = false;
        __log(_WARN, "QueueLogThread::Run", "log database connected, [%d] records queued",
              static_cast<int>(PendingCount()));
        return true;
    }
    if (!m_bDownLogged) {
        m_bDownLogged = true;
        __log(_ERROR, "QueueLogThread::Run",
              "log database not reachable, records wait in the queue ([%d] now), connecting "
              "every [%d]s",
              static_cast<int>(PendingCount()), m_iReopenInterval);
    }
    return false;
}

void QueueLogThread::LogDropped(uint16_t type, const char* lpData, int64_t llLen,
                                const char* lpszWhy) {
    m_llDropped.fetch_add(1);
    // The whole record in hexadecimal: the line is the audit trail's last
    // copy of it.
    static const char kHex[] = "0123456789abcdef";
    std::string strHex;
    strHex.reserve(static_cast<size_t>(2 * llLen));
    for (int64_t i = 0; i < llLen; ++i) {
        const unsigned char c = static_cast<unsigned char>(lpData[i]);
        strHex += kHex[c >> 4];
        strHex += kHex[c & 0xF];
    }
    __log(_ERROR, "QueueLogThread::Run",
          "record not written (%s), type[%u], length[%lld], data[%s]", lpszWhy,
          static_cast<unsigned>(type), static_cast<long long>(llLen), strHex.c_str());
}

void QueueLogThread::WriteRecord(uint16_t type, const char* lpData, int64_t llLen) {
    int iAttempts = 0;
    for (;;) {
        if (IsAbandoned()) {
            return;  // the drain ran out of time and has logged the record
        }
        if (!EnsureConnected()) {
            if (!Pause(m_iReopenInterval)) {
                return;  // the drain ran out of time and has logged the record
            }
            continue;
        }
        LOG_WRITE_RESULT res = m_lpDb->CallOnNetMessage(type, lpData, llLen);
        if (res == LOG_WRITTEN) {
            m_llWritten.fetch_add(1);
            return;
        }
        if (res == LOG_SKIPPED) {
            return;
        }
        if (res == LOG_FAILED) {
            LogDropped(type, lpData, llLen, "refused by the database");
            return;
        }
        // The connection failed under the call (or the call was cut off): the
        // record is kept and written again on a fresh connection.
        if (++iAttempts >= kMaxWriteAttempts) {
            LogDropped(type, lpData, llLen, "failed writes");
            return;
        }
        __log(_ERROR, "QueueLogThread::Run",
              "write of type[%u] failed with the connection, attempt [%d] of [%d], reconnecting",
              static_cast<unsigned>(type), iAttempts, kMaxWriteAttempts);
        m_bDbReady = false;
        m_bDownLogged = false;
        if (!EnsureConnected() && !Pause(m_iReopenInterval)) {
            return;  // the drain ran out of time and has logged the record
        }
    }
}

void QueueLogThread::SetHeld(uint16_t type, const char* lpData, int64_t llLen) {
    std::lock_guard<std::mutex> lock(m_mtState);
    m_usHeldType = type;
    m_lpHeld = lpData;
    m_llHeldLen = llLen;
}

void QueueLogThread::Run() {
    if (m_lpSpool != nullptr) {
        RunSpooled();
        std::lock_guard<std::mutex> lock(m_mtState);
        m_bFinished = true;
        m_cvState.notify_all();
        return;
    }
    std::vector<char> buffer(static_cast<size_t>(m_iMsgLen));
    for (;;) {
        if (IsAbandoned()) {
            break;
        }
        // Records stay in the queue while the database is down; a stop with
        // nothing queued ends the worker at once.
        if (!EnsureConnected()) {
            if (IsStopping() && m_lpMsgQue->GetCount() == 0) {
                break;
            }
            if (!Pause(m_iReopenInterval)) {
                break;
            }
            continue;
        }
        uint16_t type = 0;
        int64_t llLen = 0;
        {
            // Taking a record and marking it held is one step for a drain
            // that gives up: each record is then either still queued or held,
            // and the drain logs it either way.
            std::lock_guard<std::mutex> take(m_mtTake);
            if (IsAbandoned()) {
                break;
            }
            llLen = m_lpMsgQue->DeQueue(&type, buffer.data(), m_iMsgLen, IsStopping() ? 0 : -1);
            if (llLen > 0) {
                SetHeld(type, buffer.data(), llLen);
            }
        }
        if (llLen == -2) {
            if (IsStopping()) {
                break;  // drained
            }
            continue;
        }
        if (llLen <= 0) {
            continue;
        }
        WriteRecord(type, buffer.data(), llLen);
        SetHeld(0, nullptr, 0);
    }
    // Notified under the lock: once the owner sees m_bFinished it may destroy
    // the object, and this thread touches nothing of it after the unlock.
    std::lock_guard<std::mutex> lock(m_mtState);
    m_bFinished = true;
    m_cvState.notify_all();
}

bool QueueLogThread::AwaitWorker(int iTimeoutSec, bool (*fnInterrupted)(),
                                 std::unique_lock<std::mutex>& take, int& iLeft) {
    {
        std::lock_guard<std::mutex> lock(m_mtState);
        m_bStopping = true;
    }
    m_cvState.notify_all();
    m_lpMsgQue->WakeConsumer();
    std::unique_lock<std::mutex> lock(m_mtState);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(iTimeoutSec);
    while (!m_bFinished && std::chrono::steady_clock::now() < deadline) {
        m_cvState.wait_until(lock,
                             std::min(deadline, std::chrono::steady_clock::now() + kInterruptPoll),
                             [this] { return m_bFinished; });
        if (!m_bFinished && fnInterrupted != nullptr && fnInterrupted()) {
            __log(_WARN, "QueueLogThread::StopAndDrain", "second stop signal: the drain ends now");
            break;
        }
    }
    if (m_bFinished)
        return true;
    // Not while the worker is taking a record off the queue (a short step:
    // the stop's wake-up ends a wait for one).
    lock.unlock();
    take.lock();
    lock.lock();
    if (m_bFinished)
        return true;
    // The worker takes nothing more. The record it is writing may or may not
    // reach the database: it goes to the log in full, its last copy (the
    // worker itself, once it sees m_bAbandon, does not log it again).
    m_bAbandon = true;
    if (m_lpHeld != nullptr && m_lpSpool == nullptr) {
        ++iLeft;
        LogDropped(m_usHeldType, m_lpHeld, m_llHeldLen,
                   "being written at exit, its write may still complete");
    }
    return false;
}

int QueueLogThread::ReportSpooledDrain(long long llWritten) {
    // Every record is in the spool: what is not written now is written at
    // the next start (the one in flight perhaps a second time).
    const long long llLeft = static_cast<long long>(m_lpSpool->PendingRecords());
    if (llLeft == 0) {
        __log(_WARN, "QueueLogThread::StopAndDrain",
              "log queue drained, [%lld] records written, none left", llWritten);
    } else {
        __log(_WARN, "QueueLogThread::StopAndDrain",
              "log queue not drained, [%lld] records written, [%lld] left in the spool for "
              "the next start",
              llWritten, llLeft);
    }
    if (GetRefusedCount() > 0) {
        __log(_ERROR, "QueueLogThread::StopAndDrain",
              "[%lld] records were refused while the spool was full",
              static_cast<long long>(GetRefusedCount()));
    }
    return static_cast<int>(llLeft);
}

int QueueLogThread::StopAndDrain(int iTimeoutSec, bool (*fnInterrupted)()) {
    if (iTimeoutSec < 0) {
        iTimeoutSec = 0;
    }
    const int64_t llWrittenBefore = m_llWritten.load();
    // Held from the moment the drain gives up until the queue is emptied
    // into the log, so that the worker takes nothing more.
    std::unique_lock<std::mutex> take(m_mtTake, std::defer_lock);
    __log(_WARN, "QueueLogThread::StopAndDrain",
          "writing [%d] queued records before exit, waiting at most [%d]s",
          static_cast<int>(PendingCount()), iTimeoutSec);
    bool bFinished = false;
    int iLeft = 0;
    if (IsStarted()) {
        bFinished = AwaitWorker(iTimeoutSec, fnInterrupted, take, iLeft);
    }
    m_cvState.notify_all();
    long long llWritten = static_cast<long long>(m_llWritten.load() - llWrittenBefore);
    if (m_lpSpool != nullptr) {
        return ReportSpooledDrain(llWritten);
    }
    if (!bFinished) {
        // What is still queued does not reach the database: each record goes
        // to the log in full.
        std::vector<char> buffer(static_cast<size_t>(m_iMsgLen));
        uint16_t type = 0;
        int64_t llLen = 0;
        while ((llLen = m_lpMsgQue->DeQueue(&type, buffer.data(), m_iMsgLen, 0)) > 0) {
            ++iLeft;
            LogDropped(type, buffer.data(), llLen, "left in the queue at exit");
        }
    }
    if (iLeft == 0) {
        __log(_WARN, "QueueLogThread::StopAndDrain",
              "log queue drained, [%lld] records written, none left", llWritten);
    } else {
        __log(_ERROR, "QueueLogThread::StopAndDrain",
              "log queue not drained in [%d]s, [%lld] records written, [%d] left unwritten",
              iTimeoutSec, llWritten, iLeft);
    }
    if (GetRefusedCount() > 0) {
        __log(_ERROR, "QueueLogThread::StopAndDrain",
              "[%lld] records were refused while the queue was full",
              static_cast<long long>(GetRefusedCount()));
    }
    return iLeft;
}

bool QueueLogThread::DrainAtExit(QueueLogThread* lpWorker) {
    if (lpWorker == nullptr) {
        return true;
    }
    // The stop signals are blocked in every thread: a second one waits
    // pending for this thread to take it.
    lpWorker->StopAndDrain(
        static_cast<int>(ServiceSettingInt(g_cfg, "qp_coin_interface_db", "drain_timeout")), [] {
            sigset_t stopSignals;
            sigemptyset(&stopSignals);
            sigaddset(&stopSignals, SIGTERM);
            sigaddset(&stopSignals, SIGINT);
            timespec zero{0, 0};
            return sigtimedwait(&stopSignals, nullptr, &zero) > 0;
        });
    return lpWorker->HasFinished() || !lpWorker->IsStarted();
}
