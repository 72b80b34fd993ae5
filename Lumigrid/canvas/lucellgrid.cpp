/*
 * Holds the state the canvas shares with its helpers: windows by index, selection, pressed cell,
 * count and rectangles. Each grid method checks for the GUI thread first, so no lock is taken.
 */
#include "canvas/lucellgrid.h"

#include <utility>

#include "app/luguithread.h"
#include "canvas/lusceneitem.h"

// The window id serves as an opaque key, not as memory to read; |item| must not be null.
void* LuVideoKey(LuSceneItem* item) {
    return reinterpret_cast<void*>(static_cast<quintptr>(item->GetPreViewWinId()));
}

const QMap<int, LuSceneItem*>& LuCellGrid::Items() const {
    LuAssertGuiThread("LuCellGrid::Items");
    return items_;
}

LuSceneItem* LuCellGrid::Item(int index) const {
    LuAssertGuiThread("LuCellGrid::Item");
    // Unlike operator[], value() adds no null entry for an unknown index.
    return items_.value(index, nullptr);
}

void LuCellGrid::Add(int index, LuSceneItem* item) {
    LuAssertGuiThread("LuCellGrid::Add");
    // An index already present gets the new window; the former one is not deleted here.
    items_[index] = item;
}

LuSceneItem* LuCellGrid::CurrentItem() const {
    LuAssertGuiThread("LuCellGrid::CurrentItem");
    return current_item_;
}

void LuCellGrid::SetCurrentItem(LuSceneItem* item) {
    LuAssertGuiThread("LuCellGrid::SetCurrentItem");
    current_item_ = item;
}

LuSceneItem* LuCellGrid::PressedItem() const {
    LuAssertGuiThread("LuCellGrid::PressedItem");
    return pressed_item_;
}

void LuCellGrid::SetPressedItem(LuSceneItem* item) {
    LuAssertGuiThread("LuCellGrid::SetPressedItem");
    pressed_item_ = item;
}

int LuCellGrid::WinNum() const {
    LuAssertGuiThread("LuCellGrid::WinNum");
    return win_num_;
}

void LuCellGrid::SetWinNum(int count) {
    LuAssertGuiThread("LuCellGrid::SetWinNum");
    // Stores the number only; creating and placing windows is left to the canvas's layout.
    win_num_ = count;
}

const QList<QRect>& LuCellGrid::CellRects() const {
    LuAssertGuiThread("LuCellGrid::CellRects");
    return cell_rects_;
}

void LuCellGrid::SetCellRects(QList<QRect> rects) {
    LuAssertGuiThread("LuCellGrid::SetCellRects");
    cell_rects_ = std::move(rects);
}
