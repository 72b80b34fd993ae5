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
#include <fstream>
#include <string>

#include "LuTestCamera.h"
#include "wall_test_util.h"

namespace fs = std::filesystem;
using namespace walltest;

namespace {

const char* const kCameraAddress = "127.0.0.50";
constexpr unsigned short kControlPort = 34101;
constexpr int kWallWidth = 960;
constexpr int kWallHeight = 600;

// A private copy of the program's directory: the binary, links to its libraries and
// plug-ins, and a resources/ of its own.
class LumigridDir {
public:
    LumigridDir() {
        char tmpl[] = "/tmp/lu_wall_XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        const fs::path bin(LU_BIN_DIR);
        fs::copy_file(bin / "Lumigrid", dir_ / "Lumigrid");
        for (const auto& entry : fs::directory_iterator(bin)) {
            if (entry.path().extension() == ".so") {
                fs::create_symlink(entry.path(), dir_ / entry.path().filename());
            }
        }
        fs::create_directory_symlink(bin / "devplugins", dir_ / "devplugins");
        fs::create_directory(dir_ / "resources");
        fs::create_directory_symlink(bin / "resources" / "skins", dir_ / "resources" / "skins");
        fs::copy_file(bin / "resources" / "layout.json", dir_ / "resources" / "layout.json");
        fs::copy_file(bin / "resources" / "lumigrid_zh.qm", dir_ / "resources" / "lumigrid_zh.qm");
        fs::copy_file(bin / "resources" / "Lumigrid.json", dir_ / "resources" / "Lumigrid.json");
    }
    ~LumigridDir() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    const fs::path& path() const { return dir_; }
    std::string Output() const {
        std::ifstream in(dir_ / "out.txt");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    fs::path dir_;
};

std::string PercentEncode(const QByteArray& text) {
    return text.toPercentEncoding().toStdString();
}

QJsonObject Channel(int n) {
    return QJsonObject{{"dev_type", 1},
                       {"ip", kCameraAddress},
                       {"port", 554},
                       {"user", "admin"},
                       {"pwd", "wall-secret"},
                       {"channel", n},
                       {"name", QString("camera %1").arg(n)}};
}

// The four cells of the 2x2 wall in screen coordinates, shrunk so that header, toolbar and
// cell borders stay outside whatever their exact skin heights are.
std::vector<QRect> CellProbes() {
    const int top = 40;
    const int bottom = kWallHeight - 36;
    const int cell_w = kWallWidth / 2;
    const int cell_h = (bottom - top) / 2;
    std::vector<QRect> probes;
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 2; ++c) {
            probes.emplace_back(c * cell_w + 16, top + r * cell_h + 16, cell_w - 32, cell_h - 32);
        }
    }
    return probes;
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

struct WallPictures {
    bool live = false;
    std::string why;
};

// Four non-black cells that differ from each other and change between two grabs.
WallPictures CheckFourLivePictures(const QImage& first, const QImage& second) {
    WallPictures result;
    const std::vector<QRect> probes = CellProbes();
    for (size_t i = 0; i < probes.size(); ++i) {
        const double brightness = MeanBrightness(second, probes[i]);
        if (brightness < 40) {
            result.why =
                "cell " + std::to_string(i) + " is dark (" + std::to_string(brightness) + ")";
            return result;
        }
        const double changed = ChangedShare(first, probes[i], second, probes[i]);
        if (changed < 0.003) {
            result.why =
                "cell " + std::to_string(i) + " does not change (" + std::to_string(changed) + ")";
            return result;
        }
        for (size_t j = 0; j < i; ++j) {
            const double differs = ChangedShare(second, probes[i], second, probes[j]);
            if (differs < 0.01) {
                result.why = "cells " + std::to_string(j) + " and " + std::to_string(i) +
                             " show the same picture (" + std::to_string(differs) + ")";
                return result;
            }
        }
    }
    result.live = true;
    return result;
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
    const std::string arg =
        "monitor://" + PercentEncode(QJsonDocument(launch).toJson(QJsonDocument::Compact));

    Child wall;
    ASSERT_TRUE(wall.Start({(dir.path() / "Lumigrid").string(), arg},
                           {"DISPLAY=" + xvfb.display(), "QT_QPA_PLATFORM=xcb",
                            std::string("LSAN_OPTIONS=suppressions=") + LU_WALL_LSAN_SUPP,
                            std::string("TSAN_OPTIONS=suppressions=") + LU_WALL_TSAN_SUPP},
                           (dir.path() / "out.txt").string(), dir.path().string(), &error))
        << error;
    ASSERT_TRUE(PollUntil([&] { return Accepts("127.0.0.1", kControlPort) || !wall.Running(); },
                          milliseconds(30000)))
        << "control API never came up\n"
        << dir.Output();
    ASSERT_TRUE(wall.Running()) << dir.Output();

    // Four starts run one after another, each followed by a pause: allow for a slow machine.
    QImage before = GrabScreen(xvfb.display());
    QImage after;
    WallPictures pictures;
    PollUntil(
        [&] {
            std::this_thread::sleep_for(milliseconds(700));
            after = GrabScreen(xvfb.display());
            pictures = CheckFourLivePictures(before, after);
            before = after;
            return pictures.live;
        },
        milliseconds(60000));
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
    before = GrabScreen(xvfb.display());
    PollUntil(
        [&] {
            std::this_thread::sleep_for(milliseconds(700));
            after = GrabScreen(xvfb.display());
            pictures = CheckFourLivePictures(before, after);
            before = after;
            return pictures.live;
        },
        milliseconds(15000));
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
