#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "AesLib/aes.h"

extern char** environ;

namespace {

struct CliResult {
    int iStatus = -1;  // exit status, or -1 when the process did not exit normally
    std::string out, err;
};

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
        if (lpszBin != nullptr && *lpszBin != '\0') {
            m_cli = std::string(lpszBin) + "/queue-cli";
        } else {
            char szExe[1024];
            ssize_t n = readlink("/proc/self/exe", szExe, sizeof(szExe) - 1);
            ASSERT_GT(n, 0);
            std::string exe(szExe, n);
            m_cli = exe.substr(0, exe.rfind('/')) + "/queue-cli";
        }
        ASSERT_EQ(access(m_cli.c_str(), X_OK), 0) << m_cli << " is not there; set QS_BIN_DIR";
        char szDir[] = "/tmp/qs-cli-XXXXXX";
        ASSERT_NE(mkdtemp(szDir), nullptr);
        m_dir = szDir;
    }
    void TearDown() override {
        for (const char* f : {"in", "out", "err", "QueueServer.cfg"}) unlink(File(f).c_str());
        rmdir(m_dir.c_str());
    }
    std::string File(const std::string& name) const { return m_dir + "/" + name; }

    // Runs queue-cli with args, input on its standard input.
    CliResult Run(const std::vector<std::string>& args, const std::string& input) {
        std::ofstream(File("in"), std::ios::binary) << input;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, File("in").c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, File("out").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, File("err").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char*> argv{m_cli.data()};
        std::vector<std::string> copies(args);
        for (std::string& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);

        CliResult result;
        pid_t pid = -1;
        int rc = posix_spawn(&pid, m_cli.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(rc, 0) << "cannot start " << m_cli;
        if (rc != 0)
            return result;
        int iWait = 0;
        EXPECT_EQ(waitpid(pid, &iWait, 0), pid);
        if (WIFEXITED(iWait))
            result.iStatus = WEXITSTATUS(iWait);
        result.out = Slurp(File("out"));
        result.err = Slurp(File("err"));
        return result;
    }

    std::string m_cli, m_dir;
};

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
        {"empty_password",
         {"encrypt-password", "--key", "abcdef123456"},
         nullptr,
         "\n",
         "abcdef123456",
         kAesKeyFillDefault,
         ""},
        {"longest_password",
         {"encrypt-password", "--key", "abcdef123456"},
         nullptr,
         k47 + "\n",
         "abcdef123456",
         kAesKeyFillDefault,
         k47},
        {"fill",
         {"encrypt-password", "--key", "k3y", "--fill", "7"},
         nullptr,
         "secret\n",
         "k3y",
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

TEST_F(CliFixture, TwoRunsGiveDifferentTexts) {
    CliResult a = Run({"encrypt-password", "--key", "abcdef123456"}, "secret\n");
    CliResult b = Run({"encrypt-password", "--key", "abcdef123456"}, "secret\n");
    ASSERT_EQ(a.iStatus, 0);
    ASSERT_EQ(b.iStatus, 0);
    EXPECT_NE(a.out, b.out);
}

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
        {"empty_key", {"encrypt-password", "--key", ""}, nullptr, "x\n", 1, "1 to 16"},
        {"long_key",
         {"encrypt-password", "--key", "abcdef1234567890x"},
         nullptr,
         "x\n",
         1,
         "1 to 16"},
        {"bad_fill",
         {"encrypt-password", "--key", "k", "--fill", "256"},
         nullptr,
         "x\n",
         1,
         "0 to 255"},
        {"password_too_long",
         {"encrypt-password", "--key", "k"},
         nullptr,
         std::string(48, 'p') + "\n",
         1,
         "47"},
        {"password_with_nul",
         {"encrypt-password", "--key", "k"},
         nullptr,
         std::string("a\0b\n", 4),
         1,
         "NUL"},
        {"missing_config",
         {"encrypt-password", "--config", "/nonexistent/QueueServer.cfg"},
         nullptr,
         "x\n",
         1,
         "cannot read"},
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

}  // namespace
