// CPeerAllowList: the IPv4 networks from which the platform's servers may
// connect ("listen"/"allow", comma-separated CIDRs such as 10.0.0.0/8).
//
// Threading: filled once on the main thread by CQueueServer::Start before the
// listening socket accepts anything; afterwards only read (IsAllowed), from
// the poll threads, without a lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CPeerAllowList {
public:
    // Replaces the list with the networks of lpszList ("a.b.c.d/n, ..."; a bare
    // address means /32; blanks around entries are ignored). On a malformed
    // list the current networks are kept, a one-line reason goes to
    // strError and the result is false.
    bool Parse(const char* lpszList, std::string& strError);

    // Replaces the list with loopback and the private ranges:
    // 127.0.0.0/8, 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16.
    void SetDefault();

    // Whether the address (network byte order, as in sockaddr_in) lies in one
    // of the networks. An empty list allows nothing.
    bool IsAllowed(uint32_t ulAddrNetOrder) const;

    // The networks as "a.b.c.d/n,..." for the start-up log.
    std::string Describe() const;

    size_t Count() const { return m_vNets.size(); }

private:
    struct NET {
        uint32_t ulNet;   // host byte order, host bits zero
        uint32_t ulMask;  // host byte order
        int iPrefix;
    };
    static bool ParseEntry(const std::string& strEntry, NET& net, std::string& strError);

    std::vector<NET> m_vNets;
};
