// The JSON form of wire messages: requests built from JSON land at the
// offsets of the structures, refusals name the field, and printed messages
// read back to the values that were sent.
#include <gtest/gtest.h>

#include <cstring>

#include "MsgJson.h"
#include "rapidjson/document.h"

namespace {

// Builds a request that is expected to succeed. The checks are EXPECT because ASSERT cannot be
// used in a function that returns a value, so after a failure the caller still gets vMsg, whatever
// it holds.
std::vector<unsigned char> Build(const char* lpszName, const char* lpszJson) {
    uint16_t usType = 0;
    std::string strError;
    const MsgCatalogueEntry* lpEntry = MsgJsonFindRequest(lpszName, usType, strError);
    EXPECT_NE(lpEntry, nullptr) << strError;
    std::vector<unsigned char> vMsg;
    EXPECT_TRUE(MsgJsonBuild(lpEntry, usType, lpszJson, vMsg, strError)) << strError;
    return vMsg;
}

template <class T>
T As(const std::vector<unsigned char>& vMsg) {
    // Copying the bytes avoids reading the vector through a pointer of another type. The smaller
    // size is used so that a message of the wrong length is not read past its end; a short one
    // leaves the rest of value unset, after the EXPECT has failed.
    T value;
    EXPECT_EQ(vMsg.size(), sizeof(T));
    std::memcpy(&value, vMsg.data(), std::min(sizeof(T), vMsg.size()));
    return value;
}

TEST(MsgJsonBuild, FieldsLandInTheStructureAndTheRestIsZero) {
    // The last two numbers need all 64 bits or show byte order: the first is the largest unsigned
    // value, the second is 0x1122334455667788, whose bytes all differ. A detour through double
    // would lose digits of both.
    std::vector<unsigned char> vMsg = Build("GameUserLoginReq",
                                            R"({"iUserID": 7, "iServerID": -3, "szToken": "abc",
                  "ulPlayerNode": 18446744073709551615, "ulPlayerNodeId": 1234605616436508552})");
    // ASSERT, because the checks below read fixed offsets and would run past a shorter vector.
    ASSERT_EQ(vMsg.size(), sizeof(GameUserLoginReq));
    // Header: identity, no encoding, big-endian length and type, version 3.
    const unsigned char header[8] = {5, 0, 0, 96, 3, 0, 0x00, 0xD1};
    EXPECT_EQ(std::memcmp(vMsg.data(), header, 8), 0);
    GameUserLoginReq req = As<GameUserLoginReq>(vMsg);
    EXPECT_EQ(req.iUserID, 7);
    // Not named in the JSON, so it has to be zero.
    EXPECT_EQ(req.iGameID, 0);
    EXPECT_EQ(req.iServerID, -3);
    EXPECT_STREQ(req.szToken, "abc");
    EXPECT_EQ(req.ulPlayerNode, 0xFFFFFFFFFFFFFFFFULL);
    EXPECT_EQ(req.ulPlayerNodeId, 0x1122334455667788ULL);
    // Nothing but the named fields: every byte behind the token is zero.
    for (size_t i = offsetof(GameUserLoginReq, szToken) + 3; i < 80; ++i) {
        EXPECT_EQ(vMsg[i], 0) << "byte " << i;
    }
}

TEST(MsgJsonBuild, TextMayFillItsWholeWidthAndPaddingTakesHex) {
    // 32 letters and the "!" added below make 33 bytes, the full width of szPassword, which leaves
    // no room for a terminator.
    const std::string strToken(32, 'T');
    std::vector<unsigned char> vMsg =
        Build("tagLobbyAuthenReq_Trans",
              (R"({"szPassword": ")" + strToken + R"(!", "cPadding": "a1ff"})").c_str());
    tagLobbyAuthenReq_Trans req = As<tagLobbyAuthenReq_Trans>(vMsg);
    // Built with an explicit length, as a text that fills the field has no zero byte to end it.
    EXPECT_EQ(std::string(req.szPassword, sizeof(req.szPassword)), strToken + "!");
    // Two hex digits make one byte: "a1" gives 0xA1 and "ff" gives 0xFF.
    EXPECT_EQ(req.cPadding[0], 0xA1);
    EXPECT_EQ(req.cPadding[1], 0xFF);
}

