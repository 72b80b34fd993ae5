// Both device plug-ins, loaded with dlopen as libLuSdk loads them: an Init whose player
// cannot start (SDL finds no video driver) fails and leaves the plug-in uninitialised, and a
// later Init tries again.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "Logger.h"
#include "LuDevicePlugin.h"
#include "PlayerTestSupport.h"

namespace {

// Runs the same steps once per plug-in library: load it, resolve its entry function by name, take
// the table of functions that entry returns, and call Init and Uninit through the table. The
// process-wide variable SDL_VIDEODRIVER switches between the failing and the working half, so it
// must be unset before the second half begins.
struct PluginCase {
    const char* name;
    const char* path;
    const char* entry;
};

void PrintTo(const PluginCase& c, std::ostream* os) {
    *os << c.name;
}

class PluginInitTest : public ::testing::TestWithParam<PluginCase> {};

TEST_P(PluginInitTest, FailedInitReturnsMinusOneAndALaterInitTriesAgain) {
    // The loggers have to be set up before the capture is attached to them.
    Logger::Init("/tmp/lu-player-tests/plugin_init_test.log", spdlog::level::off,
                 spdlog::level::trace, 1 << 20, 2);
    auto log = lutest::AttachLogCapture();
    // RTLD_NOW resolves undefined functions during loading, so a missing one shows up in dlerror()
    // here and not at a later call.
    void* handle = dlopen(GetParam().path, RTLD_NOW);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto entry = reinterpret_cast<PFN_DEV_ENTRY>(dlsym(handle, GetParam().entry));
    ASSERT_NE(entry, nullptr);
    _MSDeviceDesc* desc = entry();

    ASSERT_EQ(setenv("SDL_VIDEODRIVER", "no-such-driver", 1), 0);
    EXPECT_EQ(desc->Init(), -1);
    EXPECT_TRUE(log->Contains("Could not initialize SDL"));
    EXPECT_EQ(desc->Uninit(), 0) << "initialised although Init failed";

    ASSERT_EQ(unsetenv("SDL_VIDEODRIVER"), 0);
    EXPECT_EQ(desc->Init(), 1);
    // Init on an initialised plug-in reports success again, and one Uninit afterwards returns 1,
    // where the Uninit after the failed Init returned 0.
    EXPECT_EQ(desc->Init(), 1);
    EXPECT_EQ(desc->Uninit(), 1);
}

INSTANTIATE_TEST_SUITE_P(Plugins, PluginInitTest,
                         ::testing::Values(PluginCase{"TQ", LU_TQ_PLUGIN_PATH, "TQ_init"},
                                           PluginCase{"TQISC", LU_ISC_PLUGIN_PATH, "TQISC_init"}),
                         [](const ::testing::TestParamInfo<PluginCase>& i) {
                             return i.param.name;
                         });

}  // namespace
