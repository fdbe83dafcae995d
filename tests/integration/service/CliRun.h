// Runs the built queue-cli as a process of its own and collects what it
// wrote, for the tests of its subcommands against the running service.
#pragma once

#include <string>
#include <vector>

namespace qs_test {

struct CliRun {
    int iExit = -1;  // exit status; -1 when it did not exit by itself in time
    std::string strOut, strErr;
};

// Runs queue-cli with args (standard input from /dev/null); killed by its
// pid, with a test failure, when it still runs after 30 s.
CliRun RunCli(const std::vector<std::string>& vArgs);

// A whole file's bytes ("" when it cannot be read).
std::string Slurp(const std::string& strPath);

}  // namespace qs_test
