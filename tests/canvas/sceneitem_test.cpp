// Video window: widget tree, status note machine, hover bars, buttons and capture.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QImage>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStackedLayout>

#include <iterator>
#include <memory>
#include <vector>

#include "canvas_test_util.h"
#include "capture/lucapturestore.h"
#include "canvas/luitemcanvas.h"
#include "app/stdafx.h"
#include "xreader.h"

using namespace canvas_test;

namespace {

// Ten minutes, given that the durations are in milliseconds. The longest fixed wait in these tests
// is 600 ms, so a duration set to this leaves only the timer under test able to fire.
const int kLong = 600000;  // a timer that must not fire during a test

// Gives each test a new, visible window with its hover overlay. The note durations are static in
// LuSceneItemCtrl and so outlive the window, which is why a test's choice must be undone in
// TearDown.
class SceneItem : public ::testing::Test {
protected:
    // The window has to be on screen first, because the tests ask for real visibility, send clicks
    // and grab pixels. If the exposure wait fails, the fatal assertion keeps the test body from
    // running with a null ctrl_.
    void SetUp() override {
        item_ = std::make_unique<LuSceneItem>(nullptr);
        item_->resize(425, 211);
        item_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(item_.get()));
        ctrl_ = item_->ControlBar();
    }
    // The window goes first, then the default durations come back. Without the reset, a short
    // time-out picked by one test would carry over into the next.
    void TearDown() override {
        item_.reset();
        LuSceneItemCtrl::SetNoteDurations(LuNoteDurations());
    }
    // Arguments are milliseconds. The tests call this before the Status() call whose timer they
    // watch, so that the timer starts with the new length.
    static void Durations(int loading_timeout, int load_ok_clear, int msg_clear) {
        LuNoteDurations d;
        d.loading_timeout_ms = loading_timeout;
        d.load_ok_clear_ms = load_ok_clear;
        d.msg_clear_ms = msg_clear;
        LuSceneItemCtrl::SetNoteDurations(d);
    }
    void Status(ITEM_STATUS s) { item_->UpdateItemStatus(s); }
    // Read separately from the note text because the two can differ: ITEM_CLEAR empties the text
    // but leaves the tool tip.
    QString Tip() { return Part<QLabel>(item_.get(), "lab_note")->toolTip(); }
    // Delivers the event synchronously without moving the pointer, so a check on the next line
    // already sees the result.
    void Enter(QWidget* w) {
        QEvent e(QEvent::Enter);
        QApplication::sendEvent(w, &e);
    }
    void Leave(QWidget* w) {
        QEvent e(QEvent::Leave);
        QApplication::sendEvent(w, &e);
    }

    std::unique_ptr<LuSceneItem> item_;
    // Not owned: the overlay lives in item_'s widget tree and is gone once TearDown resets item_.
    LuSceneItemCtrl* ctrl_ = nullptr;
};

// One expected widget. The class is compared with the exact run-time class name, so a subclass
// with its own meta-object would not match, and the parent is compared by object name.
struct TreeRow {
    const char* name;
    const char* cls;
    const char* parent;
};

