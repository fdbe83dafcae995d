// queue-cli types: lists the catalogue of messages, one line each: type
// code, structure name, direction and size in bytes. "types NAME" (a
// structure name or a type code) lists the fields of that message instead:
// name, offset, size and kind, as "send --json" takes them. --json prints
// the same as one JSON document. "send" takes the names and codes of the
// request lines.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Command.h"
#include "MsgCatalogue.h"
#include "rapidjson/stringbuffer.h"
#include "rapidjson/writer.h"

namespace {

const char kUsage[] =
    "types [NAME | TYPE] [--json]  list the messages of the catalogue (type, name, direction, "
    "size), or the fields of one message (name, offset, size, kind)";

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

// The kind of a field as a reader of the message would declare it.
const char* KindName(MsgFieldKind eKind) {
    switch (eKind) {
        case MsgFieldKind::Header:
            return "header";
        case MsgFieldKind::Bool:
            return "bool";
        case MsgFieldKind::Int8:
            return "int8";
        case MsgFieldKind::UInt8:
            return "uint8";
        case MsgFieldKind::Int16:
            return "int16";
        case MsgFieldKind::UInt16:
            return "uint16";
        case MsgFieldKind::Int32:
            return "int32";
        case MsgFieldKind::UInt32:
            return "uint32";
        case MsgFieldKind::Int64:
            return "int64";
        case MsgFieldKind::UInt64:
            return "uint64";
        case MsgFieldKind::Text:
            return "text";
        case MsgFieldKind::Bytes:
            return "bytes";
    }
    return "?";
}

std::string TypeCode(const MsgCatalogueEntry& entry) {
    if (entry.eRole == MsgRole::Internal)
        return "-";
    char szType[8];
    snprintf(szType, sizeof(szType), "0x%04x", entry.usType);
    return szType;
}

// The size column: a message with a variable tail shows its shortest and
// longest size.
std::string SizeText(const MsgCatalogueEntry& entry) {
    if (entry.usMinLength != entry.usSize)
        return std::to_string(entry.usMinLength) + "-" + std::to_string(entry.usSize);
    return std::to_string(entry.usSize);
}

std::string FieldKind(const MsgFieldDesc& field) {
    std::string strKind = KindName(field.eKind);
    if (field.eKind == MsgFieldKind::Text || field.eKind == MsgFieldKind::Bytes)
        return strKind + "[" + std::to_string(field.usWidth) + "]";
    if (field.usCount > 1)
        return strKind + "[" + std::to_string(field.usCount) + "]";
    return strKind;
}

// The entries a word names: a structure name, or every role of a type code.
std::vector<const MsgCatalogueEntry*> Lookup(const std::string& strWhat) {
    std::vector<const MsgCatalogueEntry*> v;
    char* lpEnd = nullptr;
    const unsigned long ulCode = strtoul(strWhat.c_str(), &lpEnd, 0);
    const bool bCode = !strWhat.empty() && *lpEnd == '\0' && ulCode > 0 && ulCode <= 0xFFFF;
    for (const MsgCatalogueEntry& entry : g_MsgCatalogue) {
        if (strWhat == entry.lpszName ||
            (bCode && entry.eRole != MsgRole::Internal && entry.usType == ulCode)) {
            v.push_back(&entry);
        }
    }
    return v;
}

void WriteEntry(rapidjson::Writer<rapidjson::StringBuffer>& w, const MsgCatalogueEntry& entry,
                bool bFields) {
    w.StartObject();
    w.Key("type");
    w.String(TypeCode(entry).c_str());
    w.Key("name");
    w.String(entry.lpszName);
    w.Key("direction");
    w.String(Direction(entry.eRole));
    w.Key("size");
    w.Uint(entry.usSize);
    if (entry.usMinLength != entry.usSize) {
        w.Key("min_size");
        w.Uint(entry.usMinLength);
    }
    if (bFields) {
        w.Key("fields");
        w.StartArray();
        for (const MsgFieldDesc& field : entry.fields) {
            w.StartObject();
            w.Key("name");
            w.String(field.lpszName);
            w.Key("offset");
            w.Uint(field.usOffset);
            w.Key("size");
            w.Uint(field.usWidth);
            w.Key("kind");
            w.String(KindName(field.eKind));
            if (field.usCount > 1) {
                w.Key("count");
                w.Uint(field.usCount);
            }
            w.EndObject();
        }
        w.EndArray();
    }
    w.EndObject();
}

int RunTypes(int argc, char** argv) {
    bool bJson = false;
    const char* lpszWhat = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--json") == 0) {
            bJson = true;
        } else if (argv[i][0] != '-' && lpszWhat == nullptr) {
            lpszWhat = argv[i];
        } else {
            fprintf(stderr, "queue-cli types: unexpected argument '%s'\nusage: queue-cli %s\n",
                    argv[i], kUsage);
            return 2;
        }
    }
    std::vector<const MsgCatalogueEntry*> vEntries;
    if (lpszWhat != nullptr) {
        vEntries = Lookup(lpszWhat);
        if (vEntries.empty()) {
            fprintf(stderr,
                    "queue-cli types: '%s' is neither a structure name nor a type code of the "
                    "catalogue (queue-cli types lists them)\n",
                    lpszWhat);
            return 2;
        }
    } else {
        for (const MsgCatalogueEntry& entry : g_MsgCatalogue) vEntries.push_back(&entry);
    }
    const bool bFields = lpszWhat != nullptr;

    if (bJson) {
        rapidjson::StringBuffer buf;
        rapidjson::Writer<rapidjson::StringBuffer> w(buf);
        w.StartArray();
        for (const MsgCatalogueEntry* lpEntry : vEntries) WriteEntry(w, *lpEntry, bFields);
        w.EndArray();
        printf("%s\n", buf.GetString());
        return fflush(stdout) == 0 ? 0 : 1;
    }
    if (!bFields) {
        printf("%-6s  %-34s  %-9s  %s\n", "type", "name", "direction", "size");
        for (const MsgCatalogueEntry* lpEntry : vEntries) {
            printf("%-6s  %-34s  %-9s  %s\n", TypeCode(*lpEntry).c_str(), lpEntry->lpszName,
                   Direction(lpEntry->eRole), SizeText(*lpEntry).c_str());
        }
        return fflush(stdout) == 0 ? 0 : 1;
    }
    for (size_t i = 0; i < vEntries.size(); ++i) {
        const MsgCatalogueEntry& entry = *vEntries[i];
        printf("%s%s %s  %s, %s bytes\n", i > 0 ? "\n" : "", TypeCode(entry).c_str(),
               entry.lpszName, Direction(entry.eRole), SizeText(entry).c_str());
        printf("  %-22s  %6s  %4s  %s\n", "field", "offset", "size", "kind");
        for (const MsgFieldDesc& field : entry.fields) {
            printf("  %-22s  %6u  %4u  %s\n", field.lpszName, field.usOffset, field.usWidth,
                   FieldKind(field).c_str());
        }
    }
    return fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

QUEUE_CLI_COMMAND(types, "types", kUsage, RunTypes);
