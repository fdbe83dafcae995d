// Unwrapping client frames into payloads (with the carry-over between reads)
// and the headers of reply frames.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Epoll/WebSocketFrame.h"
#include "GameProvider/websocket_request.h"

namespace {

// The forced forms spend more length bytes than needed: 300 bytes fit the 16-bit form, but
// kForce64 writes them with eight length bytes.
enum LengthForm { kShortest, kForce16, kForce64 };

// A client frame as RFC 6455 lays it out; masked with a fixed key unless asked.
std::string Frame(uint8_t opcode, const std::string& payload, bool masked = true,
                  LengthForm form = kShortest) {
    std::string f;
    // The top bit marks the final fragment and the low four bits hold the opcode, so a binary
    // frame (2) starts with 0x82.
    f += static_cast<char>(0x80 | opcode);
    const uint8_t maskBit = masked ? 0x80 : 0;
    const uint64_t n = payload.size();
    // Seven bits hold a length up to 125, because 126 and 127 announce a 16-bit or 64-bit length
    // behind them. A payload of 200 bytes therefore gives 126, 0x00, 0xC8. With kForce16 a payload
    // above 65535 still falls through to the 64-bit form.
    if (form == kShortest && n <= 125) {
        f += static_cast<char>(maskBit | n);
    } else if (form != kForce64 && n <= 0xFFFF) {
        f += static_cast<char>(maskBit | 126);
        f += static_cast<char>(n >> 8);
        f += static_cast<char>(n);
    } else {
        f += static_cast<char>(maskBit | 127);
        for (int i = 7; i >= 0; --i) f += static_cast<char>(n >> (8 * i));
    }
    const char key[4] = {'\x37', '\xfa', '\x21', '\x3d'};
    if (masked)
        f.append(key, 4);
    // Masking is an XOR with the key byte at the position modulo 4, counted from the start of the
    // payload, so the receiver undoes it with the same operation.
    for (size_t i = 0; i < n; ++i)
        f += masked ? static_cast<char>(payload[i] ^ key[i % 4]) : payload[i];
    return f;
}

// A frame header announcing a length it does not carry.
std::string Header64(uint64_t n) {
    // 0xFF is the mask bit plus 127, the marker for a 64-bit length. With eight length bytes and a
    // four-byte key the header takes 14 bytes.
    std::string f = "\x82\xff";
    for (int i = 7; i >= 0; --i) f += static_cast<char>(n >> (8 * i));
    return f + "\x01\x02\x03\x04";
}

// Steps of 7 repeat only after 256 bytes, so a lost, doubled or shifted byte changes the text. The
// seed keeps the payloads of neighbouring frames apart.
std::string Text(size_t n, char seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 7);
    return s;
}

// Copies the bytes during the call, so the tests do not depend on how long the pointer stays
// valid. Data and pings are kept apart, each in order of arrival.
class CollectingSink : public IWebSocketSink {
public:
    void OnWebSocketPayload(char* lpPayload, long lLength) override {
        payloads.emplace_back(lpPayload, static_cast<size_t>(lLength));
    }
    void OnWebSocketPing(char* lpPayload, long lLength) override {
        pings.emplace_back(lpPayload, static_cast<size_t>(lLength));
    }
    std::vector<std::string> payloads;
    std::vector<std::string> pings;
};

// One connection's side of the worker: its carry-over and the server's parser.
struct Connection {
    // The carry-over and its length must live as long as the connection, since an unfinished frame
    // waits there for the next read. lCarry is the number of bytes held and starts at 0.
    Websocket_Request request;
    char carry[WS_CARRY_SIZE] = {};
    int64_t lCarry = 0;
    WebSocketUnwrapInfo info = {};

    // One call stands for one read from the socket: the carried bytes come first, the new ones
    // behind them, and whatever is still incomplete goes back into carry.
    int Read(const std::string& bytes, CollectingSink& sink) {
        return UnwrapWebSocketFrames(request, carry, lCarry, bytes.data(),
                                     static_cast<long>(bytes.size()), sink, &info);
    }
};

const std::string kA = Text(20, 'a');
const std::string kB = Text(33, 'b');
const std::string kC = Text(7, 'c');

}  // namespace

