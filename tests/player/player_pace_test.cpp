// The player spends work only on pictures someone sees: a window that is not viewable costs
// decoding only and is drawn again once shown, pictures that fell behind live are dropped
// before scaling instead of drawn late, and a preview that cannot keep up discards packets
// undecoded up to the next key frame instead of falling behind. Real player, real X11
// windows, the loopback test camera on 127.0.0.100-105.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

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
        log_ = lutest::AttachLogCapture().get();
    }

    void SetUp() override { log_->Clear(); }

    void TearDown() override {
        if (player_) player_->Stop();
    }

    void StartCamera(const std::string& address, int start_frame = 0,
                     const std::string& size = "320x180") {
        LuTestCamera::Options o;
        o.address = address;
        o.size = size;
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

    void Play(const StreamOptions& options = StreamOptions{}) {
        player_ = std::make_unique<Player>();
        ASSERT_EQ(player_->Play(static_cast<unsigned>(video_), cam_->Url(1).c_str(), options), 0);
    }

    Player::Stats Stats() const { return player_->GetStats(); }

    bool WaitStats(const std::function<bool(const Player::Stats&)>& done,
                   milliseconds timeout = kTimeout) {
        return lutest::WaitUntil([&] { return done(Stats()); }, timeout);
    }

    static lutest::LogCapture* log_;
    XDisplay x_;
    Window parent_ = 0;
    Window video_ = 0;
    std::unique_ptr<LuTestCamera> cam_;
    std::unique_ptr<Player> player_;
};

lutest::LogCapture* PlayerPaceTest::log_ = nullptr;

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

struct HeldUpCase {
    const char* name;
    const char* address;
    int max_behind_ms;  // 0: no skipping, the drop-late rule alone catches up
};

void PrintTo(const HeldUpCase& c, std::ostream* os) {
    *os << c.name;
}

class HeldUpTest : public PlayerPaceTest, public ::testing::WithParamInterface<HeldUpCase> {};

// The display program's X server stops answering for a while (here: the test grabs it), so
// the pull thread waits in its next X request while the camera goes on sending. Once the
// server answers again, the pictures that piled up are behind live: without skipping they are
// dropped before scaling instead of being drawn one by one; with it (the default) the packets
// are discarded undecoded up to the next key frame, where decoding starts again whole. Either
// way the window goes on showing the live stream. The made-up cases of live_pace_test and
// live_skip_test check the rules themselves; this checks that the player feeds them the real
// stream and arrival times and obeys them.
TEST_P(HeldUpTest, PicturesHeldUpByTheDisplayAreDroppedToCatchUp) {
    const HeldUpCase& c = GetParam();
    StartCamera(c.address);
    MakeWindows(c.address);
    StreamOptions options;
    options.max_behind_ms = c.max_behind_ms;
    Play(options);
    ASSERT_TRUE(WaitStats([](const Player::Stats& s) { return s.displayed >= 5; }));

    XGrabServer(x_.get());
    XSync(x_.get(), False);
    // A stimulus, not a synchronisation: the pile-up is the camera's pictures of this time,
    // more than the late limit and less than the give-up second of dropping takes to drain.
    std::this_thread::sleep_for(kStall);
    const Player::Stats held = Stats();
    XUngrabServer(x_.get());
    XSync(x_.get(), False);

    if (c.max_behind_ms == 0) {
        ASSERT_TRUE(WaitStats([&](const Player::Stats& s) {
            return s.late >= held.late + kDroppedAfterStall && s.displayed >= held.displayed + 10;
        })) << "late "
            << Stats().late - held.late << ", displayed " << Stats().displayed - held.displayed;
        EXPECT_EQ(Stats().skipped, 0);
    } else {
        ASSERT_TRUE(WaitStats([&](const Player::Stats& s) {
            return s.skipped >= held.skipped + kDroppedAfterStall &&
                   s.displayed >= held.displayed + 10;
        })) << "skipped "
            << Stats().skipped - held.skipped << ", displayed "
            << Stats().displayed - held.displayed;
        // Decoding started again at a key frame: no picture missed a reference.
        EXPECT_EQ(Stats().reported_errors, held.reported_errors);
        EXPECT_TRUE(WaitStats([&](const Player::Stats& s) {
            return s.behind_ms < c.max_behind_ms && !s.skipping;
        })) << "still "
            << Stats().behind_ms << " ms behind";
        EXPECT_EQ(log_->Count("skipping undecoded to the next key frame"), 1u);
        EXPECT_EQ(log_->Count("live again at a key frame"), 1u);
    }
    std::string why;
    x_.Fill(video_, kMarker);
    EXPECT_TRUE(
        lutest::WaitUntil([&] { return lutest::ShowsColourBars(x_.Grab(video_), 320, 180, &why); },
                          milliseconds(5000)))
        << why;
}

INSTANTIATE_TEST_SUITE_P(
    HeldUp, HeldUpTest,
    ::testing::Values(HeldUpCase{"SkippingOff", net::kPaceHeldUpCamera.address, 0},
                      HeldUpCase{"SkipsToTheNextKeyFrame", net::kPaceHeldUpSkippingCamera.address,
                                 500}),
    [](const ::testing::TestParamInfo<HeldUpCase>& i) { return i.param.name; });

