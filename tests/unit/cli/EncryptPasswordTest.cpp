#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "AesLib/aes.h"

// Handed to posix_spawn so that the child gets the environment of this test.
extern char** environ;

namespace {

// What one run left behind. iStatus keeps its -1 when the child could not be started or was ended
// by a signal, so a comparison with an expected exit status fails then.
struct CliResult {
    int iStatus = -1;  // exit status, or -1 when the process did not exit normally
    std::string out, err;
};

// Reads a whole file. A file that cannot be opened gives an empty string, the same as an empty
// file.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class CliFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // QS_BIN_DIR names the directory of the built binaries; without it,
        // the directory of this test, where the build puts them too.
        const char* lpszBin = getenv("QS_BIN_DIR");
        // An empty QS_BIN_DIR counts as not set; otherwise the path would become "/queue-cli" in
        // the root directory.
        if (lpszBin != nullptr && *lpszBin != '\0') {
            m_cli = std::string(lpszBin) + "/queue-cli";
        } else {
            char szExe[1024];
            // readlink writes no terminating zero, so the string below is built from the returned
            // length n.
            ssize_t n = readlink("/proc/self/exe", szExe, sizeof(szExe) - 1);
            ASSERT_GT(n, 0);
            std::string exe(szExe, n);
            // The link holds an absolute path, so there is a slash to cut at: "/build/tests/x"
            // gives "/build/tests/queue-cli".
            m_cli = exe.substr(0, exe.rfind('/')) + "/queue-cli";
        }
        ASSERT_EQ(access(m_cli.c_str(), X_OK), 0) << m_cli << " is not there; set QS_BIN_DIR";
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char szDir[] = "/tmp/qs-cli-XXXXXX";
        ASSERT_NE(mkdtemp(szDir), nullptr);
        m_dir = szDir;
    }
    void TearDown() override {
        // rmdir removes only an empty directory, so a test that creates a file of another name has
        // to add it to this list. Names that a test did not create merely make unlink fail, which
        // is ignored.
        for (const char* f : {"in", "out", "err", "QueueServer.cfg"}) unlink(File(f).c_str());
        rmdir(m_dir.c_str());
    }
    std::string File(const std::string& name) const { return m_dir + "/" + name; }

    // Runs queue-cli with args, input on its standard input.
    CliResult Run(const std::vector<std::string>& args, const std::string& input) {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the child opens it.
        std::ofstream(File("in"), std::ios::binary) << input;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, File("in").c_str(), O_RDONLY, 0);
        // Output goes to files and not to pipes, so the child cannot block on a full pipe while
        // waitpid waits for it. O_TRUNC drops the output of an earlier run in the same test.
        posix_spawn_file_actions_addopen(&actions, 1, File("out").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, File("err").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char*> argv{m_cli.data()};
        // argv wants writable char pointers but args is const, hence the copies. The pointers
        // refer into copies and m_cli, so neither may change before the child is started.
        std::vector<std::string> copies(args);
        for (std::string& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);

        CliResult result;
        pid_t pid = -1;
        // posix_spawn returns the error number itself, so any value but 0 means failure. m_cli is
        // used as a path, with no search through PATH.
        int rc = posix_spawn(&pid, m_cli.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(rc, 0) << "cannot start " << m_cli;
        if (rc != 0)
            return result;
        // This wait has no time limit: a child that hangs holds up the test.
        int iWait = 0;
        EXPECT_EQ(waitpid(pid, &iWait, 0), pid);
        if (WIFEXITED(iWait))
            result.iStatus = WEXITSTATUS(iWait);
        // Read after waitpid, when the child has ended and can write no more.
        result.out = Slurp(File("out"));
        result.err = Slurp(File("err"));
        return result;
    }

    std::string m_cli, m_dir;
};

// One accepted call: what goes in, and the key, fill byte and text with which the output must
// decipher.
struct GoodCase {
    const char* lpszName;
    std::vector<std::string> args;  // "@CFG@" stands for the configuration file
    const char* lpszConfig;         // content of that file, or null
    std::string input;
    const char* lpszKey;  // key and fill byte that decipher the output
    unsigned char cFill;
    std::string plain;
};

