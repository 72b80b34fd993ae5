// Layout selector: buttons built from the layout list, style sheets, drop-down grid and its
// delayed un-check.
#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

#include "window/layoutframe.h"
#include "widget_helpers.h"

namespace {

// The style every layout button carries, for names that need no escaping.
QString ExpectedStyle(const QString& name, const QString& skin) {
    // Both markers are filled by one arg() call, so text put in for %1 is not searched again for
    // %2. "L0" with skin "night" gives url(:/night/L0.png). The sheets are compared as exact text,
    // down to the single space before the brace in the pressed rule.
    return QString(
               "QPushButton#LayoutFrame_layout%1Button{image:url(:/%2/%1.png);border:outset;} "
               "QPushButton#LayoutFrame_layout%1Button:hover{image:url(:/%2/%1_click.png);border:"
               "outset;} QPushButton#LayoutFrame_layout%1Button:pressed "
               "{image:url(:/%2/%1_click.png);border:outset;}")
        .arg(name, skin);
}

// Searches the whole child tree, so it finds the buttons in the drop-down grid as well as those on
// the toolbar. The "layout_btn" property keeps the drop-down button itself out of the list.
QList<QPushButton*> LayoutButtons(const LayoutFrame& frame) {
    QList<QPushButton*> out;
    for (QPushButton* b : frame.findChildren<QPushButton*>()) {
        if (b->property("layout_btn").toBool()) out.append(b);
    }
    return out;
}

// The three buttons on the toolbar, left to right.
QList<QPushButton*> ToolbarButtons(const LayoutFrame& frame) {
    QList<QPushButton*> out;
    // Expects the row of buttons as a nested layout in the first place of an outer QHBoxLayout.
    // Any other structure gives an empty list, so the caller's size check fails instead of a null
    // pointer being followed.
    auto* outer = qobject_cast<QHBoxLayout*>(frame.layout());
    if (outer == nullptr || outer->count() < 1) return out;
    QLayout* inner = outer->itemAt(0)->layout();
    if (inner == nullptr) return out;
    for (int i = 0; i < inner->count(); ++i) {
        // widget() is null for a spacer or a nested layout, and qobject_cast passes the null
        // through, so such items are skipped.
        if (auto* b = qobject_cast<QPushButton*>(inner->itemAt(i)->widget())) out.append(b);
    }
    return out;
}

// The menu carries the id of the pending un-check timer in this property, and -1 while none is
// pending. A missing property would read as 0, so it cannot pass for the idle value.
int DelayId(const QMenu* menu) {
    return menu->property("$delay").toInt();
}

}  // namespace

// The parameter is the number of entries in the layout list.
class LayoutListTest : public ::testing::TestWithParam<int> {};

