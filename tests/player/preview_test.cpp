// Live previews through libLuSdk and the real TQ plug-in, drawn into real X11 windows,
// from the loopback test camera.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "LUSDK.h"
#include "LivePictureTest.h"
#include "LuTestNet.h"

namespace {

using lutest::Picture;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
namespace net = lutest::net;

// Where no camera ever listens.
const char* const kDeadAddress = net::kPlayerDead.address;
const unsigned long kMarker = 0x203040;

// One preview through libLuSdk per camera: the shared opening, log-ons and starts that the
// test undoes, and the preview's figures as the plug-in reports them.
class PreviewTest : public lutest::LivePictureTest {
protected:
    void SetUp() override { ASSERT_EQ(LU_SDK_Init(), 0); }

    void TearDown() override {
        for (int h : previews_) LU_SDK_StopPreview(h);
        for (int d : devices_) LU_SDK_LogOff(d);
    }

    int LogOn(const std::string& ip, const std::string& user = "", const std::string& pwd = "") {
        int dev = LU_SDK_LogOn(1, ip.c_str(), 554, user.c_str(), pwd.c_str());
        if (dev >= 0) devices_.push_back(dev);
        // The SDK sets the loggers up when it loads the plug-in: attach after that.
        if (!log_) log_ = lutest::AttachLogCapture();
        return dev;
    }

    int Start(int dev, const char* channel, Window win) {
        int h = LU_SDK_StartPreview(dev, channel, 0, 0, static_cast<unsigned>(win));
        if (h >= 0) previews_.push_back(h);
        return h;
    }

    void StopPreview(int h) {
        LU_SDK_StopPreview(h);
        previews_.erase(std::remove(previews_.begin(), previews_.end(), h), previews_.end());
    }

    // The opening most cases share: camera |o|, a |w| x |h| video window on its canvas, a
    // log-on, channel 1 started there and its pattern shown.
    ::testing::AssertionResult Playing(const LuTestCamera::Options& o, int w, int h, Window* win,
                                       int* preview) {
        LuTestCamera& cam = StartCamera(o);
        if (!cam.running()) return ::testing::AssertionFailure() << "no camera";
        *win = VideoWindow(w, h);
        const int dev = LogOn(o.address);
        if (dev < 0) return ::testing::AssertionFailure() << "log-on failed";
        *preview = Start(dev, "1", *win);
        if (*preview < 0) return ::testing::AssertionFailure() << "start failed";
        return ShowsPattern(*win, w, h);
    }

    // The preview's figures (see LuDevicePlugin.h); an empty object once it stopped.
    static nlohmann::json Figures(int preview) {
        char text[1024];
        if (LU_SDK_GetPreviewFigures(preview, text, sizeof text) < 0)
            return nlohmann::json::object();
        return nlohmann::json::parse(text, nullptr, false);
    }
    static int64_t Figure(int preview, const char* key) {
        const nlohmann::json f = Figures(preview);
        return f.is_object() && f.contains(key) ? f[key].get<int64_t>() : -1;
    }

