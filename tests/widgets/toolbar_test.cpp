// Toolbar (LuCtrl) and title header (LuHeader): forms, request codes, texts.
#include <gtest/gtest.h>

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTranslator>

#include <algorithm>
#include <string>
#include <vector>

#include "window/layoutframe.h"
#include "window/luctrl.h"
#include "window/luheader.h"
#include "widget_helpers.h"

namespace {

// Drives the toolbar and the title header through their buttons and checks the signals, texts and
// arrangement that result. Child widgets are looked up by object name, so those names are part of
// what the tests hold fixed. Each request signal carries a code and a value: the header uses 0 to
// 2 and the toolbar 3 to 9, where 5 reports a chosen layout. The toolbar's layout selector exists
// only once Init has been given a layout list, so tests that use it call Init first.
struct ButtonCase {
    const char* button;
    int code;
};

// Answers every lookup with "[context]source", so a test can see which context was asked.
class ContextEchoTranslator : public QTranslator {
public:
    // Both arguments go into one arg() call, so a percent sign in the context is not taken for a
    // placeholder. For context "LuCtrl" and source "Zoom" the result is "[LuCtrl]Zoom".
    QString translate(const char* context, const char* source, const char*, int) const override {
        return QString("[%1]%2").arg(QString::fromUtf8(context), QString::fromUtf8(source));
    }
    // The base class reports empty while no file is loaded, and installTranslator() then returns
    // false, which would fail the assertion in the test that uses this class.
    bool isEmpty() const override { return false; }
};

}  // namespace

TEST(ToolbarRequests, EveryButtonSendsItsCodeWithTheToolbar) {
    LuCtrl ctrl;
    ctrl.Init(lu_test::Layouts(3));
    QSignalSpy spy(&ctrl, &LuCtrl::LuCtrlReqSignal);
    // Code 5 is absent because it comes from the layout selector rather than from one of these
    // buttons.
    const ButtonCase cases[] = {{"btn_left", 3}, {"btn_cap", 4},        {"btn_close_all", 6},
                                {"btn_full", 7}, {"btn_item_close", 8}, {"btn_item_full", 9}};
    for (const ButtonCase& c : cases) {
        SCOPED_TRACE(c.button);
        // Dropping earlier signals makes the count of one below refer to this click alone.
        spy.clear();
        auto* button = ctrl.findChild<QPushButton*>(c.button);
        ASSERT_NE(button, nullptr);
        // click() works on widgets that are not visible, which matters because the toolbar is
        // never shown here and two of these buttons stay hidden even when it is.
        button->click();
        ASSERT_EQ(spy.count(), 1);
        EXPECT_EQ(spy.at(0).at(0).toInt(), c.code);
        // The second argument is the toolbar itself, so a receiver can tell who sent the request.
        EXPECT_EQ(spy.at(0).at(1).value<QObject*>(), &ctrl);
    }
}

TEST(HeaderRequests, EveryButtonSendsItsCodeWithTheHeader) {
    LuHeader header;
    QSignalSpy spy(&header, &LuHeader::HeaderReqSignal);
    const ButtonCase cases[] = {{"btn_min", 0}, {"btn_max", 1}, {"btn_quit", 2}};
    for (const ButtonCase& c : cases) {
        SCOPED_TRACE(c.button);
        spy.clear();
        auto* button = header.findChild<QPushButton*>(c.button);
        ASSERT_NE(button, nullptr);
        // Sends a press and a release to the button, so the request has to follow from real mouse
        // handling.
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_EQ(spy.count(), 1);
        EXPECT_EQ(spy.at(0).at(0).toInt(), c.code);
        EXPECT_EQ(spy.at(0).at(1).value<QObject*>(), &header);
    }
}

