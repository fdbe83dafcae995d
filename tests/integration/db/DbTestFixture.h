// Fixture of the database connection tests: a generated QueueServer.cfg in a
// temporary directory loaded into g_cfg, the log written to a file of this
// process (so tests can look for lines), and the test procedures of database
// qs_test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "QsStack.h"

class DbTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

    // Writes and loads a configuration with these overrides (on top of the
    // stack's defaults).
    static bool Configure(const std::vector<std::string>& vOverrides = {});
    // Remembers the log's length; LogSinceStart() gives what follows.
    static void MarkLog();
    // The log file's text written since the test began.
    static std::string LogSinceStart();
    // How often qs_test.slow_call ran for key.
    static int Attempts(const std::string& strKey);

    static std::unique_ptr<QsTempDir> s_dir;
    static std::string s_strLogPath;
    static size_t s_nLogStart;
};
