// The JSON mapper over RapidJSON's in-place parser.
#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "RedisDefine.h"
#include "src/Deserializer.h"

namespace {

// Runs JSON texts through rapidjson::deserialize and compares both the result and the fields left
// in the target object. The mapper pairs a type's Names() with its Metas() by position, and the
// tests preset the fields so that a skipped one can be told from a written one. A value of the
// wrong kind is not an error: the call still succeeds and the field keeps its value, while a wrong
// element inside a list still takes a place there. The later tests go below the mapper, to the
// bounds of the in-place stream and to very deep nesting.
enum class Colour { kRed = 1, kBlue = 7 };

// Metas() returns references, so the mapper writes straight into the object. Names() must list the
// same fields in the same order, or values land in the wrong member.
struct Inner {
    int iValue = -1;
    std::vector<std::string> vecNames;
    static std::tuple<const char*, const char*> Names() { return {"iValue", "vecNames"}; }
    std::tuple<int&, std::vector<std::string>&> Metas() { return std::tie(iValue, vecNames); }
};

// Every kind of field the mapper knows.
struct AllKinds {
    // The defaults differ from the values in the matching text below, so a field the mapper
    // skipped shows up there.
    char c = 'z';
    unsigned char uc = 9;
    short s = 9;
    unsigned short us = 9;
    Colour colour = Colour::kRed;
    int i = 9;
    unsigned int ui = 9;
    long l = 9;
    unsigned long ul = 9;
    bool b = false;
    float f = 9;
    double d = 9;
    std::string str = "unset";
    Inner inner;
    std::list<Inner> lInner;
    static auto Names() {
        return std::make_tuple("c", "uc", "s", "us", "colour", "i", "ui", "l", "ul", "b", "f", "d",
                               "str", "inner", "lInner");
    }
    // The order must match Names() entry for entry, 15 in each; a field added to one has to be
    // added to the other at the same position.
    auto Metas() {
        return std::tie(c, uc, s, us, colour, i, ui, l, ul, b, f, d, str, inner, lInner);
    }
};

struct ParseCase {
    const char* lpszName;
    std::string strText;
    bool bResult;
    std::string strErr;         // expected errmsg when bResult is false
    std::list<int32_t> lUsers;  // lUserID after the call (preset {42})
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of a dump
// of the struct.
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.lpszName;
}

class DeserializeOnlineInfo : public ::testing::TestWithParam<ParseCase> {};

TEST_P(DeserializeOnlineInfo, MapsOrExplains) {
    const ParseCase& c = GetParam();
    game_online_server_info_t info;
    // The preset 42 separates a list that was left alone, {42}, from one that was emptied, {}.
    info.lUserID = {42};
    // The parser unescapes in place and so needs a writable text; the parameter is const and is
    // copied.
    std::string strText = c.strText, strErr;
    EXPECT_EQ(rapidjson::deserialize(info, strText, strErr), c.bResult);
    if (!c.bResult) {
        EXPECT_EQ(strErr, c.strErr);
    }
    // Checked after failures too: a text that does not parse must leave the list as it was.
    EXPECT_EQ(info.lUserID, c.lUsers);
}

// In "not integers", 2147483648 and -2147483649 lie one past either end of int32_t; like the other
// wrong elements they become 0, so eight elements in give eight out. The lowest int is written as
// -2147483647 - 1 because the literal 2147483648 does not fit an int. "NUL inside" passes its
// length, 16, since a string built from the bare literal would end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeserializeOnlineInfo,
    ::testing::Values(
        ParseCase{"array", R"({"lUserID":[1,-2,3]})", true, "", {1, -2, 3}},
        ParseCase{"empty array clears", R"({"lUserID":[]})", true, "", {}},
        ParseCase{"string between numbers", R"({"lUserID":[5,"a",7]})", true, "", {5, 0, 7}},
        ParseCase{"not integers",
                  R"({"lUserID":[1.0,1e3,2147483648,-2147483649,true,null,{},[1]]})",
                  true,
                  "",
                  {0, 0, 0, 0, 0, 0, 0, 0}},
        ParseCase{"int range",
                  R"({"lUserID":[2147483647,-2147483648]})",
                  true,
                  "",
                  {2147483647, -2147483647 - 1}},
        ParseCase{"not an array", R"({"lUserID":{"a":1}})", true, "", {42}},
        ParseCase{"member missing", R"({"lUserId":[1]})", true, "", {42}},
        ParseCase{"first duplicate wins", R"({"lUserID":[1],"lUserID":[2]})", true, "", {1}},
        ParseCase{"trailing newline", "{\"lUserID\":[8]}\n", true, "", {8}},
        ParseCase{"second object ignored", R"({"lUserID":[8]}{"lUserID":[9]})", true, "", {8}},
        ParseCase{"trailing garbage ignored", R"({"lUserID":[8]} ]]]")", true, "", {8}},
        ParseCase{"empty", "", false, "data is null or size <= 0 when deserialize", {42}},
        ParseCase{"blank", "  ", false, "The document is empty.", {42}},
        ParseCase{"not json", "hello", false, "Invalid value.", {42}},
        ParseCase{"cut short", R"({"lUserID":[1,)", false, "Invalid value.", {42}},
        ParseCase{"array root", "[1,2]", false, "need json object data but recv Array", {42}},
        ParseCase{"string root", R"("x")", false, "need json object data but recv String", {42}},
        ParseCase{"number root", "12", false, "need json object data but recv Number", {42}},
        ParseCase{"null root", "null", false, "need json object data but recv Null", {42}},
        ParseCase{"true root", "true", false, "need json object data but recv True", {42}},
        ParseCase{"false root", "false", false, "need json object data but recv False", {42}},
        ParseCase{"NUL inside",
                  std::string("{\"lUserID\":[1]\0}", 16),
                  false,
                  "Missing a comma or '}' after an object member.",
                  {42}}),
    [](const ::testing::TestParamInfo<ParseCase>& info) {
        // Test names may hold only letters, digits and underscores, so "not json" becomes
        // "not_json". Names must still differ after this replacement.
        std::string strName;
        for (const char* p = info.param.lpszName; *p; ++p) {
            strName += isalnum((unsigned char)*p) ? *p : '_';
        }
        return strName;
    });

