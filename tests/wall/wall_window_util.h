// In-process helpers: the main window built the way main() builds it, control requests sent
// by a real client on another thread while the GUI thread keeps serving, and the X server's
// own view of the window.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QFrame>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLayout>
#include <QTest>

#include <future>
#include <memory>
#include <string>

#include "canvas/lucanvas.h"
#include "app/luconfig.h"
#include "window/lumigrid.h"
#include "app/stdafx.h"
#include "wall_test_util.h"

#include <X11/Xatom.h>
#include <X11/extensions/shape.h>

namespace wallwin {

inline QJsonObject Json(const char* text) {
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// A configuration like the shipped one, listening on |port|.
inline QJsonObject BaseConfig(int port) {
    QJsonObject config = Json(R"({
        "name": "Wall test", "prefix": "monitor://", "header": 1, "tool": 1, "taskbar": 1,
        "move": true, "pos": {"enable": false, "rect": [100, 100, 1280, 720]},
        "style": {"background": 0, "border": [0, 0, 0, 0], "skin": "default_skin"},
        "param": {"win": 4, "controlbar": 1, "plateform": []}})");
    config["port"] = port;
    return config;
}

// |config| with the members of |patch| (JSON text) replaced.
inline QJsonObject Patched(QJsonObject config, const char* patch) {
    const QJsonObject p = Json(patch);
    for (auto it = p.begin(); it != p.end(); ++it) config[it.key()] = it.value();
    return config;
}

inline QJsonArray ShippedLayouts() {
    QFile file(QString(LU_BIN_DIR) + "/resources/layout.json");
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << "no shipped layout file";
    return QJsonDocument::fromJson(file.readAll()).array();
}

// Constructs, shows and initialises the window as main() does, and lets the queued start-up
// run.
inline std::unique_ptr<Lumigrid> OpenWall(const QJsonObject& config,
                                          const QJsonArray& layouts = ShippedLayouts()) {
    qApp->setStyleSheet(QString());
    auto wall = std::make_unique<Lumigrid>(LuConfig::From(config, layouts));
    wall->show();
    wall->Init();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(wall.get()));
    QCoreApplication::processEvents();
    return wall;
}

// One request from a client thread; the GUI thread serves it meanwhile.
inline walltest::HttpReply Request(int port, const std::string& method, const std::string& target,
                                   const std::string& body = std::string()) {
    auto reply = std::async(std::launch::async, [=] {
        return walltest::Http(static_cast<unsigned short>(port), method, target, body);
    });
    // The client gives up by itself well before this.
    const bool done = QTest::qWaitFor(
        [&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        30000);
    EXPECT_TRUE(done) << target;
    return reply.get();
}

inline const char* NotFoundPage() {
    return "<html><head><title>404 Not Found</title></head><body><center><h1>404 Not "
           "Found</h1></center></body></html>";
}

inline QWidget* Frame(Lumigrid* wall, const char* name) {
    QWidget* w = wall->findChild<QFrame*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
}

inline QMargins BorderMargins(Lumigrid* wall) {
    QLayout* layout = wall->findChild<QLayout*>("vl_lu_container");
    EXPECT_NE(layout, nullptr);
    return layout != nullptr ? layout->contentsMargins() : QMargins(-1, -1, -1, -1);
}

// The X server's view of a window, through a connection of the test's own.
class XView {
public:
    XView() : dpy_(XOpenDisplay(nullptr)) {}
    ~XView() {
        if (dpy_ != nullptr) XCloseDisplay(dpy_);
    }
    bool ok() const { return dpy_ != nullptr; }

    bool OverrideRedirect(WId id) {
        XWindowAttributes a{};
        return XGetWindowAttributes(dpy_, id, &a) && a.override_redirect;
    }
    bool Viewable(WId id) {
        XWindowAttributes a{};
        return XGetWindowAttributes(dpy_, id, &a) && a.map_state == IsViewable;
    }
    // Position on the screen and size.
    QRect Geometry(WId id) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(dpy_, id, &a)) return QRect();
        int x = 0;
        int y = 0;
        Window child = 0;
        XTranslateCoordinates(dpy_, id, DefaultRootWindow(dpy_), 0, 0, &x, &y, &child);
        return QRect(x, y, a.width, a.height);
    }
    // Bounding box of the window's shape in window coordinates (the whole window when it
    // has no shape of its own).
    QRect ShapeBounds(WId id) {
        int count = 0;
        int ordering = 0;
        XRectangle* rects = XShapeGetRectangles(dpy_, id, ShapeBounding, &count, &ordering);
        QRect bounds;
        for (int i = 0; i < count; ++i) {
            bounds |= QRect(rects[i].x, rects[i].y, rects[i].width, rects[i].height);
        }
        if (rects != nullptr) XFree(rects);
        return bounds;
    }
    // The first, most specific, of the window's EWMH types.
    std::string WindowType(WId id) {
        Atom type = 0;
        int format = 0;
        unsigned long n = 0;
        unsigned long rest = 0;
        unsigned char* data = nullptr;
        std::string out;
        if (XGetWindowProperty(dpy_, id, XInternAtom(dpy_, "_NET_WM_WINDOW_TYPE", False), 0, 1,
                               False, XA_ATOM, &type, &format, &n, &rest, &data) == Success &&
            n == 1 && data != nullptr) {
            char* name = XGetAtomName(dpy_, *reinterpret_cast<Atom*>(data));
            if (name != nullptr) {
                out = name;
                XFree(name);
            }
        }
        if (data != nullptr) XFree(data);
        return out;
    }

    // Lets the server catch up with what Qt sent on its own connection.
    template <typename Pred>
    bool WaitFor(Pred pred, int ms = 5000) {
        return QTest::qWaitFor(
            [&] {
                XSync(dpy_, False);
                return pred();
            },
            ms);
    }

private:
    Display* dpy_;
};

}  // namespace wallwin
