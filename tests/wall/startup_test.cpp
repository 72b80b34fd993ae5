// Start-up from the configuration object: window modes, geometry, border, skin, the start-up
// grid from the layout list, and what the two launch forms hand to the canvas.
#include <QApplication>
#include <QColor>
#include <QFile>
#include <QLabel>
#include <QPalette>

#include <functional>
#include <string>
#include <vector>

#include "LuTestNet.h"
#include "canvas/luitemcanvas.h"
#include "wall_window_util.h"

using namespace wallwin;
namespace net = lutest::net;

namespace {

// Opens a wall window from a base configuration with some members replaced and checks what the
// window, the skin, the control API and the canvas look like afterwards. Each table row brings its
// own port, patch, layout list and check; the parameterised body builds the wall, opens a view of
// the X server and hands both to the check. Window modes are checked on both sides, as Qt's flags
// and as the X server's attributes. The last test builds the wall directly and inspects the grid
// before events are processed.
struct StartupCase {
    // Also the suffix of the generated test name, so it has to be unique in the table and hold
    // only letters, digits and underscores.
    const char* name;
    // Goes into the base configuration and is also handed to the check, so that requests reach the
    // wall of this case.
    int port;
    std::string patch;    // members replacing those of the base configuration
    const char* layouts;  // null: the shipped layout file
    // Runs once the wall is open. The wall stays owned by the test body, so a check must not
    // delete or keep the pointer.
    std::function<void(Lumigrid*, int port, XView&)> check;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct. Without it a failure would print the parameter as raw bytes.
void PrintTo(const StartupCase& c, std::ostream* os) {
    *os << c.name;
}

// The checks compare the whole flag set for equality, so an extra hint fails them just as a
// missing one does.
Qt::WindowFlags Flags(Qt::WindowType type) {
    return Qt::FramelessWindowHint | type;
}

// The index must name an existing cell: value() gives a null pointer for any other, and it is
// dereferenced here.
QString NoteOf(LuCanvas* canvas, int index) {
    auto* note = canvas->Grid().Items().value(index)->findChild<QLabel*>("lab_note");
    // Differs from the empty text, so a check for an empty note fails when the label is not there
    // at all.
    return note != nullptr ? note->text() : QString("<no note>");
}

// Carries neither a window count nor channels, so the grid taken from the layout list is what the
// checks get to see.
const char* const kNoPlay = R"({"param": {}})";
// Where no camera listens: the starts of the platform form fail later, asynchronously.
const std::string kDead = net::kWallDead.address;
// One port a case, in the order of the cases.
constexpr const net::Entry& kPorts = net::kStartupCases;

class StartupTest : public ::testing::TestWithParam<StartupCase> {};

}  // namespace

TEST_P(StartupTest, BuildsTheWindowFromTheConfiguration) {
    const StartupCase& c = GetParam();
    const int port = c.port;
    QJsonArray layouts = ShippedLayouts();
    // Replaces the whole list, not single entries. Text that is no JSON array would give an empty
    // list.
    if (c.layouts != nullptr) layouts = QJsonDocument::fromJson(c.layouts).array();
    // Declared before the X view, so the view is destroyed first and the wall outlives everything
    // the check used.
    auto wall = OpenWall(Patched(BaseConfig(port), c.patch.c_str()), layouts);
    XView x;
    ASSERT_TRUE(x.ok());
    // A fatal assertion in the check returns from the lambda only, so nothing that depends on its
    // success may follow here.
    c.check(wall.get(), port, x);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StartupTest,
    ::testing::Values(
        StartupCase{"taskbar_window", kPorts.At(0), R"({"taskbar": 1})", nullptr,
                    [](Lumigrid* w, int, XView& x) {
                        EXPECT_EQ(w->windowFlags(), Flags(Qt::Window));
                        // Without override-redirect a window manager can still manage the window,
                        // which a taskbar entry needs.
                        EXPECT_FALSE(x.OverrideRedirect(w->winId()));
                        // Qt sets this KDE type on X11 for a frameless plain window, so it shows
                        // the frameless hint from the server's side.
                        EXPECT_EQ(x.WindowType(w->winId()), "_KDE_NET_WM_WINDOW_TYPE_OVERRIDE");
                    }},
        StartupCase{"tool_window_without_taskbar", kPorts.At(1), R"({"taskbar": 0})", nullptr,
                    [](Lumigrid* w, int, XView& x) {
                        EXPECT_EQ(w->windowFlags(), Flags(Qt::Tool));
                        EXPECT_FALSE(x.OverrideRedirect(w->winId()));
                        EXPECT_EQ(x.WindowType(w->winId()), "_NET_WM_WINDOW_TYPE_UTILITY");
                    }},
        // Topmost at start-up; leaving it later gives a taskbar window, and the recorded
        // state starts at 0, so a first /topmost/0 does nothing.
        StartupCase{"topmost_without_taskbar", kPorts.At(2), R"({"taskbar": 0, "topmost": 1})",
                    nullptr,
                    [](Lumigrid* w, int port, XView& x) {
                        // Saved before the first request: the later X checks follow this one
                        // native window, and a different id would mean that it had been recreated.
                        const WId id = w->winId();
                        EXPECT_EQ(w->windowFlags(), Flags(Qt::ToolTip));
                        // Override-redirect takes the window out of the window manager's hands,
                        // stacking included.
                        EXPECT_TRUE(x.OverrideRedirect(id));
                        EXPECT_EQ(x.WindowType(id), "_NET_WM_WINDOW_TYPE_TOOLTIP");
                        // Answered with 200 although nothing changes. The status cannot tell a
                        // no-op from a real switch, so the flags are compared after every request.
                        EXPECT_EQ(Request(port, "GET", "/api/v1/topmost/0").status, 200);
                        EXPECT_EQ(w->windowFlags(), Flags(Qt::ToolTip));
                        // Leaves the flags alone but moves the recorded state from 0 to 1, which
                        // is what makes the next /topmost/0 count as a change.
                        EXPECT_EQ(Request(port, "GET", "/api/v1/topmost/1").status, 200);
                        EXPECT_EQ(w->windowFlags(), Flags(Qt::ToolTip));
                        EXPECT_EQ(Request(port, "GET", "/api/v1/topmost/0").status, 200);
                        EXPECT_EQ(w->windowFlags(), Flags(Qt::Window));
                        EXPECT_EQ(w->winId(), id);
                        // The X server follows the flag change with a delay, so this polls. All
                        // three conditions must hold in one probe, since a viewable window alone
                        // could still be in its old state.
                        EXPECT_TRUE(x.WaitFor([&] {
                            return x.Viewable(id) && !x.OverrideRedirect(id) &&
                                   x.WindowType(id) == "_KDE_NET_WM_WINDOW_TYPE_OVERRIDE";
                        }));
                    }},
        StartupCase{"pos_with_four_numbers", kPorts.At(3),
                    R"({"pos": {"enable": true, "rect": [10, 20, 700, 500]}})", nullptr,
                    [](Lumigrid* w, int, XView& x) {
                        EXPECT_EQ(w->geometry(), QRect(10, 20, 700, 500));
                        // Qt knows the new geometry at once, while the server's answer may lag
                        // behind and is waited for.
                        EXPECT_TRUE(x.WaitFor(
                            [&] { return x.Geometry(w->winId()) == QRect(10, 20, 700, 500); }));
                    }},
        StartupCase{"pos_with_three_numbers", kPorts.At(4),
                    R"({"pos": {"enable": true, "rect": [10, 20, 700]}})", nullptr,
                    [](Lumigrid* w, int, XView&) { EXPECT_EQ(w->size(), QSize(897, 503)); }},
        StartupCase{"pos_disabled", kPorts.At(5),
                    R"({"pos": {"enable": false, "rect": [10, 20, 700, 500]}})", nullptr,
                    [](Lumigrid* w, int, XView&) { EXPECT_EQ(w->size(), QSize(897, 503)); }},
        StartupCase{
            "border_of_one", kPorts.At(6), R"({"style": {"border": [5]}})", nullptr,
            [](Lumigrid* w, int, XView&) { EXPECT_EQ(BorderMargins(w), QMargins(5, 5, 5, 5)); }},
        StartupCase{
            "border_of_two", kPorts.At(7), R"({"style": {"border": [1, 2]}})", nullptr,
            [](Lumigrid* w, int, XView&) { EXPECT_EQ(BorderMargins(w), QMargins(0, 0, 0, 0)); }},
        StartupCase{
            "border_of_four", kPorts.At(8), R"({"style": {"border": [1, 2, 3, 4]}})", nullptr,
            [](Lumigrid* w, int, XView&) { EXPECT_EQ(BorderMargins(w), QMargins(1, 2, 3, 4)); }},
        StartupCase{"default_skin", kPorts.At(9), R"({"style": {"skin": "default_skin"}})", nullptr,
                    [](Lumigrid*, int, XView&) {
                        // The expectation comes from the skin file itself, so most edits to the
                        // skin need no change here.
                        QFile qss(QString(LU_BIN_DIR) +
                                  "/resources/skins/Lumigrid/default_skin.qss");
                        ASSERT_TRUE(qss.open(QIODevice::ReadOnly));
                        const QByteArray text = qss.readAll();
                        EXPECT_EQ(qApp->styleSheet(), QString::fromUtf8(text));
                        // Takes seven characters, the length of "#rrggbb", from a fixed offset.
                        // Text inserted before the colour in the skin file would shift it out of
                        // this slice.
                        const QColor colour(QString::fromLatin1(text.mid(20, 7)));
                        ASSERT_TRUE(colour.isValid());
                        EXPECT_EQ(QApplication::palette().color(QPalette::Button), colour);
                        // This QPalette constructor derives the other roles from one button
                        // colour, so the Window role is compared with what it yields.
                        EXPECT_EQ(QApplication::palette().color(QPalette::Window),
                                  QPalette(colour).color(QPalette::Window));
                    }},
        StartupCase{"missing_skin", kPorts.At(10), R"({"style": {"skin": "no_such_skin"}})",
                    nullptr,
                    [](Lumigrid*, int port, XView&) {
                        // The style sheet belongs to the application, not to the window, so this
                        // also needs nothing to be left over from an earlier case.
                        EXPECT_TRUE(qApp->styleSheet().isEmpty());
                        EXPECT_EQ(Request(port, "GET", "/api/v1/margins/0").status, 200)
                            << "start-up did not go on";
                    }},
        StartupCase{"resources_without_local_res", kPorts.At(11), R"({"style": {"resources": {}}})",
                    nullptr,
                    [](Lumigrid* w, int, XView&) {
                        // An empty resources object turns the flag off; the next check shows the
                        // effect, that no style sheet is applied.
                        EXPECT_FALSE(w->Config().local_resources);
                        EXPECT_TRUE(qApp->styleSheet().isEmpty()) << "a skin was loaded";
                    }},
        StartupCase{"header_and_toolbar_hidden", kPorts.At(12), R"({"header": 0, "tool": 0})",
                    nullptr,
                    [](Lumigrid* w, int, XView&) {
                        // isHidden() reports that the frame itself was hidden, whereas isVisible()
                        // would also depend on its parents.
                        EXPECT_TRUE(Frame(w, "f_header")->isHidden());
                        EXPECT_TRUE(Frame(w, "f_ctrl")->isHidden());
                    }},
        StartupCase{"header_shows_the_name", kPorts.At(13), R"({"header": 1, "name": "Gate 4"})",
                    nullptr,
                    [](Lumigrid* w, int, XView&) {
                        EXPECT_FALSE(Frame(w, "f_header")->isHidden());
                        auto* title = w->findChild<QLabel*>("lab_main_title");
                        ASSERT_NE(title, nullptr);
                        EXPECT_EQ(title->text(), "Gate 4");
                    }},
        // Without settings the canvas keeps the start-up grid of the third layout entry.
        StartupCase{
            "start_grid_from_third_entry", kPorts.At(14), kNoPlay,
            R"([{"name": "1x1", "column": 1, "row": 1}, {"name": "4x4", "column": 4, "row": 4},
                        {"name": "3x3", "column": 3, "row": 3}])",
            [](Lumigrid* w, int, XView&) {
                // 3 columns by 3 rows give 9 cells. The other entries would give 1 and 16, so the
                // count tells which one was used.
                EXPECT_EQ(w->Canvas()->Grid().WinNum(), 9);
                EXPECT_EQ(w->Canvas()->Grid().Items().size(), 9);
            }},
        StartupCase{
            "start_grid_built_in", kPorts.At(15), kNoPlay,
            R"([{"name": "1x1", "column": 1, "row": 1}, {"name": "4x4", "column": 4, "row": 4}])",
            [](Lumigrid* w, int, XView&) {
                // There is no third entry here. The listed ones would give 1 or 16 cells, so 4 can
                // only be the built-in grid.
                EXPECT_EQ(w->Canvas()->Grid().WinNum(), 4);
                EXPECT_EQ(w->Canvas()->LayoutMargins(), QMargins(2, 2, 2, 2));
            }},
        // The device form only shapes the grid; nothing plays.
        StartupCase{"device_form_plays_nothing", kPorts.At(16),
                    R"({"param": {"dev_type": 1, "ip": ")" + kDead + R"(", "port": 554,
                        "user": "u", "pwd": "p", "channels": [{"channel": 1}], "win": 9}})",
                    nullptr,
                    [](Lumigrid* w, int, XView&) {
                        // The count follows "win", not the number of channels: one channel, nine
                        // cells.
                        EXPECT_EQ(w->Canvas()->Grid().WinNum(), 9);
                        for (int i = 0; i < 9; ++i) EXPECT_EQ(NoteOf(w->Canvas(), i), "") << i;
                    }},
        // The platform form starts playing at once, the grid adapted to the channels.
        StartupCase{"platform_form_plays", kPorts.At(17),
                    R"({"param": {"win": 1, "plateform": [{"dev_type": 1, "ip": ")" + kDead +
                        R"(", "port": 554, "user": "u", "pwd": "p", "channel": 1},
                        {"dev_type": 1, "ip": ")" +
                        kDead + R"(", "port": 554, "user": "u",
                        "pwd": "p", "channel": 2}]}})",
                    nullptr,
                    [](Lumigrid* w, int, XView&) {
                        // One cell was asked for but two channels were given, so the grid grows to
                        // 4.
                        EXPECT_EQ(w->Canvas()->Grid().WinNum(), 4);
                        EXPECT_NE(NoteOf(w->Canvas(), 0), "");
                        EXPECT_NE(NoteOf(w->Canvas(), 1), "");
                        // Two channels fill cells 0 and 1. An empty third cell shows that notes
                        // belong to started channels, not to the whole grid.
                        EXPECT_EQ(NoteOf(w->Canvas(), 2), "");
                    }}),
    [](const ::testing::TestParamInfo<StartupCase>& info) { return std::string(info.param.name); });

