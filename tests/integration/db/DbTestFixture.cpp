/*
 * Prepares what the database tests share and lets them read back what a call left in the log. Once
 * per suite it writes a configuration, starts the log and installs the test procedures; before
 * each test it reloads the default configuration and then marks the log's end. The log position is
 * a static byte offset, so text searches see only what was written after the latest mark. Run
 * counts come from a table on the server instead, through a separate query.
 */
#include "DbTestFixture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "Common/log.h"

std::unique_ptr<QsTempDir> DbTest::s_dir;
std::string DbTest::s_strLogPath;
size_t DbTest::s_nLogStart = 0;

namespace {

// Procedures of the tests only; the reference databases stay as db/ has them.
const char* const kTestSchema = R"SQL(
CREATE DATABASE IF NOT EXISTS qs_test;
USE qs_test;
CREATE TABLE IF NOT EXISTS attempts (k VARCHAR(32) PRIMARY KEY, n INT NOT NULL);
DELIMITER //
CREATE OR REPLACE PROCEDURE no_params() BEGIN SELECT CAST(42 AS INT) AS v; END //
CREATE OR REPLACE PROCEDURE two_results(IN p_a INT)
BEGIN
    SELECT p_a AS first_value;
    SELECT p_a + 1 AS second_value;
END //
CREATE OR REPLACE PROCEDURE row_if_positive(IN p_id INT)
BEGIN
    SELECT p_id AS v FROM DUAL WHERE p_id > 0;
END //
-- Counts its runs per key; the first p_slow runs sleep p_seconds (in a
-- statement that fails when interrupted: a bare DO SLEEP() inside a procedure
-- just returns early).
CREATE OR REPLACE PROCEDURE slow_call(IN p_key VARCHAR(32), IN p_slow INT, IN p_seconds INT)
BEGIN
    DECLARE v_n INT;
    DECLARE v_slept INT;
    INSERT INTO attempts (k, n) VALUES (p_key, 1) ON DUPLICATE KEY UPDATE n = n + 1;
    SELECT n INTO v_n FROM attempts WHERE k = p_key;
    IF v_n <= p_slow THEN SELECT SLEEP(p_seconds) INTO v_slept; END IF;
    SELECT v_n AS attempt;
END //
-- A call without a result set.
CREATE OR REPLACE PROCEDURE no_result(IN p_a INT) BEGIN SET @qs_no_result = p_a; END //
-- Rows 1 to p_n, one INT column.
CREATE OR REPLACE PROCEDURE rows_upto(IN p_n INT)
BEGIN
    WITH RECURSIVE r(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM r WHERE v < p_n)
    SELECT CAST(v AS INT) AS v FROM r WHERE v <= p_n;
END //
CREATE OR REPLACE PROCEDURE fail_always()
BEGIN
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused by test';
END //
-- Every binding kind back as its own column type, and as the server's text.
CREATE OR REPLACE PROCEDURE echo_kinds(IN p_int INT, IN p_int64 BIGINT, IN p_bigint BIGINT,
                                       IN p_tiny TINYINT UNSIGNED, IN p_text VARCHAR(255),
                                       IN p_small SMALLINT, IN p_ts DATETIME)
BEGIN
    SELECT p_int, p_int64, p_bigint, p_tiny, p_text, p_small, p_ts,
           CONCAT_WS('|', p_int, p_int64, p_bigint, p_tiny, LENGTH(p_text), p_small, p_ts) AS as_text;
END //
DELIMITER ;
)SQL";

}  // namespace

void DbTest::SetUpTestSuite() {
    s_dir = std::make_unique<QsTempDir>("qs-dbtest");
    // The process id keeps test processes that run at the same time from sharing a log file.
    const std::string strLogName = "db-test-" + std::to_string(getpid()) + ".log";
    const std::string strCfg =
        WriteConfig(s_dir->Path(), "127.0.0.1:0", {"log/FileName=" + strLogName, "log/level=-"});
    ASSERT_FALSE(strCfg.empty());
    // The log goes to ./log/ beside the executable.
    ASSERT_TRUE(InitializeLog(strCfg.c_str()));
    char szCwd[1024];
    ASSERT_NE(getcwd(szCwd, sizeof szCwd), nullptr);
    s_strLogPath = std::string(szCwd) + "/log/" + strLogName;
    bool bOk = false;
    // The script can run again on an existing qs_test because it creates only what is absent and
    // replaces the procedures. Rows in attempts survive, which is why tests put the process id
    // into their keys.
    RunSql(kTestSchema, &bOk);
    ASSERT_TRUE(bOk);
}

void DbTest::TearDownTestSuite() {
    // The path is still empty if the first suite's setup stopped before the log was located.
    if (!s_strLogPath.empty())
        unlink(s_strLogPath.c_str());
    s_dir.reset();
}

void DbTest::SetUp() {
    // Reloading without overrides undoes what the previous test configured.
    ASSERT_TRUE(Configure());
    MarkLog();
}

void DbTest::MarkLog() {
    // Opening with ios::ate puts the position at the end, so tellg() is the file's size. A file
    // that cannot be opened gives 0, and then the whole log counts as new.
    std::ifstream in(s_strLogPath, std::ios::binary | std::ios::ate);
    s_nLogStart = in ? static_cast<size_t>(in.tellg()) : 0;
}

bool DbTest::Configure(const std::vector<std::string>& vOverrides) {
    return LoadConfig(s_dir->Path(), "127.0.0.1:0", vOverrides);
}

std::string DbTest::LogSinceStart() {
    std::ifstream in(s_strLogPath, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string strAll = ss.str();
    // With a mark at 100 and a file of 150 bytes this returns the last 50. The size check also
    // keeps substr() from throwing when the file is shorter than the mark.
    return strAll.size() > s_nLogStart ? strAll.substr(s_nLogStart) : "";
}

int DbTest::Attempts(const std::string& strKey) {
    // The inner SELECT gives NULL for a key that never ran, and COALESCE turns that into 0, so one
    // number always comes back from a successful query.
    const std::string strOut =
        RunSql("SELECT COALESCE((SELECT n FROM qs_test.attempts WHERE k = '" + strKey + "'), 0);");
    return atoi(strOut.c_str());
}