TEST_P(LayoutListTest, ThreeToolbarButtonsAndTheRestInAThreeColumnGrid) {
    const int count = GetParam();
    const QJsonArray list = lu_test::Layouts(count);
    LayoutFrame frame(list);

    const QList<QPushButton*> bar = ToolbarButtons(frame);
    ASSERT_EQ(bar.size(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const QJsonObject entry = list.at(i).toObject();  // empty past the end of the list
        const QString name = entry.value("name").toString();
        QPushButton* b = bar.at(i);
        // With two entries, the third button has an empty name and is therefore called
        // "LayoutFrame_layoutButton".
        EXPECT_EQ(b->objectName(), QString("LayoutFrame_layout%1Button").arg(name));
        EXPECT_EQ(b->toolTip(), name);
        EXPECT_TRUE(b->property("layout_btn").toBool());
        EXPECT_EQ(b->property("$name").toString(), name);
        EXPECT_EQ(b->property("#layout").toJsonObject(), entry);
        EXPECT_EQ(b->styleSheet(), ExpectedStyle(name, "default_skin"));
    }

    auto* container = frame.findChild<QFrame*>("LayoutFrame_containerFrame");
    ASSERT_NE(container, nullptr);
    auto* grid = qobject_cast<QGridLayout*>(container->layout());
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->contentsMargins(), QMargins(5, 5, 5, 5));
    EXPECT_EQ(grid->spacing(), 5);
    const int in_grid = std::max(0, count - 3);
    ASSERT_EQ(grid->count(), in_grid);
    for (int n = 0; n < in_grid; ++n) {
        SCOPED_TRACE(n);
        // The grid starts with the fourth entry and fills row by row. With 7 entries it holds 4
        // buttons, and n = 3 is "L6" at row 1, column 0.
        QLayoutItem* item = grid->itemAtPosition(n / 3, n % 3);
        ASSERT_NE(item, nullptr);
        const QString name = QString("L%1").arg(n + 3);
        EXPECT_EQ(item->widget()->objectName(), QString("LayoutFrame_layout%1Button").arg(name));
        EXPECT_EQ(item->widget()->property("#layout").toJsonObject(), list.at(n + 3).toObject());
        EXPECT_EQ(item->widget()->styleSheet(), ExpectedStyle(name, "default_skin"));
    }
    // The three toolbar buttons exist even for an empty list, so a count of 0 still gives 3 here.
    EXPECT_EQ(LayoutButtons(frame).size(), 3 + in_grid);

    auto* dropdown = frame.findChild<QPushButton*>("LayoutFrame_dropdownButton");
    ASSERT_NE(dropdown, nullptr);
    EXPECT_TRUE(dropdown->isCheckable());
    EXPECT_FALSE(dropdown->isChecked());
    auto* menu = frame.findChild<QMenu*>("LayoutFrame_containerMenu");
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(DelayId(menu), -1);
}

// 0 and 2: fewer entries than toolbar buttons; 3: empty grid; 4 and 7: one row and a
// started second row; 9: two full rows.
INSTANTIATE_TEST_SUITE_P(Counts, LayoutListTest, ::testing::Values(0, 2, 3, 4, 7, 9));

TEST(LayoutSelector, TwoEntriesGiveAnEmptyThirdButton) {
    LayoutFrame frame(lu_test::Layouts(2));
    auto* third = frame.findChild<QPushButton*>("LayoutFrame_layoutButton");
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->toolTip(), "");
    EXPECT_TRUE(third->property("#layout").toJsonObject().isEmpty());

    QSignalSpy spy(&frame, &LayoutFrame::LayoutReq);
    // The placeholder is a live button: its click is still reported, with an empty name and an
    // empty entry.
    third->click();
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toString(), "");
    EXPECT_TRUE(spy.at(0).at(1).toJsonObject().isEmpty());
}

TEST(LayoutSelector, EveryButtonReportsItsNameAndEntry) {
    const QJsonArray list = lu_test::Layouts(7);
    LayoutFrame frame(list);
    QSignalSpy spy(&frame, &LayoutFrame::LayoutReq);
    // This spy is not cleared in the loop, so one emission of LayoutRequested by any of the clicks
    // fails the check at the end.
    QSignalSpy never(&frame, &LayoutFrame::LayoutRequested);
    for (int i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(i);
        const QString name = QString("L%1").arg(i);
        auto* b = frame.findChild<QPushButton*>(QString("LayoutFrame_layout%1Button").arg(name));
        ASSERT_NE(b, nullptr);
        spy.clear();
        b->click();
        ASSERT_EQ(spy.count(), 1);
        EXPECT_EQ(spy.at(0).at(0).toString(), name);
        EXPECT_EQ(spy.at(0).at(1).toJsonObject(), list.at(i).toObject());
    }
    EXPECT_EQ(never.count(), 0);
}