TEST_F(SceneItem, WidgetTreeNamesAndParents) {
    const std::vector<TreeRow> rows = {
        {"f_osd", "QFrame", "LuSceneItem"},
        {"LuSceneItemCtrl", "LuSceneItemCtrl", "f_osd"},
        {"LuItemCanvas", "LuItemCanvas", "f_osd"},
        {"f_header", "QFrame", "LuSceneItemCtrl"},
        {"lab_pic", "QLabel", "f_header"},
        {"lab_name", "QLabel", "f_header"},
        {"lab_status", "QLabel", "f_header"},
        {"btn_close", "QPushButton", "f_header"},
        {"f_item_ctrl", "QFrame", "LuSceneItemCtrl"},
        {"lab_note", "QLabel", "f_item_ctrl"},
        {"f_ctrl", "QFrame", "LuSceneItemCtrl"},
        {"btn_cap", "QPushButton", "f_ctrl"},
        {"btn_2", "QPushButton", "f_ctrl"},
        {"btn_1", "QPushButton", "f_ctrl"},
    };
    EXPECT_EQ(item_->objectName(), "LuSceneItem");
    for (const TreeRow& row : rows) {
        SCOPED_TRACE(row.name);
        QWidget* w = Part(item_.get(), row.name);
        ASSERT_NE(w, nullptr);
        EXPECT_STREQ(w->metaObject()->className(), row.cls);
        ASSERT_NE(w->parentWidget(), nullptr);
        EXPECT_EQ(w->parentWidget()->objectName(), row.parent);
    }
    // Mouse-transparent labels are passed over by childAt() and by real presses, so the frame
    // behind them is hit instead. The overlay test further down relies on this when it expects
    // f_item_ctrl at the note's centre.
    for (const char* label : {"lab_pic", "lab_name", "lab_status", "lab_note"}) {
        EXPECT_TRUE(Part(item_.get(), label)->testAttribute(Qt::WA_TransparentForMouseEvents))
            << label;
    }
    // isHidden() is used because it reports a widget's own hidden state. The bars start hidden, so
    // isVisible() would be false for every button in them and prove nothing about these two.
    EXPECT_TRUE(Part(item_.get(), "btn_1")->isHidden());
    EXPECT_TRUE(Part(item_.get(), "btn_2")->isHidden());
    EXPECT_FALSE(BarsShown(item_.get())) << "bars start hidden";

    auto* outer = qobject_cast<QVBoxLayout*>(item_->layout());
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(outer->objectName(), "vl_item");
    EXPECT_EQ(outer->spacing(), 0);
    EXPECT_EQ(outer->contentsMargins(), QMargins(2, 2, 2, 2));
    auto* stack = qobject_cast<QStackedLayout*>(Part(item_.get(), "f_osd")->layout());
    ASSERT_NE(stack, nullptr);
    // StackAll keeps both pages visible at once; the default mode would show just the current one,
    // and the overlay could not lie over the picture.
    EXPECT_EQ(stack->stackingMode(), QStackedLayout::StackAll);
    EXPECT_EQ(stack->widget(0), ctrl_);
    EXPECT_EQ(stack->widget(1), item_->VideoSurface());
    // Compared as a whole, so any extra flag fails. The window type bits must stay zero too, which
    // keeps both widgets embedded children instead of top-level windows.
    EXPECT_EQ(ctrl_->windowFlags(), Qt::WindowFlags(Qt::WindowStaysOnBottomHint));
    EXPECT_EQ(item_->VideoSurface()->windowFlags(), Qt::WindowFlags(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(ctrl_->isVisible());
    EXPECT_TRUE(item_->VideoSurface()->isVisible());
    EXPECT_EQ(ctrl_->focusPolicy(), Qt::StrongFocus);
    EXPECT_TRUE(ctrl_->testAttribute(Qt::WA_TranslucentBackground));

    // Built without resize, show or layout by a parent, so these are the constructors' own sizes.
    // The item rectangle stays null until something sets it.
    LuSceneItem fresh;
    EXPECT_EQ(fresh.size(), QSize(467, 347));
    EXPECT_EQ(fresh.GetItemRect(), QRect());
    LuItemCanvas surface;
    EXPECT_EQ(surface.size(), QSize(400, 300));
    EXPECT_EQ(surface.objectName(), "LuItemCanvas");
    LuSceneItemCtrl bar;
    EXPECT_EQ(bar.size(), QSize(400, 300));
}

TEST_F(SceneItem, InitItemAndChannelName) {
    item_->InitItem(Json(R"({"id":5,"index":5})"));
    EXPECT_EQ(ctrl_->property("id").toInt(), 5);
    item_->UpdateItem(Json(R"({"name":"gate 1","channel":3})"));
    EXPECT_EQ(Part<QLabel>(item_.get(), "lab_name")->text(), "gate 1");
    // An update without a name is not a partial update: it empties the label that the previous
    // call filled.
    item_->UpdateItem(Json(R"({"channel":3})"));
    EXPECT_EQ(Part<QLabel>(item_.get(), "lab_name")->text(), "");
}

// The time-out is armed only for a window that has loaded before. Waiting 600 ms against a 100 ms
// time-out leaves ample room for a wrongly started timer to show itself.
TEST_F(SceneItem, FreshLoadingNeverTimesOut) {
    Durations(100, kLong, kLong);
    Status(ITEM_LOADING);
    EXPECT_TRUE(NoteShown(item_.get()));
    EXPECT_EQ(NoteText(item_.get()), "loading...");
    EXPECT_EQ(Tip(), "loading...");
    EXPECT_FALSE(ctrl_->IsReady());
    QTest::qWait(600);
    EXPECT_EQ(NoteText(item_.get()), "loading...") << "no time-out before a first load";
}

// The text is set even though the note stays hidden, and the 100 ms timer later empties both text
// and tool tip. Qt timers need event processing, so the checks before WaitFor see the state from
// before the clearing.
TEST_F(SceneItem, LoadOkKeepsNoteHiddenAndEmptiesIt) {
    Durations(kLong, 100, kLong);
    Status(ITEM_LOAD_OK);
    EXPECT_FALSE(NoteShown(item_.get()));
    EXPECT_EQ(NoteText(item_.get()), "load ok...");
    EXPECT_EQ(Tip(), "load ok...");
    EXPECT_TRUE(ctrl_->IsReady());
    EXPECT_TRUE(ctrl_->IsLoadedOnce());
    EXPECT_TRUE(WaitFor([&] { return NoteText(item_.get()).isEmpty() && Tip().isEmpty(); }));
    EXPECT_FALSE(NoteShown(item_.get()));
}

// ITEM_LOAD_OK starts the 200 ms clearing, and ITEM_LOADING then replaces the note at once. The
// pending clearing does not look at which note is showing, so the loading note disappears after
// about 200 ms as well.
TEST_F(SceneItem, LoadOkClearingHidesALaterLoadingNote) {
    Durations(kLong, 200, kLong);
    Status(ITEM_LOAD_OK);
    Status(ITEM_LOADING);
    EXPECT_TRUE(NoteShown(item_.get()));
    EXPECT_EQ(NoteText(item_.get()), "loading...");
    EXPECT_TRUE(WaitFor([&] { return !NoteShown(item_.get()); })) << "timers are never cancelled";
    EXPECT_EQ(NoteText(item_.get()), "");
}

// The first status marks the window as loaded once, which is what lets the following loading
// status run into its 150 ms time-out. Compare FreshLoadingNeverTimesOut, where that mark is
// absent.
TEST_F(SceneItem, LoadingAfterAnEarlierLoadTimesOut) {
    Durations(150, kLong, kLong);
    Status(ITEM_LOAD_OK);
    Status(ITEM_LOADING);
    ASSERT_TRUE(WaitFor([&] { return NoteText(item_.get()) == "load time out..."; }));
    EXPECT_TRUE(NoteShown(item_.get()));
    EXPECT_EQ(Tip(), "load time out...");
    EXPECT_FALSE(ctrl_->IsReady());
}

// The 150 ms timer started by ITEM_LOADING must have no effect once the window is ready again. The
// wait of 500 ms goes well past it.
TEST_F(SceneItem, LoadOkBeforeTheTimeOutPreventsIt) {
    Durations(150, kLong, kLong);
    Status(ITEM_LOAD_OK);
    Status(ITEM_LOADING);
    Status(ITEM_LOAD_OK);
    QTest::qWait(500);
    EXPECT_NE(NoteText(item_.get()), "load time out...");
    EXPECT_FALSE(NoteShown(item_.get()));
}

// A login error takes back the loaded-once mark that ITEM_LOAD_OK set, so the next loading status
// counts as a first load and stays untimed.
TEST_F(SceneItem, LoginErrorShowsNoteAndBlocksTheTimeOut) {
    Durations(150, kLong, kLong);
    Status(ITEM_LOAD_OK);
    Status(ITEM_LOGIN_ERR);
    EXPECT_TRUE(NoteShown(item_.get()));
    EXPECT_EQ(NoteText(item_.get()), "login err...");
    EXPECT_EQ(Tip(), "login err...");
    EXPECT_FALSE(ctrl_->IsLoadedOnce());
    EXPECT_FALSE(ctrl_->IsReady());
    Status(ITEM_LOADING);
    QTest::qWait(600);
    EXPECT_EQ(NoteText(item_.get()), "loading...");
}

// Both error notes clear the name, the note and the status label after the clear time.
class ErrorNote : public SceneItem, public ::testing::WithParamInterface<ITEM_STATUS> {};

// All three labels get text first, so that clearing them is observable. The wait looks at the note
// alone and the other two are checked right after it, so they must be emptied no later than the
// note.
TEST_P(ErrorNote, ClearsEverythingLater) {
    Durations(kLong, kLong, 200);
    QString name = "cam 7";
    ctrl_->UpdateItemChannelName(name);
    Part<QLabel>(item_.get(), "lab_status")->setText("rec");
    Status(GetParam());
    const char* note = GetParam() == ITEM_LOAD_ERR ? "load err..." : "login err...";
    EXPECT_EQ(NoteText(item_.get()), note);
    EXPECT_TRUE(NoteShown(item_.get()));
    ASSERT_TRUE(WaitFor([&] { return NoteText(item_.get()).isEmpty(); }));
    EXPECT_EQ(Part<QLabel>(item_.get(), "lab_name")->text(), "");
    EXPECT_EQ(Part<QLabel>(item_.get(), "lab_status")->text(), "");
}

INSTANTIATE_TEST_SUITE_P(Notes, ErrorNote, ::testing::Values(ITEM_LOAD_ERR, ITEM_LOGIN_ERR));

// Clearing makes the window ready without counting as a load, so readiness and the loaded-once
// mark are separate states.
TEST_F(SceneItem, ClearHidesNoteAndMakesReady) {
    Durations(kLong, kLong, kLong);
    Status(ITEM_LOADING);
    Status(ITEM_CLEAR);
    EXPECT_FALSE(NoteShown(item_.get()));
    EXPECT_EQ(NoteText(item_.get()), "");
    EXPECT_EQ(Tip(), "loading...") << "the tool tip stays";
    EXPECT_TRUE(ctrl_->IsReady());
    EXPECT_FALSE(ctrl_->IsLoadedOnce());
}

// Starts from a visible error note, so any reaction to a bad value, whether a changed text or a
// hidden note, would show.
TEST_F(SceneItem, StatusOutsideTheTableIsIgnored) {
    Durations(kLong, kLong, kLong);
    Status(ITEM_LOAD_ERR);
    for (int bad : {-1, 5, 42}) {
        Status(static_cast<ITEM_STATUS>(bad));
        EXPECT_EQ(NoteText(item_.get()), "load err...");
        EXPECT_TRUE(NoteShown(item_.get()));
    }
}

// Hover over the overlay's own parts, or over the surface the overlay lets through.
class Hover : public SceneItem, public ::testing::WithParamInterface<bool> {
protected:
    // The cast gives both branches of the conditional a common type, as the surface and the
    // overlay are different widget classes.
    QWidget* Target() { return GetParam() ? static_cast<QWidget*>(item_->VideoSurface()) : ctrl_; }
};

// Bars need two conditions together. The steps try ready but unselected, then both, then selected
// but no longer ready; the selection is left in place for the last step, so only readiness can
// explain the hidden bars.
TEST_P(Hover, BarsOnlyOverAReadySelectedWindow) {
    Durations(kLong, kLong, kLong);
    Status(ITEM_LOAD_OK);
    Enter(Target());
    EXPECT_FALSE(BarsShown(item_.get())) << "not selected";
    Leave(Target());

    item_->UpdateItemSelected(true);
    Enter(Target());
    EXPECT_TRUE(BarsShown(item_.get()));
    Leave(Target());
    EXPECT_FALSE(BarsShown(item_.get()));

    Status(ITEM_LOADING);
    Enter(Target());
    EXPECT_FALSE(BarsShown(item_.get())) << "not ready";
    Leave(Target());
}

// Pinning wins over leaving and over CtrlBarShow(false), and unpinning hides the bars at once.
// Disabling in turn wins over pinning: UpdateItemCtrlCfg(false, true) shows nothing.
TEST_P(Hover, PinnedAndDisabledTools) {
    Durations(kLong, kLong, kLong);
    ctrl_->SetCtrlToolAllShow(true);
    EXPECT_TRUE(BarsShown(item_.get()));
    Leave(Target());
    EXPECT_TRUE(BarsShown(item_.get())) << "pinned bars stay";
    ctrl_->CtrlBarShow(false);
    EXPECT_TRUE(BarsShown(item_.get()));
    ctrl_->SetCtrlToolAllShow(false);
    EXPECT_FALSE(BarsShown(item_.get()));

    item_->UpdateItemCtrlCfg(false, true);
    EXPECT_FALSE(BarsShown(item_.get()));
    Status(ITEM_LOAD_OK);
    item_->UpdateItemSelected(true);
    Enter(Target());
    EXPECT_FALSE(BarsShown(item_.get())) << "tools disabled";
    // No new Enter is sent, so enabling must bring the bars back by itself.
    ctrl_->SetCtrlToolEnable(true);
    EXPECT_TRUE(BarsShown(item_.get())) << "enabling shows them";
}

INSTANTIATE_TEST_SUITE_P(Targets, Hover, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "surface" : "overlay";
                         });

TEST_F(SceneItem, OverlayLetsThePictureThroughOutsideBarsAndNote) {
    Durations(kLong, kLong, kLong);
    QWidget* osd = Part(item_.get(), "f_osd");
    const QPoint centre = osd->rect().center();
    // The 425 x 211 window less its 2-pixel margins leaves f_osd 421 x 207, so centre is (210,
    // 103) and top is (210, 3), inside the header once that is shown.
    const QPoint top(osd->width() / 2, 3);
    auto hit = [&](QPoint p) {
        QWidget* w = osd->childAt(p);
        return w != nullptr ? w->objectName() : QString();
    };
    EXPECT_EQ(hit(centre), "LuItemCanvas");
    EXPECT_EQ(hit(top), "LuItemCanvas");
    ctrl_->SetCtrlToolAllShow(true);
    // Newly shown bars get their geometry through posted layout events; hit-testing before those
    // are handled could use stale positions.
    QApplication::processEvents();
    EXPECT_EQ(hit(top), "f_header");
    EXPECT_EQ(hit(centre), "LuItemCanvas");
    Status(ITEM_LOADING);
    QApplication::processEvents();
    EXPECT_EQ(hit(centre), "f_item_ctrl") << "the note lies over the picture";
    EXPECT_EQ(hit(QPoint(4, osd->height() / 2)), "LuItemCanvas") << "but only around its text";
}

struct ButtonRow {
    const char* name;
    int code;
};

// Follows a click through both stages: the overlay emits the code with itself as sender, and the
// window passes the code on with itself instead. Clearing both spies after each row makes a count
// of 1 mean exactly one signal per click.
TEST_F(SceneItem, ButtonsSendTheirCodesWithTheWindow) {
    const std::vector<ButtonRow> rows = {{"btn_cap", BTN_ITEM_CAP},
                                         {"btn_1", BTN_ITEM_1},
                                         {"btn_2", BTN_ITEM_2},
                                         {"btn_close", BTN_ITEM_CLOSE}};
    ctrl_->SetCtrlToolAllShow(true);
    QSignalSpy bar_spy(ctrl_, &LuSceneItemCtrl::ItemCtrlReqSignal);
    QSignalSpy spy(item_.get(), &LuSceneItem::ItemReqSignal);
    for (const ButtonRow& row : rows) {
        SCOPED_TRACE(row.name);
        auto* button = Part<QPushButton>(item_.get(), row.name);
        if (button->isVisible()) {
            QTest::mouseClick(button, Qt::LeftButton);
        } else {
            button->click();  // the spare buttons are hidden from the user
        }
        ASSERT_EQ(spy.count(), 1);
        EXPECT_EQ(spy.at(0).at(0).toInt(), row.code);
        EXPECT_EQ(spy.at(0).at(1).value<QObject*>(), item_.get());
        ASSERT_EQ(bar_spy.count(), 1);
        EXPECT_EQ(bar_spy.at(0).at(1).value<QObject*>(), ctrl_);
        spy.clear();
        bar_spy.clear();
    }
    item_->OnItemCtrlReqAction(9, QVariant());
    item_->OnItemCtrlReqAction(14, QVariant());
    EXPECT_EQ(spy.count(), 0) << "other codes are ignored";
}

// Closing drops readiness, selection and name together, so hovering alone no longer shows the
// bars. They return only after a new ITEM_LOAD_OK, a new selection and another Enter.
TEST_F(SceneItem, CloseButtonResetsTheWindowUntilReadyAndSelectedAgain) {
    Durations(kLong, kLong, kLong);
    QString name = "cam";
    ctrl_->UpdateItemChannelName(name);
    Status(ITEM_LOAD_OK);
    item_->UpdateItemSelected(true);
    Enter(ctrl_);
    ASSERT_TRUE(BarsShown(item_.get()));
    QTest::mouseClick(Part<QPushButton>(item_.get(), "btn_close"), Qt::LeftButton);
    EXPECT_FALSE(BarsShown(item_.get()));
    EXPECT_FALSE(ctrl_->IsReady());
    EXPECT_FALSE(ctrl_->IsSelected());
    EXPECT_EQ(Part<QLabel>(item_.get(), "lab_name")->text(), "");
    Enter(ctrl_);
    EXPECT_FALSE(BarsShown(item_.get()));
    Leave(ctrl_);
    Status(ITEM_LOAD_OK);
    item_->UpdateItemSelected(true);
    Enter(ctrl_);
    EXPECT_TRUE(BarsShown(item_.get()));
}

TEST_F(SceneItem, CaptureWritesPngAndReturnsBase64) {
    const QString dir = path_process + "/cache/imgs/";
    // Empties the folder so that the later count of one file refers to this capture. The path lies
    // in the temporary directory that main() sets up for the run.
    QDir(dir).removeRecursively();
    item_->SetIndex(3);
    const QString text = item_->GrabScreneItem();
    ASSERT_FALSE(text.isEmpty());
    const QImage decoded = QImage::fromData(QByteArray::fromBase64(text.toLatin1()), "PNG");
    EXPECT_EQ(decoded.size(), item_->size());
    // Needed besides the decoding above, because fromBase64() by default skips characters outside
    // the alphabet and would accept line breaks.
    EXPECT_TRUE(QRegularExpression("^[A-Za-z0-9+/]+={0,2}$").match(text).hasMatch())
        << "standard Base64 without line breaks";

    const QStringList files = QDir(dir).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    // The parts are 17 digits, the index and the channel name, joined by underscores. No name was
    // set here, so the name part is empty and "_3_" is followed directly by ".png".
    EXPECT_TRUE(QRegularExpression("^\\d{17}_3_\\.png$").match(files.first()).hasMatch())
        << files.first().toStdString();
    EXPECT_EQ(QImage(dir + files.first()).size(), item_->size());
    EXPECT_TRUE(item_->isDirExist(dir));
}

// Channel names come from peers: whatever they hold, every capture lands in the capture
// folder and nowhere else below or beside the program's directory.
TEST_F(SceneItem, CapturesOfAnyChannelNameStayInTheCaptureFolder) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString saved_path = path_process;
    // The program directory sits one level below the temporary root, so a name that climbs out of
    // the capture folder, such as "../../x", still lands where the walk below finds it.
    path_process = root.filePath("app");
    const QString names[] = {"../../x", "a/b", QString(300, 'n'), "/etc/x", "..\\..\\y"};
    for (int i = 0; i < static_cast<int>(std::size(names)); ++i) {
        item_->SetIndex(i);
        item_->InitItem(QJsonObject{{"name", names[i]}});
        EXPECT_FALSE(item_->GrabScreneItem().isEmpty());
    }
    // path_process is global and must be restored for later tests. The loop uses only non-fatal
    // checks, so a failed capture does not skip this line.
    path_process = saved_path;

    const QString folder = root.filePath("app/cache/imgs");
    QStringList outside;
    QDirIterator it(root.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        if (QFileInfo(file).absolutePath() != QDir(folder).absolutePath()) outside << file;
    }
    EXPECT_TRUE(outside.isEmpty()) << outside.join(", ").toStdString();
    const QStringList files = QDir(folder).entryList(QDir::Files);
    // Complements the walk: a file written outside the temporary root would not appear in outside,
    // but it would leave this count short of five.
    EXPECT_EQ(files.size(), static_cast<int>(std::size(names)));
    for (const QString& file : files) {
        // The sum is 17 digits, an underscore, a one-digit index, another underscore, the name
        // part and ".png": 24 bytes plus the name limit. It counts UTF-8 bytes, not characters,
        // and the 300-letter name must have been cut to meet it.
        EXPECT_LE(file.toUtf8().size(), 17 + 1 + 1 + 1 + LuCaptureStore::kMaxNamePartBytes + 4)
            << file.toStdString();
    }
}

