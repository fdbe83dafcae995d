/*
 * Checks the IPv4 allow list in three ways: how text becomes a normalised list or a reason for
 * refusal, what remains after a failed parse, and which addresses the resulting networks admit.
 * Parsing and matching run from tables, and a wrong row is reported with its input so that the
 * rest still run. A list gets its networks from Parse or SetDefault, and IsAllowed then answers
 * for one address at a time.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "src/PeerAllowList.h"

namespace {

// The address stays in network byte order, as inet_pton stores it, and goes to IsAllowed in that
// form.
uint32_t Addr(const char* lpszIP) {
    in_addr a{};
    EXPECT_EQ(inet_pton(AF_INET, lpszIP, &a), 1) << lpszIP;
    return a.s_addr;
}

struct ParseCase {
    const char* lpszList;
    bool bValid;
    const char* lpszDescribed;  // normalised list when valid, a part of the reason when not
};

TEST(PeerAllowList, ParsesOrRefusesEachForm) {
    const ParseCase cases[] = {
        {"10.0.0.0/8", true, "10.0.0.0/8"},
        {" 10.0.0.0/8 ,\t192.168.1.0/24 ", true, "10.0.0.0/8,192.168.1.0/24"},
        {"127.0.0.1", true, "127.0.0.1/32"},
        {"0.0.0.0/0", true, "0.0.0.0/0"},
        {"255.255.255.255/32", true, "255.255.255.255/32"},
        {"", false, "empty entry"},
        {"10.0.0.0/8,", false, "empty entry"},
        {"10.0.0.0/8,,127.0.0.1", false, "empty entry"},
        {"10.0.0.0/33", false, "prefix"},
        {"10.0.0.0/", false, "prefix"},
        {"10.0.0.0/8x", false, "prefix"},
        {"10.0.0.0/-1", false, "prefix"},
        {"10.0.0.0/008", false, "prefix"},
        {"10.0.0/8", false, "not an IPv4 address"},
        {"10.0.0.0.0/8", false, "not an IPv4 address"},
        {"256.0.0.0/8", false, "not an IPv4 address"},
        {"010.0.0.0/8", false, "not an IPv4 address"},
        {"1000.0.0.0/8", false, "not an IPv4 address"},
        {"a.b.c.d/8", false, "not an IPv4 address"},
        {"10.0.0.0 /8", false, "not an IPv4 address"},
        {"::1/128", false, "not an IPv4 address"},
        {"10.1.2.3/8", false, "host bits set (network 10.0.0.0/8?)"},
    };
    for (const ParseCase& c : cases) {
        CPeerAllowList list;
        std::string strError;
        bool bOk = list.Parse(c.lpszList, strError);
        EXPECT_EQ(bOk, c.bValid) << "'" << c.lpszList << "': " << strError;
        if (c.bValid) {
            EXPECT_EQ(list.Describe(), c.lpszDescribed) << c.lpszList;
        } else {
            EXPECT_NE(strError.find(c.lpszDescribed), std::string::npos)
                << "'" << c.lpszList << "' gave: " << strError;
        }
    }
}

TEST(PeerAllowList, MalformedListKeepsThePreviousNetworks) {
    CPeerAllowList list;
    std::string strError;
    ASSERT_TRUE(list.Parse("10.0.0.0/8", strError));
    // One bad entry fails the whole list, even behind a good one, and the networks of the earlier
    // parse stay in force.
    EXPECT_FALSE(list.Parse("10.0.0.0/8,bad", strError));
    EXPECT_EQ(list.Describe(), "10.0.0.0/8");
}

struct MatchCase {
    const char* lpszIP;
    bool bDefault;  // allowed by the default list
    bool bTen;      // allowed by "10.0.0.0/8, 192.168.7.9"
};

TEST(PeerAllowList, MatchesAddressesAtTheNetworkEdges) {
    CPeerAllowList def;
    def.SetDefault();
    EXPECT_EQ(def.Describe(), "127.0.0.0/8,10.0.0.0/8,172.16.0.0/12,192.168.0.0/16");
    CPeerAllowList ten;
    std::string strError;
    ASSERT_TRUE(ten.Parse("10.0.0.0/8, 192.168.7.9", strError)) << strError;

    const MatchCase cases[] = {
        {"127.0.0.1", true, false},       {"127.255.255.255", true, false},
        {"128.0.0.1", false, false},      {"10.0.0.0", true, true},
        {"10.255.255.255", true, true},   {"11.0.0.0", false, false},
        {"9.255.255.255", false, false},  {"172.16.0.1", true, false},
        {"172.31.255.255", true, false},  {"172.32.0.0", false, false},
        {"172.15.255.255", false, false}, {"192.168.0.1", true, false},
        {"192.168.7.9", true, true},      {"192.168.7.10", true, false},
        {"192.169.0.0", false, false},    {"8.8.8.8", false, false},
    };
    for (const MatchCase& c : cases) {
        EXPECT_EQ(def.IsAllowed(Addr(c.lpszIP)), c.bDefault) << c.lpszIP;
        EXPECT_EQ(ten.IsAllowed(Addr(c.lpszIP)), c.bTen) << c.lpszIP;
    }

    CPeerAllowList all;
    // Prefix 0 is the edge case of a mask: no bit is compared, and shifting a 32-bit value by 32
    // to build it would be undefined in C++.
    ASSERT_TRUE(all.Parse("0.0.0.0/0", strError));
    EXPECT_TRUE(all.IsAllowed(Addr("8.8.8.8")));
    // A list that was neither parsed nor set to the default refuses even loopback.
    CPeerAllowList none;
    EXPECT_FALSE(none.IsAllowed(Addr("127.0.0.1")));
}

}  // namespace
