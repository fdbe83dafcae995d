// Every line is written during these tests, so that they can look for them.
#include <gtest/gtest.h>

#include "Common/log.h"

namespace {
class AllLinesEnvironment : public testing::Environment {
    void SetUp() override { g_log.SetLevel(_ALL); }
};
const testing::Environment* const g_lpEnv =
    testing::AddGlobalTestEnvironment(new AllLinesEnvironment);
}  // namespace