// The plug-in draws the picture into the surface's native window, outside Qt's painting; the
// capture must contain it.
TEST_F(SceneItem, CaptureContainsWhatWasDrawnIntoTheSurface) {
    if (qEnvironmentVariableIsEmpty("LU_PRIVATE_DISPLAY")) {
        GTEST_SKIP() << "reads the screen back: runs on a display of its own "
                        "(SceneItem.CaptureOfTheSurfaceOnAPrivateDisplay)";
    }
    XReader x;
    ASSERT_TRUE(x.ok());
    item_->SetIndex(1);
    // Asking for the window id comes before drawing, since the X calls need a native window to
    // address.
    const unsigned long surface = item_->GetPreViewWinId();
    item_->raise();
    const uint32_t kColour = 0x12ab34;
    // The new native window gets painted by Qt once; draw until the colour stays.
    ASSERT_TRUE(WaitFor([&] {
        // Each round fills, gives Qt 50 ms to paint over it, then reads back a 4 x 4 corner. An
        // empty grab or another colour at (2, 2) starts the next round.
        x.Fill(surface, kColour);
        QTest::qWait(50);
        const Shot s = x.Grab(surface, XRect{0, 0, 4, 4});
        return !s.px.empty() && s.At(2, 2) == kColour;
    }));
    const QImage image =
        QImage::fromData(QByteArray::fromBase64(item_->GrabScreneItem().toLatin1()), "PNG");
    ASSERT_FALSE(image.isNull());
    // The surface's rectangle in the window's coordinates, which are also the image's, since the
    // capture covers the whole window.
    const QRect video(item_->VideoSurface()->mapTo(item_.get(), QPoint(0, 0)),
                      item_->VideoSurface()->size());
    // pixel() returns alpha in the top byte, so 0xff12ab34 is masked to 0x12ab34 before comparing.
    // Checking near the corner as well as the centre also catches a picture pasted at the wrong
    // offset.
    EXPECT_EQ(image.pixel(video.center()) & 0xffffff, kColour);
    EXPECT_EQ(image.pixel(video.topLeft() + QPoint(3, 3)) & 0xffffff, kColour);
}

}  // namespace
