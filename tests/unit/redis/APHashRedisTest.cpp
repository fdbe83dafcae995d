// The AP string hash that selects a key's slice.
#include <gtest/gtest.h>

#include "src/QueueRedisServer.h"

namespace {

TEST(APHashRedis, KnownKeys) {
    struct Case {
        const char* lpszKey;
        unsigned int uHash;
    } cases[] = {
        {"", 0u},
        {"a", 97u},
        {"ab", 2147284991u},
        {"LoginToken:1", 892079455u},
        {"\xE9", 2147483625u},  // bytes above 0x7F are sign-extended
    };
    for (const Case& c : cases) EXPECT_EQ(APHashRedis(c.lpszKey), c.uHash) << c.lpszKey;
}

}  // namespace