TEST(ToolbarForm, ButtonsTipsVisibilityAndOrder) {
    LuCtrl ctrl;
    ctrl.Init(lu_test::Layouts(3));
    // isVisible() is true only if the ancestors are shown too, so the visibility column means
    // nothing before this.
    ctrl.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&ctrl));

    EXPECT_EQ(ctrl.objectName(), "LuCtrl");
    EXPECT_EQ(ctrl.minimumHeight(), 30);

    struct FormCase {
        const char* button;
        const char* tip;
        bool visible;
    };
    const FormCase cases[] = {{"btn_left", "", false},
                              {"btn_item_full", "单个全屏", false},
                              {"btn_cap", "截图", true},
                              {"btn_item_close", "关闭", true},
                              {"btn_close_all", "关闭全部", true},
                              {"btn_full", "全屏", true}};
    for (const FormCase& c : cases) {
        SCOPED_TRACE(c.button);
        auto* button = ctrl.findChild<QPushButton*>(c.button);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->toolTip(), QString::fromUtf8(c.tip));
        EXPECT_EQ(button->isVisible(), c.visible);
        EXPECT_TRUE(button->text().isEmpty());
        EXPECT_EQ(button->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    }

    // Left to right: the two hidden buttons, the spacer, the layout selector, the four actions.
    auto* row = ctrl.findChild<QHBoxLayout*>("hl_lu_ctrl");
    ASSERT_NE(row, nullptr);
    // Two hidden buttons, one spacer, one nested layout and four actions make eight items; hidden
    // widgets keep their place in the row.
    ASSERT_EQ(row->count(), 8);
    std::vector<std::string> order;
    for (int i = 0; i < row->count(); ++i) {
        // An item holds a widget, a nested layout or plain space. A nested layout appears under
        // its own name, and its contents are not listed.
        QLayoutItem* item = row->itemAt(i);
        if (item->widget() != nullptr) {
            order.push_back(item->widget()->objectName().toStdString());
        } else if (item->layout() != nullptr) {
            order.push_back(item->layout()->objectName().toStdString());
        } else {
            order.push_back("(spacer)");
        }
    }
    EXPECT_EQ(order,
              (std::vector<std::string>{"btn_left", "btn_item_full", "(spacer)", "hl_layout",
                                        "btn_cap", "btn_item_close", "btn_close_all", "btn_full"}));

    auto* hl_layout = ctrl.findChild<QHBoxLayout*>("hl_layout");
    ASSERT_NE(hl_layout, nullptr);
    ASSERT_EQ(hl_layout->count(), 1);
    QWidget* selector = hl_layout->itemAt(0)->widget();
    ASSERT_NE(qobject_cast<LayoutFrame*>(selector), nullptr);
    EXPECT_EQ(selector->objectName(), "ToolBar_layoutFrame");
    // Layouts are not widgets, so a widget inside a nested layout is parented to the widget that
    // owns the outer one.
    EXPECT_EQ(selector->parentWidget(), &ctrl);
}

TEST(ToolbarForm, HiddenButtonsStayHiddenWhenTheToolbarIsShownAgain) {
    LuCtrl ctrl;
    ctrl.Init(lu_test::Layouts(3));
    // Showing a parent also shows children that were not explicitly hidden, and the second round
    // makes sure that hiding and showing the toolbar does not bring these two back.
    for (int round = 0; round < 2; ++round) {
        ctrl.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&ctrl));
        EXPECT_FALSE(ctrl.findChild<QPushButton*>("btn_left")->isVisible());
        EXPECT_FALSE(ctrl.findChild<QPushButton*>("btn_item_full")->isVisible());
        ctrl.hide();
    }
}

TEST(HeaderForm, TitleWidgetsAndButtons) {
    LuHeader header;
    EXPECT_EQ(header.objectName(), "LuHeader");
    EXPECT_EQ(header.minimumHeight(), 30);
    auto* title = header.findChild<QLabel*>("lab_main_title");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QString::fromUtf8("监控界面"));

    auto* logo = header.findChild<QLabel*>("lab_logo");
    ASSERT_NE(logo, nullptr);
    // Equal minimum and maximum sizes pin the logo to 14 by 16 whatever the layout around it does.
    EXPECT_EQ(logo->minimumSize(), QSize(14, 16));
    EXPECT_EQ(logo->maximumSize(), QSize(14, 16));
    EXPECT_TRUE(logo->text().isEmpty());

    for (const char* name : {"btn_min", "btn_max", "btn_quit"}) {
        SCOPED_TRACE(name);
        auto* button = header.findChild<QPushButton*>(name);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->maximumSize(), QSize(37, 28));
        // Click focus keeps the button out of the Tab order.
        EXPECT_EQ(button->focusPolicy(), Qt::ClickFocus);
        EXPECT_TRUE(button->text().isEmpty());
    }
}

TEST(HeaderForm, UpdateShowSetsTheTitleFromName) {
    LuHeader header;
    auto* title = header.findChild<QLabel*>("lab_main_title");
    ASSERT_NE(title, nullptr);
    header.UpdateShow(QJsonObject{{"name", QString::fromUtf8("一号墙 Wall")}});
    EXPECT_EQ(title->text(), QString::fromUtf8("一号墙 Wall"));
    // An object without "name" clears the title instead of leaving the previous one in place.
    header.UpdateShow(QJsonObject{{"title", "other key"}});
    EXPECT_EQ(title->text(), "");
    // A number is not turned into text: 42 gives an empty title, not "42".
    header.UpdateShow(QJsonObject{{"name", 42}});
    EXPECT_EQ(title->text(), "");
}

