// A preview held behind live, through libLuSdk and the real TQ plug-in: the bound packed into
// the start's options reaches the player, and its figures say how far behind it was, that it
// skipped and that it is live again. Real X11 windows, the loopback test camera on
// 127.0.0.106-108.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <thread>

#include <nlohmann/json.hpp>

#include "LUSDK.h"
#include "LivePictureTest.h"
#include "LuPreviewOptions.h"
#include "LuTestNet.h"

namespace {

using std::chrono::milliseconds;
namespace net = lutest::net;

// How long the X server is held, and how many of the 25 fps camera's pictures of that time
// must be dropped one way or the other once it answers again (a picture may be in flight at
// either end, and the first ones of the pile are within the bound).
const milliseconds kStall{1500};
const int64_t kDroppedAfterStall = 15;
const milliseconds kTimeout{15000};

struct LagCase {
    const char* name;
    const char* address;
    int max_behind_ms;  // packed into the start's options; -1: options 0, the default
    bool skips;         // the stall outlasts the bound
};

void PrintTo(const LagCase& c, std::ostream* os) {
    *os << c.name;
}

class PreviewLagTest : public lutest::LivePictureTest,
                       public ::testing::WithParamInterface<LagCase> {
protected:
    void SetUp() override { ASSERT_EQ(LU_SDK_Init(), 0); }

    void TearDown() override {
        if (preview_ >= 0) LU_SDK_StopPreview(preview_);
        if (device_ >= 0) LU_SDK_LogOff(device_);
    }

    // The preview's figures (see LuDevicePlugin.h); an empty object once it stopped.
    nlohmann::json Figures() const {
        char text[1024];
        if (LU_SDK_GetPreviewFigures(preview_, text, sizeof text) < 0) {
            return nlohmann::json::object();
        }
        return nlohmann::json::parse(text, nullptr, false);
    }
    int64_t Figure(const char* key) const {
        const nlohmann::json f = Figures();
        return f.is_object() && f.contains(key) && f[key].is_number() ? f[key].get<int64_t>() : -1;
    }

    int device_ = -1;
    int preview_ = -1;
};

// The display program's X server stops answering for a while (the test grabs it), so the
// preview's pictures pile up behind live while the camera goes on sending.
TEST_P(PreviewLagTest, FiguresTellTheLagAndTheSkipping) {
    const LagCase& c = GetParam();
    LuTestCamera::Options o;
    o.address = c.address;
    o.size = "320x180";
    StartCamera(o);
    const Window win = VideoWindow(320, 180);
    device_ = LU_SDK_LogOn(1, c.address, 554, "", "");
    ASSERT_GE(device_, 0);
    const int options = c.max_behind_ms < 0 ? 0 : LuPreviewWithMaxBehind(0, c.max_behind_ms);
    preview_ = LU_SDK_StartPreview(device_, "1", options, 0, static_cast<unsigned>(win));
    ASSERT_GE(preview_, 0);
    ASSERT_TRUE(ShowsPattern(win, 320, 180));
    const nlohmann::json before = Figures();
    ASSERT_TRUE(before.contains("behind_ms") && before.contains("skipped") &&
                before.contains("skipping"))
        << before.dump();
    EXPECT_EQ(before["skipped"], 0);
    EXPECT_EQ(before["skipping"], false);

    XGrabServer(x_.get());
    XSync(x_.get(), False);
    // A stimulus, not a synchronisation: the pile-up is the camera's pictures of this time.
    std::this_thread::sleep_for(kStall);
    const int64_t late = Figure("late");
    const int64_t shown = Figure("shown");
    // The packets waiting behind the held-up picture: the figure says how far behind it is.
    const int64_t held_behind_ms = Figure("behind_ms");
    XUngrabServer(x_.get());
    XSync(x_.get(), False);

    // Most of the stall: the picture under way when the grab began may have taken some.
    EXPECT_GE(held_behind_ms, kStall.count() / 2);
    EXPECT_LT(held_behind_ms, kStall.count() + 1000);
    if (c.skips) {
        bool seen_skipping = false;
        EXPECT_TRUE(lutest::WaitUntil(
            [&] {
                const nlohmann::json f = Figures();
                seen_skipping = seen_skipping || f.value("skipping", false);
                return f.value("skipped", int64_t{0}) >= kDroppedAfterStall &&
                       f.value("shown", int64_t{0}) >= shown + 10;
            },
            kTimeout))
            << Figures().dump();
        EXPECT_TRUE(seen_skipping);
    } else {
        EXPECT_TRUE(lutest::WaitUntil(
            [&] {
                const nlohmann::json f = Figures();
                return f.value("late", int64_t{0}) + f.value("shown", int64_t{0}) >=
                       late + shown + kDroppedAfterStall + 10;
            },
            kTimeout))
            << Figures().dump();
        EXPECT_EQ(Figure("skipped"), 0);
    }
    // Live again: within the bound, no longer skipping.
    const int64_t bound = c.max_behind_ms <= 0 ? LU_PREVIEW_DEFAULT_MAX_BEHIND_MS : c.max_behind_ms;
    EXPECT_TRUE(lutest::WaitUntil(
        [&] {
            const nlohmann::json f = Figures();
            return f.value("behind_ms", bound) < bound && !f.value("skipping", true);
        },
        kTimeout))
        << Figures().dump();
    EXPECT_TRUE(ShowsLivePattern(win, 320, 180));
}

INSTANTIATE_TEST_SUITE_P(
    Lag, PreviewLagTest,
    ::testing::Values(LagCase{"DefaultBound", net::kPreviewLagDefaultCamera.address, -1, true},
                      LagCase{"SkippingOff", net::kPreviewLagOffCamera.address, 0, false},
                      // The stall stays within a longer bound: every picture is decoded.
                      LagCase{"LongerBound", net::kPreviewLagLongCamera.address, 4000, false}),
    [](const ::testing::TestParamInfo<LagCase>& i) { return i.param.name; });

}  // namespace