TEST_F(CliFixture, OutputDecryptsToThePassword) {
    const std::string k47(47, 'p');
    const GoodCase kCases[] = {
        {"key",
         {"encrypt-password", "--key", "abcdef123456"},
         nullptr,
         "secret\n",
         "abcdef123456",
         kAesKeyFillDefault,
         "secret"},
        {"no_newline",
         {"encrypt-password", "--key", "abcdef123456"},
         nullptr,
         "secret",
         "abcdef123456",
         kAesKeyFillDefault,
         "secret"},
        {"crlf",
         {"encrypt-password", "--key", "abcdef123456"},
         nullptr,
         "secret\r\n",
         "abcdef123456",
         kAesKeyFillDefault,
         "secret"},
        {"first_line_only",
         {"encrypt-password", "--key", "abcdef123456"},
         nullptr,
         "pass word\nrest\n",
         "abcdef123456",
         kAesKeyFillDefault,
         "pass word"},
        {"blanks_and_percent_kept",
         {"encrypt-password", "--key", "abcdef123456"},
         nullptr,
         "  50% %s off  \n",
         "abcdef123456",
         kAesKeyFillDefault,
         "  50% %s off  "},
        {"longest_password",
         {"encrypt-password", "--key", "abcdef123456"},
         nullptr,
         k47 + "\n",
         "abcdef123456",
         kAesKeyFillDefault,
         k47},
        {"fill",
         {"encrypt-password", "--key", "k3yk3yk3yk3y", "--fill", "7"},
         nullptr,
         "secret\n",
         "k3yk3yk3yk3y",
         7,
         "secret"},
        {"config",
         {"encrypt-password", "--config", "@CFG@"},
         "[log]\nlevel=debug\n[crypto]\naes_key = zyx987654321\naes_key_fill=42\n",
         "db-pass\n",
         "zyx987654321",
         42,
         "db-pass"},
        {"config_default_fill",
         {"encrypt-password", "--config", "@CFG@"},
         "[crypto]\r\naes_key=zyx987654321\r\n",
         "db-pass\n",
         "zyx987654321",
         kAesKeyFillDefault,
         "db-pass"},
    };
    for (const GoodCase& c : kCases) {
        SCOPED_TRACE(c.lpszName);
        std::vector<std::string> args = c.args;
        if (c.lpszConfig)
            std::ofstream(File("QueueServer.cfg"), std::ios::binary) << c.lpszConfig;
        for (std::string& a : args) {
            if (a == "@CFG@")
                a = File("QueueServer.cfg");
        }
        CliResult r = Run(args, c.input);
        ASSERT_EQ(r.iStatus, 0) << r.err;
        EXPECT_EQ(r.err, "");

        // Upper-case hex of plain + 16 bytes, then a line feed.
        ASSERT_EQ(r.out.size(), 2 * (c.plain.size() + 16) + 1) << r.out;
        EXPECT_EQ(r.out.back(), '\n');
        std::string hex = r.out.substr(0, r.out.size() - 1);
        EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << hex;

        ASSERT_TRUE(aes_set_key(c.lpszKey, c.cFill));
        char szPlain[1024];
        ASSERT_TRUE(decrypt(hex.data(), szPlain, sizeof(szPlain)));
        EXPECT_EQ(std::string(szPlain), c.plain);
    }
    aes_set_key(nullptr, kAesKeyFillDefault);
}

// Key and password are the same in both runs, so equal output would mean that the text depends on
// nothing else and that equal passwords could be recognised by their encrypted form.
TEST_F(CliFixture, TwoRunsGiveDifferentTexts) {
    CliResult a = Run({"encrypt-password", "--key", "abcdef123456"}, "secret\n");
    CliResult b = Run({"encrypt-password", "--key", "abcdef123456"}, "secret\n");
    ASSERT_EQ(a.iStatus, 0);
    ASSERT_EQ(b.iStatus, 0);
    EXPECT_NE(a.out, b.out);
}

// One refused call. Status 2 stands for a wrong set of options, such as a missing value or an
// unknown name; status 1 for options that are well formed but whose key, fill, password or
// configuration file is not usable.
struct BadCase {
    const char* lpszName;
    std::vector<std::string> args;
    const char* lpszConfig;
    std::string input;
    int iStatus;
    const char* lpszMessage;  // part of the error text
};

TEST_F(CliFixture, RefusesBadInvocations) {
    const BadCase kCases[] = {
        {"no_key", {"encrypt-password"}, nullptr, "secret\n", 2, "--key or --config"},
        {"key_and_config",
         {"encrypt-password", "--key", "k", "--config", "@CFG@"},
         "",
         "x\n",
         2,
         "--key or --config"},
        {"key_without_value", {"encrypt-password", "--key"}, nullptr, "x\n", 2, "value"},
        {"unknown_option", {"encrypt-password", "--kee", "k"}, nullptr, "x\n", 2, "unknown"},
        // The key is crypto/aes_key: 12 characters, neither fewer nor more.
        {"empty_key", {"encrypt-password", "--key", ""}, nullptr, "x\n", 1, "has 0 characters"},
        {"short_key",
         {"encrypt-password", "--key", "abcdef12345"},
         nullptr,
         "x\n",
         1,
         "the key has 11 characters; crypto/aes_key has 12"},
        {"long_key",
         {"encrypt-password", "--key", "abcdef1234567"},
         nullptr,
         "x\n",
         1,
         "the key has 13 characters"},
        {"empty_password",
         {"encrypt-password", "--key", "abcdef123456"},
         nullptr,
         "\n",
         1,
         "the password is empty"},
        {"no_input", {"encrypt-password", "--key", "abcdef123456"}, nullptr, "", 1, "empty"},
        {"bad_fill",
         {"encrypt-password", "--key", "abcdef123456", "--fill", "256"},
         nullptr,
         "x\n",
         1,
         "0 to 255"},
        {"password_too_long",
         {"encrypt-password", "--key", "abcdef123456"},
         nullptr,
         std::string(48, 'p') + "\n",
         1,
         "47"},
        {"password_with_nul",
         {"encrypt-password", "--key", "abcdef123456"},
         nullptr,
         std::string("a\0b\n", 4),
         1,
         "NUL"},
        {"missing_config",
         {"encrypt-password", "--config", "/nonexistent/QueueServer.cfg"},
         nullptr,
         "x\n",
         1,
         "the configuration file /nonexistent/QueueServer.cfg: No such file or directory (errno "
         "2)"},
        {"config_without_key",
         {"encrypt-password", "--config", "@CFG@"},
         "[crypto]\nother=1\n",
         "x\n",
         1,
         "crypto/aes_key is missing"},
        {"config_long_key",
         {"encrypt-password", "--config", "@CFG@"},
         "[crypto]\naes_key=abcdefghijklmnopq\n",
         "x\n",
         1,
         "17 characters"},
        {"config_bad_fill",
         {"encrypt-password", "--config", "@CFG@"},
         "[crypto]\naes_key=abc\naes_key_fill=x\n",
         "x\n",
         1,
         "aes_key_fill"},
    };
    for (const BadCase& c : kCases) {
        SCOPED_TRACE(c.lpszName);
        std::vector<std::string> args = c.args;
        if (c.lpszConfig)
            std::ofstream(File("QueueServer.cfg"), std::ios::binary) << c.lpszConfig;
        for (std::string& a : args) {
            if (a == "@CFG@")
                a = File("QueueServer.cfg");
        }
        CliResult r = Run(args, c.input);
        EXPECT_EQ(r.iStatus, c.iStatus);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.lpszMessage), std::string::npos) << r.err;
    }
}

