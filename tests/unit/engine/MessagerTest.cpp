// The message cutter, driven block by block through the real EPOLLMessager
// and a real (unconnected) EPOLLBuffer, with a provider that records.
#include <gtest/gtest.h>

#include "AesLib/aes.h"
#include "EngineTestSupport.h"
#include "GameProvider/EPOLLMessager.h"
#include "GameProvider/NetSender.h"

using namespace enginetest;

namespace {

// Each delivered message is copied into a string of its own, header included, because the test's
// read blocks are gone by the time the results are compared. The order of the vector is the order
// of delivery.
class RecordingProvider : public GameProvider {
public:
    int64_t Start() override { return 0; }
    IPlayerNode* OnCreatePlayer() override { return new PlayerNode; }
    void OnNetMessage(IPlayerNode*, uint16_t type, char* buffer, int64_t length) override {
        m_vecMessages.push_back({type, std::string(buffer, length)});
    }
    std::vector<std::pair<uint16_t, std::string>> m_vecMessages;
};

// The cipher text is 16 bytes longer than the plain text, so the output is given that much extra
// room and then cut to the length reported in iOut. "secret body!" of 12 bytes becomes 28 bytes.
std::string Aes(const std::string& plain) {
    std::string out(plain.size() + 16, '\0');
    int iOut = 0;
    aes_enc_r(reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()),
              nullptr, 0, reinterpret_cast<unsigned char*>(&out[0]), &iOut);
    out.resize(iOut);
    return out;
}

// Bytes 2 and 3 of a header hold the message length. They are read here in the machine's own byte
// order, so a match with the real size shows that the messager has converted the length from the
// high-byte-first form it has on the wire.
uint16_t HostLength(const std::string& msg) {
    uint16_t us;
    memcpy(&us, &msg[2], 2);
    return us;
}

// One connection's bytes, how they are split into reads, and the outcome. lCarried is the number
// of bytes of an unfinished message still held after the last read; it is compared only when the
// connection stays open.
struct CutCase {
    const char* lpszName;
    std::string stream;          // bytes of the connection
    std::vector<size_t> blocks;  // sizes of the reads; the rest is the last block
    std::vector<std::pair<uint16_t, std::string>> expected;  // type, body as delivered
    bool bClosed;
    int64_t lCarried;
};

