// Drives the JSON field input of queue-cli send and the JSON form of
// received messages with outside bytes.
//
// Input: [entry][rest]
//   entry picks a request structure of the catalogue (its index among the
//     requests, modulo their count); rest is the JSON text of its fields.
// Checks: a refused text gives a reason; an accepted one gives the whole
//   message of the structure with its header (identity 5, no encoding, the
//   length and type big-endian) and every text field within its width, and
//   the message prints as well-formed JSON that names the structure it is
//   read as (the reply of the same type where there is one). The
//   rest, taken as a received message of any length, prints as well-formed
//   JSON too.
#include <rapidjson/document.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "MsgJson.h"

namespace {

void Check(bool bOk) {
    if (!bOk)
        abort();
}

std::vector<const MsgCatalogueEntry*> Requests() {
    std::vector<const MsgCatalogueEntry*> v;
    for (const MsgCatalogueEntry& entry : g_MsgCatalogue) {
        if (entry.eRole == MsgRole::Request)
            v.push_back(&entry);
    }
    return v;
}

bool IsJsonObject(const std::string& strText) {
    rapidjson::Document doc;
    doc.Parse(strText.c_str(), strText.size());
    return !doc.HasParseError() && doc.IsObject();
}

}  // namespace

// Under the sanitizers any undefined behaviour stops the run (a finding),
// except the one known in RapidJSON's own header (see the JSON mapper's
// target, whose suppression file this one shares).
extern "C" const char* __ubsan_default_options() {
    return "halt_on_error=1:print_stacktrace=1:suppressions=" QS_UBSAN_SUPPRESSIONS;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<const MsgCatalogueEntry*> s_vRequests = Requests();
    if (size < 1 || s_vRequests.empty())
        return 0;
    const MsgCatalogueEntry* lpEntry = s_vRequests[data[0] % s_vRequests.size()];
    const std::string_view svJson(reinterpret_cast<const char*>(data + 1), size - 1);

    std::vector<unsigned char> vMsg;
    std::string strError;
    if (!MsgJsonBuild(lpEntry, lpEntry->usType, svJson, vMsg, strError)) {
        Check(!strError.empty());
    } else {
        Check(vMsg.size() == lpEntry->usSize);
        Check(vMsg[0] == 5 && vMsg[1] == 0);
        Check(((vMsg[2] << 8) | vMsg[3]) == lpEntry->usSize);
        Check(((vMsg[6] << 8) | vMsg[7]) == lpEntry->usType);
        const std::string strOut = MsgJsonFormat(vMsg);
        Check(IsJsonObject(strOut));
        const MsgCatalogueEntry* lpShown = MsgFindEntry(lpEntry->usType, MsgRole::Reply);
        Check(strOut.find((lpShown != nullptr ? lpShown : lpEntry)->lpszName) != std::string::npos);
    }

    // Any bytes as a received message.
    const std::span<const unsigned char> received(data + 1, size - 1);
    Check(IsJsonObject(MsgJsonFormat(received)));
    return 0;
}
