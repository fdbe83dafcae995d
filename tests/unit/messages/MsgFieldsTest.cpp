// Reading and writing messages through their field lists: values land in the
// structure's own members, in the field's width and signedness, and nothing
// is written outside a field or beyond a short message.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "MsgCatalogue.h"
#include "tests/integration/support/PackedValue.h"

namespace {

// The span is a view of the caller's structure, not a copy, so a write through a field list can be
// checked on the real members. The structure must outlive the span.
std::span<unsigned char> Bytes(void* lpMsg, size_t ulLen) {
    return {static_cast<unsigned char*>(lpMsg), ulLen};
}

// An unknown name fails the test through EXPECT, which does not return, so the caller still needs
// a descriptor to go on with. ASSERT is no option in a function that returns a value.
const MsgFieldDesc& Field(std::span<const MsgFieldDesc> fields, const char* lpszName) {
    const MsgFieldDesc* lpField = MsgFindField(fields, lpszName);
    EXPECT_NE(lpField, nullptr) << lpszName;
    // Static because a reference to it is returned and must stay valid after the call.
    static const MsgFieldDesc none{"", 0, 0, MsgFieldKind::Bytes, 1};
    return lpField ? *lpField : none;
}

TEST(MsgFields, IntegersLandInTheirMembers) {
    GameUserLoginSSRes res{};
    auto msg = Bytes(&res, sizeof(res));
    const auto& fields = MsgFields<GameUserLoginSSRes>::fields;

    ASSERT_TRUE(MsgWriteInt(msg, Field(fields, "cGender"), -1));
    // 200 tells the signedness apart: the same byte read as signed would be -56.
    ASSERT_TRUE(MsgWriteInt(msg, Field(fields, "cIsBindMobile"), 200));
    ASSERT_TRUE(MsgWriteInt(msg, Field(fields, "usRegisterType"), 65535));
    ASSERT_TRUE(MsgWriteInt(msg, Field(fields, "iUserID"), -2147483648LL));
    ASSERT_TRUE(MsgWriteInt(msg, Field(fields, "llGameCoin"), -5000000000LL));
    // For the unsigned 64-bit field -1 stands for the bit pattern with all bits set, and it reads
    // back as -1 below. Narrower unsigned fields refuse -1, as the next test shows.
    ASSERT_TRUE(MsgWriteInt(msg, Field(fields, "ulPlayerNode"), -1));
    ASSERT_TRUE(MsgWriteInt(msg, Field(fields, "vipLevel"), 7));

    EXPECT_EQ(res.cGender, -1);
    EXPECT_EQ(res.cIsBindMobile, 200);
    EXPECT_EQ(res.usRegisterType, 65535);
    // Written as a subtraction because 2147483648 does not fit an int, so the plain negative
    // literal would have a wider type.
    EXPECT_EQ(res.iUserID, -2147483647 - 1);
    EXPECT_EQ(PackedValue(res.llGameCoin), -5000000000LL);
    EXPECT_EQ(PackedValue(res.ulPlayerNode), 0xFFFFFFFFFFFFFFFFULL);
    EXPECT_EQ(res.vipLevel, 7);
    // Neighbours of the one-byte and 16-bit fields are untouched.
    EXPECT_EQ(res.iIconNum, 0);
    EXPECT_EQ(res.szChannelID[0], '\0');
    EXPECT_EQ(PackedValue(res.tRigisterTime), 0);

    EXPECT_EQ(MsgReadInt(msg, Field(fields, "cGender")), -1);
    EXPECT_EQ(MsgReadInt(msg, Field(fields, "cIsBindMobile")), 200);
    EXPECT_EQ(MsgReadInt(msg, Field(fields, "usRegisterType")), 65535);
    EXPECT_EQ(MsgReadInt(msg, Field(fields, "llGameCoin")), -5000000000LL);
    EXPECT_EQ(MsgReadInt(msg, Field(fields, "ulPlayerNode")), -1);
}

// The integer rows lie just outside the range of their field, such as 128 and -129 for a signed
// byte; szUserName and header are refused for their kind, whatever the value.
TEST(MsgFields, RefusedWritesLeaveTheMessageAlone) {
    struct Case {
        const char* lpszField;
        long long llValue;
    };
    const Case cases[] = {
        {"cGender", 128},          {"cGender", -129},         {"cIsBindMobile", -1},
        {"cIsBindMobile", 256},    {"usRegisterType", 65536}, {"usRegisterType", -1},
        {"iUserID", 2147483648LL}, {"szUserName", 1},         {"header", 1},
    };
    const auto& fields = MsgFields<GameUserLoginSSRes>::fields;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.lpszField) + " = " + std::to_string(c.llValue));
        GameUserLoginSSRes res{};
        // The return value matters as much as the bytes: 256 cut to one byte, or 65536 cut to two,
        // is 0 and would look like an untouched message.
        EXPECT_FALSE(MsgWriteInt(Bytes(&res, sizeof(res)), Field(fields, c.lpszField), c.llValue));
        const GameUserLoginSSRes zero{};
        EXPECT_EQ(std::memcmp(&res, &zero, sizeof(res)), 0);
    }
}

