// End to end under Xvfb: the canvas, the real VideoManager, libLuSdk, the real TQ plug-in and
// the loopback RTSP test camera. Pictures are checked from the canvas window's own pixels.
#include <gtest/gtest.h>

#include <QFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "LuTestCamera.h"
#include "LuTestNet.h"
#include "canvas_test_util.h"
#include "canvas/luitemcanvas.h"
#include "preview/videomanager.h"
#include "xreader.h"

using namespace canvas_test;
namespace net = lutest::net;

namespace {

// Used both to set up the test camera and to build the play requests, so the two sides always
// agree on the address and the login.
const char* const kCameraAddress = net::kCanvasTqCamera.address;
const char* const kCameraUser = "admin";
const char* const kCameraPassword = "12345";

// Open TCP connections of this machine to |remote|, as the kernel prints it ("1E00007F:022A"
// is 127.0.0.30:554).
int ConnectionsTo(const QByteArray& remote) {
    QFile file("/proc/net/tcp");
    if (!file.open(QIODevice::ReadOnly)) {
        // No wanted count is negative, so an unreadable table makes the waits fail and is not
        // taken for "no connections".
        return -1;
    }
    // State 01 is ESTABLISHED.
    int count = 0;
    for (const QByteArray& line : file.readAll().split('\n')) {
        // The columns are padded with spaces, which simplified() reduces to one: field 2 is the
        // remote address, field 3 the state. The heading line matches no address and the empty
        // last line has too few fields. Over loopback the table lists both ends, but the camera's
        // end has the camera as its local address, so each connection counts once.
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() > 3 && f[2] == remote && f[3] == "01") {
            ++count;
        }
    }
    return count;
}

// Open TCP connections to the camera's RTSP port.
int ConnectionsToCamera() {
    return ConnectionsTo(QByteArray::fromStdString(net::ProcNetTcp(kCameraAddress, 554)));
}

// Builds one entry of a play request. The channel number also makes the name, so channel 2 becomes
// "cam 2"; the silent-camera test replaces only the address.
QJsonObject Camera(int channel) {
    return QJsonObject{{"dev_type", 1},
                       {"ip", kCameraAddress},
                       {"port", 554},
                       {"user", kCameraUser},
                       {"pwd", kCameraPassword},
                       {"channel", channel},
                       {"name", QString("cam %1").arg(channel)}};
}

TEST(CanvasWithTq, FourCamerasFillTheGridFollowAResizeAndStop) {
    LuTestCamera::Options options;
    options.address = kCameraAddress;
    options.channels = 4;
    options.size = "640x360";
    options.user = kCameraUser;
    options.password = kCameraPassword;
    // Declared before the canvas and therefore destroyed after it, so the camera is still there
    // while the canvas closes down.
    LuTestCamera camera(options);
    std::string error;
    ASSERT_TRUE(camera.Start(&error)) << error;

    XReader x;
    ASSERT_TRUE(x.ok());
    LuCanvas canvas(*VideoManager::Instance());
    canvas.move(1000, 560);
    canvas.resize(856, 428);
    canvas.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
    QJsonObject start;
    canvas.InitCanvas(start);
    const unsigned long top = canvas.winId();
    x.KeepContents(top);

    QJsonObject request{{"channels", QJsonArray{Camera(1), Camera(2), Camera(3), Camera(4)}}};
    ASSERT_TRUE(canvas.Previews().StartPlay(request, false));
    auto window = [&](int id) { return canvas.Grid().Items().value(id); };
    auto playing = [&] {
        for (int id = 0; id < 4; ++id) {
            if (!window(id)->IsPlaying()) {
                return false;
            }
        }
        return true;
    };
    // Playing is reported window by window, and the wait ends as soon as all four do; 60 s is only
    // the upper limit.
    ASSERT_TRUE(WaitFor(playing, 60000)) << "all four previews started";

    // Each picture fills its window's video area, in the canvas as the user sees it.
    auto video_area = [&](int id) {
        LuSceneItem* item = window(id);
        const QRect r(item->VideoSurface()->mapTo(&canvas, QPoint(0, 0)),
                      item->VideoSurface()->size());
        return XRect{r.x(), r.y(), r.width(), r.height()};
    };
    auto expect_live_pictures = [&](const char* when) {
        for (int id = 0; id < 4; ++id) {
            SCOPED_TRACE(std::string(when) + ", window " + std::to_string(id));
            const XRect area = video_area(id);
            // Compares where the X server has the native window with where Qt places the surface.
            // The two can drift apart after a resize, which is why this runs again later.
            EXPECT_TRUE(x.PlaceIn(window(id)->GetPreViewWinId(), top) == area)
                << "the drawn window sits in its cell";
            std::string why;
            Shot first;
            EXPECT_TRUE(WaitFor(
                [&] {
                    // The shot is kept outside the lambda: the last one taken, which passed the
                    // colour check, becomes the baseline for the motion check below.
                    first = x.Grab(top, area);
                    return ShowsColourBars(first, &why);
                },
                20000))
                << why;
            double changed = 0;
            EXPECT_TRUE(WaitFor(
                [&] { return (changed = ChangedShare(first, x.Grab(top, area))) > 0.002; }, 10000))
                << "live: " << changed;
        }
    };
    expect_live_pictures("2x2 at 856x428");
    EXPECT_TRUE(video_area(3) == (XRect{431, 217, 421, 207}));

    canvas.resize(1000, 500);
    // The new layout does not have to be in place when resize() returns. Window 3 ends at (501,
    // 251) with 497x247; its 2-pixel margins on each side put the video at (503, 253) with
    // 493x243.
    ASSERT_TRUE(WaitFor([&] { return window(3)->geometry() == QRect(501, 251, 497, 247); }));
    EXPECT_TRUE(video_area(3) == (XRect{503, 253, 493, 243}));
    expect_live_pictures("after the resize to 1000x500");

    // -1 stops every window. The checks that follow do not wait, so playing state and preview must
    // be gone when the call returns.
    canvas.Previews().MonitorStopPreView(-1);
    for (int id = 0; id < 4; ++id) {
        EXPECT_FALSE(window(id)->IsPlaying());
        EXPECT_FALSE(VideoManager::Instance()->HasPreview(
            reinterpret_cast<void*>(static_cast<quintptr>(window(id)->GetPreViewWinId()))));
    }
    // The sockets may close a little later than the previews end, hence a wait here and none
    // above.
    EXPECT_TRUE(WaitFor([] { return ConnectionsToCamera() == 0; }, 10000))
        << "no stream left open: " << ConnectionsToCamera();
    // Qt may repaint the area once after the stop; after that nothing draws there any more.
    const XRect area = video_area(0);
    Shot last = x.Grab(top, area);
    EXPECT_TRUE(WaitFor(
        [&] {
            QTest::qWait(300);
            Shot now = x.Grab(top, area);
            const bool still = ChangedShare(last, now) == 0.0;
            // The baseline moves along with each round. One late repaint spoils a single
            // comparison, and the next pair, 300 ms apart, can still be identical.
            last = std::move(now);
            return still;
        },
        10000))
        << "nothing draws any more";
    canvas.Previews().UnInit();
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Sanitizer builds run much slower, so they get 2 s in place of 500 ms, still far below the 10 s
// an open may take.
constexpr int kAtOnceMs = 2000;
#else
constexpr int kAtOnceMs = 500;
#endif

// A camera that takes connections and never says a word: the kernel completes them from the
// listening socket's backlog; nothing reads. Closed with the object.
class SilentCamera {
public:
    explicit SilentCamera(const char* address) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        // 554 is the RTSP port. Ports below 1024 are reserved on a default Linux system, so
        // binding it can need extra rights.
        sa.sin_port = htons(554);
        ::inet_pton(AF_INET, address, &sa.sin_addr);
        // Stops at the first step that fails, and the test asks ok() before it starts. The backlog
        // of 64 leaves room for all sixteen channels, although no connection is ever accepted.
        ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0 &&
              ::listen(fd_, 64) == 0;
    }
    ~SilentCamera() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return ok_; }

