// Window modes of the frameless main window: maximise and restore, full screen and Escape,
// minimise, and dragging by the header or the toolbar.
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>

#include "LuTestNet.h"
#include "wall_window_util.h"

using namespace wallwin;
namespace net = lutest::net;

namespace {

// Delivers a mouse event to the window as if it had come up from a child that ignored it.
void Mouse(Lumigrid* wall, QEvent::Type type, QPoint global, Qt::MouseButtons buttons) {
    const QPoint local = global - wall->pos();
    QMouseEvent event(type, local, global,
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(wall, &event);
}

void Drag(Lumigrid* wall, QPoint from, QPoint to) {
    Mouse(wall, QEvent::MouseButtonPress, from, Qt::LeftButton);
    Mouse(wall, QEvent::MouseMove, (from + to) / 2, Qt::LeftButton);
    Mouse(wall, QEvent::MouseMove, to, Qt::LeftButton);
    Mouse(wall, QEvent::MouseButtonRelease, to, Qt::NoButton);
}

QPushButton* Button(Lumigrid* wall, const char* name) {
    auto* b = wall->findChild<QPushButton*>(name);
    EXPECT_NE(b, nullptr) << name;
    return b;
}

const char* const kPlaced = R"({"pos": {"enable": true, "rect": [100, 100, 640, 400]}})";

}  // namespace

TEST(WindowState, MaximiseRestoreFullScreenAndEscape) {
    auto wall = OpenWall(Patched(BaseConfig(net::kWindowStateMaximise.port), kPlaced));
    ASSERT_EQ(wall->geometry(), QRect(100, 100, 640, 400));
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();

    QTest::mouseClick(Button(wall.get(), "btn_max"), Qt::LeftButton);
    EXPECT_EQ(wall->geometry(), available);
    // Restored at its normal size, centred in the area it had while maximised.
    QTest::mouseClick(Button(wall.get(), "btn_max"), Qt::LeftButton);
    EXPECT_EQ(wall->geometry(),
              QRect(available.width() / 2 - 320, available.height() / 2 - 200, 640, 400));
    const QRect normal = wall->geometry();

    QTest::mouseClick(Button(wall.get(), "btn_full"), Qt::LeftButton);
    EXPECT_TRUE(wall->windowState() & Qt::WindowFullScreen);
    EXPECT_TRUE(Frame(wall.get(), "f_header")->isHidden());
    EXPECT_FALSE(Frame(wall.get(), "f_ctrl")->isHidden()) << "the toolbar stays";
    // Maximising is refused while full screen.
    wall->BtnMaxAction();
    EXPECT_TRUE(wall->windowState() & Qt::WindowFullScreen);

    QTest::keyClick(wall.get(), Qt::Key_Escape);
    EXPECT_FALSE(wall->windowState() & Qt::WindowFullScreen);
    EXPECT_FALSE(Frame(wall.get(), "f_header")->isHidden());
    EXPECT_EQ(wall->geometry(), normal);
    // Outside full screen Escape does nothing.
    QTest::keyClick(wall.get(), Qt::Key_Escape);
    EXPECT_FALSE(wall->windowState() & Qt::WindowFullScreen);
    EXPECT_EQ(wall->geometry(), normal);

    QTest::mouseClick(Button(wall.get(), "btn_min"), Qt::LeftButton);
    EXPECT_TRUE(wall->isMinimized());
    wall->BtnMinAction();
    EXPECT_FALSE(wall->isMinimized());
}

TEST(WindowState, FullScreenKeepsAHiddenHeaderHidden) {
    auto wall =
        OpenWall(Patched(BaseConfig(net::kWindowStateHiddenHeader.port), R"({"header": 0})"));
    EXPECT_TRUE(Frame(wall.get(), "f_header")->isHidden());
    wall->BtnFullAction();
    QTest::keyClick(wall.get(), Qt::Key_Escape);
    EXPECT_FALSE(wall->windowState() & Qt::WindowFullScreen);
    EXPECT_TRUE(Frame(wall.get(), "f_header")->isHidden());
}

TEST(WindowState, DragsByHeaderOrToolbarOnly) {
    auto wall = OpenWall(Patched(BaseConfig(net::kWindowStateDrag.port), kPlaced));
    const QPoint origin(100, 100);
    const int toolbar_y = 400 - Frame(wall.get(), "f_ctrl")->height() / 2;

    // By the header.
    Drag(wall.get(), origin + QPoint(50, 10), QPoint(300, 250));
    EXPECT_EQ(wall->pos(), QPoint(250, 240));
    // By the toolbar.
    Drag(wall.get(), QPoint(250 + 200, 240 + toolbar_y), QPoint(250 + 220, 240 + toolbar_y + 30));
    EXPECT_EQ(wall->pos(), QPoint(270, 270));
    // Not by the canvas between them.
    Drag(wall.get(), QPoint(270 + 200, 270 + 200), QPoint(600, 600));
    EXPECT_EQ(wall->pos(), QPoint(270, 270));

    // A maximised window dragged by its header snaps back to its normal size at the top
    // edge, with the pointer at the same relative place.
    wall->BtnMaxAction();
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_EQ(wall->geometry(), available);
    const int gx = available.width() / 2;
    Mouse(wall.get(), QEvent::MouseButtonPress, QPoint(gx, 10), Qt::LeftButton);
    Mouse(wall.get(), QEvent::MouseMove, QPoint(gx, 12), Qt::LeftButton);
    const int snapped_x = gx - static_cast<int>(static_cast<float>(gx) * 640.0f /
                                                static_cast<float>(available.width()));
    EXPECT_EQ(wall->geometry(), QRect(snapped_x, 0, 640, 400))
        << "got " << wall->geometry().x() << "," << wall->geometry().y();
    // From then on it follows the pointer.
    Mouse(wall.get(), QEvent::MouseMove, QPoint(gx + 10, 22), Qt::LeftButton);
    Mouse(wall.get(), QEvent::MouseButtonRelease, QPoint(gx + 10, 22), Qt::NoButton);
    EXPECT_EQ(wall->pos(), QPoint(snapped_x + 10, 10));

    // A double-click in the header maximises.
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPoint(50, 10), wall->pos() + QPoint(50, 10),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(wall.get(), &dbl);
    EXPECT_EQ(wall->geometry(), available);
}

TEST(WindowState, WithoutHeaderTheTopBandNeitherDragsNorMaximises) {
    auto wall = OpenWall(Patched(BaseConfig(net::kWindowStateNoHeader.port), kPlaced));
    // Hidden through the control API, so the frame keeps its height.
    ASSERT_EQ(Request(net::kWindowStateNoHeader.port, "GET", "/api/v1/title/0").body,
              "{\"result\":1}");
    Drag(wall.get(), QPoint(150, 110), QPoint(300, 250));
    EXPECT_EQ(wall->pos(), QPoint(100, 100));
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPoint(50, 10), QPoint(150, 110), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(wall.get(), &dbl);
    EXPECT_EQ(wall->geometry(), QRect(100, 100, 640, 400));
}

TEST(WindowState, MoveOffMeansNoDragging) {
    auto wall = OpenWall(
        Patched(BaseConfig(net::kWindowStateMoveOff.port),
                R"({"move": false, "pos": {"enable": true, "rect": [100, 100, 640, 400]}})"));
    Drag(wall.get(), QPoint(150, 110), QPoint(300, 250));
    EXPECT_EQ(wall->pos(), QPoint(100, 100));
}
