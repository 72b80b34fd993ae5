// Layout engine: layout entries to cell rectangles, window creation, showing and hiding.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "canvas_test_util.h"

using namespace canvas_test;

namespace {

// Builds a canvas on the shared VideoManager and waits until the window system has exposed it,
// because the later isVisible() checks on windows hold only when their parent is visible too.
// EXPECT is used since the ASSERT macros need a function returning void, so a failed exposure is
// reported and the canvas is still returned.
std::unique_ptr<LuCanvas> ShownCanvas(int w, int h) {
    auto canvas = std::make_unique<LuCanvas>(*VideoManager::Instance(), nullptr);
    canvas->resize(w, h);
    canvas->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(canvas.get()));
    return canvas;
}

// Four equal 1 x 1 cells with margins and spacing of 2, listed row by row. Window ids follow the
// order of the list, so window 1 is top right and window 2 is bottom left.
const char* const kGrid2x2 =
    R"({"name":"2x2","column":2,"row":2,"layout_mg":[2,2,2,2],"layout_hvs":[2,2],
        "layout":[{"x":0,"y":0,"width":1,"height":1},{"x":1,"y":0,"width":1,"height":1},
                  {"x":0,"y":1,"width":1,"height":1},{"x":1,"y":1,"width":1,"height":1}]})";

// Copies the cells into a std::vector so they compare directly with the expected tables. Begin and
// end come from two separate calls, so CellRects() has to hand out the same container both times.
std::vector<QRect> Cells(const LuCanvas& canvas) {
    return std::vector<QRect>(canvas.Grid().CellRects().begin(), canvas.Grid().CellRects().end());
}

// The cells of kGrid2x2 on an 856 x 428 canvas: the width left is 856 - 2 - 2 - 2 = 850, so 425
// per column, and the height left is 428 - 6 = 422, so 211 per row. The second column starts at 2
// + 425 + 2 = 429, the second row at 2 + 211 + 2 = 215.
const std::vector<QRect> kExample2x2 = {QRect(2, 2, 425, 211), QRect(429, 2, 425, 211),
                                        QRect(2, 215, 425, 211), QRect(429, 215, 425, 211)};

// Every window with a cell has it as geometry and is shown; the rest are hidden at 0 x 0.
void ExpectWindowsFollowCells(LuCanvas& canvas, const std::vector<QRect>& cells) {
    int id = 0;
    for (auto it = canvas.Grid().Items().cbegin(); it != canvas.Grid().Items().cend(); ++it, ++id) {
        // The walk is in key order, so ids 0, 2 would fail at the second step. A failed ASSERT
        // leaves this helper alone; the calling test goes on.
        ASSERT_EQ(it.key(), id) << "window ids are dense";
        LuSceneItem* item = it.value();
        EXPECT_EQ(item->Index(), id);
        // Cells go to the lowest ids. With six cells and nine windows, ids 0 to 5 are compared
        // with their cells and ids 6 to 8 must be hidden.
        if (id < static_cast<int>(cells.size())) {
            EXPECT_FALSE(item->isHidden()) << "window " << id;
            EXPECT_EQ(item->GetItemRect(), cells[id]) << "window " << id;
            EXPECT_EQ(item->geometry(), cells[id]) << "window " << id;
        } else {
            EXPECT_TRUE(item->isHidden()) << "window " << id;
            EXPECT_EQ(item->size(), QSize(0, 0)) << "window " << id;
        }
    }
}

// One row of the layout table. The name becomes part of the test's name, so it has to be unique
// and made of letters, digits and underscores. The window count is column times row of the entry,
// not the number of cells: a 3 x 3 entry with six cells expects nine.
struct LayoutCase {
    const char* name;
    QSize canvas;
    const char* entry;
    std::vector<QRect> cells;
    int windows;
};

class LayoutTable : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutTable, CellsWindowsAndVisibility) {
    const LayoutCase& c = GetParam();
    // A new canvas per row, without InitCanvas, so the windows counted below come from this entry
    // alone.
    auto canvas = ShownCanvas(c.canvas.width(), c.canvas.height());
    QJsonObject entry = Json(c.entry);
    // Catches a typing mistake in the raw JSON here, where it is easy to recognise, rather than as
    // a puzzling mismatch of cells further down.
    ASSERT_FALSE(entry.isEmpty()) << "bad test entry";
    canvas->SwitchLayout(entry);

