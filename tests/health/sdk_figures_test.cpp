// The figures of running previews through libLuSdk, from real test plug-ins beside it: one
// that reports its channel text as figures and one without the figures export. The library is
// opened from a private folder whose devplugins/ holds those two, so no other test sees them.
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "LUSDK.h"

namespace {

namespace fs = std::filesystem;

// Device types of the test plug-ins: with and without the figures export.
constexpr int kWithFigures = 12;
constexpr int kWithoutFigures = 13;

// libLuSdk opened from a folder of links: the build's libraries, and devplugins/ with the
// test plug-ins.
struct PrivateSdk {
    PrivateSdk() {
        char pattern[] = "/tmp/lu_health_sdk_XXXXXX";
        dir = ::mkdtemp(pattern);
        for (const auto& entry : fs::directory_iterator(LU_BIN_DIR)) {
            if (entry.path().extension() == ".so") {
                fs::create_symlink(entry.path(), dir / entry.path().filename());
            }
        }
        fs::create_directory(dir / "devplugins");
        for (const char* name : {"HIE", "RTSP"}) {
            fs::create_directory_symlink(fs::path(LU_HEALTH_PLUGIN_DIR) / name,
                                         dir / "devplugins" / name);
        }
        library = ::dlopen((dir / "libLuSdk.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return;
        Init = reinterpret_cast<decltype(Init)>(::dlsym(library, "LU_SDK_Init"));
        LogOn = reinterpret_cast<decltype(LogOn)>(::dlsym(library, "LU_SDK_LogOn"));
        LogOff = reinterpret_cast<decltype(LogOff)>(::dlsym(library, "LU_SDK_LogOff"));
        StartPreview =
            reinterpret_cast<decltype(StartPreview)>(::dlsym(library, "LU_SDK_StartPreview"));
        StopPreview =
            reinterpret_cast<decltype(StopPreview)>(::dlsym(library, "LU_SDK_StopPreview"));
        GetPreviewFigures = reinterpret_cast<decltype(GetPreviewFigures)>(
            ::dlsym(library, "LU_SDK_GetPreviewFigures"));
    }
    ~PrivateSdk() {
        // The library stays loaded (its plug-ins never unload); only the links go.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    fs::path dir;
    void* library = nullptr;
    decltype(&LU_SDK_Init) Init = nullptr;
    decltype(&LU_SDK_LogOn) LogOn = nullptr;
    decltype(&LU_SDK_LogOff) LogOff = nullptr;
    decltype(&LU_SDK_StartPreview) StartPreview = nullptr;
    decltype(&LU_SDK_StopPreview) StopPreview = nullptr;
    decltype(&LU_SDK_GetPreviewFigures) GetPreviewFigures = nullptr;
};

PrivateSdk& Sdk() {
    static PrivateSdk sdk;
    return sdk;
}

class SdkFigures : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(Sdk().GetPreviewFigures, nullptr) << ::dlerror();
        Sdk().Init();
    }

    int Start(int dev_type, const char* channel) {
        const int device = Sdk().LogOn(dev_type, "127.0.0.1", 1, "user", "pwd");
        EXPECT_GE(device, 0);
        devices_.push_back(device);
        return Sdk().StartPreview(device, channel, 0, 0, 0);
    }
    void TearDown() override {
        for (int device : devices_) Sdk().LogOff(device);
    }

private:
    std::vector<int> devices_;
};

}  // namespace

TEST_F(SdkFigures, TextOfThePluginComesThroughCutAndTerminatedWhenTooLong) {
    const int preview = Start(kWithFigures, "{\"codec\":\"h264\"}");
    ASSERT_GE(preview, 0);
    char buffer[64];
    EXPECT_EQ(Sdk().GetPreviewFigures(preview, buffer, sizeof buffer), 16);
    EXPECT_STREQ(buffer, "{\"codec\":\"h264\"}");
    char small[8];
    EXPECT_EQ(Sdk().GetPreviewFigures(preview, small, sizeof small), 16);
    EXPECT_STREQ(small, "{\"codec");
    EXPECT_EQ(Sdk().GetPreviewFigures(preview, nullptr, 64), -1);
    EXPECT_EQ(Sdk().GetPreviewFigures(preview, buffer, 0), -1);
    Sdk().StopPreview(preview);
    EXPECT_EQ(Sdk().GetPreviewFigures(preview, buffer, sizeof buffer), -1);
}

TEST_F(SdkFigures, NoFiguresFromAPluginWithoutTheExportOrForAnInvalidHandle) {
    const int preview = Start(kWithoutFigures, "valid");
    ASSERT_GE(preview, 0);
    char buffer[64] = "untouched";
    EXPECT_EQ(Sdk().GetPreviewFigures(preview, buffer, sizeof buffer), -1);
    EXPECT_STREQ(buffer, "untouched");
    for (int handle : {-1, 63, 64, 1 << 30}) {
        EXPECT_EQ(Sdk().GetPreviewFigures(handle, buffer, sizeof buffer), -1) << handle;
    }
    Sdk().StopPreview(preview);
}