// Takes most of one core from the player: pins the calling thread to the core it runs on
// (threads it starts later, the player's among them, inherit that) and spins threads there,
// as many as asked for. They stop when it goes, or after kLimit by themselves; the old
// affinity comes back then.
class BusyCore {
public:
    static constexpr milliseconds kLimit{100000};

    ~BusyCore() {
        stop_ = true;
        for (std::thread& t : spinners_) t.join();
        if (pinned_) sched_setaffinity(0, sizeof saved_, &saved_);
    }

    bool Pin(std::string* why) {
        const int cpu = sched_getcpu();
        if (cpu < 0 || sched_getaffinity(0, sizeof saved_, &saved_) != 0) {
            *why = "cannot read the CPU affinity";
            return false;
        }
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0) {
            *why = "cannot pin the test to CPU " + std::to_string(cpu);
            return false;
        }
        pinned_ = true;
        until_ = std::chrono::steady_clock::now() + kLimit;
        return true;
    }

    // From the pinned thread: |n| more spinning threads.
    void Add(int n) {
        for (int i = 0; i < n; ++i) {
            spinners_.emplace_back([this] {
                while (!stop_.load(std::memory_order_relaxed) &&
                       std::chrono::steady_clock::now() < until_) {
                }
            });
        }
    }
    int spinners() const { return static_cast<int>(spinners_.size()); }

private:
    cpu_set_t saved_{};
    bool pinned_ = false;
    std::chrono::steady_clock::time_point until_{};
    std::atomic<bool> stop_{false};
    std::vector<std::thread> spinners_;
};

constexpr milliseconds BusyCore::kLimit;

// A 720p camera and a player that gets a small share of one core (it can decode only a part
// of the pictures): the preview stays within the bound of live, plus a little for the
// picture under way, by discarding packets up to key frames, and it keeps showing whole
// pictures. Without skipping its lag would grow by seconds a minute.
TEST_F(PlayerPaceTest, PreviewThatCannotKeepUpSkipsToKeyFramesAndStaysNearLive) {
    // The load grows until the preview falls behind (a fast core needs more than a slow one,
    // or a sanitizer build), then by half again, so that it stays behind: a picture's decoding
    // stays short beside the spinners wherever the test runs.
    constexpr int kMaxSpinners = 64;
    constexpr int64_t kBoundMs = 500;
    // A key frame decoded past the bound and the picture under way, on a crowded core.
    constexpr int64_t kMarginMs = 1000;
    StartCamera(net::kPaceOverloadCamera.address, 0, "1920x1080");
    MakeWindows(net::kPaceOverloadCamera.address);
    BusyCore busy;
    std::string why;
    ASSERT_TRUE(busy.Pin(&why)) << why;
    StreamOptions options;
    options.max_behind_ms = kBoundMs;
    Play(options);
    ASSERT_TRUE(WaitStats([](const Player::Stats& s) { return s.displayed > 0; }));
    int polls = 0;
    ASSERT_TRUE(lutest::WaitUntil(
        [&] {
            if (Stats().skipped > 0) return true;
            // One more spinner every few polls.
            if (++polls % 6 == 0 && busy.spinners() < kMaxSpinners) busy.Add(1);
            return false;
        },
        milliseconds(60000)))
        << "never skipped beside " << busy.spinners() << " spinners: " << Stats().decoded << " of "
        << Stats().received << " packets decoded, " << Stats().behind_ms << " ms behind";
    busy.Add(busy.spinners() / 2 + 1);
    const auto began = std::chrono::steady_clock::now();
    const Player::Stats a = Stats();
    int64_t worst_ms = 0;
    ASSERT_TRUE(lutest::WaitUntil(
        [&] {
            const Player::Stats s = Stats();
            worst_ms = std::max(worst_ms, s.behind_ms);
            return s.skipped >= a.skipped + 50 && s.displayed >= a.displayed + 10;
        },
        milliseconds(60000)))
        << "skipped " << Stats().skipped - a.skipped << ", shown "
        << Stats().displayed - a.displayed << ", worst lag " << worst_ms << " ms";
    const Player::Stats b = Stats();
    EXPECT_LE(worst_ms, kBoundMs + kMarginMs);
    // Every decoding began at a key frame: no picture missed a reference.
    EXPECT_EQ(b.reported_errors, 0);
    // One "skipping" line and one "live again" line per kSkipLogInterval at most.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began);
    const size_t most = static_cast<size_t>(seconds / Player::kSkipLogInterval) + 2;
    EXPECT_GE(log_->Count("skipping undecoded to the next key frame"), 1u);
    EXPECT_LE(log_->Count("skipping undecoded to the next key frame"), most);
    EXPECT_LE(log_->Count("live again"), most);
    std::cout << busy.spinners() << " spinners: decoded " << b.decoded - a.decoded << ", shown "
              << b.displayed - a.displayed << ", skipped " << b.skipped - a.skipped << " in "
              << seconds.count() << " s, worst lag " << worst_ms << " ms\n";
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