    EXPECT_EQ(canvas->CurrentLayout(), entry);
    EXPECT_EQ(Cells(*canvas), c.cells);
    EXPECT_EQ(canvas->Grid().Items().size(), c.windows);
    ExpectWindowsFollowCells(*canvas, c.cells);
}

// Spanning case: 330 - 2 * 5 - 2 * 10 leaves 300, so a square is 100; a cell two squares wide also
// covers the spacing between them, 100 + 10 + 100 = 210, and column 2 starts at 5 + 2 * 110 = 225.
// Spacing 20 on 210 pixels gives (210 - 20) / 2 = 95, the default 10 gives 100. In the halves case
// the second cell starts at 5.5, which becomes 6, and both widths become 6, so the last cell ends
// one pixel past the canvas.
INSTANTIATE_TEST_SUITE_P(
    Entries, LayoutTable,
    ::testing::Values(
        LayoutCase{"example_856x428_2x2", {856, 428}, kGrid2x2, kExample2x2, 4},
        // One 2 x 2 cell and five 1 x 1 cells: nine windows, the last three hidden.
        LayoutCase{"spanning_3x3_six_cells",
                   {330, 330},
                   R"({"column":3,"row":3,"margin":5,"spacing":10,
                       "layout":[{"x":0,"y":0,"width":2,"height":2},{"x":2,"y":0,"width":1,"height":1},
                                 {"x":2,"y":1,"width":1,"height":1},{"x":0,"y":2,"width":1,"height":1},
                                 {"x":1,"y":2,"width":1,"height":1},{"x":2,"y":2,"width":1,"height":1}]})",
                   {QRect(5, 5, 210, 210), QRect(225, 5, 100, 100), QRect(225, 115, 100, 100),
                    QRect(5, 225, 100, 100), QRect(115, 225, 100, 100), QRect(225, 225, 100, 100)},
                   9},
        LayoutCase{"margins_of_three_fall_back_to_margin",
                   {200, 100},
                   R"({"column":1,"row":1,"layout_mg":[1,2,3],"margin":4,"layout_hvs":[7,7],
                       "layout":[{"x":0,"y":0,"width":1,"height":1}]})",
                   {QRect(4, 4, 192, 92)},
                   1},
        LayoutCase{"margins_of_three_without_margin_are_zero",
                   {200, 100},
                   R"({"column":1,"row":1,"layout_mg":[1,2,3],
                       "layout":[{"x":0,"y":0,"width":1,"height":1}]})",
                   {QRect(0, 0, 200, 100)},
                   1},
        LayoutCase{"spacing_of_one_falls_back_to_spacing",
                   {210, 100},
                   R"({"column":2,"row":1,"layout_mg":[0,0,0,0],"layout_hvs":[5],"spacing":20,
                       "layout":[{"x":0,"y":0,"width":1,"height":1},{"x":1,"y":0,"width":1,"height":1}]})",
                   {QRect(0, 0, 95, 100), QRect(115, 0, 95, 100)},
                   2},
        LayoutCase{"spacing_missing_is_ten",
                   {210, 100},
                   R"({"column":2,"row":1,"layout_mg":[0,0,0,0],
                       "layout":[{"x":0,"y":0,"width":1,"height":1},{"x":1,"y":0,"width":1,"height":1}]})",
                   {QRect(0, 0, 100, 100), QRect(110, 0, 100, 100)},
                   2},
        // 11 pixels in two columns: 5.5 each, halves go up.
        LayoutCase{"halves_round_up",
                   {11, 10},
                   R"({"column":2,"row":1,"layout_mg":[0,0,0,0],"layout_hvs":[0,0],
                       "layout":[{"x":0,"y":0,"width":1,"height":1},{"x":1,"y":0,"width":1,"height":1}]})",
                   {QRect(0, 0, 6, 10), QRect(6, 0, 6, 10)},
                   2},
        LayoutCase{"no_cells_creates_and_hides_every_window",
                   {856, 428},
                   R"({"column":2,"row":2,"layout_mg":[2,2,2,2],"layout_hvs":[2,2]})",
                   {},
                   4}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