std::vector<CutCase> Cases() {
    // Aes() takes no key argument, so the key must be set before the list below enciphers its
    // body. The parameter list is built before any test body runs and cannot rely on a test having
    // set it.
    aes_set_key("0123456789abcdef", 0);
    const std::string m1 = MakeMessage(0x11, "first body");
    const std::string m2 = MakeMessage(0x22, "");
    const std::string m3 = MakeMessage(0x33, std::string(300, 'z'));
    const std::string m4 = MakeMessage(0x44, "fourth");
    std::string straddle;
    std::vector<std::pair<uint16_t, std::string>> straddleExpected;
    // Twelve messages of 1008 to 3758 bytes, each with its own letter and type, so that a piece
    // joined to the wrong message shows up in the comparison. None of the sizes divides a
    // 4096-byte read evenly, so reads end inside messages.
    for (int i = 0; i < 12; ++i) {
        std::string body(1000 + i * 250, static_cast<char>('a' + i));
        straddle += MakeMessage(static_cast<uint16_t>(0x100 + i), body);
        straddleExpected.push_back({static_cast<uint16_t>(0x100 + i), body});
    }
    // The stream is 28596 bytes, which gives six full reads of 4096; the remaining 4020 bytes
    // become the last block in the test.
    std::vector<size_t> pages(straddle.size() / 4096, 4096);
    // A length is accepted from 8, the bare header, up to 4096 inclusive: a body of 4088 bytes
    // passes and one of 4089 closes the connection. Messages cut before a bad one are still
    // delivered, and nothing after it is. An encoding that is not known matters only when there is
    // a body to decode, so encode 2 with a bare header goes through. An AES body must have at
    // least the 16 bytes that enciphering adds.
    return {
        {"split 3, 5 and the rest", m1, {3, 5}, {{0x11, "first body"}}, false, 0},
        {"three and 5 bytes of a fourth",
         m1 + m2 + m3 + m4.substr(0, 5),
         {},
         {{0x11, "first body"}, {0x22, ""}, {0x33, std::string(300, 'z')}},
         false,
         5},
        {"carried header completed by the next block",
         m1 + m4,
         {m1.size() + 3},
         {{0x11, "first body"}, {0x44, "fourth"}},
         false,
         0},
        {"one byte at a time",
         m4,
         std::vector<size_t>(m4.size() - 1, 1),
         {{0x44, "fourth"}},
         false,
         0},
        {"header only, length 8", m2, {}, {{0x22, ""}}, false, 0},
        {"length 7 closes", MakeMessage(0x55, "", 0, IDENTIFY_VER, 7), {}, {}, true, 0},
        {"length 4097 closes", MakeMessage(0x55, std::string(4089, 'x')), {}, {}, true, 0},
        {"length 4096 is delivered",
         MakeMessage(0x56, std::string(4088, 'y')),
         {2000},
         {{0x56, std::string(4088, 'y')}},
         false,
         0},
        {"identity 4 closes before its message",
         m1 + MakeMessage(0x66, "x", 0, 4) + m4,
         {},
         {{0x11, "first body"}},
         true,
         0},
        {"encode 2 with a body closes", MakeMessage(0x77, "body", 2), {}, {}, true, 0},
        {"encode 2 header only is delivered", MakeMessage(0x78, "", 2), {}, {{0x78, ""}}, false, 0},
        {"AES body is deciphered",
         MakeMessage(0x79, Aes("secret body!"), ENCODE_AES),
         {7},
         {{0x79, "secret body!"}},
         false,
         0},
        {"AES body shorter than 16 closes",
         MakeMessage(0x7A, "short", ENCODE_AES),
         {},
         {},
         true,
         0},
        {"straddling reads of 4096 bytes", straddle, pages, straddleExpected, false, 0},
        {"nothing after a framing error", MakeMessage(0x66, "x", 0, 4) + m1, {9}, {}, true, 0},
    };
}

class MessagerCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(MessagerCut, DeliversWholeMessagesOnly) {
    // This has to be the same key as in Cases(), where the AES body was enciphered.
    ASSERT_TRUE(aes_set_key("0123456789abcdef", 0));
    const CutCase& c = GetParam();
    RecordingProvider provider;
    EPOLLMessager messager(&provider, 0);
    EPOLLBuffer* lpBuffer = dynamic_cast<EPOLLBuffer*>(messager.OnCreateContext());
    ASSERT_NE(lpBuffer, nullptr);
    lpBuffer->Initialize();

    // Each block is a copy of its own, as a receive buffer would be.
    size_t pos = 0;
    std::vector<size_t> blocks = c.blocks;
    // The whole stream size serves as the last block, and the min() below trims it to what is
    // left. With blocks {3, 5} and an 18-byte message the reads are 3, 5 and 10 bytes; an empty
    // remainder is skipped, so no read of zero bytes is made.
    blocks.push_back(c.stream.size());
    for (size_t size : blocks) {
        size_t n = std::min(size, c.stream.size() - pos);
        if (n == 0)
            continue;
        std::vector<char> block(c.stream.begin() + pos, c.stream.begin() + pos + n);
        // Reads go on after the connection has closed, which is how the case with a framing error
        // in front checks that a later good message is not delivered.
        messager.OnReadCompleted(lpBuffer, block.data(), static_cast<int64_t>(n));
        pos += n;
    }

    ASSERT_EQ(provider.m_vecMessages.size(), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i) {
        const auto& got = provider.m_vecMessages[i];
        EXPECT_EQ(got.first, c.expected[i].first);
        EXPECT_EQ(got.second.substr(HEADER_SIZE), c.expected[i].second);
        // The length in the header must describe the message as delivered, not as sent. The AES
        // case arrives as 8 + 28 = 36 bytes and has to be handed over with a length of 8 + 12 =
        // 20.
        EXPECT_EQ(HostLength(got.second), got.second.size());
    }
    EXPECT_EQ(lpBuffer->IsClosed(), c.bClosed);
    if (!c.bClosed) {
        EXPECT_EQ(lpBuffer->m_lMsgCarryLen, c.lCarried);
    }
    lpBuffer->Release();
}