// Each row gives the reads of one connection and what each must deliver. The two oversized 64-bit
// lengths aim at 32-bit arithmetic: 0x100000005 cut to 32 bits is 5, just the size of "hello", and
// 0xFFFFFFFF plus a 14-byte header wraps to 13. Both must be refused before any payload is
// delivered from them.
TEST(Frames, Unwrapping) {
    const std::string two = Frame(2, kA) + Frame(2, kB);
    const std::string half = Frame(2, kC);
    const std::string big16 = Frame(2, Text(200, 'x'), true, kForce16);
    const std::string big64 = Frame(2, Text(300, 'y'), true, kForce64);
    // The limit covers the whole frame: 2 bytes, 2 length bytes and 4 key bytes leave the limit
    // minus 8 for the payload. The row with minus 7 is one byte too long.
    const std::string largest = Text(WS_MAX_CLIENT_FRAME - 8, 'z');  // masked, 16-bit length
    std::string many;
    std::vector<std::string> manyPayloads;
    // Each frame is 106 bytes, 6 of them header, so the 40 make 4240 bytes: more than the largest
    // single payload, though no frame comes near it.
    for (int i = 0; i < 40; ++i) {
        manyPayloads.push_back(Text(100, static_cast<char>('0' + i)));
        many += Frame(2, manyPayloads.back());
    }
    const std::string long1 = Frame(2, Text(3900, 'p'));
    const std::string long2 = Frame(2, Text(3900, 'q'));
    // Two frames of 3908 bytes, 7816 together. The reads are cut at 3000 and 7096: the second
    // completes the first frame and leaves 3188 bytes carried, and the last 720 bytes complete the
    // other.
    const std::string longPair = long1 + long2;

    const struct {
        const char* name;
        std::vector<std::string> reads;
        // Payloads delivered by each read.
        std::vector<std::vector<std::string>> delivered;
        int result;  // of the last read
        // Bytes still held after the last read: 4 when a frame was cut after four bytes, and 0
        // after a close or an oversized frame, even if more data followed it.
        int64_t carry;
    } kCases[] = {
        {"masked frame", {Frame(2, kA)}, {{kA}}, WS_UNWRAP_OK, 0},
        {"unmasked frame", {Frame(2, kA, false)}, {{kA}}, WS_UNWRAP_OK, 0},
        {"text and continuation frames are data",
         {Frame(1, kA) + Frame(0, kB)},
         {{kA, kB}},
         WS_UNWRAP_OK,
         0},
        {"split in the payload",
         {Frame(2, kA).substr(0, 10), Frame(2, kA).substr(10)},
         {{}, {kA}},
         WS_UNWRAP_OK,
         0},
        {"only part of a header",
         {Frame(2, kA).substr(0, 1), Frame(2, kA).substr(1)},
         {{}, {kA}},
         WS_UNWRAP_OK,
         0},
        {"split inside the key",
         {big16.substr(0, 6), big16.substr(6)},
         {{}, {Text(200, 'x')}},
         WS_UNWRAP_OK,
         0},
        {"two and a half frames",
         {two + half.substr(0, 4), half.substr(4)},
         {{kA, kB}, {kC}},
         WS_UNWRAP_OK,
         0},
        {"half frame stays carried", {two + half.substr(0, 4)}, {{kA, kB}}, WS_UNWRAP_OK, 4},
        {"16-bit length", {big16}, {{Text(200, 'x')}}, WS_UNWRAP_OK, 0},
        {"64-bit length", {big64}, {{Text(300, 'y')}}, WS_UNWRAP_OK, 0},
        {"largest frame", {Frame(2, largest)}, {{largest}}, WS_UNWRAP_OK, 0},
        {"more than 4095 bytes of small frames in one read",
         {many},
         {manyPayloads},
         WS_UNWRAP_OK,
         0},
        {"carry-over plus read above 4096",
         {longPair.substr(0, 3000), longPair.substr(3000, 4096), longPair.substr(7096)},
         {{}, {Text(3900, 'p')}, {Text(3900, 'q')}},
         WS_UNWRAP_OK,
         0},
        {"empty frames skipped",
         {Frame(2, "") + Frame(2, kA) + Frame(2, "") + Frame(2, kB)},
         {{kA, kB}},
         WS_UNWRAP_OK,
         0},
        {"ping and pong skipped",
         {Frame(9, "ping") + Frame(2, kA) + Frame(10, "pong")},
         {{kA}},
         WS_UNWRAP_OK,
         0},
        {"payload above 4095", {Frame(2, Text(4096, 'l'))}, {{}}, WS_UNWRAP_TOO_LONG, 0},
        {"frame just above the limit",
         {Frame(2, Text(WS_MAX_CLIENT_FRAME - 7, 'l'))},
         {{}},
         WS_UNWRAP_TOO_LONG,
         0},
        {"too long behind a frame", {Frame(2, kA) + Header64(5000)}, {{kA}}, WS_UNWRAP_TOO_LONG, 0},
        {"64-bit length above 32 bits",
         {Header64(0x100000005ULL) + "hello"},
         {{}},
         WS_UNWRAP_TOO_LONG,
         0},
        {"64-bit length wrapping 32 bits",
         {Frame(2, kA) + Header64(0xFFFFFFFFULL) + "x"},
         {{kA}},
         WS_UNWRAP_TOO_LONG,
         0},
        {"close first", {Frame(8, "") + Frame(2, kA)}, {{}}, WS_UNWRAP_CLOSE, 0},
        {"close behind a frame",
         {Frame(2, kA) + Frame(8, "\x03\xe8") + Frame(2, kB)},
         {{kA}},
         WS_UNWRAP_CLOSE,
         0},
        {"close after carried frame",
         {Frame(2, kA).substr(0, 5), Frame(2, kA).substr(5) + Frame(8, "")},
         {{}, {kA}},
         WS_UNWRAP_CLOSE,
         0},
    };
    for (const auto& c : kCases) {
        Connection conn;
        int iResult = -1;
        ASSERT_EQ(c.reads.size(), c.delivered.size()) << c.name;
        for (size_t i = 0; i < c.reads.size(); ++i) {
            // A fresh sink for each read shows in which read a payload was delivered, not just
            // that it came at some time. The connection stays the same for the whole row.
            CollectingSink sink;
            iResult = conn.Read(c.reads[i], sink);
            EXPECT_EQ(sink.payloads, c.delivered[i]) << c.name << ", read " << i;
        }
        EXPECT_EQ(iResult, c.result) << c.name;
        EXPECT_EQ(conn.lCarry, c.carry) << c.name;
    }
}

