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

}  // namespace