// Reads from fd into text until it contains lpszWanted or the deadline passes.
bool ReadUntil(int fd, std::string& text, const char* lpszWanted,
               std::chrono::steady_clock::time_point deadline) {
    // Text from earlier calls is searched too, so a match already there returns true without
    // reading. As the pieces are joined, a match may also span two reads.
    while (text.find(lpszWanted) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Keeps a negative timeout from poll, which would take it as waiting without limit.
        if (left.count() <= 0)
            return false;
        pollfd pfd{fd, POLLIN, 0};
        // Covers both a timeout and an interrupted call; the loop works out the remaining time
        // again.
        if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buf[256];
        ssize_t n = read(fd, buf, sizeof(buf));
        // On a terminal master, read may fail once the other side is closed, so an error ends the
        // wait like an end of file.
        if (n <= 0)
            return false;
        text.append(buf, n);
    }
    return true;
}

// Typed on a terminal, the password is not echoed, and echo is back on after.
TEST_F(CliFixture, TerminalDoesNotEchoThePassword) {
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    // The slave side can be opened only after grantpt and unlockpt.
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave = ptsname(master);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, slave.c_str(), O_RDWR | O_NOCTTY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, File("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // Actions run in the order they were added, so descriptor 0 is the terminal by now. Errors and
    // prompt thus reach the master, while the encrypted text goes to a file.
    posix_spawn_file_actions_adddup2(&actions, 0, 2);
    std::string name = "encrypt-password", opt = "--key", key = "abcdef123456";
    char* argv[] = {m_cli.data(), name.data(), opt.data(), key.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, m_cli.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    // The prompt comes after echo is off; only then type.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string screen;
    bool bPrompted = ReadUntil(master, screen, "Password: ", deadline);
    EXPECT_TRUE(bPrompted) << screen;
    // Without a prompt nothing is typed, because echo might still be on.
    if (bPrompted) {
        EXPECT_EQ(write(master, "hunter2\n", 8), 8);
    }
    // Collects what appears after the typing, so that an echoed password would be in screen for
    // the check below. The result is not needed.
    ReadUntil(master, screen, "\n", deadline);

    int iWait = 0;
    // A child that never prompted may still be waiting for input, and waitpid below has no limit.
    // After the kill, WIFEXITED is false and the test fails.
    if (!bPrompted) {
        kill(pid, SIGKILL);
    }
    ASSERT_EQ(waitpid(pid, &iWait, 0), pid);
    ASSERT_TRUE(WIFEXITED(iWait));
    EXPECT_EQ(WEXITSTATUS(iWait), 0);
    EXPECT_EQ(screen.find("hunter2"), std::string::npos) << screen;

    // The child has ended, so the settings read here are those it left on the terminal. The master
    // stays open until they are read, as the terminal lives no longer than its master.
    int fdSlave = open(slave.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fdSlave, 0);
    termios t;
    ASSERT_EQ(tcgetattr(fdSlave, &t), 0);
    EXPECT_NE(t.c_lflag & ECHO, 0u);
    close(fdSlave);
    close(master);

    std::string hex = Slurp(File("out"));
    ASSERT_FALSE(hex.empty());
    // Takes off the line feed after the hex digits.
    hex.pop_back();
    ASSERT_TRUE(aes_set_key("abcdef123456", kAesKeyFillDefault));
    char szPlain[64];
    ASSERT_TRUE(decrypt(hex.data(), szPlain, sizeof(szPlain)));
    EXPECT_STREQ(szPlain, "hunter2");
    aes_set_key(nullptr, kAesKeyFillDefault);
}

}  // namespace
