// Selecting and maximizing windows with the mouse on a real canvas.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "canvas_test_util.h"
#include "canvas/luitemcanvas.h"

using namespace canvas_test;

namespace {

class CanvasMouse : public ::testing::Test {
protected:
    void SetUp() override {
        canvas_ = std::make_unique<LuCanvas>(*VideoManager::Instance(), nullptr);
        canvas_->resize(856, 428);
        canvas_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(canvas_.get()));
        QJsonObject start;
        canvas_->InitCanvas(start);
        ASSERT_EQ(canvas_->Grid().Items().size(), 4);
    }
    LuSceneItem* Window(int id) { return canvas_->Grid().Items().value(id); }
    // Presses where the user would: the event goes to the widget under the point and travels
    // up to the canvas unless that widget takes it.
    void Press(QPoint at) {
        QWidget* target = canvas_->childAt(at);
        if (target == nullptr) {
            target = canvas_.get();
        }
        QTest::mousePress(target, Qt::LeftButton, Qt::NoModifier,
                          target->mapFrom(canvas_.get(), at));
    }
    void Release(QPoint at) {
        QTest::mouseRelease(canvas_.get(), Qt::LeftButton, Qt::NoModifier, at);
    }
    // What the window system delivers for a double-click: press, release, double-click, release.
    void DoubleClick(QPoint at) {
        Press(at);
        Release(at);
        QWidget* target = canvas_->childAt(at);
        ASSERT_NE(target, nullptr);
        QTest::mouseDClick(target, Qt::LeftButton, Qt::NoModifier,
                           target->mapFrom(canvas_.get(), at));
        Release(at);
    }

    std::unique_ptr<LuCanvas> canvas_;
};

struct HitRow {
    const char* child;  // object name found under the point ("" for none)
    int window;         // expected selection, -1 for none
};

TEST_F(CanvasMouse, PressSelectsTheWindowOfThePartUnderThePointer) {
    // Window 1 shows its bars, window 3 its note, window 2 neither overlay nor surface.
    Window(1)->UpdateItemCtrlCfg(true, true);
    Window(3)->UpdateItemStatus(ITEM_LOADING);
    Part(Window(2), "LuSceneItemCtrl")->hide();
    Window(2)->VideoSurface()->hide();
    // A part the window's own forms do not have, two levels below the surface: the window is
    // found whatever its parts are called and however deep they sit.
    auto* badge = new QFrame(Window(3)->VideoSurface());
    badge->setGeometry(4, 4, 24, 24);
    auto* mark = new QWidget(badge);
    mark->setObjectName("badge_mark");
    mark->setGeometry(4, 4, 16, 16);
    badge->show();
    QApplication::processEvents();

    auto centre = [&](int id, const char* name) {
        return CentreIn(canvas_.get(), Part(Window(id), name));
    };
    const std::vector<std::pair<HitRow, QPoint>> rows = {
        {{"f_header", 1}, centre(1, "f_header")},
        {{"f_ctrl", 1}, centre(1, "f_ctrl")},
        {{"f_item_ctrl", 3}, centre(3, "lab_note")},
        {{"f_osd", 2}, centre(2, "f_osd")},
        {{"LuItemCanvas", 0}, centre(0, "LuItemCanvas")},
        {{"LuSceneItem", 0}, Window(0)->geometry().topLeft() + QPoint(1, 1)},
        {{"badge_mark", 3}, CentreIn(canvas_.get(), mark)},
        {{"", -1}, QPoint(0, 0)},      // canvas margin
        {{"", -1}, QPoint(427, 100)},  // gap between windows
    };
    for (const auto& [row, at] : rows) {
        SCOPED_TRACE(std::string(row.child) + " window " + std::to_string(row.window));
        // Start each press from a selected window 0 so deselection shows as well.
        Press(CentreIn(canvas_.get(), Window(0)->VideoSurface()));
        Release(QPoint(0, 0));
        ASSERT_EQ(canvas_->Grid().CurrentItem(), Window(0));

        QWidget* child = canvas_->childAt(at);
        EXPECT_EQ(child != nullptr ? child->objectName() : QString(), row.child);
        Press(at);
        LuSceneItem* expected = row.window >= 0 ? Window(row.window) : nullptr;
        EXPECT_EQ(canvas_->Grid().CurrentItem(), expected);
        EXPECT_EQ(canvas_->Grid().PressedItem(), expected);
        for (LuSceneItem* item : canvas_->Grid().Items()) {
            const bool selected = item == expected;
            EXPECT_EQ(item->GetCompSelectedBorderColor(),
                      selected ? QColor(Qt::yellow) : QColor(Qt::transparent));
            EXPECT_EQ(item->ControlBar()->IsSelected(), selected);
        }
        Release(at);
        EXPECT_EQ(canvas_->Grid().PressedItem(), nullptr);
        EXPECT_EQ(canvas_->Grid().CurrentItem(), expected) << "the selection outlives the release";
    }
}