    std::shared_ptr<lutest::LogCapture> log_;
    std::vector<int> devices_;
    std::vector<int> previews_;
};

// Connections of this process to |address|:554 that are still established.
int EstablishedTo(const std::string& address) {
    unsigned a, b, c, d;
    std::sscanf(address.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
    char want[32];
    std::snprintf(want, sizeof want, "%02X%02X%02X%02X:022A", d, c, b, a);
    std::ifstream f("/proc/net/tcp");
    std::string line;
    std::getline(f, line);
    int n = 0;
    while (std::getline(f, line)) {
        std::istringstream in(line);
        std::string sl, local, remote, state;
        in >> sl >> local >> remote >> state;
        if (remote == want && state == "01") ++n;
    }
    return n;
}

int OpenSockets() {
    int n = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* e = readdir(dir)) {
        char target[128] = {0};
        std::string path = std::string("/proc/self/fd/") + e->d_name;
        if (readlink(path.c_str(), target, sizeof target - 1) > 0 &&
            std::string(target).rfind("socket:", 0) == 0) {
            ++n;
        }
    }
    closedir(dir);
    return n;
}

TEST_F(PreviewTest, ShowsTheLivePatternAndKeepsChanging) {
    LuTestCamera::Options o;
    o.address = net::kPreviewLivePatternCamera.address;
    Window win = 0;
    int h = -1;
    ASSERT_TRUE(Playing(o, 640, 360, &win, &h));
    EXPECT_TRUE(KeepsChanging(win));
    EXPECT_TRUE(log_->Contains("DecoderStm succ"));
    EXPECT_TRUE(log_->Contains("CreateRender succ"));
    EXPECT_EQ(lutest::XDisplay::ErrorCount(), 0);
}

TEST_F(PreviewTest, TwoPreviewsSideBySide) {
    LuTestCamera::Options o;
    o.address = net::kPreviewSideBySideCamera.address;
    o.channels = 2;
    StartCamera(o);
    Window canvas = Canvas(o.address);
    Window left = x_.CreateWindow(canvas, 0, 0, 318, 180);
    Window right = x_.CreateWindow(canvas, 320, 0, 319, 181);  // odd sizes on purpose
    int dev = LogOn(o.address);
    ASSERT_GE(dev, 0);
    int a = Start(dev, "1", left);
    int b = Start(dev, "2", right);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_NE(a, b);
    EXPECT_TRUE(ShowsPattern(left, 318, 180));
    EXPECT_TRUE(ShowsPattern(right, 319, 181));
    EXPECT_TRUE(KeepsChanging(left));
    EXPECT_TRUE(KeepsChanging(right));
    // The gap between the two windows belongs to the canvas and stays untouched.
    Picture gap = x_.Grab(canvas);
    EXPECT_GT(lutest::ShareOf(gap, 318, 0, 2, 180, 0x000000), 0.99);
}

TEST_F(PreviewTest, ResizeEventMovesTheWindowAndThePictureFollows) {
    LuTestCamera::Options o;
    o.address = net::kPreviewResizeEventCamera.address;
    Window win = 0;
    int h = -1;
    ASSERT_TRUE(Playing(o, 640, 360, &win, &h));

    // An event the player does not know changes nothing.
    EXPECT_EQ(LU_SDK_PushDevEvent(h, static_cast<DEF_EVENT_>(1), "{}"), 1);
    lutest::Geometry g = x_.GetGeometry(win);
    EXPECT_EQ(g.w, 640);
    EXPECT_EQ(g.h, 360);

    EXPECT_EQ(
        LU_SDK_PushDevEvent(h, DEF_EVENT_RESIZE, R"({"x":40,"y":30,"width":320,"height":180})"), 0);
    g = x_.GetGeometry(win);
    EXPECT_EQ(g.x, 40);
    EXPECT_EQ(g.y, 30);
    EXPECT_EQ(g.w, 320);
    EXPECT_EQ(g.h, 180);
    // Mark the window, so the pattern seen next was drawn at the new size.
    x_.Fill(win, kMarker);
    EXPECT_TRUE(ShowsPattern(win, 320, 180));
    EXPECT_TRUE(KeepsChanging(win));
    EXPECT_TRUE(log_->Contains(R"(DoDefEvent, param = {"x":40,"y":30,"width":320,"height":180})"));
    EXPECT_GE(Figure(h, "readoptions"), 1);

    // And back to a larger size than before, in the canvas's corner.
    EXPECT_EQ(LU_SDK_PushDevEvent(h, DEF_EVENT_RESIZE, R"({"x":0,"y":0,"width":600,"height":340})"),
              0);
    EXPECT_TRUE(ShowsPattern(win, 600, 340));
}

std::string ResizeText(int x, int y, int w, int h) {
    return "{\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) +
           ",\"width\":" + std::to_string(w) + ",\"height\":" + std::to_string(h) + "}";
}

// The canvas shows its own colour outside the video window: no picture, old or new, was
// left or drawn beside the cell.
::testing::AssertionResult NothingOutside(const Picture& canvas, const lutest::Geometry& g) {
    struct Strip {
        int x, y, w, h;
    } strips[] = {{0, 0, canvas.w, g.y},
                  {0, g.y + g.h, canvas.w, canvas.h - g.y - g.h},
                  {0, g.y, g.x, g.h},
                  {g.x + g.w, g.y, canvas.w - g.x - g.w, g.h}};
    for (const Strip& s : strips) {
        if (s.w <= 0 || s.h <= 0) continue;
        double share = lutest::ShareOf(canvas, s.x, s.y, s.w, s.h, 0x000000);
        if (share < 0.99) {
            return ::testing::AssertionFailure()
                   << "canvas strip " << s.x << "," << s.y << " " << s.w << "x" << s.h << " is "
                   << share << " canvas colour";
        }
    }
    return ::testing::AssertionSuccess();
}

TEST_F(PreviewTest, ResizesWhilePlayingDrawTheNextPicturesAtTheNewSize) {
    LuTestCamera::Options o;
    o.address = net::kPreviewResizesCamera.address;
    Window win = 0;
    int h = -1;
    ASSERT_TRUE(Playing(o, 640, 360, &win, &h));
    const Window canvas = canvas_;

    const lutest::Geometry kSteps[] = {
        {100, 60, 320, 180},                       // shrunk and moved
        {0, 0, 637, 359},                          // grown, odd sizes
        {200, 100, 301, 171}, {20, 10, 301, 171},  // moved only
        {0, 0, 640, 360},
    };
    for (const lutest::Geometry& want : kSteps) {
        SCOPED_TRACE(ResizeText(want.x, want.y, want.w, want.h));
        EXPECT_EQ(LU_SDK_PushDevEvent(h, DEF_EVENT_RESIZE,
                                      ResizeText(want.x, want.y, want.w, want.h).c_str()),
                  0);
        lutest::Geometry g = x_.GetGeometry(win);
        EXPECT_EQ(g.x, want.x);
        EXPECT_EQ(g.y, want.y);
        EXPECT_EQ(g.w, want.w);
        EXPECT_EQ(g.h, want.h);
        // A marked window shows the pattern again only once a picture was drawn at its size.
        x_.Fill(win, kMarker);
        EXPECT_TRUE(ShowsPattern(win, want.w, want.h));
        EXPECT_TRUE(NothingOutside(x_.Grab(canvas), want));
    }
    EXPECT_TRUE(KeepsChanging(win));
    EXPECT_EQ(lutest::XDisplay::ErrorCount(), 0);
}

TEST_F(PreviewTest, ResizeStormWhileDrawingEndsAtTheLastGeometry) {
    LuTestCamera::Options o;
    o.address = net::kPreviewResizeStormCamera.address;
    Window win = 0;
    int h = -1;
    ASSERT_TRUE(Playing(o, 640, 360, &win, &h));
    const Window canvas = canvas_;

    // The display program's GUI thread dragging a splitter: one resize after the other,
    // many between two pictures, while the pull thread draws.
    const int kResizes = 400;
    std::atomic<int> accepted{0};
    std::thread gui([&] {
        for (int i = 0; i < kResizes; ++i) {
            const int w = 160 + (i * 37) % 480, hh = 90 + (i * 23) % 270;
            const std::string text =
                ResizeText((i * 7) % (640 - w + 1), (i * 5) % (360 - hh + 1), w, hh);
            if (LU_SDK_PushDevEvent(h, DEF_EVENT_RESIZE, text.c_str()) == 0) ++accepted;
        }
        EXPECT_EQ(LU_SDK_PushDevEvent(h, DEF_EVENT_RESIZE, ResizeText(30, 20, 410, 230).c_str()),
                  0);
    });
    gui.join();
    EXPECT_EQ(accepted.load(), kResizes);

    const lutest::Geometry last{30, 20, 410, 230};
    lutest::Geometry g = x_.GetGeometry(win);
    EXPECT_EQ(g.x, last.x);
    EXPECT_EQ(g.y, last.y);
    EXPECT_EQ(g.w, last.w);
    EXPECT_EQ(g.h, last.h);
    x_.Fill(win, kMarker);
    EXPECT_TRUE(ShowsPattern(win, last.w, last.h));
    EXPECT_TRUE(KeepsChanging(win));
    EXPECT_TRUE(NothingOutside(x_.Grab(canvas), last));
    // Resizes between two pictures collapse: far fewer adoptions than resizes.
    const int64_t readoptions = Figure(h, "readoptions");
    EXPECT_GE(readoptions, 1);
    EXPECT_LT(readoptions, kResizes);
    EXPECT_EQ(lutest::XDisplay::ErrorCount(), 0);
}

// A camera that stops sending (frozen with SIGSTOP) leaves the player without a next
// picture: the resize must still move the window at once, hand over the geometry, and the
// handed-over geometry must survive, or be dropped with, what comes next.
class FrozenCellResizeTest : public PreviewTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FrozenCellResizeTest, MovesTheWindowAtOnceAndThePictureFollows) {
    const bool stop_while_pending = GetParam();
    LuTestCamera::Options o;
    o.address = stop_while_pending ? net::kPreviewFrozenStopCamera.address
                                   : net::kPreviewFrozenThawCamera.address;
    Window win = 0;
    int h = -1;
    ASSERT_TRUE(Playing(o, 640, 360, &win, &h));
    const Window canvas = canvas_;

