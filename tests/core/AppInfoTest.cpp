#include "core/AppInfo.h"
#include <gtest/gtest.h>

TEST(AppInfo, NameIsTomelio) { EXPECT_EQ(AppInfo::name(), QStringLiteral("Tomelio")); }