TEST_F(CanvasMouse, PressOnAButtonInsideAWindowSelectsNothing) {
    Window(1)->UpdateItemCtrlCfg(true, true);
    QApplication::processEvents();
    const QPoint at = CentreIn(canvas_.get(), Part(Window(1), "btn_close"));
    ASSERT_EQ(canvas_->childAt(at)->objectName(), "btn_close");
    // The canvas's own handler: the button takes its presses, so one over it selects nothing.
    QTest::mousePress(canvas_.get(), Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_EQ(canvas_->Grid().CurrentItem(), nullptr);
    QTest::mouseRelease(canvas_.get(), Qt::LeftButton, Qt::NoModifier, at);
}

TEST_F(CanvasMouse, OtherButtonsDoNotSelect) {
    const QPoint at = CentreIn(canvas_.get(), Window(2)->VideoSurface());
    QTest::mousePress(canvas_.get(), Qt::RightButton, Qt::NoModifier, at);
    EXPECT_EQ(canvas_->Grid().CurrentItem(), nullptr);
    QTest::mouseRelease(canvas_.get(), Qt::RightButton, Qt::NoModifier, at);
}

TEST_F(CanvasMouse, GetStatusReportsThePressedWindow) {
    Window(1)->SetPlaying(true);
    const QPoint playing = CentreIn(canvas_.get(), Window(1)->VideoSurface());
    const QPoint idle = CentreIn(canvas_.get(), Window(2)->VideoSurface());
    EXPECT_EQ(canvas_->Previews().GetStatus(), 0);
    Press(playing);
    EXPECT_EQ(canvas_->Previews().GetStatus(), 1);
    Release(playing);
    EXPECT_EQ(canvas_->Previews().GetStatus(), 0) << "only while pressed";
    Press(idle);
    EXPECT_EQ(canvas_->Previews().GetStatus(), 0);
    Release(idle);
}

TEST_F(CanvasMouse, DoubleClickMaximizesAndRestoresAPlayingWindow) {
    LuSceneItem* item = Window(3);
    item->SetPlaying(true);
    const QRect cell = item->geometry();
    const QPoint at = CentreIn(canvas_.get(), item->VideoSurface());

    DoubleClick(at);
    EXPECT_EQ(canvas_->Grid().CurrentItem(), item);
    EXPECT_EQ(item->geometry(), QRect(0, 0, 856, 428));
    EXPECT_EQ(item->GetItemRect(), QRect(0, 0, 856, 428));
    EXPECT_TRUE(item->IsMaximised());
    EXPECT_EQ(item->LastRect(), cell);
    // Raised by the selection, it covers the others.
    const QPoint over_window0 = CentreIn(canvas_.get(), Window(0)->VideoSurface());
    QWidget* top = canvas_->childAt(over_window0);
    ASSERT_NE(top, nullptr);
    EXPECT_TRUE(item->isAncestorOf(top));

    DoubleClick(over_window0);
    EXPECT_EQ(item->geometry(), cell);
    EXPECT_EQ(item->GetItemRect(), cell);
    EXPECT_FALSE(item->IsMaximised());
}

TEST_F(CanvasMouse, DoubleClickOnAnIdleWindowOnlySelectsIt) {
    LuSceneItem* item = Window(2);
    const QRect cell = item->geometry();
    const QPoint at = CentreIn(canvas_.get(), item->VideoSurface());
    DoubleClick(at);
    EXPECT_EQ(canvas_->Grid().CurrentItem(), item);
    EXPECT_EQ(item->geometry(), cell);
    EXPECT_FALSE(item->IsMaximised());
}

TEST_F(CanvasMouse, MaximizedWindowFollowsTheCanvasOnRequest) {
    LuSceneItem* item = Window(0);
    item->SetPlaying(true);
    const QPoint at = CentreIn(canvas_.get(), item->VideoSurface());
    DoubleClick(at);
    ASSERT_TRUE(item->IsMaximised());
    // The main window grows, then asks the canvas to re-maximize.
    canvas_->resize(1000, 500);
    ASSERT_TRUE(WaitFor([&] { return canvas_->width() == 1000 && canvas_->height() == 500; }));
    QApplication::processEvents();
    EXPECT_EQ(item->geometry(), QRect(2, 2, 497, 247)) << "a resize gives the cell back";
    canvas_->SelectedItemResizeShow(true);
    EXPECT_EQ(item->geometry(), QRect(0, 0, 1000, 500));
}

}  // namespace