// InitCanvas takes its entry by reference and uses it both ways: an empty object selects the
// built-in grid, and the values chosen are written back into it.
TEST(LayoutEngine, EmptyInitCanvasEntryGivesBuiltInTwoByTwo) {
    auto canvas = ShownCanvas(856, 428);
    QJsonObject entry;
    canvas->InitCanvas(entry);

    EXPECT_EQ(entry, Json(R"({"row":2,"column":2,"layout_mg":[2,2,2,2],"layout_hvs":[2,2]})"))
        << "the caller's object is filled in";
    EXPECT_EQ(canvas->Grid().WinNum(), 4);
    EXPECT_EQ(canvas->LayoutMargins(), QMargins(2, 2, 2, 2));
    EXPECT_EQ(canvas->LayoutSpacing(), QSize(2, 2));
    // The name exists in the current layout only; the object filled in for the caller, compared
    // above, has none.
    EXPECT_EQ(canvas->CurrentLayout().value("name").toString(), "2x2");
    EXPECT_EQ(Cells(*canvas), kExample2x2);
    ExpectWindowsFollowCells(*canvas, kExample2x2);
}

TEST(LayoutEngine, InitCanvasUsesOnlyGridMarginsAndSpacing) {
    auto canvas = ShownCanvas(856, 428);
    // "layout" and "name" are ignored: the start-up grid is always uniform.
    QJsonObject entry = Json(R"({"name":"odd","column":3,"row":1,"layout_mg":[0,0,0,0],
        "layout_hvs":[4,4],"layout":[{"x":0,"y":0,"width":3,"height":1}]})");
    canvas->InitCanvas(entry);
    EXPECT_EQ(canvas->Grid().WinNum(), 3);
    EXPECT_EQ(canvas->CurrentLayout().value("name").toString(), "3x1");
    // Two gaps of 4 leave 848 pixels for three columns, 282.67 each. Width and left edge are
    // rounded separately: the edges 286.67 and 573.33 become 287 and 573, and the last cell ends
    // exactly at 573 + 283 = 856.
    EXPECT_EQ(Cells(*canvas), (std::vector<QRect>{QRect(0, 0, 283, 428), QRect(287, 0, 283, 428),
                                                  QRect(573, 0, 283, 428)}));
}

// One call of SetWinNum with the window count expected after it and the side of the square grid
// that has to be generated for it.
struct WinNumStep {
    int requested;
    int count;
    int side;  // 0: the layout must stay what it was
};

TEST(LayoutEngine, SetWinNumTable) {
    auto canvas = ShownCanvas(856, 428);
    QJsonObject start;
    canvas->InitCanvas(start);
    // The cells equal those of the generated grid, so the name is what tells the two apart: a
    // needless regeneration would turn "custom" back into "2x2".
    QJsonObject custom = Json(kGrid2x2);
    custom["name"] = "custom";

    // The steps share one canvas, so their order matters: a row with side 0 asks for the count the
    // row before it left. Requests go up to the next square (3 to 4, 5 to 9, 10 to 16), zero and
    // negative ones give 4, and 17 is held at 16. Asking for 17 at a count of 16 differs from the
    // count, so it does generate a layout.
    const std::vector<WinNumStep> steps = {
        {4, 4, 0},  // equal to the count: nothing is regenerated, the custom entry stays
        {1, 1, 1}, {3, 4, 2}, {4, 4, 0},   {0, 4, 2},   {1, 1, 1},   {-5, 4, 2},
        {5, 9, 3}, {9, 9, 0}, {10, 16, 4}, {16, 16, 0}, {17, 16, 4}, {6, 9, 3},
    };
    canvas->SwitchLayout(custom);
    // The highest count so far, starting with the four windows InitCanvas made. Going from 16 back
    // to 9 must leave 16 window objects, seven of them without a cell.
    int most_windows = 4;
    for (const WinNumStep& step : steps) {
        SCOPED_TRACE(step.requested);
        const QJsonObject before = canvas->CurrentLayout();
        // The return value is 1 for the corrected requests as well, so a caller can't tell from it
        // that 17 became 16.
        EXPECT_EQ(canvas->SetWinNum(step.requested), 1);
        EXPECT_EQ(canvas->Grid().WinNum(), step.count);
        if (step.side == 0) {
            EXPECT_EQ(canvas->CurrentLayout(), before);
        } else {
            EXPECT_EQ(canvas->CurrentLayout().value("name").toString(),
                      QString("%1x%1").arg(step.side));
            EXPECT_EQ(canvas->Grid().CellRects().size(), step.count);
            // Generated with the stored margins and spacing of the start-up grid.
            EXPECT_EQ(canvas->CurrentLayout().value("layout_mg").toArray(),
                      Json(R"({"a":[2,2,2,2]})").value("a").toArray());
        }
        most_windows = std::max(most_windows, step.count);
        EXPECT_EQ(canvas->Grid().Items().size(), most_windows) << "windows are never destroyed";
    }
}

