// ScriptProcess: runs a command (one of the repository's scripts, cmake) as a
// user runs it from a terminal: a clean environment (only the variables
// given, plus HOME and the search path of a normal Debian user when they are
// not given), in a process group of its own as a terminal's foreground job,
// standard input from /dev/null, standard output and error to a file.
//
//   qs_test::ScriptProcess p;
//   ASSERT_TRUE(p.Start({SourceDir() + "/scripts/stack.sh", "start"},
//                       {"QS_STACK_DIR=" + dir}, dir + "/start.txt"));
//   EXPECT_EQ(p.Wait(std::chrono::seconds(60)), 0) << p.Output();
//
// Every wait has a deadline. A group still running at a deadline, or when the
// object goes away, is killed (SIGKILL to the group this object started) and
// its leader reaped. Not thread-safe: one test thread drives one object.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace qs_test {

// The search path a user who is not root gets on Debian: no /usr/sbin.
constexpr const char* kUserPath = "/usr/local/bin:/usr/bin:/bin";

// The repository root (QS_SOURCE_DIR of the test's environment).
std::string SourceDir();

class ScriptProcess {
public:
    // Exit results beyond 0..255: 128 + signal when a signal ended it;
    // kTimedOut when it still ran at the deadline.
    static constexpr int kTimedOut = -1;

    ScriptProcess() = default;
    ~ScriptProcess();
    ScriptProcess(const ScriptProcess&) = delete;
    ScriptProcess& operator=(const ScriptProcess&) = delete;

    // Starts vArgs (vArgs[0] looked up in the PATH of vEnv) with the
    // environment vEnv ("NAME=value"); output appends to strOutput.
    bool Start(const std::vector<std::string>& vArgs, const std::vector<std::string>& vEnv,
               const std::string& strOutput);
    pid_t Pid() const { return m_pid; }
    bool Running();

    // Sends iSignal to the whole process group, as a terminal does on Ctrl-C.
    void SignalGroup(int iSignal);

    // Waits for the exit: its status as described at kTimedOut.
    int Wait(std::chrono::milliseconds timeout);

    // What the command wrote so far.
    std::string Output() const;

private:
    int Reap(int iStatus);
    void Kill();

    pid_t m_pid = -1;
    int m_iExit = kTimedOut;
    std::string m_strOutput;
};

// Runs vArgs to its end (see ScriptProcess::Start); its exit result, and the
// output in *lpOutput when given.
int RunCommand(const std::vector<std::string>& vArgs, const std::vector<std::string>& vEnv,
               const std::string& strOutputFile, std::chrono::milliseconds timeout,
               std::string* lpOutput = nullptr);

// Whether a server holds 127.0.0.1:port (a bind with SO_REUSEADDR fails).
bool PortInUse(int iPort);
// The program listening on port, as ss(8) shows it; "another program" when it
// cannot tell.
std::string PortHolder(int iPort);

// All files of a directory (a service's log directory) read one after another.
std::string ReadFiles(const std::string& strDir);

}  // namespace qs_test
