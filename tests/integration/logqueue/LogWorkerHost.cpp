// A process that runs the service's log-worker start-up and shutdown steps on
// the real classes, for the tests of a stop with records still queued (the
// service's own request handlers are what queue records in production).
//
//   logqueue_worker_host COUNT FIRST_USER_ID
//
// Reads QueueServer.cfg beside itself, starts the log worker as the service
// does, queues COUNT records of every written type for user ids from
// FIRST_USER_ID on, logs "[COUNT] records queued", waits for SIGTERM or
// SIGINT, then drains as the service's main does.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "AesLib/aes.h"
#include "Common/IniFile.h"
#include "Common/Mutex.h"
#include "Common/log.h"
#include "TestRecords.h"
#include "src/QueueLogThread.h"
#include "src/ServiceStages.h"

int main(int argc, char** argv) {
    int iCount = argc > 1 ? std::atoi(argv[1]) : 0;
    int iFirstUser = argc > 2 ? std::atoi(argv[2]) : 0;
    InitializeLog("QueueServer.cfg");
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    if (g_cfg.InitFile("QueueServer.cfg") != 1 || !aes_load_key(g_cfg)) {
        __log(_ERROR, "main", "QueueServer.cfg not usable");
        return 1;
    }
    CMutex mutMapThread(true);
    std::unique_ptr<QueueLogThread> lpWorker = CreateLogWorker(g_cfg);
    StartLogWorker(*lpWorker, mutMapThread);
    for (int i = 0; i < iCount; ++i) {
        QueueRecord(*lpWorker, kWrittenTypes[i % 6], iFirstUser + i);
    }
    __log(_DEBUG, "main", "[%d] records queued", iCount);
    int iSignal = 0;
    while (sigwait(&stopSignals, &iSignal) != 0) {
    }
    __log(_DEBUG, "main", "signal[%d] received, stopping", iSignal);
    if (!QueueLogThread::DrainAtExit(lpWorker.get())) {
        __log(_DEBUG, "main", "%s has been exit !", argv[0]);
        _exit(0);
    }
    __log(_DEBUG, "main", "%s has been exit !", argv[0]);
    lpWorker.reset();  // as the service's own destruction of its worker
    return 0;
}