TEST(WidgetTexts, TranslatedInTheContextOfTheirForm) {
    ContextEchoTranslator echo;
    ASSERT_TRUE(QCoreApplication::installTranslator(&echo));
    // The forms are built while the echo translator is installed and read after it is removed, so
    // the expected texts must have been set by the constructors. Init is not called, which shows
    // that the tips do not depend on it.
    LuCtrl ctrl;
    LuHeader header;
    QCoreApplication::removeTranslator(&echo);

    EXPECT_EQ(ctrl.findChild<QPushButton*>("btn_cap")->toolTip(),
              QString::fromUtf8("[LuCtrl]截图"));
    EXPECT_EQ(ctrl.findChild<QPushButton*>("btn_full")->toolTip(),
              QString::fromUtf8("[LuCtrl]全屏"));
    EXPECT_EQ(ctrl.windowTitle(), "[LuCtrl]LuCtrl");
    EXPECT_EQ(header.findChild<QLabel*>("lab_main_title")->text(),
              QString::fromUtf8("[LuHeader]监控界面"));
    EXPECT_EQ(header.windowTitle(), "[LuHeader]LuHeader");
}

TEST(ToolbarLayouts, ThirdButtonSendsLayoutReqThenRequestFive) {
    const QJsonArray list = lu_test::Layouts(5);
    LuCtrl ctrl;
    ctrl.Init(list);
    auto* selector = ctrl.findChild<LayoutFrame*>("ToolBar_layoutFrame");
    ASSERT_NE(selector, nullptr);

    // Both observers append to this one list, so it records that each signal arrived exactly once.
    std::vector<std::string> seen;
    QJsonObject layout_entry;
    QVariant request;
    QObject::connect(selector, &LayoutFrame::LayoutReq, [&](QString name, QJsonObject entry) {
        seen.push_back("LayoutReq " + name.toStdString());
        layout_entry = entry;
    });
    QObject::connect(&ctrl, &LuCtrl::LuCtrlReqSignal, [&](int code, QVariant req) {
        seen.push_back("LuCtrlReqSignal " + std::to_string(code));
        request = req;
    });

    // Names count from zero, so the third entry is L2 and its button carries that name between
    // "layout" and "Button".
    auto* third = ctrl.findChild<QPushButton*>("LayoutFrame_layoutL2Button");
    ASSERT_NE(third, nullptr);
    third->click();

    // The toolbar re-sends the selector's request while it is being delivered, so the
    // observer connected after the toolbar sees the two in nested order.
    std::sort(seen.begin(), seen.end());
    // Sorting puts "La" before "Lu", so the expected list is the same whichever signal was
    // recorded first.
    EXPECT_EQ(seen, (std::vector<std::string>{"LayoutReq L2", "LuCtrlReqSignal 5"}));
    EXPECT_EQ(layout_entry, list.at(2).toObject());
    // Unlike the button requests, code 5 carries the chosen layout entry instead of the toolbar.
    EXPECT_EQ(request.toJsonObject(), list.at(2).toObject());
}

TEST(ToolbarLayouts, UpdateSkinNameReachesTheSelectorOnlyAfterInit) {
    LuCtrl ctrl;
    ctrl.UpdateSkinName(QString("night"));  // no selector yet: nothing to update, no crash
    ctrl.Init(lu_test::Layouts(4));
    ctrl.UpdateSkinName(QString("night"));
    // The pattern matches names such as LayoutFrame_layoutL0Button but not
    // LayoutFrame_dropdownButton, so four layouts must give exactly four buttons.
    const auto buttons = ctrl.findChildren<QPushButton*>(QRegularExpression("^LayoutFrame_layout"));
    ASSERT_EQ(buttons.size(), 4);
    for (QPushButton* button : buttons) {
        SCOPED_TRACE(button->objectName().toStdString());
        EXPECT_TRUE(button->styleSheet().contains("url(:/night/"));
        // The new skin has to replace the old path, not just be added beside it.
        EXPECT_FALSE(button->styleSheet().contains("default_skin"));
    }
}

TEST(ToolbarLayouts, InitTwiceKeepsOneSelector) {
    LuCtrl ctrl;
    ctrl.Init(lu_test::Layouts(3));
    ctrl.Init(lu_test::Layouts(3));
    // No events are processed between the two calls, so an earlier selector merely scheduled with
    // deleteLater() would still be counted.
    EXPECT_EQ(ctrl.findChildren<LayoutFrame*>().size(), 1);
}
