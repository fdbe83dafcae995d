// QueueServer: process entry. Starts the service, waits for SIGTERM or SIGINT
// (SIGHUP reopens the log file meanwhile), shuts the service down. A service
// manager is told READY=1 once the service is up and STOPPING=1 at the stop.
// Exit status 0 after a normal stop, 1 when the service could not start
// (an unreadable configuration file included), so that a service manager
// sees a failed start; 2 for a wrong command line.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "Common/log.h"
#include "QsVersion.h"
#include "QueueServer.h"
#include "ServiceCommandLine.h"
#include "ServiceNotify.h"

namespace {

// The options that answer without starting: their exit status, or -1 to run.
int AnswerWithoutStarting(const ServiceOptions& opt) {
    switch (opt.eAction) {
        case ServiceOptions::Action::Help:
            fputs(ServiceUsage(), stdout);
            return 0;
        case ServiceOptions::Action::Version:
            printf("QueueServer %s\n", QS_VERSION_STRING);
            return 0;
        case ServiceOptions::Action::Usage:
            fprintf(stderr, "QueueServer: %s\n%s", opt.strError.c_str(), ServiceUsage());
            return 2;
        case ServiceOptions::Action::Run:
            break;
    }
    return -1;
}

// Opens the log and checks that the configuration file can be read; false
// after one line. strConfigFile receives the file's name relative to the
// working directory.
bool OpenLogAndConfiguration(const ServiceOptions& opt, std::string& strConfigFile) {
    // Without -c the binary's directory becomes the working one; with it,
    // the configuration's directory, so that log/ lies beside the file.
    strConfigFile = "QueueServer.cfg";
    if (opt.strConfig.empty()) {
        InitializeLog(strConfigFile.c_str());
    } else if (!EnterConfigDirectory(opt.strConfig, strConfigFile)) {
        const int iErr = errno;
        g_log.SetLevel(_ALL);  // no log directory to write to: standard output only
        __log(_ERROR, "main",
              "configuration file [%s] cannot be read: its directory cannot be entered, "
              "errno[%d] %s, the service does not start !",
              opt.strConfig.c_str(), iErr, strerror(iErr));
        return false;
    } else {
        g_log.Initialize(strConfigFile.c_str(), nullptr);
    }
    __log(_DEBUG, "main", "**************** staring %s v4.0.1.1 ****************\r\n",
          "QueueServer");
    const std::string strConfigPath = AbsolutePath(strConfigFile.c_str());
    const int iConfigProblem = ConfigFileProblem(strConfigFile.c_str());
    if (iConfigProblem == -1) {
        __log(_ERROR, "main", "configuration file [%s] is empty, the service does not start !",
              strConfigPath.c_str());
        return false;
    }
    if (iConfigProblem != 0) {
        __log(_ERROR, "main",
              "configuration file [%s] cannot be read, errno[%d] %s, the service does not start !",
              strConfigPath.c_str(), iConfigProblem, strerror(iConfigProblem));
        return false;
    }
    __log(_DEBUG, "main", "version [%s], configuration file [%s]", QS_VERSION_STRING,
          strConfigPath.c_str());
    return true;
}

// Waits for SIGTERM or SIGINT (blocked in every thread), reopening the log
// file at each SIGHUP meanwhile.
void AwaitStopSignal(const sigset_t& stopSignals) {
    NotifyServiceManager("READY=1");
    int iSignal = 0;
    while (sigwait(&stopSignals, &iSignal) != 0 || iSignal == SIGHUP) {
        if (iSignal == SIGHUP)
            ReopenLogFile();
        iSignal = 0;
    }
    __log(_DEBUG, "main", "signal[%d] received, stopping", iSignal);
    NotifyServiceManager("STOPPING=1");
}

}  // namespace

int main(int argc, char** argv) {
    const ServiceOptions opt = ParseServiceOptions(argc, argv);
    const int iAnswered = AnswerWithoutStarting(opt);
    if (iAnswered >= 0)
        return iAnswered;
    std::string strConfigFile;
    if (!OpenLogAndConfiguration(opt, strConfigFile))
        return 1;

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
        lpServer = std::make_unique<CQueueServer>(strConfigFile.c_str());
        iResult = lpServer->Start();
    } catch (const std::bad_alloc&) {
        __log(_ERROR, "main", "out of memory during start-up, the service does not start !");
        _exit(1);
    }
    if (iResult == 0) {
        AwaitStopSignal(stopSignals);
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
