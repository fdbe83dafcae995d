// Every binding kind passes its extreme values exactly, in both directions,
// through the MariaDB ODBC driver.
#include <climits>
#include <cstring>
#include <string>

#include "DbTestFixture.h"
#include "src/DBInterface.h"

namespace {

// Adds nothing to DbTest; the name only groups the tests, which still get its suite setup and a
// fresh configuration before each test.
class BindingTest : public DbTest {};

TEST_F(BindingTest, ExtremeValuesPassExactly) {
    CDBInterface db;
    ASSERT_TRUE(db.Open());

    // The values are chosen to expose narrowing. 5000000000 needs more than 32 bits, (1LL << 53) +
    // 1 is the first positive integer a double cannot hold, and 200 and 255 would turn negative in
    // a signed byte.
    struct Case {
        int32_t iInt;
        int64_t llInt64, llBigInt;
        uint8_t cTiny;
        char cTextFill;
        int16_t iSmall;
    } cases[] = {
        {INT_MAX, 5000000000LL, (1LL << 53) + 1, 200, 'a', SHRT_MAX},
        {INT_MIN, (1LL << 53) + 1, -5000000000LL, 255, 'z', SHRT_MIN},
        {0, LLONG_MAX, LLONG_MIN, 0, 'q', -1},
        {-1, LLONG_MIN, LLONG_MAX, 1, 'm', 0},
    };
    for (const Case& c : cases) {
        // Parameters straight from wire-like fields: the text fills all of
        // its 255 bytes, without NUL; a guard byte behind it must not be sent.
        struct {
            char szText[255];
            char cGuard;
        } field;
        memset(field.szText, c.cTextFill, sizeof field.szText);
        field.cGuard = '#';
        int32_t iInt = c.iInt;
        int64_t llInt64 = c.llInt64, llBigInt = c.llBigInt;
        uint8_t cTiny = c.cTiny;
        int16_t iSmall = c.iSmall;
        const TIMESTAMP_STRUCT tsIn = {2026, 12, 18, 10, 20, 30, 0};
        // Parameters bind by position, so this order must follow the parameter list of echo_kinds:
        // int, int64, bigint, tiny, text, small, timestamp.
        DBParam params[] = {DBParamInt(iInt),          DBParamInt64(llInt64),
                            DBParamBigInt(llBigInt),   DBParamTinyInt(cTiny),
                            DBParamText(field.szText), DBParamSmallInt(iSmall),
                            DBParamTimestamp(tsIn)};
        ASSERT_TRUE(db.ExecSP(db.Statement(), DB_EXEC_FETCH, "qs_test.echo_kinds", params))
            << db.StatementError();

        // Targets start as garbage: every column must write its whole field
        // and nothing beyond it.
        struct {
            int32_t iInt;
            int64_t llInt64, llBigInt;
            uint8_t cTiny;
            // Sits directly behind the one-byte target, so a column written wider than a byte
            // would change its 0x5A.
            char cTinyGuard;
            // One byte more than the 255 characters sent, which leaves room for the terminating
            // NUL.
            char szText[256];
            int16_t iSmall;
            TIMESTAMP_STRUCT ts;
            char szAsText[128];
        } out;
        // If a 64-bit column wrote only its low four bytes, the upper half would stay 0x5A5A5A5A
        // and the comparison below would fail.
        memset(&out, 0x5A, sizeof out);
        DBColumn cols[] = {DBColInt(out.iInt),       DBColInt64(out.llInt64),
                           DBColInt64(out.llBigInt), DBColByte(out.cTiny),
                           DBColText(out.szText),    DBColShort(out.iSmall),
                           DBColTimestamp(out.ts),   DBColText(out.szAsText)};
        // A result of 0 does not prove that a row arrived, since a read without a row also returns
        // 0 and keeps the targets. The value checks below prove it.
        ASSERT_EQ(db.FetchSingleRow("echo_kinds", cols), 0);

        const std::string strExpectedText(255, c.cTextFill);
        EXPECT_EQ(out.iInt, c.iInt);
        EXPECT_EQ(out.llInt64, c.llInt64);
        EXPECT_EQ(out.llBigInt, c.llBigInt);
        EXPECT_EQ(out.cTiny, c.cTiny);
        EXPECT_EQ(out.cTinyGuard, 0x5A);
        EXPECT_EQ(std::string(out.szText), strExpectedText);
        EXPECT_EQ(out.iSmall, c.iSmall);
        EXPECT_EQ(out.ts.year, 2026);
        EXPECT_EQ(out.ts.month, 12);
        EXPECT_EQ(out.ts.day, 18);
        EXPECT_EQ(out.ts.hour, 10);
        EXPECT_EQ(out.ts.minute, 20);
        EXPECT_EQ(out.ts.second, 30);
        // The server's own view of the parameters.
        const std::string strServer = std::to_string(c.iInt) + "|" + std::to_string(c.llInt64) +
                                      "|" + std::to_string(c.llBigInt) + "|" +
                                      std::to_string(c.cTiny) + "|255|" + std::to_string(c.iSmall) +
                                      "|2026-12-18 10:20:30";
        // Comparing with the server's text catches an error that sending and receiving would
        // cancel out between them. The fixed 255 is LENGTH(p_text), which shows how many bytes of
        // the text arrived. The longest of these strings has 75 characters, well within szAsText.
        EXPECT_EQ(std::string(out.szAsText), strServer);
    }
}

TEST_F(BindingTest, TextColumnsAreTruncatedAndTerminatedWithinTheirWidth) {
    CDBInterface db;
    ASSERT_TRUE(db.Open());
    // The lengths surround the 16-byte target: empty, shortest, exactly full with its NUL (15),
    // one and two too many, and the longest the parameter takes.
    struct Case {
        size_t nLength;  // of the text sent
    } cases[] = {{0}, {1}, {15}, {16}, {17}, {255}};
    for (const Case& c : cases) {
        char szIn[255];
        memset(szIn, 'x', sizeof szIn);
        int32_t iInt = 0;
        int64_t llZero = 0;
        uint8_t cTiny = 0;
        int16_t iSmall = 0;
        const TIMESTAMP_STRUCT ts = {2000, 1, 1, 0, 0, 0, 0};
        DBParam params[] = {
            DBParamInt(iInt),      DBParamInt64(llZero),         DBParamBigInt(llZero),
            DBParamTinyInt(cTiny), DBParamText(szIn, c.nLength), DBParamSmallInt(iSmall),
            DBParamTimestamp(ts)};
        ASSERT_TRUE(db.ExecSP(db.Statement(), DB_EXEC_FETCH, "qs_test.echo_kinds", params));
        int32_t iSkip = 0;
        int64_t llSkip = 0;
        uint8_t cSkip = 0;
        struct {
            char szText[16];
            char cGuard;
        } out;
        memset(&out, 'G', sizeof out);
        // Only the first five of the eight result columns are bound, as the text is the last one
        // of interest. Both BIGINT columns may share llSkip because its value is never read.
        DBColumn cols[] = {DBColInt(iSkip), DBColInt64(llSkip), DBColInt64(llSkip),
                           DBColByte(cSkip), DBColText(out.szText)};
        ASSERT_EQ(db.FetchSingleRow("echo_kinds", cols), 0);
        // At most 15 characters fit before the NUL, so lengths 16, 17 and 255 all give 15 of them.
        // For length 0 the NUL must still be written, or the string would start with the 'G' fill.
        EXPECT_EQ(std::string(out.szText), std::string(std::min<size_t>(c.nLength, 15), 'x'))
            << c.nLength;
        // A terminator put behind the 16 bytes instead of inside them would land here.
        EXPECT_EQ(out.cGuard, 'G') << c.nLength;
    }
}

}  // namespace