TEST(Frames, PingsAreNotData) {
    Connection conn;
    CollectingSink sink;
    const std::string ping = Frame(9, "abc");
    // The last ping is cut after 3 of its 9 bytes, so it must be reported by the second read and
    // not before. An empty ping is still reported, unlike an empty data frame, and the pong
    // appears in neither list.
    ASSERT_EQ(
        conn.Read(Frame(2, kA) + ping + Frame(9, "") + Frame(10, "pong") + ping.substr(0, 3), sink),
        WS_UNWRAP_OK);
    ASSERT_EQ(conn.Read(ping.substr(3), sink), WS_UNWRAP_OK);
    EXPECT_EQ(sink.payloads, std::vector<std::string>{kA});
    EXPECT_EQ(sink.pings, (std::vector<std::string>{"abc", "", "abc"}));

    // The answer: an unmasked Pong carrying the same bytes.
    char frame[16];
    // Two header bytes and three of payload; 0x8A is the final bit plus opcode 10.
    ASSERT_EQ(BuildWebSocketFrame("abc", 3, frame, sizeof(frame), WS_FRAME_PONG), 5);
    EXPECT_EQ(std::string(frame, 5),
              "\x8a\x03"
              "abc");
}

TEST(Frames, StopReportsTheFrame) {
    Connection conn;
    CollectingSink sink;
    const std::string first = Frame(2, kA);
    // The first frame takes 2 + 4 + 20 = 26 bytes, so the close frame starts at offset 26. It
    // takes 2 + 4 + 3 = 9 bytes itself, which makes a total of 35.
    ASSERT_EQ(conn.Read(first + Frame(8, "bye"), sink), WS_UNWRAP_CLOSE);
    EXPECT_EQ(conn.info.iOpcode, WS_OPCODE_CLOSE);
    EXPECT_EQ(conn.info.ulPayloadLength, 3u);
    EXPECT_EQ(conn.info.lOffset, static_cast<long>(first.size()));
    EXPECT_EQ(conn.info.lTotal, static_cast<long>(first.size() + 9));

    // The same connection is used again, and offset 0 shows that nothing of the earlier data was
    // left in front. A length beyond 32 bits is reported as UINT32_MAX and not as its low half,
    // 0x34567890.
    ASSERT_EQ(conn.Read(Header64(0x1234567890ULL), sink), WS_UNWRAP_TOO_LONG);
    EXPECT_EQ(conn.info.ulPayloadLength, UINT32_MAX);
    EXPECT_EQ(conn.info.lOffset, 0);
}