TEST(MsgFields, BoolAndArrayElements) {
    CompeteUserDataUpdateMsg update{};
    const auto& updateFields = MsgFields<CompeteUserDataUpdateMsg>::fields;
    EXPECT_TRUE(
        MsgWriteInt(Bytes(&update, sizeof(update)), Field(updateFields, "bDelOnlineStatus"), 1));
    // 2 fits in the byte but is no bool. Coming after the accepted 1, the refusal must also leave
    // the flag set.
    EXPECT_FALSE(
        MsgWriteInt(Bytes(&update, sizeof(update)), Field(updateFields, "bDelOnlineStatus"), 2));
    EXPECT_TRUE(update.bDelOnlineStatus);

    GameRobotAccountResponse robots{};
    auto msg = Bytes(&robots, sizeof(robots));
    const MsgFieldDesc& ids = Field(MsgFields<GameRobotAccountResponse>::fields, "robots");
    EXPECT_EQ(ids.usCount, GAME_ROBOT_MAX_COUNT);
    EXPECT_TRUE(MsgWriteInt(msg, ids, 10001, 0));
    EXPECT_TRUE(MsgWriteInt(msg, ids, -3, GAME_ROBOT_MAX_COUNT - 1));
    // The last argument is the element index, valid from 0 to usCount - 1. One past the end must
    // be refused, or the write would land behind the array.
    EXPECT_FALSE(MsgWriteInt(msg, ids, 1, GAME_ROBOT_MAX_COUNT));
    EXPECT_EQ(robots.robots[0], 10001);
    EXPECT_EQ(robots.robots[GAME_ROBOT_MAX_COUNT - 1], -3);
    EXPECT_EQ(MsgReadInt(msg, ids, GAME_ROBOT_MAX_COUNT - 1), -3);
    EXPECT_EQ(MsgReadInt(msg, ids, GAME_ROBOT_MAX_COUNT), std::nullopt);
}

TEST(MsgFields, FieldsBeyondAShortMessageAreNotTouched) {
    // A message cut after its first 70 bytes: szUserName (16..48) is inside,
    // iIconNum (84..88) is not.
    std::vector<unsigned char> buffer(sizeof(GameUserLoginSSRes), 0xAB);
    // The buffer behind the span keeps its full size, so a write past byte 70 would change a 0xAB
    // that can be checked instead of hitting foreign memory.
    auto shortMsg = std::span<unsigned char>(buffer.data(), 70);
    const auto& fields = MsgFields<GameUserLoginSSRes>::fields;
    EXPECT_FALSE(MsgWriteInt(shortMsg, Field(fields, "iIconNum"), 1));
    EXPECT_EQ(MsgReadInt(shortMsg, Field(fields, "iIconNum")), std::nullopt);
    EXPECT_FALSE(MsgWriteText(shortMsg, Field(fields, "szWechatUrl"), "x"));
    EXPECT_TRUE(MsgWriteText(shortMsg, Field(fields, "szUserName"), "abc"));
    // The bytes around the text are 0xAB, so reading exactly "abc" also proves that the write
    // ended it with a NUL.
    EXPECT_EQ(MsgReadText(shortMsg, Field(fields, "szUserName")), "abc");
    EXPECT_EQ(buffer[84], 0xAB);
}

TEST(MsgFields, TextsAreReadWithinTheirWidth) {
    struct Case {
        std::string strWritten;
        bool bAccepted;
        std::string strRead;
    };
    const std::string full(32, 'n');  // szNickName is 32 bytes wide
    // Text that is too long is refused, not cut: 33 characters fail where 32 pass. The explicit
    // length 5 keeps the NUL inside the string; all five bytes fit, but reading stops at the first
    // NUL and gives "ab".
    const Case cases[] = {
        {"", true, ""},          {"Alice", true, "Alice"},
        {full, true, full},  // fills the field without a NUL
        {full + "x", false, ""}, {std::string("ab\0cd", 5), true, "ab"},
    };
    const MsgFieldDesc& nick = Field(MsgFields<GameUserLoginSSRes>::fields, "szNickName");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strWritten);
        GameUserLoginSSRes res{};
        // With 0x7A ('z') everywhere, a read running past the 32 bytes returns extra letters, and
        // an empty text that wrote no NUL would read back as old bytes.
        std::memset(&res, 0x7A, sizeof(res));  // no NUL anywhere around the field
        auto msg = Bytes(&res, sizeof(res));
        EXPECT_EQ(MsgWriteText(msg, nick, c.strWritten), c.bAccepted);
        if (c.bAccepted) {
            EXPECT_EQ(MsgReadText(msg, nick), c.strRead);
        }
        // cGender directly follows szNickName, so a terminator added after the full 32 characters,
        // or the 33rd character of the refused text, would land here.
        EXPECT_EQ(res.cGender, 0x7A) << "the byte after the field changed";
    }
}

}  // namespace
