// The request table beside the message catalogue: what dispatch finds for
// each type, and which table (the first or the login servers') serves it.
#include <gtest/gtest.h>

#include <set>

#include "src/QueueServer.h"

namespace {

// The types the login servers' table serves: account login, profile
// changes, lobby login and recharge refresh.
const std::set<uint16_t> kLoginTypes = {0x00E1, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,
                                        0x00E8, 0x00E9, 0x9000, 0xA001, 0xA003};

TEST(RequestTable, EveryRowIsFoundUnderItsTypeAndServedByTheRightTable) {
    for (const RequestRow& row : CQueueServer::RequestRows()) {
        SCOPED_TRACE(row.lpszTypeName);
        EXPECT_EQ(CQueueServer::FindRequestRow(row.usType), &row);
        EXPECT_EQ(row.bLoginServer, kLoginTypes.count(row.usType) == 1);
        if (row.fnHandler == nullptr) {
            // Only the keep-alive is taken without a handler, at any length.
            EXPECT_EQ(row.usType, NM_KEEP_ALIVE);
            EXPECT_EQ(row.eRule, LengthRule::None);
            continue;
        }
        const MsgCatalogueEntry* lpEntry = MsgFindEntry(row.usType, MsgRole::Request);
        ASSERT_NE(lpEntry, nullptr);
        EXPECT_EQ(row.usSize, lpEntry->usSize);
        EXPECT_NE(row.eRule, LengthRule::None);
        EXPECT_STRNE(row.lpszModule, "");
    }
}

TEST(RequestTable, RepliesInternalStructuresAndStrangersHaveNoRow) {
    std::set<uint16_t> requests;
    for (const MsgCatalogueEntry& entry : g_MsgCatalogue) {
        if (entry.eRole == MsgRole::Request)
            requests.insert(entry.usType);
    }
    for (const MsgCatalogueEntry& entry : g_MsgCatalogue) {
        // A reply code that is not also a request code is unknown on the
        // way in; so is type 0 of the structures built in memory.
        if (entry.eRole != MsgRole::Request && requests.count(entry.usType) == 0) {
            EXPECT_EQ(CQueueServer::FindRequestRow(entry.usType), nullptr) << entry.lpszName;
        }
    }
    for (uint16_t usType : {0x0000, 0x1234, 0xFFFF, 0xF0F0}) {
        EXPECT_EQ(CQueueServer::FindRequestRow(usType), nullptr) << std::hex << usType;
    }
}

}  // namespace