    Freeze freeze(camera());
    // What was under way when the camera froze is drawn within moments. The picture the
    // demuxer still holds comes out once a read has waited the socket time-out in vain; it is
    // neither drawn nor taken for a new picture: from then on the picture only ages.
    ASSERT_TRUE(lutest::WaitUntil([&] { return Figure(h, "last_picture_age_ms") >= 1500; },
                                  milliseconds(15000)));
    int64_t age = Figure(h, "last_picture_age_ms");
    const int64_t shown = Figure(h, "shown");
    ASSERT_TRUE(lutest::WaitUntil(
        [&] {
            const int64_t now = Figure(h, "last_picture_age_ms");
            EXPECT_GE(now, age) << "a picture came while the camera was frozen";
            age = now;
            return now >= 3500;
        },
        milliseconds(15000)));
    EXPECT_EQ(Figure(h, "shown"), shown);
    const int64_t adoptions = Figure(h, "readoptions");

    const lutest::Geometry steps[] = {{0, 0, 500, 300}, {60, 40, 200, 120}, {90, 50, 320, 180}};
    for (const lutest::Geometry& s : steps) {
        EXPECT_EQ(LU_SDK_PushDevEvent(h, DEF_EVENT_RESIZE, ResizeText(s.x, s.y, s.w, s.h).c_str()),
                  0);
    }
    const lutest::Geometry last = steps[2];
    lutest::Geometry g = x_.GetGeometry(win);
    EXPECT_EQ(g.x, last.x);
    EXPECT_EQ(g.y, last.y);
    EXPECT_EQ(g.w, last.w);
    EXPECT_EQ(g.h, last.h);
    // The last picture, drawn at 640x360, shows nowhere beside the shrunk window.
    EXPECT_TRUE(NothingOutside(x_.Grab(canvas), last));
    EXPECT_EQ(Figure(h, "readoptions"), adoptions) << "adopted without a picture";

