// The opening handshake: digest and Base64 wrappers, header parsing, the reply
// text and the collection of an upgrade request over several reads.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "GameProvider/WebSocketHandshake.h"
#include "GameProvider/base64.h"
#include "GameProvider/sha1.h"

namespace {

const std::string kRequest =
    "GET /chat HTTP/1.1\r\n"
    "Host: server.example.com\r\n"
    "Upgrade: websocket\r\n"
    "Connection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
    "Sec-WebSocket-Version: 13\r\n"
    "\r\n";
// The value RFC 6455 gives for the key in kRequest. It has 28 characters, the Base64 length of a
// 20-byte SHA-1 digest.
const std::string kRfcAccept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";
// Accept value of a request without a key: the GUID alone.
const std::string kNoKeyAccept = "Kfh9QIsMVZcl6xEPYxPHzW8SZ8w=";

std::string Hex(const uint8_t* p, size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += kDigits[p[i] >> 4];
        s += kDigits[p[i] & 15];
    }
    return s;
}

// Tells a missing key from an empty one, which the parsing cases treat differently. The lookup
// uses one spelling, so a header sent as sec-websocket-key must be found under it too.
std::string KeyOf(const HEADER_MAP& map) {
    auto it = map.find("Sec-WebSocket-Key");
    return it == map.end() ? "<none>" : it->second;
}

}  // namespace

