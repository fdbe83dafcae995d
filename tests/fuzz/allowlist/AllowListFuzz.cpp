// Parses arbitrary text (up to its first NUL) as a peer allow-list and checks
// it against a second reading built on inet_pton:
//   - the list is accepted exactly when every comma-separated entry, blanks
//     and tabs around it dropped, is a dotted quad inet_pton accepts with an
//     optional "/n" (n from 0 to 32, no leading zero) and no host bits set;
//   - a refused list leaves the previous networks in place and says why;
//   - an accepted list has one network per entry, admits exactly the
//     addresses the second reading admits (probed at each network's edges),
//     and its description parses back to the same list.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "PeerAllowList.h"

namespace {

struct RefNet {
    uint32_t ulNet;  // host order
    uint32_t ulMask;
};

void Check(bool bOk) {
    if (!bOk)
        abort();
}

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return std::string();
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

bool RefEntry(const std::string& strEntry, RefNet& net) {
    size_t slash = strEntry.find('/');
    std::string strAddr = strEntry.substr(0, slash);
    in_addr addr{};
    if (inet_pton(AF_INET, strAddr.c_str(), &addr) != 1)
        return false;
    int iPrefix = 32;
    if (slash != std::string::npos) {
        std::string strPrefix = strEntry.substr(slash + 1);
        if (strPrefix.empty() || strPrefix.size() > 2 ||
            strPrefix.find_first_not_of("0123456789") != std::string::npos ||
            (strPrefix.size() == 2 && strPrefix[0] == '0'))
            return false;
        iPrefix = atoi(strPrefix.c_str());
        if (iPrefix > 32)
            return false;
    }
    net.ulMask = iPrefix == 0 ? 0 : 0xFFFFFFFFu << (32 - iPrefix);
    net.ulNet = ntohl(addr.s_addr);
    return (net.ulNet & ~net.ulMask) == 0;
}

// The second reading; false when some entry is refused.
bool RefParse(const std::string& strList, std::vector<RefNet>& vNets) {
    size_t start = 0;
    while (true) {
        size_t comma = strList.find(',', start);
        std::string strEntry = Trim(
            strList.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        RefNet net{};
        if (strEntry.empty() || !RefEntry(strEntry, net))
            return false;
        vNets.push_back(net);
        if (comma == std::string::npos)
            return true;
        start = comma + 1;
    }
}

bool RefAllowed(const std::vector<RefNet>& vNets, uint32_t ulHostOrder) {
    for (const RefNet& net : vNets) {
        if ((ulHostOrder & net.ulMask) == net.ulNet)
            return true;
    }
    return false;
}

}  // namespace

// Any undefined behaviour fails the run, not only a crash.
extern "C" const char* __ubsan_default_options() {
    return "halt_on_error=1:print_stacktrace=1";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A C string reaches the parser: the text up to the first NUL.
    std::string strList;
    if (size > 0)
        strList.assign(reinterpret_cast<const char*>(data),
                       strnlen(reinterpret_cast<const char*>(data), size));

    CPeerAllowList list;
    list.SetDefault();
    const std::string strBefore = list.Describe();
    std::string strError;
    const bool bParsed = list.Parse(strList.c_str(), strError);

    std::vector<RefNet> vRef;
    const bool bRef = RefParse(strList, vRef);
    Check(bParsed == bRef);
    if (!bParsed) {
        Check(!strError.empty());
        Check(list.Describe() == strBefore);
        return 0;
    }
    Check(list.Count() == vRef.size());

    std::vector<uint32_t> vProbes = {0, 0xFFFFFFFFu, 0x7F000001u, 0x0A000001u};
    for (const RefNet& net : vRef) {
        const uint32_t ulLast = net.ulNet | ~net.ulMask;
        vProbes.insert(vProbes.end(), {net.ulNet, ulLast, net.ulNet - 1, ulLast + 1});
    }
    for (uint32_t ulProbe : vProbes) {
        Check(list.IsAllowed(htonl(ulProbe)) == RefAllowed(vRef, ulProbe));
    }

    // The description is a list of the same networks.
    const std::string strDescribed = list.Describe();
    CPeerAllowList again;
    std::string strError2;
    Check(again.Parse(strDescribed.c_str(), strError2));
    Check(again.Describe() == strDescribed);
    Check(again.Count() == list.Count());
    for (uint32_t ulProbe : vProbes) {
        Check(again.IsAllowed(htonl(ulProbe)) == list.IsAllowed(htonl(ulProbe)));
    }
    return 0;
}