// A request that MsgJsonBuild must turn down, with a part of the message that tells the user why.
struct Refusal {
    const char* lpszName;
    const char* lpszJson;
    const char* lpszError;  // part of the message
};

class MsgJsonRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(MsgJsonRefusal, NamesTheFault) {
    const Refusal& c = GetParam();
    uint16_t usType = 0;
    std::string strError;
    const MsgCatalogueEntry* lpEntry = MsgJsonFindRequest(c.lpszName, usType, strError);
    // No entry is acceptable here as long as there is no error: that is how MsgJsonFindRequest
    // reports a well-formed code outside the catalogue, and the null entry then goes on to
    // MsgJsonBuild.
    ASSERT_TRUE(lpEntry != nullptr || strError.empty()) << strError;
    // Filled beforehand so that the last check can tell an untouched vector from one that was
    // cleared or partly written.
    std::vector<unsigned char> vMsg{1, 2, 3};
    EXPECT_FALSE(MsgJsonBuild(lpEntry, usType, c.lpszJson, vMsg, strError));
    EXPECT_NE(strError.find(c.lpszError), std::string::npos) << strError;
    EXPECT_EQ(vMsg, (std::vector<unsigned char>{1, 2, 3})) << "output changed by a refusal";
}

// The limits are passed by one: 34 bytes for a field of 33, 2147483648 for a 32-bit field that
// ends at 2147483647, -1 for an unsigned one. "iUserId" differs from the real name in case alone.
// Type 0x7777 is refused because a field is given; with an empty object it is accepted, as
// UnknownTypeIsABareHeader shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, MsgJsonRefusal,
    ::testing::Values(
        Refusal{"GameUserLoginReq", R"({"iUserId": 7})",
                "\"iUserId\" is not a field of GameUserLoginReq"},
        Refusal{"GameUserLoginReq", R"({"header": 1})", "\"header\" is the header"},
        Refusal{"GameUserLoginReq", R"({"szToken": "0123456789ABCDEF0123456789ABCDEF01"})",
                "\"szToken\" takes at most 33 bytes, the text has 34"},
        Refusal{"GameUserLoginReq", R"({"szLoginIP": 17})", "\"szLoginIP\" wants a string"},
        Refusal{"GameUserLoginReq", R"({"iUserID": "7"})", "\"iUserID\" wants an integer"},
        Refusal{"GameUserLoginReq", R"({"iUserID": 1.5})", "\"iUserID\" wants an integer"},
        Refusal{"GameUserLoginReq", R"({"iUserID": 2147483648})",
                "\"iUserID\": 2147483648 does not fit a 32-bit field"},
        Refusal{"GameUserLoginReq", R"({"ulPlayerNode": -1})",
                "\"ulPlayerNode\": -1 does not fit a 64-bit unsigned field"},
        Refusal{"tagLobbyAuthenReq_Trans", R"({"cPadding": "a1ff00"})",
                "\"cPadding\" wants a hex string of at most 2 bytes"},
        Refusal{"tagLobbyAuthenReq_Trans", R"({"cPadding": "zz"})",
                "\"cPadding\" wants a hex string"},
        Refusal{"GameUserLoginReq", R"([1, 2])", "must be an object"},
        Refusal{"GameUserLoginReq", R"({"iUserID": 7)", "does not parse"},
        Refusal{"0x7777", R"({"iUserID": 7})", "type 0x7777 is not in the catalogue"}));