TEST(LayoutSelector, UpdateSkinNameRestylesOnlyOnChange) {
    LayoutFrame frame(lu_test::Layouts(5));
    // The pointers are taken before the skin changes and used afterwards, so the selector has to
    // restyle its existing buttons, not build new ones. Five entries cover both places: three on
    // the toolbar and two in the grid.
    const QList<QPushButton*> buttons = LayoutButtons(frame);
    ASSERT_EQ(buttons.size(), 5);

    // Same name: a style sheet changed behind the selector's back stays as it is.
    buttons.first()->setStyleSheet("/* marker */");
    frame.UpdateSkinName("default_skin");
    EXPECT_EQ(buttons.first()->styleSheet(), "/* marker */");

    frame.UpdateSkinName("night");
    for (QPushButton* b : buttons) {
        SCOPED_TRACE(b->objectName().toStdString());
        EXPECT_EQ(b->styleSheet(), ExpectedStyle(b->property("$name").toString(), "night"));
    }
}

TEST(LayoutSelector, NamesThatAreNotCssIdentifiersAreEscapedInTheSelectorOnly) {
    QJsonArray list{lu_test::Entry("1+5"), lu_test::Entry("2x2"), lu_test::Entry("a b")};
    LayoutFrame frame(list);
    auto* plus = frame.findChild<QPushButton*>("LayoutFrame_layout1+5Button");
    ASSERT_NE(plus, nullptr);
    EXPECT_EQ(plus->toolTip(), "1+5");
    const QString style = plus->styleSheet();
    // The doubled backslash is one backslash in the sheet. Only the selector needs it, because a
    // bare plus sign there is a CSS combinator; the image path keeps the plain name.
    EXPECT_TRUE(style.contains(
        "QPushButton#LayoutFrame_layout1\\+5Button{image:url(:/default_skin/1+5.png)"))
        << style.toStdString();
    EXPECT_TRUE(
        style.contains("QPushButton#LayoutFrame_layout1\\+5Button:pressed "
                       "{image:url(:/default_skin/1+5_click.png)"))
        << style.toStdString();
    auto* space = frame.findChild<QPushButton*>("LayoutFrame_layouta bButton");
    ASSERT_NE(space, nullptr);
    EXPECT_TRUE(space->styleSheet().startsWith("QPushButton#LayoutFrame_layouta\\ bButton{"));
}

class DropdownTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Well inside the screen, so the menu is not moved to fit.
        host_.setGeometry(400, 500, 320, 40);
        // The host owns the frame and deletes it, so the fixture's pointers are only borrowed.
        // Seven entries leave four for the menu.
        frame_ = new LayoutFrame(lu_test::Layouts(7), &host_);
        auto* box = new QHBoxLayout(&host_);
        box->addWidget(frame_);
        host_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host_));
        dropdown_ = frame_->findChild<QPushButton*>("LayoutFrame_dropdownButton");
        menu_ = frame_->findChild<QMenu*>("LayoutFrame_containerMenu");
        ASSERT_NE(dropdown_, nullptr);
        ASSERT_NE(menu_, nullptr);
    }

    // Expects the button to be unchecked, since the click toggles it. The menu must open without
    // blocking: a nested exec() would keep mouseClick from returning. Waiting for exposure makes
    // sure the menu is on screen before a test uses its position or clicks in it.
    void OpenMenu() {
        QTest::mouseClick(dropdown_, Qt::LeftButton);
        ASSERT_TRUE(dropdown_->isChecked());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu_));
    }

    // While a popup is open, Qt hands a click anywhere else to the popup at a position
    // outside its rectangle; the popup then closes.
    void PressOutsideMenu(QPoint global) {
        QTest::mousePress(menu_, Qt::LeftButton, Qt::NoModifier, menu_->mapFromGlobal(global));
    }

    QWidget host_;
    LayoutFrame* frame_ = nullptr;
    QPushButton* dropdown_ = nullptr;
    QMenu* menu_ = nullptr;
};

