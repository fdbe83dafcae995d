// Subcommands of queue-cli. Each lives in a file of its own and registers
// itself with QUEUE_CLI_COMMAND, so adding one touches nothing else.
#pragma once

#include <vector>

struct CliCommand {
    const char* lpszName;               // word on the command line
    const char* lpszUsage;              // one line shown by "queue-cli help"
    int (*Run)(int argc, char** argv);  // argv[0] is the subcommand's name
};

std::vector<CliCommand>& CliCommands();

struct CliRegistrar {
    explicit CliRegistrar(const CliCommand& cmd) { CliCommands().push_back(cmd); }
};

#define QUEUE_CLI_COMMAND(ident, name, usage, fn) \
    static CliRegistrar g_cliRegistrar_##ident(CliCommand{name, usage, fn})
