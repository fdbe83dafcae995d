// queue-cli's errors against the real backends name their cause: Redis's
// own refusal (NOAUTH without a password, WRONGPASS with a wrong one) and
// the ODBC driver manager's message with the section and data source.
#include <cstdlib>

#include "CliRun.h"
#include "QsStack.h"

namespace qs_test {
namespace {

TEST(CliErrors, RedisRefusalsAreShownInRedissWords) {
    const std::string strPort = std::to_string(QsStack::Get().iRedisPort);
    // Only the variable's name goes on the command line; queue-cli reads the password from the
    // environment.
    setenv("QS_CLI_TEST_WRONG_PASSWORD", "not-the-password", 1);
    struct Case {
        const char* lpszEnv;
        const char* lpszError;
    };
    // The first variable is left unset, so no password is sent and Redis refuses the command
    // itself; the second sends a wrong one and the AUTH is refused.
    const Case cases[] = {
        {"QS_CLI_TEST_NO_SUCH_VARIABLE",
         "answers: NOAUTH Authentication required. (set $QS_CLI_TEST_NO_SUCH_VARIABLE)"},
        {"QS_CLI_TEST_WRONG_PASSWORD", "AUTH refused: WRONGPASS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lpszEnv);
        const CliRun run =
            RunCli({"bench-redis", "--port", strPort, "--count", "1", "--password-env", c.lpszEnv});
        EXPECT_EQ(run.iExit, 1);
        EXPECT_NE(run.strErr.find(c.lpszError), std::string::npos) << run.strErr;
    }
    // The environment belongs to the whole test process, so the variable is removed before other
    // tests run.
    unsetenv("QS_CLI_TEST_WRONG_PASSWORD");
}

TEST(CliErrors, DatabaseThatDoesNotOpenShowsTheDriversMessage) {
    QsTempDir dir("qs-cli-errors");
    // The override changes just the data source of one section, so the failure can be pinned to
    // that section by name.
    const std::string strConfig =
        WriteConfig(dir.Path(), "127.0.0.1:1", {"web_game_db/dsn=qs_no_such_source"});
    ASSERT_FALSE(strConfig.empty());
    const CliRun run = RunCli({"bench-db", "--config", strConfig, "--count", "1"});
    EXPECT_EQ(run.iExit, 1);
    const size_t ulAt =
        run.strErr.find("database section [web_game_db], data source [qs_no_such_source], user [" +
                        QsStack::Get().strDbUser + "] cannot be opened: ");
    // Fatal, because the next search starts at this position: the driver's text has to follow the
    // prefix, not merely appear somewhere.
    ASSERT_NE(ulAt, std::string::npos) << run.strErr;
    EXPECT_NE(run.strErr.find("Data source name not found", ulAt), std::string::npos) << run.strErr;
    EXPECT_NE(run.strErr.find("web_game_db does not open"), std::string::npos) << run.strErr;
}

}  // namespace
}  // namespace qs_test
