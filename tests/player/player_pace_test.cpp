// The player spends work only on pictures someone sees: a window that is not viewable costs
// decoding only and is drawn again once shown, and pictures that fell behind live are
// dropped before scaling instead of drawn late. Real player, real X11 windows,
// the loopback test camera on 127.0.0.100-103.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "LuTestCamera.h"
#include "LuTestNet.h"
#include "Player.h"
#include "PlayerTestSupport.h"

namespace {

using lutest::XDisplay;
using std::chrono::milliseconds;
namespace net = lutest::net;

const milliseconds kTimeout{15000};
const unsigned long kMarker = 0x203040;
// How long the X server is held, and how many of the 25 fps camera's pictures of that time
// must be dropped as late once it answers again (the first few of the pile-up are within the
// late limit, and a picture may be in flight at either end).
const milliseconds kStall{1500};
const int64_t kDroppedAfterStall = 20;

class PlayerPaceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Logger::Init("/tmp/lu-player-tests/player_pace_test.log", spdlog::level::off,
                     spdlog::level::trace, 1 << 20, 2);
        ASSERT_EQ(Player::Init(), 0);
    }

    void TearDown() override {
        if (player_) player_->Stop();
    }

    void StartCamera(const std::string& address, int start_frame = 0) {
        LuTestCamera::Options o;
        o.address = address;
        o.size = "320x180";
        o.start_frame = start_frame;
        cam_ = std::make_unique<LuTestCamera>(o);
        std::string err;
        ASSERT_TRUE(cam_->Start(&err)) << err;
    }

    // A 320x180 video window inside a parent of its own, placed by the camera's address.
    void MakeWindows(const std::string& address) {
        int octet = std::stoi(address.substr(address.rfind('.') + 1));
        parent_ = x_.CreateWindow(x_.root(), (octet % 3) * 640, ((octet / 3) % 3) * 360, 320, 180);
        video_ = x_.CreateWindow(parent_, 0, 0, 320, 180);
    }

    void Play() {
        player_ = std::make_unique<Player>();
        ASSERT_EQ(player_->Play(static_cast<unsigned>(video_), cam_->Url(1).c_str()), 0);
    }

    Player::Stats Stats() const { return player_->GetStats(); }

    bool WaitStats(const std::function<bool(const Player::Stats&)>& done,
                   milliseconds timeout = kTimeout) {
        return lutest::WaitUntil([&] { return done(Stats()); }, timeout);
    }

    XDisplay x_;
    Window parent_ = 0;
    Window video_ = 0;
    std::unique_ptr<LuTestCamera> cam_;
    std::unique_ptr<Player> player_;
};

struct HideCase {
    const char* name;
    const char* address;
    bool hide_parent;  // a layout hides the cell around the video window
};

void PrintTo(const HideCase& c, std::ostream* os) {
    *os << c.name;
}

class HiddenWindowTest : public PlayerPaceTest, public ::testing::WithParamInterface<HideCase> {};

TEST_P(HiddenWindowTest, IsNotDrawnWhileHiddenAndIsDrawnAgainOnceShown) {
    const HideCase& c = GetParam();
    StartCamera(c.address);
    MakeWindows(c.address);
    Play();
    ASSERT_TRUE(WaitStats([](const Player::Stats& s) { return s.displayed >= 5; }));

    const Window hidden = c.hide_parent ? parent_ : video_;
    XUnmapWindow(x_.get(), hidden);
    XSync(x_.get(), False);
    ASSERT_TRUE(WaitStats([](const Player::Stats& s) { return s.hidden >= 5; }));
    const Player::Stats a = Stats();
    ASSERT_TRUE(WaitStats([&](const Player::Stats& s) { return s.hidden >= a.hidden + 25; }));
    const Player::Stats b = Stats();
    EXPECT_EQ(b.displayed, a.displayed) << "drawn while hidden";
    // The counts are read one by one while pictures come: allow for one in between.
    EXPECT_GE(b.decoded, a.decoded + 24) << "decoding must go on";

    x_.Fill(video_, kMarker);
    XMapWindow(x_.get(), hidden);
    XSync(x_.get(), False);
    EXPECT_TRUE(WaitStats([&](const Player::Stats& s) { return s.displayed >= b.displayed + 5; },
                          milliseconds(5000)))
        << "not drawn again after being shown";
    x_.Fill(video_, kMarker);
    std::string why;
    EXPECT_TRUE(
        lutest::WaitUntil([&] { return lutest::ShowsColourBars(x_.Grab(video_), 320, 180, &why); },
                          milliseconds(5000)))
        << why;
}

INSTANTIATE_TEST_SUITE_P(
    Hide, HiddenWindowTest,
    ::testing::Values(HideCase{"WindowUnmapped", net::kPaceWindowUnmappedCamera.address, false},
                      HideCase{"ParentUnmapped", net::kPaceParentUnmappedCamera.address, true}),
    [](const ::testing::TestParamInfo<HideCase>& i) { return i.param.name; });

// The display program's X server stops answering for a while (here: the test grabs it), so
// the pull thread waits in its next X request while the camera goes on sending. Once the
// server answers again, the pictures that piled up are behind live: they are dropped before
// scaling instead of being drawn one by one, and the window goes on showing the live stream.
// The made-up cases of live_pace_test check the rule itself; this checks that the player
// feeds it the real stream and arrival times and obeys it.
TEST_F(PlayerPaceTest, PicturesHeldUpByTheDisplayAreDroppedToCatchUp) {
    StartCamera(net::kPaceHeldUpCamera.address);
    MakeWindows(net::kPaceHeldUpCamera.address);
    Play();
    ASSERT_TRUE(WaitStats([](const Player::Stats& s) { return s.displayed >= 5; }));

    XGrabServer(x_.get());
    XSync(x_.get(), False);
    // A stimulus, not a synchronisation: the pile-up is the camera's pictures of this time,
    // more than the late limit and less than the give-up second of dropping takes to drain.
    std::this_thread::sleep_for(kStall);
    const Player::Stats held = Stats();
    XUngrabServer(x_.get());
    XSync(x_.get(), False);

    ASSERT_TRUE(WaitStats([&](const Player::Stats& s) {
        return s.late >= held.late + kDroppedAfterStall && s.displayed >= held.displayed + 10;
    })) << "late "
        << Stats().late - held.late << ", displayed " << Stats().displayed - held.displayed;
    std::string why;
    x_.Fill(video_, kMarker);
    EXPECT_TRUE(
        lutest::WaitUntil([&] { return lutest::ShowsColourBars(x_.Grab(video_), 320, 180, &why); },
                          milliseconds(5000)))
        << why;
}

// The camera starts every session half-way between two key frames and its session
// description carries no parameter sets: the first pictures cannot be decoded and a quick
// probe learns no picture size. The stream must still open and show the next key frame.
TEST_F(PlayerPaceTest, StreamWhoseFirstPacketsLackParametersStillOpens) {
    StartCamera(net::kPaceLateParametersCamera.address, 25);
    MakeWindows(net::kPaceLateParametersCamera.address);
    Play();
    std::string why;
    EXPECT_TRUE(lutest::WaitUntil(
        [&] { return lutest::ShowsColourBars(x_.Grab(video_), 320, 180, &why); }, kTimeout))
        << why;
    EXPECT_GT(Stats().first_picture_ms, 0);
}

}  // namespace
