// The demo wall with the default skin, switched to a spanning layout with the toolbar's
// layout button while six cameras play; the screenshot is kept as an artefact.
#include <QDir>
#include <QImage>
#include <QPushButton>

#include <string>

#include "LuTestCamera.h"
#include "LuTestNet.h"
#include "canvas/lusceneitem.h"
#include "wall_window_util.h"

using namespace wallwin;
namespace net = lutest::net;

namespace {

// The test camera serves six channels to a wall that lives in the test's own process, so the test
// can read the canvas and click its widgets directly. The layout list is put in order first, the
// wall is opened with it, and the toolbar button is clicked before any picture is judged. Screen
// grabs are then compared in pairs until all six cells are bright enough and changing. The camera
// is declared before the wall and so outlives it.
const char* const kCameraAddress = net::kDemoWallCamera.address;

QJsonObject Channel(int n) {
    return QJsonObject{{"dev_type", 1},
                       {"ip", kCameraAddress},
                       {"port", 554},
                       {"user", "admin"},
                       {"pwd", "demo"},
                       {"channel", n},
                       {"name", QString("camera %1").arg(n)}};
}

// The screen rectangle of a video window, shrunk to stay clear of its frame.
QRect ScreenRect(LuSceneItem* item) {
    // Global coordinates are needed because the grabs cover the whole screen. Each side loses 12
    // pixels, so a 320x200 item at (0, 0) gives a 296x176 rectangle at (12, 12).
    return QRect(item->mapToGlobal(QPoint(0, 0)), item->size()).adjusted(12, 12, -12, -12);
}

}  // namespace

TEST(DemoWall, SpanningLayoutFromTheToolbarShowsSixPictures) {
    LuTestCamera::Options options;
    options.address = kCameraAddress;
    options.channels = 6;
    LuTestCamera camera(options);
    std::string error;
    ASSERT_TRUE(camera.Start(&error)) << error;

    // The spanning layout sits on the toolbar as the second button.
    QJsonArray all = ShippedLayouts();
    QJsonArray layouts;
    QJsonObject spanning;
    for (const QJsonValue& v : all) {
        if (v.toObject().value("name") == "1+5") spanning = v.toObject();
    }
    ASSERT_FALSE(spanning.isEmpty()) << "the shipped layouts have no 1+5";
    layouts.append(all.at(0));
    layouts.append(spanning);
    // The rest keep their shipped order. The two layouts already placed are skipped so that
    // neither appears twice: A, B, 1+5, C becomes A, 1+5, B, C.
    for (const QJsonValue& v : all) {
        if (v.toObject().value("name") != "1+5" && v != all.at(0)) layouts.append(v);
    }

    QJsonArray channels;
    for (int n = 1; n <= 6; ++n) channels.append(Channel(n));
    QJsonObject config = Patched(BaseConfig(net::kDemoWallControl.port),
                                 R"({"pos": {"enable": true, "rect": [0, 0, 960, 600]}})");
    // One window is asked for, but six channels are given. The grid has to grow past 1 and 4 cells
    // to 9 to hold them.
    config["param"] = QJsonObject{{"win", 1}, {"plateform", channels}};
    auto wall = OpenWall(config, layouts);
    LuCanvas* canvas = wall->Canvas();
    ASSERT_EQ(canvas->Grid().WinNum(), 9) << "six channels need a 3x3 grid";

    auto* button = wall->findChild<QPushButton*>("LayoutFrame_layout1+5Button");
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isVisible());
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(canvas->CurrentLayout().value("name").toString(), "1+5");

    // Window 0 spans two by two cells; windows 6 to 8 have no cell.
    LuSceneItem* big = canvas->Grid().Items().value(0);
    LuSceneItem* small = canvas->Grid().Items().value(1);
    ASSERT_NE(big, nullptr);
    // Multiplying before dividing matters in integer arithmetic, since 19 / 10 alone is 1. For a
    // 300 pixel small cell the big one must exceed 570, which leaves some room below the full 600.
    EXPECT_GT(big->width(), small->width() * 19 / 10);
    EXPECT_GT(big->height(), small->height() * 19 / 10);
    for (int i = 6; i < 9; ++i) EXPECT_FALSE(canvas->Grid().Items().value(i)->isVisible()) << i;

    const std::string display = qgetenv("DISPLAY").toStdString();
    QImage before = walltest::GrabScreen(display);
    QImage after;
    bool live = false;
    std::string why;
    const bool settled = QTest::qWaitFor(
        [&] {
            // qWait keeps the event loop turning, so the wall goes on painting between the two
            // grabs.
            QTest::qWait(700);
            after = walltest::GrabScreen(display);
            live = true;
            // The loop ends at the first window that fails, so the reason names that one.
            for (int i = 0; i < 6 && live; ++i) {
                const QRect r = ScreenRect(canvas->Grid().Items().value(i));
                const double brightness = walltest::MeanBrightness(after, r);
                const double changed = walltest::ChangedShare(before, r, after, r);
                if (brightness < 40 || changed < 0.003) {
                    live = false;
                    why = "window " + std::to_string(i) + ": brightness " +
                          std::to_string(brightness) + ", changed " + std::to_string(changed);
                }
            }
            // Each round compares with the grab just before it, so a single change at start-up is
            // not enough.
            before = after;
            return live;
        },
        60000);
    EXPECT_EQ(settled, live);
    QDir().mkpath(LU_ARTIFACT_DIR);
    // Saved before the final check so that a failing run leaves its picture too.
    after.copy(wall->geometry()).save(QString(LU_ARTIFACT_DIR) + "/wall_spanning.png");
    EXPECT_TRUE(live) << why << "\nscreenshot: " << LU_ARTIFACT_DIR << "/wall_spanning.png";
}
