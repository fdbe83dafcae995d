// queue-cli: the operators' command-line tool of QueueServer.
#include <cstdio>
#include <cstring>

#include "Command.h"

// Looks up the first argument in a shared list of commands and runs the match. The list is a local
// static, built on first call, so code running before main can already use it.
std::vector<CliCommand>& CliCommands() {
    static std::vector<CliCommand> commands;
    return commands;
}

static void Usage(FILE* fp) {
    fprintf(fp, "usage: queue-cli COMMAND [OPTIONS]\n\ncommands:\n");
    for (const CliCommand& cmd : CliCommands()) fprintf(fp, "  %s\n", cmd.lpszUsage);
}

int main(int argc, char** argv) {
    if (argc < 2 || strcmp(argv[1], "help") == 0 || strcmp(argv[1], "--help") == 0) {
        Usage(argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    for (const CliCommand& cmd : CliCommands()) {
        // The command sees its own name as argv[0].
        if (strcmp(cmd.lpszName, argv[1]) == 0)
            return cmd.Run(argc - 1, argv + 1);
    }
    fprintf(stderr, "queue-cli: unknown command '%s'\n", argv[1]);
    Usage(stderr);
    return 2;
}
