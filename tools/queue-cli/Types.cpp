// queue-cli types: lists the catalogue of messages, one line each: type
// code, structure name, direction and size in bytes. "send" takes the names
// and codes of the request lines.
#include <cstdio>
#include <cstring>

#include "Command.h"
#include "MsgCatalogue.h"

namespace {

const char kUsage[] = "types  list the messages of the catalogue (type, name, direction, size)";

const char* Direction(MsgRole eRole) {
    switch (eRole) {
        case MsgRole::Request:
            return "request";
        case MsgRole::Reply:
            return "reply";
        default:
            return "internal";
    }
}

int RunTypes(int argc, char** argv) {
    (void)argv;
    if (argc > 1) {
        fprintf(stderr, "usage: queue-cli %s\n", kUsage);
        return 2;
    }
    printf("%-6s  %-34s  %-9s  %s\n", "type", "name", "direction", "size");
    for (const MsgCatalogueEntry& entry : g_MsgCatalogue) {
        char szType[8] = "-";
        if (entry.eRole != MsgRole::Internal)
            snprintf(szType, sizeof(szType), "0x%04x", entry.usType);
        // A message with a variable tail shows its shortest and longest size.
        char szSize[24];
        if (entry.usMinLength != entry.usSize) {
            snprintf(szSize, sizeof(szSize), "%u-%u", entry.usMinLength, entry.usSize);
        } else {
            snprintf(szSize, sizeof(szSize), "%u", entry.usSize);
        }
        printf("%-6s  %-34s  %-9s  %s\n", szType, entry.lpszName, Direction(entry.eRole), szSize);
    }
    return fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

QUEUE_CLI_COMMAND(types, "types", kUsage, RunTypes);
