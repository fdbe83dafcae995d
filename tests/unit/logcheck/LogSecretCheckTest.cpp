// qs_log_secrets over a small tree of kept logs: a secret in a log fails the
// check with the file and line, never with the secret; secrets in the files
// that hold them, and a tree with nothing to check, are told apart.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "TestSecrets.h"

namespace qs_test {
namespace {

namespace fs = std::filesystem;

const char* const kDbPassword = "0f3a9c2e7b41d5a8e6c1f097";
const char* const kRedisPassword = "7d2e90b4c1a3f5e6d7c8b9a0";
const char* const kEncryptedPwd = "9A0B1C2D3E4F5061728394A5B6C7D8E9";

// A tree of its own, removed afterwards and never kept for the run's own log
// check (QsTempDir would keep its planted logs).
class PlantedTree {
public:
    PlantedTree() {
        std::string strTemplate = (fs::temp_directory_path() / "qs-logcheck-XXXXXX").string();
        if (mkdtemp(strTemplate.data()) != nullptr)
            m_root = strTemplate;
    }
    ~PlantedTree() {
        std::error_code ec;
        if (!m_root.empty())
            fs::remove_all(m_root, ec);
    }
    PlantedTree(const PlantedTree&) = delete;
    PlantedTree& operator=(const PlantedTree&) = delete;
    const fs::path& Root() const { return m_root; }

private:
    fs::path m_root;
};

void Write(const fs::path& path, const std::string& strText) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << strText;
}

struct CheckRun {
    int iExit = -1;
    std::string strOut;
};

CheckRun RunCheck(const std::string& strDir) {
    const char* lpszBin = getenv("QS_BIN_DIR");
    const std::string strCmd =
        std::string(lpszBin != nullptr ? lpszBin : ".") + "/qs_log_secrets " + strDir + " 2>&1";
    CheckRun run;
    FILE* lpPipe = popen(strCmd.c_str(), "r");
    if (lpPipe == nullptr)
        return run;
    char szBuf[4096];
    for (size_t n; (n = fread(szBuf, 1, sizeof(szBuf), lpPipe)) > 0;) run.strOut.append(szBuf, n);
    const int iStatus = pclose(lpPipe);
    run.iExit = WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
    return run;
}

// A kept service directory and a kept stack: the settings that hold secrets,
// and logs without any.
void KeptTree(const fs::path& root) {
    Write(root / "qs-test-a/secrets", std::string("DB_PASSWORD_GEN=") + kDbPassword + "\n");
    Write(root / "qs-test-a/stack.env",
          std::string("QS_REDIS_PASSWORD='") + kRedisPassword + "'\nQS_MARIADB_PORT=25306\n");
    Write(root / "qs-test-a/mariadb/error.log", "[Note] ready for connections\n");
    Write(root / "qs-service-b/QueueServer.cfg",
          std::string("[qp_game_user_db]\nuid=queueserver\npwd=") + kEncryptedPwd + "\n");
    Write(root / "qs-service-b/log/QueueServer.log", "line one\nline two\nline three\n");
    Write(root / "qs-service-b/stdout.txt", "started\n");
}

struct PlantCase {
    const char* lpszName;
    const char* lpszFile;  // below the tree; empty: nothing planted
    std::string strSecret;
    int iExit;
    const char* lpszFinding;  // expected in the output, with the line number
};

void PrintTo(const PlantCase& c, std::ostream* lpOut) {
    *lpOut << c.lpszName;
}

class LogSecretCheckTest : public ::testing::TestWithParam<PlantCase> {};

TEST_P(LogSecretCheckTest, FindsPlantedSecrets) {
    const PlantCase& c = GetParam();
    PlantedTree tree;
    const fs::path& root = tree.Root();
    ASSERT_FALSE(root.empty());
    KeptTree(root);
    if (*c.lpszFile != '\0') {
        Write(root / c.lpszFile, "first line\nsecond line\nthird " + c.strSecret + " line\n");
    }
    const CheckRun run = RunCheck(root.string());
    EXPECT_EQ(run.iExit, c.iExit) << run.strOut;
    EXPECT_NE(run.strOut.find(c.lpszFinding), std::string::npos) << run.strOut;
    if (!c.strSecret.empty()) {
        EXPECT_EQ(run.strOut.find(c.strSecret), std::string::npos) << "the check shows the secret";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogSecretCheckTest,
    ::testing::Values(
        PlantCase{"Clean", "", "", 0, "0 findings"},
        PlantCase{"BankPasswordInServiceLog", "qs-service-b/log/QueueServer.log.1", kSecretBankPwd,
                  1, "qs-service-b/log/QueueServer.log.1:3: a secret (bank password)"},
        PlantCase{"CodeInServiceOutput", "qs-service-b/stdout.txt", kSecretCode, 1,
                  "qs-service-b/stdout.txt:3: a secret (verification code)"},
        PlantCase{"StackPasswordInMariaDbLog", "qs-test-a/mariadb/error.log", kDbPassword, 1,
                  "qs-test-a/mariadb/error.log:3: a secret (DB_PASSWORD_GEN of secrets)"},
        PlantCase{"RedisPasswordInRedisLog", "qs-test-a/redis/redis.log", kRedisPassword, 1,
                  "qs-test-a/redis/redis.log:3: a secret (QS_REDIS_PASSWORD of stack.env)"},
        PlantCase{"EncryptedPasswordInStackLog", "qs-test-a/stack-start.log", kEncryptedPwd, 1,
                  "qs-test-a/stack-start.log:3: a secret (pwd of QueueServer.cfg)"},
        PlantCase{"SecretOutsideLogs", "qs-test-a/mariadb/ibdata1", kSecretBankPwd, 0,
                  "0 findings"}),
    [](const ::testing::TestParamInfo<PlantCase>& info) { return info.param.lpszName; });

// Without a log file or without a generated secret the check would pass
// without looking: it fails instead.
TEST(LogSecretCheck, NothingToCheckFails) {
    PlantedTree noLogs;
    Write(noLogs.Root() / "qs-test-a/secrets",
          std::string("DB_PASSWORD_GEN=") + kDbPassword + "\n");
    EXPECT_EQ(RunCheck(noLogs.Root().string()).iExit, 2);

    PlantedTree noSecrets;
    Write(noSecrets.Root() / "qs-service-b/log/QueueServer.log", "line\n");
    EXPECT_EQ(RunCheck(noSecrets.Root().string()).iExit, 2);
}

}  // namespace
}  // namespace qs_test