TEST(Sha1Base64, KnownVectors) {
    uint8_t digest[SHA1_DIGEST_LENGTH];
    ASSERT_TRUE(sha1_digest("abc", 3, digest));
    EXPECT_EQ(Hex(digest, sizeof(digest)), "a9993e364706816aba3e25717850c26c9cd0d89d");

    // The input lengths leave 0, 1 and 2 bytes over after groups of three, which gives no padding,
    // two signs or one.
    const struct {
        const char* input;
        const char* text;
    } kCases[] = {{"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
                  {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& c : kCases) {
        EXPECT_EQ(base64_encode(reinterpret_cast<const uint8_t*>(c.input), strlen(c.input)), c.text)
            << c.input;
    }
}

TEST(Handshake, AcceptValue) {
    // The accept value is the Base64 text of the SHA-1 digest over the key followed by the
    // protocol's fixed GUID.
    EXPECT_EQ(MakeWebSocketAccept("dGhlIHNhbXBsZSBub25jZQ=="), kRfcAccept);
    EXPECT_EQ(MakeWebSocketAccept(""), kNoKeyAccept);
}

TEST(Handshake, ReplyText) {
    HEADER_MAP map;
    ASSERT_EQ(FetchHttpInfo(kRequest.data(), kRequest.size(), map), 0);
    char reply[WS_HANDSHAKE_REPLY_SIZE] = {};
    const int iLength = ParseStr(map, reply, sizeof(reply));
    const std::string expected =
        "HTTP/1.1 101 Switching Protocols\r\n"
        "Connection: upgrade\r\n"
        "Sec-WebSocket-Accept: " +
        kRfcAccept +
        "\r\n"
        "Upgrade: websocket\r\n\r\n";
    EXPECT_EQ(std::string(reply), expected);
    // The returned length leaves out the terminating zero, so it is the number of bytes to send.
    EXPECT_EQ(iLength, static_cast<int>(expected.size()));

    // A reply that does not fit gives -1 and leaves the buffer as it was, so half a reply can
    // never be sent.
    char tiny[64] = "kept";
    EXPECT_EQ(ParseStr(map, tiny, sizeof(tiny)), -1);
    EXPECT_STREQ(tiny, "kept");
}

TEST(Handshake, FetchHttpInfoCases) {
    // Only a first line without CR LF makes the call fail; a malformed header line further down is
    // skipped and the rest is still read. Name and value part at the first colon and blank, so "a:
    // b" remains whole as a value.
    const struct {
        const char* name;
        std::string request;
        int result;
        std::string key;
    } kCases[] = {
        {"rfc example", kRequest, 0, "dGhlIHNhbXBsZSBub25jZQ=="},
        {"no key", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", 0, "<none>"},
        {"name in other case", "GET / HTTP/1.1\r\nsec-websocket-key: abc\r\n\r\n", 0, "abc"},
        {"first value kept",
         "GET / HTTP/1.1\r\nSec-WebSocket-Key: one\r\nSec-WebSocket-Key: two\r\n\r\n", 0, "one"},
        {"line without CR skipped", "GET / HTTP/1.1\r\nSec-WebSocket-Key: bare\nHost: x\r\n\r\n", 0,
         "<none>"},
        {"line without colon blank skipped", "GET / HTTP/1.1\r\nSec-WebSocket-Key:tight\r\n\r\n", 0,
         "<none>"},
        {"empty value", "GET / HTTP/1.1\r\nSec-WebSocket-Key: \r\n\r\n", 0, ""},
        {"value with colon", "GET / HTTP/1.1\r\nSec-WebSocket-Key: a: b\r\n\r\n", 0, "a: b"},
        {"lines after the empty line ignored", "GET / HTTP/1.1\r\n\r\nSec-WebSocket-Key: late\r\n",
         0, "<none>"},
        {"first line without CR", "GET / HTTP/1.1\nSec-WebSocket-Key: abc\r\n\r\n", -1, "<none>"},
        {"bare LF first line", "\nSec-WebSocket-Key: abc\r\n\r\n", -1, "<none>"},
        {"no LF at all", "GET / HTTP/1.1", -1, "<none>"},
    };
    for (const auto& c : kCases) {
        HEADER_MAP map;
        // A table left over from an earlier request must never survive.
        map["Sec-WebSocket-Key"] = "stale";
        EXPECT_EQ(FetchHttpInfo(c.request.data(), c.request.size(), map), c.result) << c.name;
        // Checked for the failing rows as well: the stale key must be gone even when the call
        // returns -1.
        EXPECT_EQ(KeyOf(map), c.key) << c.name;
    }
}

TEST(Handshake, RequestStart) {
    // A prefix of the method, such as "G", cannot be decided yet and asks for more data. "GE"
    // followed by 0x05 can no longer become GET and is refused at once. The comparison is
    // case-sensitive and allows nothing in front.
    const struct {
        std::string data;
        int result;
    } kCases[] = {
        {"GET / HTTP/1.1\r\n", HTTP_START_REQUEST},
        {"G", HTTP_START_PARTIAL},
        {"GET", HTTP_START_PARTIAL},
        {std::string("\x05\x00\x00\x10", 4), HTTP_START_NONE},
        {"POST / HTTP/1.1", HTTP_START_NONE},
        {"get / HTTP/1.1", HTTP_START_NONE},
        {" GET /", HTTP_START_NONE},
        {"GE\x05", HTTP_START_NONE},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(ScanHttpRequestStart(c.data.data(), c.data.size()), c.result) << c.data;
    }
}

// Feeds reads as the server's worker does for one connection: collect the
// request, then read its headers and build the reply.
struct UpgradeFeed {
    // Holds the request text while it is incomplete, with lCarry as the number of bytes collected.
    // Both must survive from one Feed to the next.
    char carry[WS_MAX_UPGRADE_REQUEST] = {};
    int64_t lCarry = 0;
    HEADER_MAP map;
    char reply[WS_HANDSHAKE_REPLY_SIZE] = {};
    int iReply = 0;
    std::string trailing;

    int Feed(const std::string& data) {
        long lRequest = 0;
        long lOffset = 0;
        int iResult = CollectUpgradeRequest(carry, lCarry, data.data(),
                                            static_cast<long>(data.size()), lRequest, lOffset);
        // A pending or refused request leaves before the header table and the reply are touched,
        // so iReply stays 0.
        if (iResult != WS_UPGRADE_DONE)
            return iResult;
        // lOffset counts within this read, not within the collected request. If 10 bytes were
        // carried, the request ends in this read at its full length minus 10, and the first frame
        // begins there.
        trailing = data.substr(static_cast<size_t>(lOffset));
        // The text is still in carry although lCarry is already back to 0, so it has to be parsed
        // before more data is fed in.
        if (FetchHttpInfo(carry, static_cast<size_t>(lRequest), map) != 0)
            return -1;
        iReply = ParseStr(map, reply, sizeof(reply));
        return iResult;
    }
    // Cuts out the 28 characters behind the field name. Without a reply the text is empty and so
    // is the result.
    std::string Accept() const {
        const std::string text(reply, static_cast<size_t>(iReply));
        const std::string field = "Sec-WebSocket-Accept: ";
        const size_t at = text.find(field);
        return at == std::string::npos ? "" : text.substr(at + field.size(), 28);
    }
};

TEST(Handshake, RequestSplitAtEveryPoint) {
    // The request and the first frame behind it, cut into two reads anywhere.
    const std::string frame =
        "\x82\x03"
        "abc";
    const std::string all = kRequest + frame;
    // Starts at 1 and ends before the full size, so neither read is ever empty.
    for (size_t cut = 1; cut < all.size(); ++cut) {
        UpgradeFeed feed;
        const int iFirst = feed.Feed(all.substr(0, cut));
        // A cut inside the request leaves all bytes so far in the carry, and the second read must
        // finish the request and return the whole frame. Otherwise the first read is already
        // enough, and only the frame bytes it contained come back: none if the cut is right at the
        // end of the request, two if it is two bytes later.
        if (cut < kRequest.size()) {
            ASSERT_EQ(iFirst, WS_UPGRADE_PENDING) << cut;
            ASSERT_EQ(feed.lCarry, static_cast<int64_t>(cut));
            ASSERT_EQ(feed.Feed(all.substr(cut)), WS_UPGRADE_DONE) << cut;
            EXPECT_EQ(feed.trailing, frame) << cut;
        } else {
            ASSERT_EQ(iFirst, WS_UPGRADE_DONE) << cut;
            EXPECT_EQ(feed.trailing, frame.substr(0, cut - kRequest.size())) << cut;
        }
        EXPECT_EQ(feed.lCarry, 0);
        EXPECT_EQ(feed.Accept(), kRfcAccept) << cut;
    }
}

TEST(Handshake, RequestOutcomes) {
    // Data that does not start like GET is not HTTP, but once "GE" has been held as a possible
    // start, binary data behind it is a bad request. For the length limit, 16 bytes of first line
    // and 4080 more make 4096 without an empty line, which is already too long.
    const struct {
        const char* name;
        std::vector<std::string> reads;
        int result;
    } kCases[] = {
        {"binary first data", {std::string("\x05\x00\x00\x08GET /", 9)}, WS_UPGRADE_NOT_HTTP},
        {"binary message naming Connection",
         {std::string("\x05\x00\x00\x14") + "Connection: Upgrade"},
         WS_UPGRADE_NOT_HTTP},
        {"first line without CR", {"GET / HTTP/1.1\nHost: x\r\n\r\n"}, WS_UPGRADE_BAD_REQUEST},
        {"partial method turns binary", {"GE", std::string("\x05\x00", 2)}, WS_UPGRADE_BAD_REQUEST},
        {"request without end",
         {"GET / HTTP/1.1\r\n" + std::string(4080, 'x')},
         WS_UPGRADE_TOO_LONG},
        {"request without end over reads",
         {"GET / HTTP/1.1\r\n", std::string(3000, 'x'), std::string(3000, 'x')},
         WS_UPGRADE_TOO_LONG},
        {"method alone", {"GET"}, WS_UPGRADE_PENDING},
        {"other method", {"POST / HTTP/1.1\r\n\r\n"}, WS_UPGRADE_NOT_HTTP},
        {"no headers", {"GET / HTTP/1.1\r\n\r\n"}, WS_UPGRADE_DONE},
    };
    for (const auto& c : kCases) {
        UpgradeFeed feed;
        int iResult = -1;
        // Only the outcome of the last read is kept and compared.
        for (const auto& read : c.reads) iResult = feed.Feed(read);
        EXPECT_EQ(iResult, c.result) << c.name;
        // Every final outcome, refusals included, must empty the carry-over; only a pending
        // request may leave bytes there.
        if (iResult != WS_UPGRADE_PENDING) {
            EXPECT_EQ(feed.lCarry, 0) << c.name;
        }
    }
}

TEST(Handshake, NeverAnswersWithAnEarlierKey) {
    // One header table serves every connection of the server.
    UpgradeFeed first;
    ASSERT_EQ(first.Feed(kRequest), WS_UPGRADE_DONE);

    UpgradeFeed second;
    // Copying the table puts the first connection's key in front of the second request, as a
    // shared table would.
    second.map = first.map;
    ASSERT_EQ(second.Feed("GET / HTTP/1.1\r\nHost: x\r\n\r\n"), WS_UPGRADE_DONE);
    // The second request has no key, so its answer is the one for an empty key and not the first
    // client's value.
    EXPECT_EQ(second.Accept(), kNoKeyAccept);

    UpgradeFeed third;
    third.map = first.map;
    EXPECT_EQ(third.Feed("GET / HTTP/1.1\nSec-WebSocket-Key: x\r\n\r\n"), WS_UPGRADE_BAD_REQUEST);
    // No reply was built, although the inherited table still held a usable key.
    EXPECT_EQ(third.iReply, 0);
}
