// The wall's cells: its video windows by index, the current and the pressed one, and how many
// the layout asks for and shows.
#pragma once

#include <QList>
#include <QMap>
#include <QRect>

class LuSceneItem;

// The video manager knows a window by the native window of its render surface.
void* LuVideoKey(LuSceneItem* item);

// Thread contract: GUI thread only, like the windows it names; every member asserts it. The
// canvas owns the grid and lays it out; the preview orchestration and the health watch read
// it. The windows are children of the canvas, which deletes them: the grid only names them.
class LuCellGrid {
public:
    LuCellGrid() = default;
    LuCellGrid(const LuCellGrid&) = delete;
    LuCellGrid& operator=(const LuCellGrid&) = delete;

    // Every window made so far, by index; windows are never removed.
    const QMap<int, LuSceneItem*>& Items() const;
    // The window at |index|; null when there is none.
    LuSceneItem* Item(int index) const;
    void Add(int index, LuSceneItem* item);

    // The window the last press or double click selected (it keeps the selection); null
    // before any.
    LuSceneItem* CurrentItem() const;
    void SetCurrentItem(LuSceneItem* item);
    // The window under a press still held; null once released.
    LuSceneItem* PressedItem() const;
    void SetPressedItem(LuSceneItem* item);

    // The window count asked for: starts wrap round at it.
    int WinNum() const;
    void SetWinNum(int count);
    // The cells of the current layout at the canvas's size, in window order: the windows up to
    // their number are shown, the others hidden.
    const QList<QRect>& CellRects() const;
    void SetCellRects(QList<QRect> rects);

private:
    QMap<int, LuSceneItem*> items_;
    LuSceneItem* current_item_ = nullptr;
    LuSceneItem* pressed_item_ = nullptr;
    int win_num_ = 1;
    QList<QRect> cell_rects_;
};