TEST(LayoutEngine, FourByFourToTwoByTwoAndBackKeepsSixteenWindows) {
    auto canvas = ShownCanvas(856, 428);
    canvas->SetWinNum(16);
    ASSERT_EQ(canvas->Grid().Items().size(), 16);
    // Keeps the pointers themselves, so the comparisons below prove that the same window objects
    // are reused in the same order, not merely that there are sixteen.
    const QList<LuSceneItem*> windows = canvas->Grid().Items().values();

    QJsonObject two = Json(kGrid2x2);
    canvas->SwitchLayout(two);
    EXPECT_EQ(canvas->Grid().Items().values(), windows);
    EXPECT_EQ(canvas->Grid().WinNum(), 16) << "switching leaves the window count";
    ExpectWindowsFollowCells(*canvas, kExample2x2);

    QJsonObject four = Json(R"({"name":"4x4","column":4,"row":4,"layout_mg":[2,2,2,2],
                                "layout_hvs":[2,2],"layout":[]})");
    // Filled row by row, so window id = 4 * r + c.
    QJsonArray cells;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            cells.append(QJsonObject{{"x", c}, {"y", r}, {"width", 1}, {"height", 1}});
        }
    }
    four["layout"] = cells;
    canvas->SwitchLayout(four);
    EXPECT_EQ(canvas->Grid().Items().values(), windows) << "shown again, none created";
    ASSERT_EQ(canvas->Grid().CellRects().size(), 16);
    // The expected rectangles are read from the canvas itself: this checks that windows follow
    // their cells, not how large the cells are.
    ExpectWindowsFollowCells(*canvas, Cells(*canvas));
    for (LuSceneItem* item : windows) {
        EXPECT_TRUE(item->isVisible());
    }
}

// Entries a wall cannot lay out: no positive grid, more than 64 columns or rows or 256
// windows, margins or spacing beyond 10000 px, cells more than 64 squares out.
TEST(LayoutEngine, EntriesOutsideTheBoundsAreRefused) {
    // Some entries break a single limit: 17 x 16 keeps both sides under 64 but makes 272 windows,
    // while 65 x 1 makes few windows but has too many columns. In "huge", column times row does
    // not fit an int. Numbers given as text count as missing, and a negative margin or height is
    // limited by its size like a positive one.
    const char* const refused[] = {
        R"({})",
        R"({"name":"0x2","column":0,"row":2,"layout":[{"x":0,"y":0,"width":1,"height":1}]})",
        R"({"name":"2x-1","column":2,"row":-1,"layout":[{"x":0,"y":0,"width":1,"height":1}]})",
        R"({"name":"row only","row":2,"layout":[{"x":0,"y":0,"width":1,"height":1}]})",
        R"({"name":"text","column":"2","row":"2"})",
        R"({"name":"65x1","column":65,"row":1})",
        R"({"name":"17x16","column":17,"row":16})",
        R"({"name":"huge","column":2147483647,"row":3,"layout":[{"x":0,"y":0,"width":1,"height":1}]})",
        R"({"name":"mg","column":2,"row":2,"layout_mg":[2,10001,2,2]})",
        R"({"name":"margin","column":2,"row":2,"margin":-10001})",
        R"({"name":"hvs","column":2,"row":2,"layout_hvs":[2,2147483647]})",
        R"({"name":"spacing","column":2,"row":2,"spacing":10001})",
        R"({"name":"x","column":2,"row":2,"layout":[{"x":65,"y":0,"width":1,"height":1}]})",
        R"({"name":"height","column":2,"row":2,"layout":[{"x":0,"y":0,"width":1,"height":-65}]})",
    };
    auto canvas = ShownCanvas(856, 428);
    QJsonObject start;
    canvas->InitCanvas(start);
    // The layout to be kept through the refusals. One canvas serves the whole list, so an entry
    // that left something behind would also show in the rows after it.
    const QJsonObject layout = canvas->CurrentLayout();
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        QJsonObject entry = Json(text);
        canvas->SwitchLayout(entry);
        EXPECT_EQ(canvas->CurrentLayout(), layout);
        EXPECT_EQ(canvas->Grid().Items().size(), 4);
        ExpectWindowsFollowCells(*canvas, kExample2x2);
    }
    // The kept layout still follows the canvas.
    canvas->resize(1000, 500);
    EXPECT_TRUE(
        WaitFor([&] { return canvas->Grid().CellRects().value(1) == QRect(501, 2, 497, 247); }));

    // Unlike an empty object, an entry with an impossible grid does not fall back to the built-in
    // one: the layout in place stays, along with its stored spacing.
    for (const char* text : {R"({"column":0,"row":3})", R"({"column":3000,"row":3000})",
                             R"({"column":3,"row":3,"layout_hvs":[2,-10001]})"}) {
        SCOPED_TRACE(text);
        QJsonObject entry = Json(text);
        canvas->InitCanvas(entry);
        EXPECT_EQ(canvas->Grid().WinNum(), 4);
        EXPECT_EQ(canvas->CurrentLayout(), layout);
        EXPECT_EQ(canvas->LayoutSpacing(), QSize(2, 2));
    }
    QSize wide(100000, 1);
    // Only the left margin is out of bounds here. The spacing of 3 would be acceptable by itself,
    // so finding 2 afterwards shows that a refused call stores none of its arguments.
    canvas->GenerateLayout(wide, QMargins(20000, 0, 0, 0), QSize(3, 3));
    EXPECT_EQ(canvas->CurrentLayout(), layout);
    EXPECT_EQ(canvas->LayoutMargins(), QMargins(2, 2, 2, 2));
    EXPECT_EQ(canvas->LayoutSpacing(), QSize(2, 2));
    EXPECT_EQ(canvas->Grid().Items().size(), 4);
}