// The lookup has three outcomes: an entry, no entry with an error, or no entry without error but
// with the type code set. A caller must look at strError to tell the last two apart.
TEST(MsgJsonFindRequest, TakesNamesAndCodesOfRequestsOnly) {
    struct Case {
        const char* lpszWhat;
        const char* lpszFound;  // null: none
        uint16_t usType;
        const char* lpszError;  // null: no error
    };
    // "0x00D1", "0xd1" and "209" are the same code, as 13 * 16 + 1 = 209. "0x10000" is 65536, one
    // more than 16 bits can hold.
    const Case cases[] = {
        {"GameUserLoginReq", "GameUserLoginReq", 0x00D1, nullptr},
        {"0x00D1", "GameUserLoginReq", 0x00D1, nullptr},
        {"0xd1", "GameUserLoginReq", 0x00D1, nullptr},
        {"209", "GameUserLoginReq", 0x00D1, nullptr},
        // A type sent both ways is the request here.
        {"0x00DE", "RecyleCoinReq_trans", 0x00DE, nullptr},
        {"GameUserLoginSSRes", nullptr, 0, "is not a request"},
        {"UserGetVeskCoinReq", nullptr, 0, "is not a request"},
        {"NoSuchReq", nullptr, 0, "is not in the catalogue"},
        {"0x10000", nullptr, 0, "is not in the catalogue"},
        // A code the catalogue does not know: no entry and no error.
        {"0x7777", nullptr, 0x7777, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lpszWhat);
        uint16_t usType = 0;
        std::string strError;
        const MsgCatalogueEntry* lpEntry = MsgJsonFindRequest(c.lpszWhat, usType, strError);
        if (c.lpszFound != nullptr) {
            ASSERT_NE(lpEntry, nullptr);
            EXPECT_STREQ(lpEntry->lpszName, c.lpszFound);
        } else {
            EXPECT_EQ(lpEntry, nullptr);
        }
        // The type code is compared only where no error is expected; after an error the test asks
        // nothing of it.
        if (c.lpszError == nullptr) {
            EXPECT_EQ(strError, "");
            EXPECT_EQ(usType, c.usType);
        } else {
            EXPECT_NE(strError.find(c.lpszError), std::string::npos) << strError;
        }
    }
}

TEST(MsgJsonBuild, UnknownTypeIsABareHeader) {
    std::vector<unsigned char> vMsg;
    std::string strError;
    // With no entry there are no fields to fill, so only an empty object can work. The result is
    // the 8-byte header with its own length, 8, and the type in the last two bytes.
    ASSERT_TRUE(MsgJsonBuild(nullptr, 0x7777, "{}", vMsg, strError)) << strError;
    EXPECT_EQ(vMsg, (std::vector<unsigned char>{5, 0, 0, 8, 3, 0, 0x77, 0x77}));
}

// The returned document owns the whole tree, so references taken from it are valid only while it
// lives and is not assigned to.
rapidjson::Document Parse(const std::string& strJson) {
    rapidjson::Document doc;
    doc.Parse(strJson.c_str());
    EXPECT_FALSE(doc.HasParseError()) << strJson;
    EXPECT_TRUE(doc.IsObject()) << strJson;
    return doc;
}

