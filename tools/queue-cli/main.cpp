// queue-cli: the operators' command-line tool of QueueServer.
//
// "-h"/"--help" anywhere behind a subcommand prints that subcommand's usage
// (exit 0) before the subcommand reads anything; "--version" prints the
// version shared with the service.
#include <cstdio>
#include <cstring>

#include "Command.h"
#include "QsVersion.h"

// Looks up the first argument in a shared list of commands and runs the match. The list is a local
// static, built on first call, so code running before main can already use it.
std::vector<CliCommand>& CliCommands() {
    static std::vector<CliCommand> commands;
    return commands;
}

static void Usage(FILE* fp) {
    fprintf(fp,
            "usage: queue-cli COMMAND [OPTIONS]    (queue-cli COMMAND --help for its options)\n"
            "       queue-cli --version | --help\n\ncommands:\n");
    for (const CliCommand& cmd : CliCommands()) fprintf(fp, "  %s\n", cmd.lpszUsage);
    fprintf(fp,
            "\n--target defaults to $QS_TARGET, then 127.0.0.1:9500; --metrics to $QS_METRICS,\n"
            "then 127.0.0.1:9501. A bare PORT means 127.0.0.1:PORT.\n"
            "Exit status: 0 done, 1 the service or a backend failed, 2 a wrong command line.\n");
}

static bool IsHelp(const char* lpszArg) {
    return strcmp(lpszArg, "-h") == 0 || strcmp(lpszArg, "--help") == 0;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        Usage(stderr);
        return 2;
    }
    if (strcmp(argv[1], "help") == 0 || IsHelp(argv[1])) {
        // "help COMMAND" is "COMMAND --help".
        for (const CliCommand& cmd : CliCommands()) {
            if (argc > 2 && strcmp(cmd.lpszName, argv[2]) == 0) {
                printf("usage: queue-cli %s\n", cmd.lpszUsage);
                return 0;
            }
        }
        Usage(stdout);
        return 0;
    }
    if (strcmp(argv[1], "--version") == 0 || strcmp(argv[1], "-V") == 0) {
        printf("queue-cli %s\n", QS_VERSION_STRING);
        return 0;
    }
    for (const CliCommand& cmd : CliCommands()) {
        if (strcmp(cmd.lpszName, argv[1]) != 0)
            continue;
        for (int i = 2; i < argc; ++i) {
            if (IsHelp(argv[i])) {
                printf("usage: queue-cli %s\n", cmd.lpszUsage);
                return 0;
            }
        }
        return cmd.Run(argc - 1, argv + 1);
    }
    fprintf(stderr, "queue-cli: unknown command '%s'\n", argv[1]);
    Usage(stderr);
    return 2;
}
