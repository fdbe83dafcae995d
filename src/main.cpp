// QueueServer: process entry. Starts the service, waits for SIGTERM or SIGINT
// (SIGHUP reopens the log file meanwhile), shuts the service down. A service
// manager is told READY=1 once the service is up and STOPPING=1 at the stop.
// Exit status 0 after a normal stop, 1 when the service could not start, so
// that a service manager sees a failed start.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <new>

#include "Common/log.h"
#include "QueueServer.h"
#include "ServiceNotify.h"

int main(int argc, char** argv) {
    (void)argc;
    InitializeLog("QueueServer.cfg");
    __log(_DEBUG, "main", "**************** staring %s v4.0.1.1 ****************\r\n",
          "QueueServer");

    // Block the stop signals and SIGHUP before any thread exists: every
    // thread inherits the mask, and the main thread alone takes them with
    // sigwait. A signal that arrives during start-up waits until the service
    // is up (or is dropped with the process when the start fails).
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // An allocation that fails during start-up ends the start with a line,
    // not with an abort; threads may run already, so no destructor follows.
    std::unique_ptr<CQueueServer> lpServer;
    int64_t iResult = -1;
    try {
        lpServer = std::make_unique<CQueueServer>();
        iResult = lpServer->Start();
    } catch (const std::bad_alloc&) {
        __log(_ERROR, "main", "out of memory during start-up, the service does not start !");
        _exit(1);
    }
    if (iResult == 0) {
        NotifyServiceManager("READY=1");
        int iSignal = 0;
        while (sigwait(&stopSignals, &iSignal) != 0 || iSignal == SIGHUP) {
            if (iSignal == SIGHUP)
                ReopenLogFile();
            iSignal = 0;
        }
        __log(_DEBUG, "main", "signal[%d] received, stopping", iSignal);
        NotifyServiceManager("STOPPING=1");
    } else {
        __log(_ERROR, "main", "Start() error [%lld], the service stops", (long long)iResult);
    }

    // The engine first (every connection closed and released, threads
    // stopped, so no handler queues a coin-change record any more), then
    // the log worker writes what is still queued. If it is still inside a
    // database call, the process ends without running destructors under it.
    bool bLogStopped = lpServer->Stop();
    __log(_DEBUG, "main", "%s has been exit !\r\n", argv[0]);
    if (!bLogStopped)
        _exit(iResult == 0 ? 0 : 1);
    lpServer.reset();
    return iResult == 0 ? 0 : 1;
}
