// ServiceProcess: runs a copy of build/bin/QueueServer as a real process in a
// temporary directory of its own, beside a QueueServer.cfg that the test
// writes there, and reads what it logs.
//
//   qs_test::ServiceProcess svc;              // temp dir + copy of the binary
//   ASSERT_TRUE(svc.Configure("127.0.0.1:21001", {"listen/allow=10.0.0.0/8"}));
//                                             // or any text at ConfigPath()
//   ASSERT_TRUE(svc.Start());
//   ASSERT_TRUE(svc.WaitListening());         // "listen and start service success"
//   ...
//   EXPECT_EQ(svc.Stop(SIGTERM), 0);          // exit status
//
// Waits poll with a deadline. The process is ended by its pid only, and the
// destructor kills (SIGKILL) and reaps a process that is still running, then
// removes the directory (kept when QS_KEEP_SERVICE_DIRS is set).
// Not thread-safe: one test thread drives one ServiceProcess.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace qs_test {

class ServiceProcess {
public:
    // Exit results beyond 0..255: killed by a signal (128 + signal), or still
    // running when the deadline passed.
    static constexpr int kTimedOut = -1;

    ServiceProcess();
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    // The service's own directory, its configuration file, its log directory.
    const std::string& Dir() const { return m_strDir; }
    std::string ConfigPath() const { return m_strDir + "/QueueServer.cfg"; }
    std::string LogDir() const { return m_strDir + "/log"; }

    // Whether the directory and the copy of the binary are ready.
    bool Ready() const { return m_bReady; }

    // Writes ConfigPath() for the local stack with scripts/make-config.sh
    // (WriteConfig of QsStack.h): listen address strListen ("host:port") and
    // "section/key=value" overrides ("-" as the value removes the key).
    bool Configure(const std::string& strListen, const std::vector<std::string>& vOverrides = {});

    // Command-line arguments of the next Start (none unless set).
    void SetArguments(const std::vector<std::string>& vArgs) { m_vArgs = vArgs; }

    // Starts the copy in Dir() (standard output and error go to
    // Dir()/stdout.txt). False when it could not be started.
    bool Start();
    // The next Start runs the service as uid/gid (no supplementary groups)
    // with that umask, as its unit does; the test process must be root and
    // the directory the user's.
    void RunAs(uid_t uid, gid_t gid, mode_t umask) {
        m_uid = uid;
        m_gid = gid;
        m_umask = umask;
        m_bRunAs = true;
    }
    pid_t Pid() const { return m_pid; }
    bool Running();

    // Waits until the log shows that the service listens; false when the
    // process exits first or the deadline passes.
    bool WaitListening(std::chrono::milliseconds timeout = std::chrono::seconds(15));

    // Waits until the log contains strNeedle (after the first lSkip
    // occurrences); false at the deadline.
    bool WaitForLog(const std::string& strNeedle,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10), size_t lSkip = 0);

    // Everything the service wrote to its log files so far.
    std::string Log() const;
    // Number of occurrences of strNeedle in Log().
    size_t CountInLog(const std::string& strNeedle) const;

    // Sends iSignal and waits for the exit: the exit status (0..255),
    // 128 + signal when a signal ended it, kTimedOut when it still ran at the
    // deadline (it is then killed and reaped).
    int Stop(int iSignal, std::chrono::milliseconds timeout = std::chrono::seconds(15));
    // Waits for the exit without sending anything; same results as Stop.
    int WaitExit(std::chrono::milliseconds timeout = std::chrono::seconds(15));

private:
    int Reap(int iStatus);

    std::string m_strDir;
    std::vector<std::string> m_vArgs;
    bool m_bReady = false;
    pid_t m_pid = -1;
    int m_iExit = kTimedOut;
    bool m_bRunAs = false;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    mode_t m_umask = 022;
};

}  // namespace qs_test
