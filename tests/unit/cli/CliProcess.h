// Runs the built queue-cli (QS_BIN_DIR, else beside the test binary) as a
// process of its own with standard input from /dev/null and collects its
// exit status and output. Every run is bounded: one still running after
// its time-out is killed by its pid and reported as a test failure.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qs_test {

struct CliOutput {
    int iStatus = -1;  // exit status; -1 when it did not exit by itself
    std::string strOut, strErr;
};

inline std::string QueueCliPath() {
    const char* lpszBin = getenv("QS_BIN_DIR");
    if (lpszBin != nullptr && *lpszBin != '\0')
        return std::string(lpszBin) + "/queue-cli";
    char szExe[1024];
    const ssize_t n = readlink("/proc/self/exe", szExe, sizeof(szExe) - 1);
    const std::string strExe(szExe, n > 0 ? static_cast<size_t>(n) : 0);
    return strExe.substr(0, strExe.rfind('/')) + "/queue-cli";
}

inline std::string SlurpFile(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline CliOutput RunQueueCli(const std::vector<std::string>& vArgs,
                             std::chrono::seconds timeout = std::chrono::seconds(20)) {
    CliOutput result;
    char szDir[] = "/tmp/qs-cli-run-XXXXXX";
    if (mkdtemp(szDir) == nullptr) {
        ADD_FAILURE() << "no temporary directory";
        return result;
    }
    const std::string strDir = szDir, strOut = strDir + "/out", strErr = strDir + "/err";
    const std::string strCli = QueueCliPath();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, strOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, strErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<std::string> vCopies{strCli};
    vCopies.insert(vCopies.end(), vArgs.begin(), vArgs.end());
    std::vector<char*> vArgv;
    for (std::string& a : vCopies) vArgv.push_back(a.data());
    vArgv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, strCli.c_str(), &actions, nullptr, vArgv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc == 0) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        int iWait = 0;
        pid_t w;
        while ((w = waitpid(pid, &iWait, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (w == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &iWait, 0);
            ADD_FAILURE() << "queue-cli did not end by itself";
        } else if (WIFEXITED(iWait)) {
            result.iStatus = WEXITSTATUS(iWait);
        }
        result.strOut = SlurpFile(strOut);
        result.strErr = SlurpFile(strErr);
    } else {
        ADD_FAILURE() << "cannot start " << strCli;
    }
    unlink(strOut.c_str());
    unlink(strErr.c_str());
    rmdir(strDir.c_str());
    return result;
}

}  // namespace qs_test