// The launch's grid, video windows included, is built before the window is first painted: the
// queued start that follows only plays.
TEST(StartupGrid, LaunchGridAndItsVideoWindowsExistBeforeTheFirstPaint) {
    // Clears what an earlier case may have left on the shared application, since this wall is not
    // opened through OpenWall.
    qApp->setStyleSheet(QString());
    auto wall = std::make_unique<Lumigrid>(LuConfig::From(
        Patched(BaseConfig(net::kStartupGrid.port),
                (R"({"param": {"dev_type": 1, "ip": ")" + kDead + R"(", "port": 554, "user": "u",
                    "pwd": "p", "channels": [{"channel": 1}], "win": 9}})")
                    .c_str()),
        ShippedLayouts()));
    // No event loop turn may come between these calls and the checks, or the queued start could
    // already have run.
    wall->show();
    wall->Init();
    // No event has been handled yet.
    ASSERT_EQ(wall->Canvas()->Grid().WinNum(), 9);
    // Every cell is looked at although only one channel is given, because the whole grid has to
    // exist.
    for (int i = 0; i < 9; ++i) {
        auto* surface = wall->Canvas()->Grid().Items().value(i)->findChild<LuItemCanvas*>();
        ASSERT_NE(surface, nullptr) << i;
        // Qt sets this attribute once the native window exists. Reading it creates nothing,
        // whereas asking for winId() would create the window and hide a failure.
        EXPECT_TRUE(surface->testAttribute(Qt::WA_WState_Created)) << i;
    }
}
