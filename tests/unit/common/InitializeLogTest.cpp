// InitializeLog works from the executable's own directory: the test copies
// its binary into a private directory and runs the copy, which sets up the
// global log from the QueueServer.cfg beside it and writes through __log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Common/log.h"
#include "TempDir.h"

extern char** environ;

namespace {

// Only the presence of this variable is tested, not its value.
constexpr char kChildFlag[] = "QS_INITIALIZE_LOG_CHILD";

// Inside the copied binary this runs before any test and ends the process.
struct ChildRun {
    // g_childRun is a global, so this runs during static initialisation, ahead of main. In the
    // parent it returns at once; in the child each failing step has its own exit code.
    ChildRun() {
        if (getenv(kChildFlag) == nullptr)
            return;
        __log(_ERROR, "Start", "before set-up");
        // Leaving the directory first makes the later cwd line meaningful: it can only name the
        // executable's directory if InitializeLog went there.
        if (chdir("/") != 0)
            _exit(3);
        if (!InitializeLog("QueueServer.cfg"))
            _exit(4);
        char szCwd[1024];
        if (getcwd(szCwd, sizeof(szCwd)) == nullptr)
            _exit(5);
        printf("cwd=%s\n", szCwd);
        __log(_DEBUG, "Start", "dropped %d", 1);
        __log(_WARN, "CQueueServer::Start", "kept %s", "100%");
        // _exit does not flush stdio, so without this the buffered output would be lost.
        fflush(stdout);
        _exit(0);
    }
} g_childRun;

TEST(InitializeLog, FromOwnDirectory) {
    if (getenv(kChildFlag) != nullptr)
        GTEST_SKIP();
    TempDir dir;
    char szExe[1024];
    // readlink adds no terminator, so the path is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", szExe, sizeof(szExe) - 1);
    ASSERT_GT(n, 0);
    const std::string copy = dir.File("log_child");
    std::filesystem::copy_file(std::string(szExe, n), copy);
    dir.Write("QueueServer.cfg", "[log]\r\nlevel=Warn\r\nFileName=queue.log\r\n");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = dir.File("stdout");
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    char* argv[] = {const_cast<char*>(copy.c_str()), nullptr};
    std::string flag = std::string(kChildFlag) + "=1";
    std::string tz = "TZ=UTC";
    // The child gets just these two variables; UTC does not depend on the parent's settings.
    char* envp[] = {flag.data(), tz.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, copy.c_str(), &actions, nullptr, argv, envp), 0);
    posix_spawn_file_actions_destroy(&actions);
    int iWait = 0;
    // The output is complete only after the child has ended.
    ASSERT_EQ(waitpid(pid, &iWait, 0), pid);
    std::string stdoutText = ReadFile(out);
    ASSERT_TRUE(WIFEXITED(iWait));
    ASSERT_EQ(WEXITSTATUS(iWait), 0) << stdoutText;

    // getcwd reports a path without symbolic links, so the expected one is resolved too.
    EXPECT_NE(stdoutText.find("cwd=" + std::filesystem::canonical(dir.Path()).string() + "\n"),
              std::string::npos)
        << stdoutText;
    EXPECT_EQ(stdoutText.find("before set-up"), std::string::npos);
    EXPECT_EQ(stdoutText.find("dropped"), std::string::npos);
    EXPECT_NE(stdoutText.find("[WARN] [CQueueServer::Start] kept 100%\x1b[0m\r\n"),
              std::string::npos)
        << stdoutText;

    std::string file = ReadFile(dir.File("log/queue.log"));
    // The child uses the real clock, so the 20 characters of date, time and blank are skipped.
    ASSERT_GT(file.size(), 20u) << file;
    EXPECT_EQ(file.substr(20), "[WARN] [CQueueServer::Start] kept 100%\r\n");
}

}  // namespace
