#include <gtest/gtest.h>

#include "runtime/Package.h"

using BrisvelBoard::Package;

TEST(PackageSmoke, EmptyWritesNull) { EXPECT_EQ(Package().ToString(), "null"); }
