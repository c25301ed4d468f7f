#include <gtest/gtest.h>
TEST(SoakHostsTest, Placeholder) { GTEST_SKIP() << "not yet"; }
