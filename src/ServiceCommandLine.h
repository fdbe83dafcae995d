// The service's command line: which configuration file to read and the
// directory the service then works in (its log directory lies there).
//
//   QueueServer                 QueueServer.cfg beside the binary (the
//                               binary's directory becomes the working one)
//   QueueServer -c PATH         PATH; its directory becomes the working one
//   QueueServer --version | --help
//
// Main thread only, before logging is set up.
#pragma once

#include <string>

struct ServiceOptions {
    enum class Action { Run, Help, Version, Usage };
    Action eAction = Action::Run;
    std::string strConfig;  // -c PATH as given; empty for QueueServer.cfg beside the binary
    std::string strError;   // what is wrong with the command line (Action::Usage)
};

// Reads argv; never fails otherwise than by Action::Usage with strError set.
ServiceOptions ParseServiceOptions(int argc, char** argv);

// The text of --help (ends with a line feed).
const char* ServiceUsage();

// Changes the working directory to the one that holds strConfig and sets
// strFileName to the file's name there. False with errno when the directory
// cannot be entered.
bool EnterConfigDirectory(const std::string& strConfig, std::string& strFileName);

// 0 when lpszFile (relative to the working directory) can be read and holds
// something; the errno of the failing open or read otherwise, or -1 for an
// empty file.
int ConfigFileProblem(const char* lpszFile);

// lpszFile as an absolute path, for log lines (lpszFile itself when the
// working directory cannot be told).
std::string AbsolutePath(const char* lpszFile);
