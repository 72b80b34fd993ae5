// The real Lumigrid program on a private Xvfb, with the real plug-ins and the loopback test
// camera: a platform-form launch parameter fills the 2x2 wall with live pictures, the control
// API captures a window, makes the wall topmost and closes the program.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <filesystem>
#include <string>

#include "LuTestCamera.h"
#include "LuTestNet.h"
#include "wall_program_util.h"

namespace fs = std::filesystem;
using namespace walltest;
namespace net = lutest::net;

namespace {

const char* const kCameraAddress = net::kWallE2eCamera.address;
constexpr unsigned short kControlPort = net::kWallE2eControl.port;

QJsonObject Channel(int n) {
    return QJsonObject{{"dev_type", 1},
                       {"ip", kCameraAddress},
                       {"port", 554},
                       {"user", "admin"},
                       {"pwd", "wall-secret"},
                       {"channel", n},
                       {"name", QString("camera %1").arg(n)}};
}

std::string WindowName(Display* dpy, Window w) {
    char* name = nullptr;
    std::string out;
    if (XFetchName(dpy, w, &name) && name != nullptr) {
        out = name;
        XFree(name);
    }
    return out;
}

// The wall's top-level X window: mapped, named "Lumigrid", of the wall's width.
Window FindWall(Display* dpy) {
    Window root_return = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(dpy, DefaultRootWindow(dpy), &root_return, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes a{};
            if (XGetWindowAttributes(dpy, children[i], &a) && a.map_state == IsViewable &&
                a.width == kWallWidth && WindowName(dpy, children[i]) == "Lumigrid") {
                found = children[i];
            }
        }
        if (children != nullptr) XFree(children);
    }
    return found;
}

// Whether some window below |w| has exactly |size|.
bool HasDescendantOfSize(Display* dpy, Window w, const QSize& size) {
    Window root_return = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    bool found = false;
    if (XQueryTree(dpy, w, &root_return, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !found; ++i) {
            XWindowAttributes a{};
            if (XGetWindowAttributes(dpy, children[i], &a) && a.width == size.width() &&
                a.height == size.height()) {
                found = true;
            } else {
                found = HasDescendantOfSize(dpy, children[i], size);
            }
        }
        if (children != nullptr) XFree(children);
    }
    return found;
}

}  // namespace

TEST(WallEndToEnd, PlatformLaunchFillsTheWallCapturesGoesTopmostAndCloses) {
    PrivateXvfb xvfb;
    std::string error;
    ASSERT_TRUE(xvfb.Start(&error)) << error;

    LuTestCamera::Options options;
    options.address = kCameraAddress;
    options.channels = 4;
    LuTestCamera camera(options);
    ASSERT_TRUE(camera.Start(&error)) << error;

    LumigridDir dir;
    QJsonArray channels;
    for (int n = 1; n <= 4; ++n) channels.append(Channel(n));
    const QJsonObject launch{
        {"winnum", 4},      {"hp_port", kControlPort}, {"x", 0}, {"y", 0}, {"w", kWallWidth},
        {"h", kWallHeight}, {"plateform", channels}};
    const std::string arg = LaunchArgument(QJsonDocument(launch).toJson(QJsonDocument::Compact));

    Child wall;
    ASSERT_TRUE(wall.Start({(dir.path() / "Lumigrid").string(), arg}, WallEnv(xvfb.display()),
                           dir.Log(), dir.path().string(), &error))
        << error;
    ASSERT_TRUE(PollUntil([&] { return Accepts(net::kLoopback, kControlPort) || !wall.Running(); },
                          milliseconds(30000)))
        << "control API never came up\n"
        << dir.Output();
    ASSERT_TRUE(wall.Running()) << dir.Output();

    // Four starts run one after another, each followed by a pause: allow for a slow machine.
    QImage after;
    WallPictures pictures = WaitForFourLivePictures(xvfb.display(), milliseconds(60000), &after);
    fs::create_directories(LU_ARTIFACT_DIR);
    after.copy(0, 0, kWallWidth, kWallHeight).save(QString(LU_ARTIFACT_DIR) + "/wall_2x2.png");
    ASSERT_TRUE(pictures.live) << pictures.why << "\nscreenshot: " << LU_ARTIFACT_DIR
                               << "/wall_2x2.png";

    // Capture of window 0: Base64 of a PNG as large as the video window, saved under
    // cache/imgs/ as well.
    const HttpReply capture = Http(kControlPort, "GET", "/api/v1/capture/0");
    ASSERT_TRUE(capture.ok) << capture.error;
    EXPECT_EQ(capture.status, 200);
    const QJsonObject reply =
        QJsonDocument::fromJson(QByteArray::fromStdString(capture.body)).object();
    EXPECT_EQ(reply.value("channel").toInt(), 1) << capture.body.substr(0, 200);
    const QByteArray png = QByteArray::fromBase64(reply.value("result").toString().toLatin1());
    ASSERT_TRUE(png.startsWith("\x89PNG")) << capture.body.substr(0, 200);
    QImage captured;
    ASSERT_TRUE(captured.loadFromData(png, "PNG"));
    EXPECT_GT(MeanBrightness(captured, captured.rect().adjusted(8, 8, -8, -8)), 40)
        << "the capture holds no picture";
    {
        Display* dpy = XOpenDisplay(xvfb.display().c_str());
        ASSERT_NE(dpy, nullptr);
        const Window top = FindWall(dpy);
        ASSERT_NE(top, 0u);
        // The video window is its video surface plus a 2-pixel frame on each side.
        EXPECT_TRUE(HasDescendantOfSize(dpy, top, captured.size() - QSize(4, 4)))
            << "no video surface of " << captured.width() - 4 << "x" << captured.height() - 4;
        XCloseDisplay(dpy);
    }
    const QFileInfoList files =
        QDir(QString::fromStdString((dir.path() / "cache" / "imgs").string()))
            .entryInfoList({"*.png"}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(QImage(files.first().absoluteFilePath()).size(), captured.size());

    // Topmost: the same X window becomes override-redirect, and the pictures go on.
    const HttpReply top = Http(kControlPort, "POST", "/api/v1/topmost/1");
    EXPECT_EQ(top.status, 200);
    EXPECT_EQ(top.body, "{\"result\":1}");
    {
        Display* dpy = XOpenDisplay(xvfb.display().c_str());
        ASSERT_NE(dpy, nullptr);
        bool override_redirect = false;
        PollUntil(
            [&] {
                const Window w = FindWall(dpy);
                XWindowAttributes a{};
                override_redirect =
                    w != 0 && XGetWindowAttributes(dpy, w, &a) && a.override_redirect;
                return override_redirect;
            },
            milliseconds(5000));
        EXPECT_TRUE(override_redirect);
        XCloseDisplay(dpy);
    }
    pictures = WaitForFourLivePictures(xvfb.display(), milliseconds(15000), &after);
    EXPECT_TRUE(pictures.live) << "after topmost: " << pictures.why;

    // Close: the reply comes first, then the program ends by itself with status 0.
    const HttpReply close = Http(kControlPort, "POST", "/api/v1/closeexe");
    ASSERT_TRUE(close.ok) << close.error;
    EXPECT_EQ(close.status, 200);
    EXPECT_EQ(close.body, "{\"result\":0}");
    int status = -1;
    ASSERT_TRUE(wall.Wait(milliseconds(10000), &status)) << "still running after closeexe";
    EXPECT_EQ(status, 0) << dir.Output();
    EXPECT_EQ(dir.Output().find("wall-secret"), std::string::npos) << "password in the log";
}