private:
    int fd_ = -1;
    bool ok_ = false;
};

// A stop while starts wait on a camera that never answers returns at once, cuts the opens short
// and leaves no connection behind; well before the open's own 10-s limit.
TEST(CanvasWithTq, StopDuringStartsOnASilentCameraAnswersAtOnceAndLeavesNoSession) {
    const char* const kSilent = net::kCanvasTqSilentCamera.address;
    const QByteArray kSilentRemote = QByteArray::fromStdString(net::ProcNetTcp(kSilent, 554));
    SilentCamera silent(kSilent);
    ASSERT_TRUE(silent.ok());
    // Allows four opens at a time with no pause between them. The manager is one object for the
    // whole process, so the setting outlives this test.
    VideoManager::Instance()->SetStartPacing(4, std::chrono::milliseconds(0));

    LuCanvas canvas(*VideoManager::Instance());
    canvas.resize(856, 428);
    canvas.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
    QJsonObject start;
    canvas.InitCanvas(start);
    canvas.SetWinNum(16);

    struct Row {
        const char* name;
        int channels;
        int stop;  // window, or -1: all
    };
    const Row rows[] = {{"one window", 1, 0}, {"stop all during sixteen", 16, -1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QJsonArray channels;
        for (int i = 0; i < row.channels; ++i) {
            QJsonObject c = Camera(i + 1);
            c["ip"] = kSilent;
            channels.append(c);
        }
        QJsonObject request{{"channels", channels}};
        ASSERT_TRUE(canvas.Previews().StartPlay(request, false));
        // One channel gives one connection; sixteen give min(16, 4) = 4, with the other twelve
        // starts still waiting their turn.
        const int opening = std::min(row.channels, 4);
        // Only when this count is reached are the opens really under way, so the stop below is
        // sure to meet them halfway.
        ASSERT_TRUE(WaitFor([&] { return ConnectionsTo(kSilentRemote) == opening; }))
            << ConnectionsTo(kSilentRemote);

        const auto begin = std::chrono::steady_clock::now();
        canvas.Previews().MonitorStopPreView(row.stop);
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - begin)
                      .count(),
                  kAtOnceMs);
        // The 5 s are shorter than the open's own limit, so the connections must have been cut by
        // the stop and not have run out by themselves. The next row also needs to begin with none.
        EXPECT_TRUE(WaitFor([&] { return ConnectionsTo(kSilentRemote) == 0; }, 5000))
            << "no session left: " << ConnectionsTo(kSilentRemote);
        // Covers every channel of the row, including those whose open had not begun when the stop
        // came.
        for (int id = 0; id < row.channels; ++id) {
            LuSceneItem* item = canvas.Grid().Items().value(id);
            EXPECT_FALSE(item->IsPlaying()) << id;
            EXPECT_FALSE(VideoManager::Instance()->HasPreview(
                reinterpret_cast<void*>(static_cast<quintptr>(item->GetPreViewWinId()))));
        }
    }
    canvas.Previews().UnInit();
}

}  // namespace