    x_.Fill(win, kMarker);
    if (stop_while_pending) {
        // The pending geometry goes with the preview; a new one adopts the window as it is.
        StopPreview(h);
        freeze.Thaw();
        h = Start(devices_.back(), "1", win);
        ASSERT_GE(h, 0);
    } else {
        freeze.Thaw();
    }
    EXPECT_TRUE(ShowsPattern(win, last.w, last.h));
    EXPECT_TRUE(KeepsChanging(win));
    EXPECT_TRUE(NothingOutside(x_.Grab(canvas), last));
    // Three resizes without a picture between them: adopted once, at the last geometry.
    EXPECT_EQ(Figure(h, "readoptions"), stop_while_pending ? 0 : adoptions + 1);
    EXPECT_EQ(lutest::XDisplay::ErrorCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(ThenThawOrStop, FrozenCellResizeTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("StoppedWhilePending")
                                               : std::string("Thawed");
                         });

TEST_F(PreviewTest, MalformedResizeChangesNothingAndDrawingGoesOn) {
    LuTestCamera::Options o;
    o.address = net::kPreviewBadResizeCamera.address;
    Window win = 0;
    int h = -1;
    ASSERT_TRUE(Playing(o, 480, 270, &win, &h));

    const char* const kBad[] = {
        "",
        "not json",
        "[1,2,3]",
        R"({"x":0,"y":0,"width":320})",
        R"({"x":0,"y":0,"width":"320","height":180})",
        R"({"x":0,"y":0,"width":320.5,"height":180})",
        R"({"x":0,"y":0,"width":0,"height":180})",
        R"({"x":0,"y":0,"width":-5,"height":180})",
        R"({"x":0,"y":0,"width":4294967616,"height":180})",
        R"({"x":0,"y":0,"width":320,"height":180)",
    };
    for (const char* text : kBad) {
        SCOPED_TRACE(text);
        EXPECT_EQ(LU_SDK_PushDevEvent(h, DEF_EVENT_RESIZE, text), -1);
        lutest::Geometry g = x_.GetGeometry(win);
        EXPECT_EQ(g.w, 480);
        EXPECT_EQ(g.h, 270);
    }
    EXPECT_EQ(LU_SDK_PushDevEvent(h, DEF_EVENT_RESIZE, nullptr), -1);
    // Not left paused: new pictures keep coming at the old size.
    x_.Fill(win, kMarker);
    EXPECT_TRUE(ShowsPattern(win, 480, 270));
    EXPECT_TRUE(KeepsChanging(win));
}

TEST_F(PreviewTest, AfterStopNothingIsDrawnAndNoConnectionRemains) {
    LuTestCamera::Options o;
    o.address = net::kPreviewAfterStopCamera.address;
    StartCamera(o);
    Window win = VideoWindow(640, 360);
    int dev = LogOn(o.address);
    ASSERT_GE(dev, 0);
    int sockets_before = OpenSockets();
    int h = Start(dev, "1", win);
    ASSERT_GE(h, 0);
    ASSERT_TRUE(ShowsPattern(win, 640, 360));
    EXPECT_EQ(EstablishedTo(o.address), 1);

    StopPreview(h);
    x_.Fill(win, kMarker);
    std::this_thread::sleep_for(milliseconds(800));
    Picture after = x_.Grab(win);
    EXPECT_EQ(lutest::ShareOf(after, 0, 0, 640, 360, kMarker), 1.0);
    EXPECT_EQ(EstablishedTo(o.address), 0);
    EXPECT_EQ(OpenSockets(), sockets_before);
    // The window belongs to the display program and outlives the preview.
    EXPECT_TRUE(x_.GetGeometry(win).viewable);
    EXPECT_EQ(lutest::XDisplay::ErrorCount(), 0);
    // A second stop of the same handle is harmless.
    LU_SDK_StopPreview(h);
}

TEST_F(PreviewTest, UnreachableSourcesFailStartWithTheirLogLine) {
    LuTestCamera::Options o;
    o.address = net::kPreviewUnreachableCamera.address;
    o.user = "operator";
    o.password = "right";
    o.audio_only_channel = 9;
    StartCamera(o);
    Window win = VideoWindow(320, 180);

    struct Case {
        const char* name;
        std::string ip, user, pwd;
        const char* channel;
        const char* line;
    } cases[] = {
        {"wrong password", o.address, "operator", "wrong", "1",
         "Couldn't open input stream.\xa3\xa8\xce\xde\xb7\xa8\xb4\xf2\xbf\xaa\xca\xe4\xc8\xeb\xc1"
         "\xf7\xa3\xa9"},
        {"nothing listens", kDeadAddress, "operator", "right", "1",
         "Couldn't open input stream.\xa3\xa8\xce\xde\xb7\xa8\xb4\xf2\xbf\xaa\xca\xe4\xc8\xeb\xc1"
         "\xf7\xa3\xa9"},
        {"audio only", o.address, "operator", "right", "9",
         "Didn't find a video stream.\xa3\xa8\xc3\xbb\xd3\xd0\xd5\xd2\xb5\xbd\xca\xd3\xc6\xb5\xc1"
         "\xf7)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int dev = LogOn(c.ip, c.user, c.pwd);
        ASSERT_GE(dev, 0);
        log_->Clear();
        auto t0 = Clock::now();
        EXPECT_EQ(Start(dev, c.channel, win), -1);
        auto ms = std::chrono::duration_cast<milliseconds>(Clock::now() - t0).count();
        std::printf("%s: failed after %lld ms\n", c.name, static_cast<long long>(ms));
        EXPECT_LT(ms, 8000);
        EXPECT_EQ(log_->Count(c.line), 1u);
        for (const auto& line : log_->Lines()) {
            EXPECT_EQ(line.find("wrong"), std::string::npos) << line;
        }
    }
    EXPECT_EQ(EstablishedTo(o.address), 0);

    // A server that takes the connection and never answers: the 2 s socket time-out ends it,
    // well before the player's own limit for opening a stream.
    int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(silent, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(554);
    inet_pton(AF_INET, kDeadAddress, &sa.sin_addr);
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0) << strerror(errno);
    ASSERT_EQ(listen(silent, 4), 0);
    int dev = LogOn(kDeadAddress, "operator", "right");
    log_->Clear();
    auto t0 = Clock::now();
    EXPECT_EQ(Start(dev, "1", win), -1);
    auto ms = std::chrono::duration_cast<milliseconds>(Clock::now() - t0).count();
    close(silent);
    std::printf("silent server: failed after %lld ms\n", static_cast<long long>(ms));
    EXPECT_GE(ms, 1500);
    EXPECT_LT(ms, 5000);
    EXPECT_EQ(log_->Count("Couldn't open input stream."), 1u);
}

TEST_F(PreviewTest, WindowIdThatNamesNoWindowFailsStart) {
    LuTestCamera::Options o;
    o.address = net::kPreviewBadWindowCamera.address;
    StartCamera(o);
    int dev = LogOn(o.address);
    ASSERT_GE(dev, 0);
    Window gone = x_.CreateWindow(x_.root(), 0, 0, 10, 10);
    x_.DestroyWindow(gone);
    EXPECT_EQ(Start(dev, "1", gone), -1);
    EXPECT_TRUE(log_->Contains("SDL: SDL_CreateWindowFrom could not create window - exiting:"));
    EXPECT_EQ(Start(dev, "1", 0), -1);
    EXPECT_EQ(EstablishedTo(o.address), 0);
}

TEST_F(PreviewTest, CameraRestartedMidStreamGivesThePictureBack) {
    LuTestCamera::Options o;
    o.address = net::kPreviewRestartCamera.address;
    Window win = 0;
    int h = -1;
    ASSERT_TRUE(Playing(o, 640, 360, &win, &h));

    camera().Stop();
    // The player learns that the camera is gone when the stream stays silent; nothing can be
    // drawn from then on until it reopens.
    ASSERT_TRUE(
        lutest::WaitUntil([&] { return log_->Contains("no data for"); }, milliseconds(20000)));
    x_.Fill(win, kMarker);
    const int64_t shown = Figure(h, "shown");
    std::string err;
    ASSERT_TRUE(camera().Start(&err)) << err;
    EXPECT_TRUE(ShowsPattern(win, 640, 360, milliseconds(60000)));
    EXPECT_TRUE(KeepsChanging(win));
    EXPECT_TRUE(log_->Contains("stream reopened"));
    EXPECT_GE(Figure(h, "reconnects"), 1);
    EXPECT_GT(Figure(h, "shown"), shown);
}

TEST_F(PreviewTest, UndecodablePacketsDoNotFreezeThePicture) {
    LuTestCamera::Options o;
    o.address = net::kPreviewDecodeErrorsCamera.address;
    o.bad_au_every = 10;
    Window win = 0;
    int h = -1;
    ASSERT_TRUE(Playing(o, 320, 180, &win, &h));
    ASSERT_TRUE(
        lutest::WaitUntil([&] { return log_->Count("Decode Error") >= 2; }, milliseconds(10000)));
    // Still live well after several bad packets, without being started again.
    EXPECT_TRUE(KeepsChanging(win));
    EXPECT_TRUE(ShowsPattern(win, 320, 180));
    EXPECT_EQ(log_->Count("stream reopened"), 0u);
}

// A stream's picture format and the window it is drawn into.
struct FormatCase {
    const char* name;
    const char* pix_fmt;
    const char* address;
    int window_w;
    int window_h;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.name;
}

class PixelFormatTest : public PreviewTest, public ::testing::WithParamInterface<FormatCase> {};

// Streams that do not decode to plain planar 4:2:0 are converted on the way; a plain
// picture of the window's own size is drawn without scaling.
TEST_P(PixelFormatTest, IsShownWithTheRightColours) {
    const FormatCase& c = GetParam();
    LuTestCamera::Options o;
    o.pix_fmt = c.pix_fmt;
    o.address = c.address;
    Window win = 0;
    int h = -1;
    ASSERT_TRUE(Playing(o, c.window_w, c.window_h, &win, &h));
    EXPECT_TRUE(KeepsChanging(win));
}

// The camera sends 640x360.
INSTANTIATE_TEST_SUITE_P(
    Formats, PixelFormatTest,
    ::testing::Values(
        FormatCase{"yuv444p", "yuv444p", net::kPreviewYuv444pCamera.address, 425, 211},
        FormatCase{"yuvj420p", "yuvj420p", net::kPreviewYuvj420pCamera.address, 425, 211},
        FormatCase{"yuv420p_window_sized", "yuv420p", net::kPreviewYuv420pSizedCamera.address, 640,
                   360},
        FormatCase{"yuvj420p_window_sized", "yuvj420p", net::kPreviewYuvj420pSizedCamera.address,
                   640, 360}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PreviewTest, WindowLargerThanThePictureIsFilled) {
    LuTestCamera::Options o;
    o.address = net::kPreviewLargeWindowCamera.address;
    o.size = "320x180";
    Window win = 0;
    int h = -1;
    ASSERT_TRUE(Playing(o, 640, 360, &win, &h));
    // The bottom-right corner holds picture, not the window's black background.
    EXPECT_LT(lutest::ShareOf(x_.Grab(win), 560, 300, 80, 60, 0x000000), 0.5);
}

}  // namespace
