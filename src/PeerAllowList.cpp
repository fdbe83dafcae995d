/*
 * Turns comma-separated IPv4 networks into address and mask pairs and tests peer addresses against
 * them. Parse splits and trims the text and hands each piece to ParseEntry, which reads octets and
 * prefix through ReadDecimal; the new list replaces the old one only after every entry has passed.
 * Arithmetic is in host byte order, so IsAllowed converts its argument first. Its single
 * comparison per network relies on stored networks having no host bits, which ParseEntry enforces.
 */
#include "PeerAllowList.h"

#include <arpa/inet.h>

#include <cstdio>

namespace {

// A decimal number of at most iMaxDigits digits at s[pos]: no sign, no blanks,
// no leading zero (010 would be octal to inet_aton, so it is refused as unclear).
bool ReadDecimal(const std::string& s, size_t& pos, int iMaxDigits, unsigned long& ulValue) {
    size_t start = pos;
    ulValue = 0;
    // The digit limit also bounds the value (999 for three digits), so the sum cannot overflow.
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && pos - start < (size_t)iMaxDigits) {
        ulValue = ulValue * 10 + (unsigned long)(s[pos] - '0');
        ++pos;
    }
    // Too many digits shows as a digit right after the accepted ones.
    if (pos == start || (pos < s.size() && s[pos] >= '0' && s[pos] <= '9'))
        return false;
    // A lone "0" passes, while "00" and "010" are refused.
    return !(pos - start > 1 && s[start] == '0');
}

std::string Trim(const std::string& s) {
    // Only blanks and tabs are trimmed; a line break stays in the entry and makes ParseEntry
    // refuse it.
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return std::string();
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

std::string FormatAddr(uint32_t ulHostOrder) {
    char sz[16];
    snprintf(sz, sizeof(sz), "%u.%u.%u.%u", (ulHostOrder >> 24) & 0xFF, (ulHostOrder >> 16) & 0xFF,
             (ulHostOrder >> 8) & 0xFF, ulHostOrder & 0xFF);
    return sz;
}

uint32_t MaskOf(int iPrefix) {
    // Prefix 0 needs its own case because shifting a 32-bit value by 32 is undefined. For 12 the
    // shift is 20, which gives 0xFFF00000.
    return iPrefix == 0 ? 0 : 0xFFFFFFFFu << (32 - iPrefix);
}

}  // namespace

bool CPeerAllowList::ParseEntry(const std::string& strEntry, NET& net, std::string& strError) {
    // Dotted quad: exactly four decimal octets of 1 to 3 digits, each <= 255.
    size_t pos = 0;
    uint32_t ulAddr = 0;
    for (int i = 0; i < 4; ++i) {
        unsigned long ulOctet = 0;
        if (i > 0) {
            if (pos >= strEntry.size() || strEntry[pos] != '.') {
                strError = "'" + strEntry + "' is not an IPv4 address";
                return false;
            }
            ++pos;
        }
        if (!ReadDecimal(strEntry, pos, 3, ulOctet) || ulOctet > 255) {
            strError = "'" + strEntry + "' is not an IPv4 address";
            return false;
        }
        ulAddr = (ulAddr << 8) | (uint32_t)ulOctet;
    }
    int iPrefix = 32;
    if (pos < strEntry.size()) {
        unsigned long ulPrefix = 0;
        if (strEntry[pos] != '/') {
            strError = "'" + strEntry + "' is not an IPv4 address";
            return false;
        }
        ++pos;
        // The end check refuses trailing text such as "/8x".
        if (!ReadDecimal(strEntry, pos, 2, ulPrefix) || ulPrefix > 32 || pos != strEntry.size()) {
            strError = "'" + strEntry + "' has no prefix length from 0 to 32";
            return false;
        }
        iPrefix = (int)ulPrefix;
    }
    net.ulMask = MaskOf(iPrefix);
    net.iPrefix = iPrefix;
    if ((ulAddr & ~net.ulMask) != 0) {
        // 10.1.2.3/8 is most likely a typing error; say which network it would be.
        strError = "'" + strEntry + "' has host bits set (network " +
                   FormatAddr(ulAddr & net.ulMask) + "/" + std::to_string(iPrefix) + "?)";
        return false;
    }
    net.ulNet = ulAddr;
    return true;
}

bool CPeerAllowList::Parse(const char* lpszList, std::string& strError) {
    if (lpszList == nullptr) {
        strError = "no list";
        return false;
    }
    std::string strList(lpszList);
    std::vector<NET> vNets;
    size_t start = 0;
    while (true) {
        size_t comma = strList.find(',', start);
        std::string strEntry = Trim(
            strList.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (strEntry.empty()) {
            strError = "empty entry";
            return false;
        }
        NET net{};
        if (!ParseEntry(strEntry, net, strError))
            return false;
        vNets.push_back(net);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    m_vNets.swap(vNets);
    return true;
}

void CPeerAllowList::SetDefault() {
    m_vNets = {
        {0x7F000000u, MaskOf(8), 8},
        {0x0A000000u, MaskOf(8), 8},
        {0xAC100000u, MaskOf(12), 12},
        {0xC0A80000u, MaskOf(16), 16},
    };
}

bool CPeerAllowList::IsAllowed(uint32_t ulAddrNetOrder) const {
    uint32_t ulAddr = ntohl(ulAddrNetOrder);
    for (const NET& net : m_vNets) {
        // A /0 entry has mask 0 and network 0, so it matches every address.
        if ((ulAddr & net.ulMask) == net.ulNet)
            return true;
    }
    return false;
}

std::string CPeerAllowList::Describe() const {
    std::string s;
    for (const NET& net : m_vNets) {
        if (!s.empty())
            s += ",";
        s += FormatAddr(net.ulNet) + "/" + std::to_string(net.iPrefix);
    }
    return s;
}
