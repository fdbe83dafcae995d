// Every field list of the catalogue against its structure: the fields must
// follow one another exactly as 4-byte packing places them and end where the
// structure ends, so a field missing from a list, listed out of order, or
// given a type whose width or alignment differs from the layout shows up here.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "MsgCatalogue.h"

namespace {

size_t AlignUp(size_t ulValue, size_t ulAlign) {
    return (ulValue + ulAlign - 1) / ulAlign * ulAlign;
}

// Width of one element of a kind; 0 for the kinds of any width.
size_t KindWidth(MsgFieldKind eKind) {
    switch (eKind) {
        case MsgFieldKind::Header:
            return 8;
        case MsgFieldKind::Bool:
        case MsgFieldKind::Int8:
        case MsgFieldKind::UInt8:
            return 1;
        case MsgFieldKind::Int16:
        case MsgFieldKind::UInt16:
            return 2;
        case MsgFieldKind::Int32:
        case MsgFieldKind::UInt32:
            return 4;
        case MsgFieldKind::Int64:
        case MsgFieldKind::UInt64:
            return 8;
        default:
            return 0;
    }
}

// Alignment under 4-byte packing: the smaller of the element size and 4; the
// header is made of bytes and 16-bit fields.
size_t KindAlign(MsgFieldKind eKind) {
    if (eKind == MsgFieldKind::Header) {
        return 2;
    }
    const size_t ulWidth = KindWidth(eKind);
    return ulWidth == 0 ? 1 : std::min<size_t>(ulWidth, 4);
}

TEST(MsgCatalogue, FieldListsTileTheirStructures) {
    for (const MsgCatalogueEntry& entry : g_MsgCatalogue) {
        SCOPED_TRACE(entry.lpszName);
        ASSERT_FALSE(entry.fields.empty());
        const MsgFieldDesc& first = entry.fields.front();
        EXPECT_EQ(first.eKind, MsgFieldKind::Header);
        EXPECT_EQ(first.usOffset, 0);
        EXPECT_STREQ(first.lpszName, "header");

        size_t ulEnd = 0;
        size_t ulMaxAlign = 1;
        std::set<std::string> names;
        for (const MsgFieldDesc& field : entry.fields) {
            SCOPED_TRACE(field.lpszName);
            EXPECT_TRUE(names.insert(field.lpszName).second) << "listed twice";
            const size_t ulAlign = KindAlign(field.eKind);
            ulMaxAlign = std::max(ulMaxAlign, ulAlign);
            EXPECT_EQ(field.usOffset, AlignUp(ulEnd, ulAlign));
            ASSERT_GE(field.usCount, 1);
            if (const size_t ulWidth = KindWidth(field.eKind); ulWidth != 0) {
                EXPECT_EQ(field.usWidth, ulWidth * field.usCount);
            } else {
                EXPECT_EQ(field.usCount, 1);
                EXPECT_GT(field.usWidth, 0);
            }
            ulEnd = static_cast<size_t>(field.usOffset) + field.usWidth;
        }
        EXPECT_EQ(entry.usSize, AlignUp(ulEnd, ulMaxAlign));
        EXPECT_LE(entry.usMinLength, entry.usSize);
        EXPECT_LE(entry.usSize, 4096);
    }
}

TEST(MsgCatalogue, TypeAndRoleNameOneStructure) {
    std::set<std::pair<uint16_t, MsgRole>> seen;
    for (const MsgCatalogueEntry& entry : g_MsgCatalogue) {
        SCOPED_TRACE(entry.lpszName);
        if (entry.eRole == MsgRole::Internal) {
            EXPECT_EQ(entry.usType, 0);
            continue;
        }
        EXPECT_NE(entry.usType, 0);
        EXPECT_TRUE(seen.insert({entry.usType, entry.eRole}).second);
        EXPECT_EQ(MsgFindEntry(entry.usType, entry.eRole), &entry);
    }
}

// The lengths the peers send and expect, by type: a type mapped to the wrong
// structure, or missing from the catalogue, shows up here.
TEST(MsgCatalogue, TypesMapToTheirLengths) {
    struct Case {
        uint16_t usType;
        MsgRole eRole;
        uint16_t usLength;
    };
    using enum MsgRole;
    const Case cases[] = {
        {0x00A0, Request, 12},  {0x00D1, Request, 96},  {0x00D2, Reply, 604},
        {0x00D3, Reply, 120},   {0x00D4, Request, 208}, {0x00D5, Request, 12},
        {0x00D6, Request, 64},  {0x00D7, Reply, 44},    {0x00D8, Request, 160},
        {0x00D9, Reply, 36},    {0x00DA, Request, 132}, {0x00DB, Reply, 36},
        {0x00DC, Request, 104}, {0x00DD, Reply, 28},    {0x00DE, Request, 36},
        {0x00DE, Reply, 60},    {0x00E1, Request, 112}, {0x00E2, Reply, 28},
        {0x00E3, Request, 60},  {0x00E3, Reply, 60},    {0x00E4, Request, 32},
        {0x00E4, Reply, 32},    {0x00E5, Request, 156}, {0x00E5, Reply, 156},
        {0x00E6, Request, 32},  {0x00E6, Reply, 32},    {0x00E7, Request, 44},
        {0x00E7, Reply, 44},    {0x00E8, Request, 304}, {0x00E8, Reply, 304},
        {0x00E9, Request, 32},  {0x00E9, Reply, 32},    {0x00EA, Reply, 36},
        {0x00EB, Request, 332}, {0x5A42, Request, 32},  {0x5A44, Request, 184},
        {0x5A50, Request, 48},  {0x5A51, Reply, 44},    {0x5A52, Request, 148},
        {0x5A53, Reply, 108},   {0x9000, Request, 396}, {0x9000, Reply, 2392},
        {0xA001, Request, 64},  {0xA002, Reply, 280},   {0xA003, Request, 28},
        {0xA004, Reply, 56},    {0xA005, Request, 28},  {0xA006, Reply, 72},
        {0xC180, Request, 112}, {0xC181, Reply, 56},    {0xC400, Request, 136},
        {0xC401, Reply, 208},   {0xC402, Request, 84},  {0xC403, Request, 12},
        {0xD025, Request, 128}, {0xD080, Request, 52},  {0xD081, Reply, 116},
        {0xD084, Request, 120}, {0xD085, Reply, 76},    {0xD08A, Request, 40},
        {0xD08B, Reply, 12},    {0xD08C, Request, 24},  {0xD08D, Request, 12},
        {0xD100, Request, 88},  {0xD100, Reply, 88},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "type 0x" << c.usType);
        const MsgCatalogueEntry* lpEntry = MsgFindEntry(c.usType, c.eRole);
        ASSERT_NE(lpEntry, nullptr);
        EXPECT_EQ(lpEntry->usMinLength, c.usLength);
    }
    // Every wire entry is one of the cases above.
    const size_t ulWire = static_cast<size_t>(
        std::count_if(std::begin(g_MsgCatalogue), std::end(g_MsgCatalogue),
                      [](const MsgCatalogueEntry& e) { return e.eRole != MsgRole::Internal; }));
    EXPECT_EQ(ulWire, std::size(cases));
}

}  // namespace