TEST(MsgJsonFormat, PrintsWhatWasBuiltWithTheExtremesOfEachKind) {
    // Holds the smallest and largest 32-bit values, the largest and smallest unsigned 64-bit ones
    // and a quote inside a text, which has to be escaped again when printed.
    const char* lpszJson =
        R"({"iUserID":-2147483648,"iGameID":2147483647,"szToken":"tok\"en","szLoginIP":"10.0.0.1",)"
        R"("ulPlayerNode":18446744073709551615,"ulPlayerNodeId":0})";
    std::vector<unsigned char> vMsg = Build("GameUserLoginReq", lpszJson);
    rapidjson::Document doc = Parse(MsgJsonFormat(vMsg));
    EXPECT_STREQ(doc["type"].GetString(), "0x00d1");
    EXPECT_STREQ(doc["name"].GetString(), "GameUserLoginReq");
    EXPECT_EQ(doc["length"].GetInt(), 96);
    const rapidjson::Value& f = doc["fields"];
    // The header must stay out of the fields, as MsgJsonBuild refuses it and the printed fields
    // are fed back below.
    EXPECT_FALSE(f.HasMember("header"));
    EXPECT_EQ(f["iUserID"].GetInt64(), -2147483648LL);
    EXPECT_EQ(f["iGameID"].GetInt64(), 2147483647);
    // Was not in the input, yet is printed, with the zero that the message holds.
    EXPECT_EQ(f["iServerID"].GetInt64(), 0);
    EXPECT_STREQ(f["szToken"].GetString(), "tok\"en");
    EXPECT_STREQ(f["szLoginIP"].GetString(), "10.0.0.1");
    EXPECT_EQ(f["ulPlayerNode"].GetUint64(), 18446744073709551615ULL);

    // The printed fields are valid input again and give the same bytes.
    std::string strFields;
    {
        std::string strOut = MsgJsonFormat(vMsg);
        size_t ulAt = strOut.find("\"fields\":");
        // Cuts out the object behind the label: the label has 9 characters, and the tenth taken
        // off is the closing brace of the outer object. In {"a":1,"fields":{"b":2}}, ulAt is 7 and
        // the size 24, so 7 characters from position 16 remain: {"b":2}. This needs fields to be
        // the last member, with nothing after the outer brace.
        strFields = strOut.substr(ulAt + 9, strOut.size() - ulAt - 10);
    }
    EXPECT_EQ(Build("GameUserLoginReq", strFields.c_str()), vMsg);
}

TEST(MsgJsonFormat, ShortMessagesShowWhatWasSent) {
    // A robot list of three: the array stops where the message stops.
    GameRobotAccountResponse res{};
    // The type travels with its high byte first, so the two bytes are swapped before they are
    // stored: 0x00D1 would become 0xD100, which a little-endian machine keeps as 00 D1.
    res.header.type = static_cast<uint16_t>((GAME_ROBOT_ACCOUNT_RES >> 8) |
                                            ((GAME_ROBOT_ACCOUNT_RES & 0xFF) << 8));
    res.iRobotCount = 3;
    res.robots[0] = 11;
    res.robots[1] = -12;
    res.robots[2] = 13;
    // Ends the message right behind robots[2], though the structure in memory goes on.
    const size_t ulLen = offsetof(GameRobotAccountResponse, robots) + 3 * sizeof(int);
    rapidjson::Document doc = Parse(MsgJsonFormat(
        std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(&res), ulLen)));
    EXPECT_STREQ(doc["name"].GetString(), "GameRobotAccountResponse");
    const rapidjson::Value& robots = doc["fields"]["robots"];
    ASSERT_TRUE(robots.IsArray());
    ASSERT_EQ(robots.Size(), 3u);
    EXPECT_EQ(robots[1].GetInt(), -12);

    // A reply cut inside its fields: the fields behind the cut are left out.
    std::vector<unsigned char> vLogin = Build("GameUserLoginReq", R"({"iUserID": 9})");
    // The 8 header bytes and two 4-byte integers take 16 bytes, so iUserID and iGameID are whole,
    // while the 2 bytes left are too few for iServerID. The length in the header still says 96.
    vLogin.resize(18);
    // Assigning to doc frees the tree that robots refers to, so robots must not be used from here
    // on.
    doc = Parse(MsgJsonFormat(vLogin));
    EXPECT_EQ(doc["fields"]["iUserID"].GetInt(), 9);
    EXPECT_TRUE(doc["fields"].HasMember("iGameID"));
    EXPECT_FALSE(doc["fields"].HasMember("iServerID"));

    // An unknown type: the body in hex.
    const unsigned char unknown[] = {5, 0, 0, 10, 3, 0, 0x77, 0x77, 0xAB, 0x01};
    doc = Parse(MsgJsonFormat(unknown));
    EXPECT_STREQ(doc["type"].GetString(), "0x7777");
    EXPECT_FALSE(doc.HasMember("name"));
    EXPECT_STREQ(doc["body"].GetString(), "ab01");
}

}  // namespace