TEST(Deserializer, ConvertsEachFieldKindOnlyFromItsOwnJsonKind) {
    // Several numbers need the full width of their field: 4000000000 exceeds a signed 32-bit int,
    // -9000000000 needs 64 bits, and 18000000000000000000 is above the signed 64-bit maximum of
    // about 9.2e18.
    std::string strText = R"({"c":65,"uc":200,"s":-300,"us":60000,"colour":7,"i":-5,
        "ui":4000000000,"l":-9000000000,"ul":18000000000000000000,"b":true,"f":1.5,"d":-2e3,
        "str":"a\"b\u00e9\n","inner":{"iValue":3,"vecNames":["x","y",1]},
        "lInner":[{"iValue":1},{"vecNames":["q"]},7]})";
    AllKinds all;
    ASSERT_TRUE(rapidjson::deserialize(all, strText));
    EXPECT_EQ(all.c, 'A');
    EXPECT_EQ(all.uc, 200);
    EXPECT_EQ(all.s, -300);
    EXPECT_EQ(all.us, 60000);
    EXPECT_EQ(all.colour, Colour::kBlue);
    EXPECT_EQ(all.i, -5);
    EXPECT_EQ(all.ui, 4000000000u);
    EXPECT_EQ(all.l, -9000000000L);
    EXPECT_EQ(all.ul, 18000000000000000000UL);
    EXPECT_TRUE(all.b);
    EXPECT_FLOAT_EQ(all.f, 1.5f);
    EXPECT_DOUBLE_EQ(all.d, -2000);
    EXPECT_EQ(all.str, "a\"b\xc3\xa9\n");
    EXPECT_EQ(all.inner.iValue, 3);
    // The number 1 is no string, yet its element is still added, as an empty string.
    EXPECT_EQ(all.inner.vecNames, (std::vector<std::string>{"x", "y", ""}));
    ASSERT_EQ(all.lInner.size(), 3u);
    EXPECT_EQ(all.lInner.front().iValue, 1);
    EXPECT_EQ(std::next(all.lInner.begin())->vecNames, std::vector<std::string>{"q"});
    EXPECT_EQ(all.lInner.back().iValue, -1);  // 7 is no object: defaults stay

    // Values of another kind leave every field as it was.
    std::string strWrong = R"({"c":"A","uc":1.5,"s":true,"us":null,"colour":"7","i":3000000000,
        "ui":-1,"l":1.0,"ul":-1,"b":1,"f":"1","d":[],"str":5,"inner":[1],"lInner":{}})";
    AllKinds kept;
    // The result is true although no field matches: only a text that cannot be parsed, or a root
    // that is no object, makes the call fail.
    ASSERT_TRUE(rapidjson::deserialize(kept, strWrong));
    EXPECT_EQ(kept.c, 'z');
    EXPECT_EQ(kept.uc, 9);
    EXPECT_EQ(kept.s, 9);
    EXPECT_EQ(kept.us, 9);
    EXPECT_EQ(kept.colour, Colour::kRed);
    // 3000000000 is an integer but above 2147483647, so it is dropped rather than cut down to 32
    // bits.
    EXPECT_EQ(kept.i, 9);
    EXPECT_EQ(kept.ui, 9u);
    EXPECT_EQ(kept.l, 9);
    EXPECT_EQ(kept.ul, 9u);
    EXPECT_FALSE(kept.b);
    EXPECT_EQ(kept.f, 9);
    EXPECT_EQ(kept.d, 9);
    EXPECT_EQ(kept.str, "unset");
    EXPECT_EQ(kept.inner.iValue, -1);
    EXPECT_TRUE(kept.lInner.empty());
}

