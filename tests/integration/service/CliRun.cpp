/*
 * Starts queue-cli as a child process with its output and error streams sent to files in a
 * temporary directory, polls for its end, and returns the exit status with both texts. Slurp reads
 * those files once the child is gone. A failed start or an overrun is recorded as a test failure,
 * and the caller still gets a CliRun with iExit at -1.
 */
#include "CliRun.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "QsStack.h"

extern char** environ;

namespace qs_test {

std::string Slurp(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

CliRun RunCli(const std::vector<std::string>& vArgs) {
    QsTempDir dir("qs-cli-run");
    const std::string strCli = QsStack::Get().strBinDir + "/queue-cli";
    const std::string strOut = dir.Path() + "/out", strErr = dir.Path() + "/err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, strOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, strErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // posix_spawn wants writable char pointers, hence the copies. The list must be complete before
    // pointers are taken, since growing it could move the strings.
    std::vector<std::string> vCopies{strCli};
    vCopies.insert(vCopies.end(), vArgs.begin(), vArgs.end());
    std::vector<char*> vArgv;
    for (std::string& a : vCopies) vArgv.push_back(a.data());
    vArgv.push_back(nullptr);
    CliRun run;
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, strCli.c_str(), &actions, nullptr, vArgv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << strCli;
        return run;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int iStatus = 0;
    // WNOHANG gives 0 while the child still runs, which leaves room to check the deadline.
    while (waitpid(pid, &iStatus, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // Reaps the killed child; -1 then skips the status macros below.
            waitpid(pid, &iStatus, 0);
            ADD_FAILURE() << "queue-cli did not end by itself";
            iStatus = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (iStatus != -1 && WIFEXITED(iStatus))
        run.iExit = WEXITSTATUS(iStatus);
    run.strOut = Slurp(strOut);
    run.strErr = Slurp(strErr);
    return run;
}

}  // namespace qs_test
