// Fields set from and printed as text, the way tools build requests from
// "name=value" arguments and show replies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MsgCatalogue.h"
#include "MsgFieldText.h"

namespace {

// Each row finds its field by structure and field name, sets the text into a zeroed message and,
// when it is accepted, prints the field back. The rows sit on both sides of a limit: 2147483647,
// given as 0x7fffffff, fits iUserID and 2147483648 does not. Hex input may carry a sign but prints
// in decimal, so "-0x10" comes back as "-16".
TEST(MsgFieldText, SetAndPrint) {
    struct Case {
        const char* lpszStruct;
        const char* lpszField;
        std::string strValue;
        bool bAccepted;
        std::string strPrinted;  // when accepted
    };
    const Case cases[] = {
        {"GameUserLoginSSRes", "iUserID", "10001", true, "10001"},
        {"GameUserLoginSSRes", "iUserID", "-2147483648", true, "-2147483648"},
        {"GameUserLoginSSRes", "iUserID", "2147483648", false, ""},
        {"GameUserLoginSSRes", "iUserID", "0x7fffffff", true, "2147483647"},
        {"GameUserLoginSSRes", "iUserID", "-0x10", true, "-16"},
        {"GameUserLoginSSRes", "iUserID", "", false, ""},
        {"GameUserLoginSSRes", "iUserID", "12a", false, ""},
        {"GameUserLoginSSRes", "iUserID", "0x", false, ""},
        {"GameUserLoginSSRes", "iUserID", "--1", false, ""},
        {"GameUserLoginSSRes", "cGender", "-1", true, "-1"},
        {"GameUserLoginSSRes", "cIsBindMobile", "255", true, "255"},
        {"GameUserLoginSSRes", "cIsBindMobile", "-1", false, ""},
        {"GameUserLoginSSRes", "llGameCoin", "-9223372036854775808", true, "-9223372036854775808"},
        {"GameUserLoginSSRes", "llGameCoin", "9223372036854775808", false, ""},
        {"GameUserLoginSSRes", "ulPlayerNode", "18446744073709551615", true,
         "18446744073709551615"},
        {"GameUserLoginSSRes", "ulPlayerNode", "18446744073709551616", false, ""},
        {"GameUserLoginSSRes", "ulPlayerNode", "-1", false, ""},
        {"GameUserLoginSSRes", "szNickName", "Alice", true, "Alice"},
        {"GameUserLoginSSRes", "szNickName", std::string(33, 'a'), false, ""},
        {"GameUserLoginSSRes", "header", "5", false, ""},
        {"CompeteUserDataUpdateMsg", "bDelOnlineStatus", "1", true, "1"},
        {"CompeteUserDataUpdateMsg", "bDelOnlineStatus", "2", false, ""},
        {"tagLobbyAuthenReq_Trans", "cPadding", "00", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.lpszStruct) + "." + c.lpszField + " = " + c.strValue);
        const MsgCatalogueEntry* lpEntry = MsgFindEntry(c.lpszStruct);
        // Both lookups are asserted because the pointers are dereferenced below. A failed assert
        // leaves the whole test, so the rows after it do not run; the trace names the row that
        // stopped it.
        ASSERT_NE(lpEntry, nullptr);
        const MsgFieldDesc* lpField = MsgFindField(lpEntry->fields, c.lpszField);
        ASSERT_NE(lpField, nullptr);
        std::vector<unsigned char> msg(lpEntry->usSize, 0);
        EXPECT_EQ(MsgSetFieldText(msg, *lpField, c.strValue), c.bAccepted);
        if (c.bAccepted) {
            EXPECT_EQ(MsgFieldText(msg, *lpField), c.strPrinted);
        } else {
            // A refused value must leave no partial result: storing the 12 of "12a" before meeting
            // the letter would show here. For the padding row "00" the bytes would be zero either
            // way, so only the return value tells.
            EXPECT_EQ(msg, std::vector<unsigned char>(lpEntry->usSize, 0)) << "written anyway";
        }
    }
}

TEST(MsgFieldText, PaddingPrintsAsHex) {
    std::vector<unsigned char> msg(sizeof(tagLobbyAuthenReq_Trans), 0);
    // Byte 362 is the first of the two cPadding bytes. The offset is fixed here, so it has to
    // follow any change to the fields before it.
    msg[362] = 0xAB;
    const MsgFieldDesc* lpPad =
        MsgFindField(MsgFields<tagLobbyAuthenReq_Trans>::fields, "cPadding");
    ASSERT_NE(lpPad, nullptr);
    // Two lower-case digits per byte in memory order, with the zero byte printed too.
    EXPECT_EQ(MsgFieldText(msg, *lpPad), "ab00");
}

}  // namespace