TEST_F(DropdownTest, OpensAboveTheToolbarWithTheRemainingLayouts) {
    OpenMenu();
    EXPECT_TRUE(menu_->isVisible());
    // The menu's top lies 66 pixels plus the frame's height less one above the frame. For a frame
    // 30 pixels high that is y = -29 - 66 = -95 in frame coordinates.
    EXPECT_EQ(menu_->pos(), frame_->mapToGlobal(QPoint(0, -(frame_->height() - 1) - 66)));
    auto* fourth = menu_->findChild<QPushButton*>("LayoutFrame_layoutL3Button");
    ASSERT_NE(fourth, nullptr);
    EXPECT_TRUE(fourth->isVisible());

    QSignalSpy spy(frame_, &LayoutFrame::LayoutReq);
    QTest::mouseClick(fourth, Qt::LeftButton);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toString(), "L3");
    menu_->hide();
}

TEST_F(DropdownTest, ClickElsewhereUnchecksTheButtonAfterTheDelay) {
    OpenMenu();
    QSignalSpy toggled(dropdown_, &QPushButton::toggled);
    QElapsedTimer since_close;
    // Started before the press, so the measured time cannot come out shorter than the delay
    // itself.
    since_close.start();
    PressOutsideMenu(host_.mapToGlobal(QPoint(-30, 200)));

    EXPECT_FALSE(menu_->isVisible());
    // Nothing un-checks the button before the event loop has run the delay.
    EXPECT_TRUE(dropdown_->isChecked());
    // The close has already started the timer, though the button still looks checked.
    EXPECT_NE(DelayId(menu_), -1);

    ASSERT_TRUE(toggled.wait(5000));
    EXPECT_GE(since_close.elapsed(), 90);
    EXPECT_FALSE(dropdown_->isChecked());
    EXPECT_EQ(DelayId(menu_), -1);
    EXPECT_FALSE(menu_->isVisible());
}

TEST_F(DropdownTest, ClickOnTheButtonWhileOpenClosesWithoutReopening) {
    OpenMenu();
    // The press closes the popup first, then reaches the button under the pointer.
    PressOutsideMenu(dropdown_->mapToGlobal(dropdown_->rect().center()));
    EXPECT_FALSE(menu_->isVisible());
    // The button is still checked because the delay has not run out, so this click un-checks it.
    // Had the close un-checked it at once, the same click would check it and open the menu again.
    QTest::mouseClick(dropdown_, Qt::LeftButton);

    EXPECT_FALSE(dropdown_->isChecked());
    EXPECT_FALSE(menu_->isVisible());
    // The click also cancels the pending delay at once, without waiting for it to fire.
    EXPECT_EQ(DelayId(menu_), -1);

    // No late timer toggles it again and the menu stays closed.
    QSignalSpy toggled(dropdown_, &QPushButton::toggled);
    EXPECT_FALSE(toggled.wait(300));
    EXPECT_FALSE(dropdown_->isChecked());
    EXPECT_FALSE(menu_->isVisible());

    // And the next click opens it again.
    OpenMenu();
    EXPECT_TRUE(menu_->isVisible());
    menu_->hide();
}

TEST_F(DropdownTest, ClosingTwiceQuicklyLeavesOneTimer) {
    // Counts the timers the event dispatcher holds for the frame, which is the object the delay is
    // registered on.
    auto timers = [this] {
        return QAbstractEventDispatcher::instance()->registeredTimers(frame_).size();
    };
    // Taken as a baseline, so the checks below depend only on timers added by closing the menu.
    const int before = timers();
    OpenMenu();
    menu_->hide();
    ASSERT_NE(DelayId(menu_), -1);
    EXPECT_EQ(timers(), before + 1);
    // Reopen through the menu directly (the button is still checked) and close again.
    menu_->popup(frame_->mapToGlobal(QPoint(0, -100)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu_));
    menu_->hide();
    EXPECT_NE(DelayId(menu_), -1);
    // The second close must replace or reuse the pending timer; one more started beside it would
    // give before + 2.
    EXPECT_EQ(timers(), before + 1);

    QSignalSpy toggled(dropdown_, &QPushButton::toggled);
    ASSERT_TRUE(toggled.wait(5000));
    EXPECT_FALSE(dropdown_->isChecked());
    EXPECT_EQ(DelayId(menu_), -1);
    // The delay fires once and is gone.
    EXPECT_EQ(timers(), before);
}
