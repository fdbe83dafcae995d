// The engine out of descriptors. A child process (this binary again, running
// only the child test) serves under a descriptor limit that leaves room for
// two connections; its spare descriptor lies above the limit, so the first
// shortage loses it. The clients run in this process, whose descriptors do
// not count against the child's limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Common/log.h"
#include "EngineTestSupport.h"

extern char** environ;

using namespace enginetest;

namespace {

constexpr char kChildFlag[] = "QS_FD_LIMIT_CHILD";
constexpr int kReportFd = 200;   // child to parent: the port
constexpr int kControlFd = 201;  // parent to child: end of stream ends the child
constexpr int kSlots = 2;

bool Echoes(Client& client) {
    std::string request = MakeMessage(kEcho, "ping"), reply;
    return client.Send(request) && client.Recv(reply, request.size(), 3000) && reply == request;
}

bool IsOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

TEST(FdLimit, ChildServesUnderALowDescriptorLimit) {
    if (getenv(kChildFlag) == nullptr)
        GTEST_SKIP()
            << "runs only as the child of ShortageShedsPendingConnectionsAndAcceptingResumes";
    // The lowest free descriptors are held while the engine starts, so that
    // everything the engine opens lies above them; freed, they are the only
    // descriptors below the limit.
    g_log.SetLevel(_WARN);
    std::vector<int> vecHeld;
    for (int i = 0; i < kSlots; ++i) vecHeld.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_GE(vecHeld.back(), 0);
    TestProvider provider;
    ASSERT_TRUE(provider.Initialize(0, 0, 20, 120, 1, 0, 0));
    uint16_t usPort = provider.Listen();
    ASSERT_NE(usPort, 0);
    const int iLimit = vecHeld.back() + 1;
    for (int fd : vecHeld) close(fd);
    int iFree = 0;
    for (int fd = 0; fd < iLimit; ++fd) iFree += IsOpen(fd) ? 0 : 1;
    ASSERT_EQ(iFree, kSlots);

    rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    low.rlim_cur = static_cast<rlim_t>(iLimit);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    ASSERT_EQ(write(kReportFd, &usPort, sizeof(usPort)), static_cast<ssize_t>(sizeof(usPort)));

    pollfd pfd{kControlFd, POLLIN, 0};
    poll(&pfd, 1, 30000);
    // Shutting down needs a descriptor of its own.
    setrlimit(RLIMIT_NOFILE, &old);
    provider.Shutdown();
}

// Runs the child test in a process of its own; the pid, or -1.
pid_t SpawnChild(int iReportFd, int iControlFd, int iOutputFd) {
    char szExe[1024];
    ssize_t n = readlink("/proc/self/exe", szExe, sizeof(szExe) - 1);
    if (n <= 0)
        return -1;
    szExe[n] = '\0';
    std::string filter = "--gtest_filter=FdLimit.ChildServesUnderALowDescriptorLimit";
    char* argv[] = {szExe, filter.data(), nullptr};
    std::vector<std::string> vecEnv;
    for (char** lpEnv = environ; *lpEnv != nullptr; ++lpEnv) vecEnv.emplace_back(*lpEnv);
    vecEnv.push_back(std::string(kChildFlag) + "=1");
    std::vector<char*> envp;
    for (std::string& s : vecEnv) envp.push_back(s.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, iReportFd, kReportFd);
    posix_spawn_file_actions_adddup2(&actions, iControlFd, kControlFd);
    posix_spawn_file_actions_adddup2(&actions, iOutputFd, 1);
    pid_t pid = -1;
    if (posix_spawn(&pid, szExe, &actions, nullptr, argv, envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits for the child within iMs, killing it when overdue; its wait status.
int Reap(pid_t pid, int iMs) {
    int iStatus = 0;
    if (WaitUntil([&] { return waitpid(pid, &iStatus, WNOHANG) == pid; }, iMs))
        return iStatus;
    kill(pid, SIGKILL);
    waitpid(pid, &iStatus, 0);
    return iStatus;
}

TEST(FdLimit, ShortageShedsPendingConnectionsAndAcceptingResumes) {
    if (getenv(kChildFlag) != nullptr)
        GTEST_SKIP();
    int report[2], control[2], output[2];
    ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(control, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
    pid_t pid = SpawnChild(report[1], control[0], output[1]);
    close(report[1]);
    close(control[0]);
    close(output[1]);
    ASSERT_GT(pid, 0);
    struct ChildGuard {
        pid_t pid;
        int iReport, iControl, iOutput;
        ~ChildGuard() {
            close(iControl);  // tells the child to stop
            close(iReport);
            close(iOutput);
            if (pid > 0)
                Reap(pid, 10000);
        }
    } guard{pid, report[0], control[1], output[0]};

    uint16_t usPort = 0;
    pollfd pfd{report[0], POLLIN, 0};
    ASSERT_EQ(poll(&pfd, 1, 10000), 1);
    ASSERT_EQ(read(report[0], &usPort, sizeof(usPort)), static_cast<ssize_t>(sizeof(usPort)));

    Client first(usPort), second(usPort);
    ASSERT_TRUE(Echoes(first));
    ASSERT_TRUE(Echoes(second));

    // No descriptor left and the spare lost: this one waits in the backlog.
    Client pending(usPort);
    ASSERT_TRUE(pending.Connected());
    // A descriptor comes back: it becomes the spare again, and the pending
    // connection is shed with it instead of hanging.
    first.Close();
    EXPECT_TRUE(pending.WaitEnd());
    EXPECT_TRUE(Echoes(second));

    // Once a client leaves, a new one is accepted and served by the listener.
    second.Close();
    std::unique_ptr<Client> admitted;
    EXPECT_TRUE(WaitUntil([&] {
        admitted = std::make_unique<Client>(usPort);
        return Echoes(*admitted);
    }));
    // Full again: a further client is shed at once, the admitted one is kept.
    Client beyond(usPort);
    ASSERT_TRUE(beyond.Connected());
    EXPECT_TRUE(beyond.WaitEnd());
    EXPECT_TRUE(Echoes(*admitted));

    close(guard.iControl);
    guard.iControl = -1;
    const int iStatus = Reap(pid, 10000);
    guard.pid = -1;
    std::string text;  // the child has ended: its whole output is in the pipe
    char buf[4096];
    for (ssize_t r; (r = read(guard.iOutput, buf, sizeof(buf))) > 0;) text.append(buf, r);
    EXPECT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0) << iStatus << "\n" << text;

    // One line when the shortage starts, one when accepting works again, not
    // one per attempt while the listener waits.
    auto count = [&](const std::string& line) {
        size_t n = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("out of descriptors"), 1u) << text;
    EXPECT_EQ(count("descriptors are available again"), 1u) << text;
    // Every connection shed with the spare is on a refusal line, with the
    // count since the line before: at least the pending one and the one
    // beyond (attempts while the admitted one waited may add to them).
    const std::string strRefused = "connections refused for want of descriptors (EMFILE/ENFILE): ";
    uint64_t ulShed = 0;
    for (size_t at = text.find(strRefused); at != std::string::npos;
         at = text.find(strRefused, at + 1)) {
        ulShed += strtoull(text.c_str() + at + strRefused.size(), nullptr, 10);
    }
    EXPECT_GE(ulShed, 2u) << text;
}

}  // namespace