TEST(LayoutEngine, CanvasResizeMovesWindowsWithTheirCells) {
    auto canvas = ShownCanvas(856, 428);
    QJsonObject start;
    canvas->InitCanvas(start);
    canvas->resize(1000, 500);
    const std::vector<QRect> cells = {QRect(2, 2, 497, 247), QRect(501, 2, 497, 247),
                                      QRect(2, 251, 497, 247), QRect(501, 251, 497, 247)};
    // The resize may reach the canvas later than the call, hence the wait. Each cell is (1000 - 6)
    // / 2 = 497 by (500 - 6) / 2 = 247.
    ASSERT_TRUE(WaitFor([&] { return Cells(*canvas) == cells; }));
    ExpectWindowsFollowCells(*canvas, cells);
    // The surface the plug-ins draw into follows its window.
    LuSceneItem* item = canvas->Grid().Items().value(3);
    // The rectangle is in the window's own coordinates, hence the origin of 0, 0, and is 4 pixels
    // smaller than the 497 x 247 cell in both directions.
    EXPECT_EQ(item->GetVideoItemRect(), QRect(0, 0, 493, 243));
}

TEST(LayoutEngine, DisplaySettings) {
    auto canvas = ShownCanvas(856, 428);
    QJsonObject start;
    canvas->InitCanvas(start);

    // Two colour parts are too few, so the highlight falls back to yellow instead of being read in
    // part.
    QJsonObject plain = Json(R"({"color":[1,2]})");
    canvas->UpdateItemShow(plain);
    EXPECT_EQ(canvas->Grid().WinNum(), 1) << "\"win\" defaults to 1";
    EXPECT_EQ(canvas->HighlightColor(), QColor(Qt::yellow));

    QJsonObject wide = Json(R"({"win":7,"color":[0,0,0,0],"itemctrlallshow":1})");
    canvas->UpdateItemShow(wide);
    EXPECT_EQ(canvas->Grid().WinNum(), 9);
    EXPECT_EQ(canvas->HighlightColor(), QColor("#FF00FF"));
    for (LuSceneItem* item : canvas->Grid().Items()) {
        EXPECT_TRUE(BarsShown(item)) << "pinned bars on every window";
    }
    canvas->SetWinNum(16);
    EXPECT_TRUE(BarsShown(canvas->Grid().Items().last())) << "windows created later follow";

    // With "controlbar" 0 the bars stay away even though "itemctrlallshow" is still 1, and a
    // direct CtrlBarShow(true) does not bring them back. The loop covers all sixteen windows,
    // including the twelve that lost their cells.
    QJsonObject off = Json(R"({"win":4,"controlbar":0,"itemctrlallshow":1})");
    canvas->UpdateItemShow(off);
    for (LuSceneItem* item : canvas->Grid().Items()) {
        EXPECT_FALSE(BarsShown(item));
        item->ControlBar()->CtrlBarShow(true);
        EXPECT_FALSE(BarsShown(item)) << "tools disabled";
    }
}

}  // namespace
