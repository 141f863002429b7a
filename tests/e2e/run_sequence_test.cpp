#include <gtest/gtest.h>

#include "harness.h"

TEST(Placeholder, Runs) {
    auto result = e2e::run_voq({});
    EXPECT_EQ(result.status, 0);
}