// The stream stays inside its buffer: a text without a NUL at its end, escapes
// unescaped in place, and the bytes after the buffer never read or written.
TEST(MyInsituStringStream, ParsesWithinItsBufferOnly) {
    struct Case {
        std::string strText;
        bool bResult;
        std::list<int32_t> lUsers;
    } cases[] = {
        {R"({"lUserID":[1,2]})", true, {1, 2}},
        {R"({"l\u0055serID":[3]})", true, {3}},  // escaped name, unescaped in place
        {R"({"lUserID":[4],"s":"\n\t\\\"\ud83d\ude00"})", true, {4}},
        {R"({"lUserID":[12)", false, {}},  // cut at the buffer's end
        {R"({"lUserID":"unterminated)", false, {}},
    };
    for (const Case& c : cases) {
        // Unlike a std::string, the vector has no NUL after the text, so the parser has to stop by
        // the length alone.
        std::vector<char> vecBuf(c.strText.begin(), c.strText.end());
        // Sentinel bytes after the buffer that would continue the text.
        const char szAfter[] = "5]}";
        // Three bytes, without the literal's NUL. For the text cut after "[12", reading on would
        // give "[125]}", a complete document, and the expected failure would turn into a success.
        vecBuf.insert(vecBuf.end(), szAfter, szAfter + 3);
        game_online_server_info_t info;
        std::string strErr;
        // The length passed is that of the text only and leaves the sentinel bytes out.
        EXPECT_EQ(rapidjson::deserialize(info, vecBuf.data(), c.strText.size(), strErr), c.bResult)
            << c.strText << " " << strErr;
        EXPECT_EQ(info.lUserID, c.lUsers) << c.strText;
        EXPECT_EQ(std::string(vecBuf.end() - 3, vecBuf.end()), "5]}") << c.strText;
    }

    char szText[] = "ab";
    rapidjson::MyInsituStringStream stream(szText, 2);
    EXPECT_EQ(stream.Take(), 'a');
    EXPECT_EQ(stream.Take(), 'b');
    // Past the end Take() gives NUL and does not advance, so Tell() stays at 2 after three calls.
    EXPECT_EQ(stream.Take(), '\0');
    EXPECT_EQ(stream.Peek(), '\0');
    EXPECT_EQ(stream.Tell(), 2u);
    // PutBegin() marks where writing starts, here the end of the two-byte range; PutEnd() then
    // returns the number of bytes written since, 0 because the Put() between them had no room.
    char* lpBegin = stream.PutBegin();
    stream.Put('x');  // at the end: dropped
    EXPECT_EQ(stream.PutEnd(lpBegin), 0u);
    EXPECT_STREQ(szText, "ab");
}

// Deep nesting is parsed without recursion: no stack overflow.
TEST(Deserializer, DeepNestingDoesNotExhaustTheStack) {
    std::string strDeep =
        "{\"lUserID\":" + std::string(200000, '[') + std::string(200000, ']') + "}";
    game_online_server_info_t info;
    std::string strErr;
    EXPECT_TRUE(rapidjson::deserialize(info, strDeep, strErr)) << strErr;
    // The outermost bracket is the list itself. Its single element is the array holding the other
    // 199999 levels, which is no integer and so becomes 0.
    EXPECT_EQ(info.lUserID, std::list<int32_t>{0});
    // Brackets that are never closed have to end in an ordinary parse failure, again without using
    // up the stack.
    std::string strOpen(500000, '[');
    EXPECT_FALSE(rapidjson::deserialize(info, strOpen, strErr));
}

}  // namespace
