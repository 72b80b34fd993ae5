// The player spends work only on pictures someone sees: a window that is not viewable costs
// decoding only and is drawn again once shown, and a preview that cannot keep up drops
// pictures before scaling instead of falling behind live. Real player, real X11 windows,
// the loopback test camera on 127.0.0.82-85.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>

#include "LuTestCamera.h"
#include "Player.h"
#include "PlayerTestSupport.h"

namespace {

using lutest::XDisplay;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

const milliseconds kTimeout{15000};
const unsigned long kMarker = 0x203040;
// Pictures still decoded once an overloaded preview's camera stops: those in flight and the
// late limit's worth, about half a second of the 25 fps camera. Sanitizer builds decode
// several times slower, so up to two seconds of the stream still wait in the socket and
// the decoder; a preview queued behind live would still leave far more (it shows 10 of
// every 25 pictures).
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
const int64_t kDecodedAfterStop = 50;
#else
const int64_t kDecodedAfterStop = 15;
#endif

class PlayerPaceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Logger::Init("/tmp/lu-player-tests/player_pace_test.log", spdlog::level::off,
                     spdlog::level::trace, 1 << 20, 2);
        ASSERT_EQ(Player::Init(), 0);
    }

    void TearDown() override {
        if (player_) player_->Stop();
        Player::SetExtraDrawCostForTest(milliseconds(0));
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

INSTANTIATE_TEST_SUITE_P(Hide, HiddenWindowTest,
                         ::testing::Values(HideCase{"WindowUnmapped", "127.0.0.82", false},
                                           HideCase{"ParentUnmapped", "127.0.0.83", true}),
                         [](const ::testing::TestParamInfo<HideCase>& i) { return i.param.name; });

// Drawing is made slower than the stream (10 of its 25 pictures a second). A player that
// queued the pictures would fall further behind every second; this one drops, so when the
// camera stops only the last moment's pictures are still waiting to be decoded.
TEST_F(PlayerPaceTest, OverloadedPreviewDropsPicturesAndStaysNearLive) {
    StartCamera("127.0.0.84");
    MakeWindows("127.0.0.84");
    Player::SetExtraDrawCostForTest(milliseconds(100));
    Play();
    ASSERT_TRUE(
        WaitStats([](const Player::Stats& s) { return s.decoded >= 125; }, milliseconds(30000)))
        << "decoded " << Stats().decoded;
    const Player::Stats before = Stats();
    EXPECT_GT(before.late, 25);
    EXPECT_GT(before.displayed, 25);

    cam_->Stop();
    // Decoding drains what had arrived; wait until it has been still for a second.
    int64_t last = Stats().decoded;
    Clock::time_point still_since = Clock::now();
    lutest::WaitUntil(
        [&] {
            int64_t now = Stats().decoded;
            if (now != last) {
                last = now;
                still_since = Clock::now();
            }
            return Clock::now() - still_since >= milliseconds(1000);
        },
        kTimeout);
    const Player::Stats after = Stats();
    EXPECT_LE(after.decoded - before.decoded, kDecodedAfterStop)
        << "pictures were queued behind live";
}

// The camera starts every session half-way between two key frames and its session
// description carries no parameter sets: the first pictures cannot be decoded and a quick
// probe learns no picture size. The stream must still open and show the next key frame.
TEST_F(PlayerPaceTest, StreamWhoseFirstPacketsLackParametersStillOpens) {
    StartCamera("127.0.0.85", 25);
    MakeWindows("127.0.0.85");
    Play();
    std::string why;
    EXPECT_TRUE(lutest::WaitUntil(
        [&] { return lutest::ShowsColourBars(x_.Grab(video_), 320, 180, &why); }, kTimeout))
        << why;
    EXPECT_GT(Stats().first_picture_ms, 0);
}

}  // namespace
