// KeepLogs: before a test's directory is removed, copies what the log check
// of the test command (qs_log_secrets) reads to $QS_TEST_LOG_DIR/<the
// directory's name>/, keeping the paths below it: the log files (named *.log
// or stdout.txt, everything in a folder named log) and the files that hold
// the secrets they could show (QueueServer.cfg, a stack's secrets and
// stack.env). Nothing happens without QS_TEST_LOG_DIR; a failed copy is said
// on stderr and otherwise ignored (the test's own result stands).
#pragma once

#include <string>

namespace qs_test {

void KeepLogs(const std::string& strDir);

// Whether the check reads the file at strRelPath (relative to a test's
// directory) as a log.
bool IsLogFile(const std::string& strRelPath);
// Whether it holds secrets that the logs must not show.
bool IsSecretsFile(const std::string& strRelPath);

}  // namespace qs_test
