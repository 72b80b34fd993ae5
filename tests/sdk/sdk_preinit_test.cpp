// Log-on before LU_SDK_Init. The init flag is process-wide and never cleared, so this test
// lives in a program of its own.
#include "LUSDK.h"
#include "sdk_test_util.h"

#include <gtest/gtest.h>

using namespace sdktest;

namespace {

TEST(SdkBeforeInit, LogOnIsRefusedWithoutLoadingUntilInitAndWorksAfterUnInit) {
    const std::string yw = PluginFile("YW");
    ASSERT_FALSE(PluginLoaded(yw));
    LogTap tap;
    for (int type : {4, 17, 1000}) EXPECT_EQ(LU_SDK_LogOn(type, "127.0.0.1", 80, "u", "p"), -1);
    EXPECT_FALSE(PluginLoaded(yw));
    EXPECT_TRUE(tap.Lines().empty());

    ASSERT_EQ(LU_SDK_Init(), 0);
    const int first = LU_SDK_LogOn(4, "127.0.0.1", 80, "u", "p");
    EXPECT_GE(first, 0);
    EXPECT_TRUE(PluginLoaded(yw));
    LU_SDK_UnInit();
    const int second = LU_SDK_LogOn(4, "127.0.0.1", 80, "u", "p");
    EXPECT_GE(second, 0);
    LU_SDK_LogOff(first);
    LU_SDK_LogOff(second);
}

}  // namespace