TEST(Frames, HeaderNeverReadPastTheBytes) {
    // A masked frame with a 64-bit length has the longest header: 14 bytes.
    const std::string frame = Frame(2, Text(300, 'h'), true, kForce64);
    for (size_t n = 0; n < 14; ++n) {
        Websocket_Request request;
        // The buffer holds exactly n bytes, so a memory checker catches a read past them. Each
        // incomplete header must give -1, from no bytes at all up to 13.
        std::vector<char> exact(frame.begin(), frame.begin() + static_cast<long>(n));
        EXPECT_EQ(request.fetch_websocket_info(exact.data(), exact.size()), -1) << n;
    }
    Websocket_Request request;
    // The header alone is enough: the length of 300 is reported although none of the payload was
    // passed in.
    ASSERT_EQ(request.fetch_websocket_info(frame.data(), 14), 0);
    EXPECT_EQ(request.get_header_length(), 14);
    EXPECT_EQ(request.get_payload_length(), 300u);
    EXPECT_TRUE(request.get_fin());
    EXPECT_TRUE(request.get_mask());
    EXPECT_EQ(request.get_opcode(), WS_OPCODE_BINARY);
}

TEST(Frames, ReplyHeaders) {
    const struct {
        uint64_t length;
        std::string header;
    } kCases[] = {
        {0, std::string("\x82\x00", 2)},
        {125, "\x82\x7d"},
        {126, std::string("\x82\x7e\x00\x7e", 4)},
        {65535, "\x82\x7e\xff\xff"},
        {65536, std::string("\x82\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
        {0x0102030405060708ULL, "\x82\x7f\x01\x02\x03\x04\x05\x06\x07\x08"},
    };
    for (const auto& c : kCases) {
        // The header is compared by the returned count, so both the bytes and their number must be
        // right. The last row has eight different length bytes, which proves the order, highest
        // byte first.
        uint8_t header[WS_MAX_REPLY_HEADER];
        const int n = BuildWebSocketFrameHeader(c.length, header);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(header), static_cast<size_t>(n)), c.header)
            << c.length;
    }
}

TEST(Frames, ReplyFrameRoundTrip) {
    // What the server writes reads back as one frame with the same payload.
    for (long n : {1L, 125L, 126L, 4000L, 65535L, 65536L}) {
        const std::string payload = Text(static_cast<size_t>(n), 'r');
        std::vector<char> frame(static_cast<size_t>(n) + WS_MAX_REPLY_HEADER);
        const long lFrame =
            BuildWebSocketFrame(payload.data(), n, frame.data(), static_cast<long>(frame.size()));
        // Must stop the test on failure, because lFrame is converted to size_t below and -1 would
        // become a huge size.
        ASSERT_GT(lFrame, n);
        EXPECT_EQ(frame[1] & 0x80, 0) << "reply frames are never masked";
        Websocket_Request request;
        ASSERT_EQ(request.fetch_websocket_info(frame.data(), static_cast<size_t>(lFrame)), 0);
        // Header and payload account for the whole result, so nothing stands behind the frame.
        ASSERT_EQ(request.get_header_length() + static_cast<long>(request.get_payload_length()),
                  lFrame);
        EXPECT_EQ(std::string(frame.data() + request.get_header_length(), static_cast<size_t>(n)),
                  payload);
        // With room for one byte less than the frame needs, the call fails and does not return a
        // shortened frame. It comes last because it is given the same buffer that was just
        // compared.
        EXPECT_EQ(BuildWebSocketFrame(payload.data(), n, frame.data(), lFrame - 1), -1);
    }
}