INSTANTIATE_TEST_SUITE_P(Cases, MessagerCut, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<CutCase>& info) {
                             // Test names may hold only letters, digits and underscores, so every
                             // other character is replaced: "split 3, 5 and the rest" becomes
                             // "split_3__5_and_the_rest". Two case names that differ only in such
                             // characters would collide. The cast keeps isalnum() within its valid
                             // range for negative chars.
                             std::string name;
                             for (const char* p = info.param.lpszName; *p; ++p) {
                                 name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

TEST(MessagerCut, CarriedHeaderWithBadIdentityCloses) {
    RecordingProvider provider;
    EPOLLMessager messager(&provider, 0);
    EPOLLBuffer* lpBuffer = dynamic_cast<EPOLLBuffer*>(messager.OnCreateContext());
    lpBuffer->Initialize();
    std::string bad = MakeMessage(0x10, "abc", 0, 9);
    // Three bytes are less than the 8-byte header, so nothing can be judged yet and the connection
    // must stay open. The second call completes the header from the carried bytes, and the bad
    // identity is then found.
    messager.OnReadCompleted(lpBuffer, &bad[0], 3);
    EXPECT_FALSE(lpBuffer->IsClosed());
    messager.OnReadCompleted(lpBuffer, &bad[3], static_cast<int64_t>(bad.size() - 3));
    EXPECT_TRUE(lpBuffer->IsClosed());
    EXPECT_TRUE(provider.m_vecMessages.empty());
    lpBuffer->Release();
}

// The handlers read a message as its structure: every message reaches the
// provider at an address fit for that, also one that starts at an odd offset
// of a read (behind a 9-byte message).
class AlignmentProvider : public RecordingProvider {
public:
    void OnNetMessage(IPlayerNode* lpNode, uint16_t type, char* buffer, int64_t length) override {
        // The check is made on the pointer as it arrives; the base class stores a copy, which has
        // an address of its own and would say nothing about alignment.
        m_vecAligned.push_back(reinterpret_cast<uintptr_t>(buffer) % 8 == 0);
        RecordingProvider::OnNetMessage(lpNode, type, buffer, length);
    }
    std::vector<bool> m_vecAligned;
};

TEST(MessagerCut, MessagesReachTheProviderAligned) {
    AlignmentProvider provider;
    EPOLLMessager messager(&provider, 0);
    EPOLLBuffer* lpBuffer = dynamic_cast<EPOLLBuffer*>(messager.OnCreateContext());
    ASSERT_NE(lpBuffer, nullptr);
    lpBuffer->Initialize();
    // The messages are 9, 11 and 48 bytes long, so they start at offsets 0, 9 and 20. In a block
    // aligned to 8 the second and third are therefore misaligned where they lie, and only the
    // first is already fit to be read in place.
    const std::string stream =
        MakeMessage(0x11, "a") + MakeMessage(0x22, "odd") + MakeMessage(0x33, std::string(40, 'q'));
    alignas(8) char block[256];  // one read, at the start of a receive buffer
    ASSERT_LE(stream.size(), sizeof(block));
    memcpy(block, stream.data(), stream.size());
    messager.OnReadCompleted(lpBuffer, block, static_cast<int64_t>(stream.size()));
    ASSERT_EQ(provider.m_vecMessages.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(provider.m_vecAligned[i]) << i;
    EXPECT_EQ(provider.m_vecMessages[1].first, 0x22);
    EXPECT_EQ(provider.m_vecMessages[1].second.substr(HEADER_SIZE), "odd");
    EXPECT_EQ(provider.m_vecMessages[2].second.substr(HEADER_SIZE), std::string(40, 'q'));
    lpBuffer->Release();
}

class FacadeCodec : public RecordingProvider {};

TEST(FillHeader, BuildsHeadersAndRefusesWhatDoesNotFit) {
    ASSERT_TRUE(aes_set_key("0123456789abcdef", 0));
    FacadeCodec provider;
    NetSender sender(nullptr, &provider, 0);
    char out[SEND_BUFFER];

    // lLen counts the 8 header bytes as well as the body. Only the part behind the header is
    // enciphered and grows by 16: 4080 is 8 + 4072, which becomes 8 + 4088 = 4096, while 4081
    // would give 4097 and is refused. With no body behind the header nothing is added, so 8 stays
    // 8.
    struct Case {
        const char* lpszName;
        int64_t lLen;  // -1: null body
        uint8_t encode;
        int64_t lExpected;  // message length, or -1 for a refusal
    };
    const Case cases[] = {
        {"null body is the header alone", -1, 0, 8},
        {"plain 4096", 4096, 0, 4096},
        {"plain 4097 refused", 4097, 0, -1},
        {"encoded header only stays empty", 8, ENCODE_AES, 8},
        {"encoded 4080 fits exactly", 4080, ENCODE_AES, 4096},
        {"encoded 4081 refused", 4081, ENCODE_AES, -1},
        {"encoded shorter than a header refused", 7, ENCODE_AES, -1},
        {"unknown encoding refused", 100, 7, -1},
    };
    std::string body(5000, 'b');
    for (const Case& c : cases) {
        // FillHeader takes len as input and leaves the final message length in it, so every case
        // needs a fresh variable; the header bytes expected below are built from the updated
        // value.
        int64_t len = c.lLen < 0 ? 0 : c.lLen;
        char* lpResult = sender.FillHeader(0xABCD, c.lLen < 0 ? nullptr : body.data(), len,
                                           c.encode, out, SEND_BUFFER);
        if (c.lExpected < 0) {
            EXPECT_EQ(lpResult, nullptr) << c.lpszName;
            continue;
        }
        ASSERT_EQ(lpResult, out) << c.lpszName;
        EXPECT_EQ(len, c.lExpected) << c.lpszName;
        // Length and type are both written high byte first: a length of 4096 gives 0x10, 0x00 and
        // type 0xABCD gives 0xAB, 0xCD.
        const unsigned char expectedHeader[8] = {5,
                                                 c.encode,
                                                 static_cast<unsigned char>(len >> 8),
                                                 static_cast<unsigned char>(len & 0xFF),
                                                 3,
                                                 0,
                                                 0xAB,
                                                 0xCD};
        EXPECT_EQ(memcmp(out, expectedHeader, 8), 0) << c.lpszName;
    }
}

TEST(FacadeCodec, EncodingNamesAndCodecResults) {
    ASSERT_TRUE(aes_set_key("0123456789abcdef", 0));
    FacadeCodec provider;
    EXPECT_STREQ(provider.GetEncodeName(0), "NONE");
    EXPECT_STREQ(provider.GetEncodeName(1), "AES");
    EXPECT_STREQ(provider.GetEncodeName(7), "Unknown");
    char in[64] = "twenty bytes of text";
    char out[64];
    EXPECT_EQ(provider.Decode(in, 20, 7, out, sizeof(out)), -1);
    // An empty input yields 0 even with an unknown encoding, whereas the same encoding with 20
    // bytes is an error (-1).
    EXPECT_EQ(provider.Decode(in, 0, 7, out, sizeof(out)), 0);
    EXPECT_EQ(provider.Encode(in, 20, ENCODE_AES, out, 35), -1);  // no room for 36 bytes
    // Exactly enough room is accepted: 20 + 16 = 36 bytes here, and 20 for the way back. One byte
    // less fails with -1 in both directions.
    int64_t lEnc = provider.Encode(in, 20, ENCODE_AES, out, 36);
    ASSERT_EQ(lEnc, 36);
    char back[64];
    EXPECT_EQ(provider.Decode(out, lEnc, ENCODE_AES, back, 19), -1);  // no room for 20
    ASSERT_EQ(provider.Decode(out, lEnc, ENCODE_AES, back, 20), 20);
    EXPECT_EQ(memcmp(back, in, 20), 0);
    // Without a player the address result is all bits set, not 0.
    EXPECT_EQ(provider.GetPlayerAddrIn(nullptr, nullptr, true), ~0ULL);
    EXPECT_FALSE(provider.RecvData(nullptr));
}

}  // namespace
