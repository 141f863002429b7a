#include <gtest/gtest.h>

#include "client.h"

TEST(Placeholder, Builds) { EXPECT_TRUE(voq::is_white_space(' ')); }
