#include "canvas/lucanvas.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QJsonValue>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOption>

#include <algorithm>
#include <optional>

#include "app/stdafx.h"
#include "canvas/luptzpad.h"
#include "preview/videomanager.h"
#include "ui_lucanvas.h"

namespace {

// Limits on what a layout entry may ask for. The wall offers at most 4 x 4 windows and the
// layout file's entries are of that size; these leave ample room, keep every cell's
// arithmetic far inside int and the window table at a size the canvas can still show.
constexpr int kMaxGridSide = 64;
constexpr int kMaxWindows = 256;
constexpr int kMaxGapPx = 10000;  // each margin and spacing, either sign

// Qt's qRound: halves go up. Results stay within +-2^29 so that a rectangle's far edge
// (left + width) is still an int, whatever size the canvas has.
int RoundHalfUp(double v) {
    constexpr double kLimit = 1 << 29;
    return qRound(std::clamp(v, -kLimit, kLimit));
}

bool InRange(int v, int lo, int hi) {
    return v >= lo && v <= hi;
}

// Why a grid cannot be laid out, or an empty text when it can.
QString GridProblem(int columns, int rows, const QMargins& margins, const QSize& spacing) {
    if (columns <= 0 || rows <= 0) {
        return QString("column %1 and row %2 must be positive").arg(columns).arg(rows);
    }
    if (columns > kMaxGridSide || rows > kMaxGridSide || columns * rows > kMaxWindows) {
        return QString("%1 x %2 grid exceeds %3 per side or %4 windows")
            .arg(columns)
            .arg(rows)
            .arg(kMaxGridSide)
            .arg(kMaxWindows);
    }
    for (int v : {margins.left(), margins.top(), margins.right(), margins.bottom(), spacing.width(),
                  spacing.height()}) {
        if (!InRange(v, -kMaxGapPx, kMaxGapPx)) {
            return QString("margin or spacing %1 outside +-%2").arg(v).arg(kMaxGapPx);
        }
    }
    return QString();
}

// An entry's "layout_mg" (left, top, right, bottom) and "layout_hvs" (horizontal, vertical),
// when they are well formed arrays.
std::optional<QMargins> MarginsArray(const QJsonObject& entry) {
    const QJsonValue mg = entry.value("layout_mg");
    if (!mg.isArray() || mg.toArray().size() != 4) {
        return std::nullopt;
    }
    const QJsonArray a = mg.toArray();
    return QMargins(a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toInt());
}

std::optional<QSize> SpacingArray(const QJsonObject& entry) {
    const QJsonValue hvs = entry.value("layout_hvs");
    if (!hvs.isArray() || hvs.toArray().size() != 2) {
        return std::nullopt;
    }
    const QJsonArray a = hvs.toArray();
    return QSize(a[0].toInt(), a[1].toInt());
}

// Margins and spacing an entry is laid out with: the arrays when well formed, else the
// single "margin" and "spacing" values.
QMargins EntryMargins(const QJsonObject& entry) {
    const int m = entry.value("margin").toInt(0);
    return MarginsArray(entry).value_or(QMargins(m, m, m, m));
}

QSize EntrySpacing(const QJsonObject& entry) {
    const int g = entry.value("spacing").toInt(10);
    return SpacingArray(entry).value_or(QSize(g, g));
}

// Cells may lie outside the grid or overlap, but not so far or in such numbers that
// their rectangles stop meaning anything.
QString CellsProblem(const QJsonArray& cells) {
    if (cells.size() > kMaxWindows) {
        return QString("%1 cells exceed %2").arg(cells.size()).arg(kMaxWindows);
    }
    for (const QJsonValue& v : cells) {
        const QJsonObject cell = v.toObject();
        for (const char* key : {"x", "y", "width", "height"}) {
            const int n = cell.value(key).toInt();
            if (!InRange(n, -kMaxGridSide, kMaxGridSide)) {
                return QString("cell %1 %2 outside +-%3").arg(key).arg(n).arg(kMaxGridSide);
            }
        }
    }
    return QString();
}

QJsonArray IntArray(std::initializer_list<int> values) {
    QJsonArray array;
    for (int v : values) {
        array.append(v);
    }
    return array;
}

}  // namespace

LuCanvas::LuCanvas(VideoManager& video, QWidget* parent)
    : QWidget(parent), ui_(new Ui::LuCanvas), video_(video) {
    ui_->setupUi(this);
    setMouseTracking(true);
    connect(&previews_, &LuPreviewOrchestrator::WinNumWantedSignal, this, &LuCanvas::SetWinNum,
            Qt::DirectConnection);
    connect(
        &previews_, &LuPreviewOrchestrator::CellsChangedSignal, this,
        [this] {
            update();
            UpdatePtzPad();
        },
        Qt::DirectConnection);
}

LuCanvas::~LuCanvas() {
    // The plug-ins draw into the windows' native windows, which go away with the canvas: the
    // stops must have ended before they do.
    previews_.MonitorStopPreView(-1);
    video_.WaitForStarts();
    delete ui_;
}

// ---------------------------------------------------------------------------------------------
// Layout engine

bool LuCanvas::AcceptLayout(const QJsonObject& entry) const {
    if (entry.isEmpty()) {
        LU_DEBUG("LuCanvas::UpdateLayout slc layout is empty");
        return false;
    }
    QString problem = GridProblem(entry.value("column").toInt(), entry.value("row").toInt(),
                                  EntryMargins(entry), EntrySpacing(entry));
    if (problem.isEmpty()) {
        problem = CellsProblem(entry.value("layout").toArray());
    }
    if (!problem.isEmpty()) {
        LU_ERROR("LuCanvas::UpdateLayout layout {} refused: {}",
                 LuStr(entry.value("name").toString()), LuStr(problem));
        return false;
    }
    return true;
}

void LuCanvas::InitCanvas(QJsonObject& entry) {
    if (entry.isEmpty()) {
        entry = QJsonObject{{"row", 2},
                            {"column", 2},
                            {"layout_mg", IntArray({2, 2, 2, 2})},
                            {"layout_hvs", IntArray({2, 2})}};
    }
    const int rows = entry.value("row").toInt();
    const int columns = entry.value("column").toInt();
    // Without arrays of their own, the start layout keeps the margins and spacing in use.
    const QMargins margins = MarginsArray(entry).value_or(layout_margins_);
    const QSize spacing = SpacingArray(entry).value_or(layout_spacing_);
    const QString problem = GridProblem(columns, rows, margins, spacing);
    if (!problem.isEmpty()) {
        LU_ERROR("LuCanvas::InitCanvas layout refused: {}", LuStr(problem));
        return;
    }
    grid_.SetWinNum(rows * columns);
    layout_margins_ = margins;
    layout_spacing_ = spacing;
    QSize grid(columns, rows);
    GenerateLayout(grid, layout_margins_, layout_spacing_);
}

void LuCanvas::GenerateLayout(QSize& grid, QMargins margins, QSize spacing) {
    const bool keep_margins = margins.left() == -1 && margins.top() == -1 &&
                              margins.right() == -1 && margins.bottom() == -1;
    const QMargins new_margins = keep_margins ? layout_margins_ : margins;
    const QSize new_spacing =
        spacing.width() > 0 && spacing.height() > 0 ? spacing : layout_spacing_;
    const int columns = grid.width();
    const int rows = grid.height();
    // Checked before the cells are built: the grid size bounds that loop.
    const QString problem = GridProblem(columns, rows, new_margins, new_spacing);
    if (!problem.isEmpty()) {
        LU_ERROR("LuCanvas::GenerateLayout {} x {} refused: {}", columns, rows, LuStr(problem));
        return;
    }
    layout_margins_ = new_margins;
    layout_spacing_ = new_spacing;
    QJsonArray cells;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            cells.append(QJsonObject{{"x", c}, {"y", r}, {"width", 1}, {"height", 1}});
        }
    }
    QJsonObject entry{{"name", QString("%1x%2").arg(columns).arg(rows)},
                      {"column", columns},
                      {"row", rows},
                      {"layout_mg", IntArray({layout_margins_.left(), layout_margins_.top(),
                                              layout_margins_.right(), layout_margins_.bottom()})},
                      {"layout_hvs", IntArray({layout_spacing_.width(), layout_spacing_.height()})},
                      {"layout", cells}};
    if (!AcceptLayout(entry)) {
        return;
    }
    current_layout_ = entry;
    LU_DEBUG("ready do resize event ");
    Relayout();
    LU_DEBUG("resize event do 里面做了更新操作 UpdateLayout");
}

int LuCanvas::SetWinNum(int count) {
    if (count == grid_.WinNum()) {
        return 1;
    }
    int side = 4;
    if (count == 1) {
        side = 1;
    } else if (count <= 4) {
        side = 2;
    } else if (count <= 9) {
        side = 3;
    }
    grid_.SetWinNum(side * side);
    QSize grid(side, side);
    GenerateLayout(grid, QMargins(-1, -1, -1, -1), QSize(-1, -1));
    return 1;
}

void LuCanvas::UpdateItemShow(QJsonObject& settings) {
    const int win = settings.value("win").toInt(1);
    ctrl_enable_ = settings.value("controlbar").toInt(1);
    ctrl_pinned_ = settings.value("itemctrlallshow").toInt(0);
    SetWinNum(win);
    const QJsonValue color = settings.value("color");
    if (color.isArray() && color.toArray().size() == 4) {
        highlight_color_ = QColor("#FF00FF");
    }
    // The windows follow the configured control-bar settings from here on, later ones too.
    ctrl_cfg_pushed_ = true;
    UpdateItemsCtrlCfg();
}

void LuCanvas::SwitchLayout(QJsonObject& entry) {
    if (!AcceptLayout(entry)) {
        return;
    }
    current_layout_ = entry;
    Relayout();
}

void LuCanvas::UpdateLayout(QJsonObject& entry) {
    if (!AcceptLayout(entry)) {
        return;
    }
    current_layout_ = entry;

    const int width = this->width();
    const int height = this->height();
    const int columns = entry.value("column").toInt();
    const int rows = entry.value("row").toInt();

    const QMargins margins = EntryMargins(entry);
    const int l = margins.left(), t = margins.top(), r = margins.right(), b = margins.bottom();
    const QSize spacing = EntrySpacing(entry);
    const int gh = spacing.width(), gv = spacing.height();

    const double cw = static_cast<double>(width - l - r - gh * (columns - 1)) / columns;
    const double ch = static_cast<double>(height - t - b - gv * (rows - 1)) / rows;

    QList<QRect> rects;
    const QJsonArray cells = entry.value("layout").toArray();
    for (const QJsonValue& v : cells) {
        const QJsonObject cell = v.toObject();
        const int x = cell.value("x").toInt();
        const int y = cell.value("y").toInt();
        const int w = cell.value("width").toInt();
        const int h = cell.value("height").toInt();
        rects.append(QRect(RoundHalfUp(cw * x + l + x * gh), RoundHalfUp(ch * y + t + y * gv),
                           RoundHalfUp(cw * w + (w - 1) * gh), RoundHalfUp(ch * h + (h - 1) * gv)));
    }
    grid_.SetCellRects(rects);

    const int needed = rows * columns;
    const int made = grid_.Items().size();
    if (made < needed) {
        QJsonArray fresh;
        for (int id = made; id < needed; ++id) {
            fresh.append(QJsonObject{{"id", id}, {"index", id}});
        }
        CreateItem(fresh);
    }

    int next = 0;
    for (LuSceneItem* item : grid_.Items()) {
        if (next < rects.size()) {
            item->SetItemRect(rects.at(next++));
            item->setVisible(true);
        } else {
            item->setVisible(false);
        }
    }
    update();
}

void LuCanvas::CreateItem(QJsonArray& items) {
    for (const QJsonValue& v : items) {
        const QJsonObject init = v.toObject();
        const int id = init.value("id").toInt(0);
        auto* item = new LuSceneItem(this);
        item->InitItem(init);
        connect(item, &LuSceneItem::ItemReqSignal, this, &LuCanvas::OnItemReqAction);
        grid_.Add(id, item);
        item->SetIndex(id);
        if (ctrl_cfg_pushed_) {
            item->UpdateItemCtrlCfg(ctrl_enable_ != 0, ctrl_pinned_ != 0);
        }
        item->setGeometry(item->GetItemRect());
        item->show();
        // Made at its first play, the video window (with the overlay and ancestors Qt makes
        // native with it, a dozen X requests that wait for their answers) would hold up that
        // play; sixteen first plays at once held the GUI thread for a quarter of a second.
        // Made with the cell instead, once the wall's own window exists.
        if (window()->testAttribute(Qt::WA_WState_Created)) {
            item->GetPreViewWinId();
        }
    }
}

void LuCanvas::resizeEvent(QResizeEvent* event) {
    Relayout();
    QWidget::resizeEvent(event);
}

void LuCanvas::EnablePtzPad() {
    if (ptz_pad_ != nullptr) {
        return;
    }
    ptz_pad_ = new LuPtzPad(this);
    setFocusPolicy(Qt::ClickFocus);
    connect(ptz_pad_, &LuPtzPad::PtzPressedSignal, this,
            [this](int command) { ptz_.Move(-1, static_cast<_E_PTZ_COMMAND_>(command), 0); });
    connect(ptz_pad_, &LuPtzPad::PtzReleasedSignal, this, [this] { ptz_.Stop(-1); });
    UpdatePtzPad();
}

void LuCanvas::UpdatePtzPad() {
    if (ptz_pad_ == nullptr) {
        return;
    }
    LuSceneItem* item = grid_.CurrentItem();
    if (item == nullptr || !item->IsPlaying() || !item->isVisibleTo(this)) {
        ptz_pad_->hide();
        return;
    }
    ptz_pad_->PlaceOver(item->geometry());
    ptz_pad_->show();
    ptz_pad_->raise();
}

bool LuCanvas::PtzKey(const QKeyEvent* event, int* command) const {
    if (ptz_pad_ == nullptr || !ptz_pad_->isVisible()) {
        return false;
    }
    switch (event->key()) {
        case Qt::Key_Up:
            *command = PTZ_COMMAND_UP;
            return true;
        case Qt::Key_Down:
            *command = PTZ_COMMAND_DOWN;
            return true;
        case Qt::Key_Left:
            *command = PTZ_COMMAND_LEFT;
            return true;
        case Qt::Key_Right:
            *command = PTZ_COMMAND_RIGHT;
            return true;
        case Qt::Key_Plus:
        case Qt::Key_Equal:
            *command = PTZ_COMMAND_ZOOM_IN;
            return true;
        case Qt::Key_Minus:
            *command = PTZ_COMMAND_ZOOM_OUT;
            return true;
        default:
            return false;
    }
}

void LuCanvas::keyPressEvent(QKeyEvent* event) {
    int command = 0;
    if (!PtzKey(event, &command)) {
        QWidget::keyPressEvent(event);
        return;
    }
    // A held key repeats; the camera keeps moving from the first press until the release.
    if (!event->isAutoRepeat()) {
        ptz_.Move(-1, static_cast<_E_PTZ_COMMAND_>(command), 0);
    }
    event->accept();
}

void LuCanvas::keyReleaseEvent(QKeyEvent* event) {
    int command = 0;
    if (!PtzKey(event, &command)) {
        QWidget::keyReleaseEvent(event);
        return;
    }
    if (!event->isAutoRepeat()) {
        ptz_.Stop(-1);
    }
    event->accept();
}

void LuCanvas::Relayout() {
    UpdateLayout(current_layout_);
    for (LuSceneItem* item : grid_.Items()) {
        if (item->isVisibleTo(this)) {
            item->setGeometry(item->GetItemRect());
            if (item->IsPlaying()) {
                previews_.PushVideoGeometry(item);
            }
        } else {
            item->resize(0, 0);
        }
    }
    UpdatePtzPad();
}

LuSceneItem* LuCanvas::ItemAt(const QPoint& pos) const {
    LuSceneItem* pressed = grid_.PressedItem();
    QWidget* child = childAt(pos);
    if (child == nullptr) {
        return pressed;
    }
    QWidget* parent = child->parentWidget();
    LU_DEBUG("LuCanvas:select wid {} ,select parent wid: {}", LuStr(child->objectName()),
             LuStr(parent != nullptr ? parent->objectName() : QString()));
    for (QWidget* part = child; part != nullptr && part != this; part = part->parentWidget()) {
        // A button takes its own presses; one handed to the canvas there selects no window.
        if (qobject_cast<QAbstractButton*>(part) != nullptr) {
            return pressed;
        }
        if (auto* item = qobject_cast<LuSceneItem*>(part)) {
            return item;
        }
    }
    return pressed;
}

void LuCanvas::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    if (LuSceneItem* current = grid_.CurrentItem()) {
        current->SetCompSelectedBorderColor(Qt::transparent);
        current->UpdateItemSelected(false);
        grid_.SetCurrentItem(nullptr);
    }
    LuSceneItem* item = ItemAt(event->pos());
    grid_.SetPressedItem(item);
    if (item != nullptr) {
        item->SetCompSelectedBorderColor(highlight_color_);
        item->UpdateItemSelected(true);
        grid_.SetCurrentItem(item);
        item->raise();
    }
    if (ptz_pad_ != nullptr) {
        // The arrow keys steer the selected cell's camera.
        setFocus(Qt::MouseFocusReason);
        UpdatePtzPad();
    }
    event->accept();
}

void LuCanvas::mouseReleaseEvent(QMouseEvent* event) {
    grid_.SetPressedItem(nullptr);
    event->accept();
}

void LuCanvas::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    LuSceneItem* item = ItemAt(event->pos());
    if (item == nullptr) {
        return;
    }
    grid_.SetCurrentItem(item);
    if (item->IsPlaying()) {
        maximized_ = !item->IsMaximised();
        SelectedItemResizeShow(maximized_);
    }
}

void LuCanvas::mouseMoveEvent(QMouseEvent* event) {
    // Taken here, not passed on: a drag that began on a cell must never reach the main
    // window's own drag, which would move the wall.
    event->accept();
}

void LuCanvas::SelectedItemResizeShow(bool maximize) {
    LuSceneItem* item = grid_.CurrentItem();
    if (item == nullptr) {
        return;
    }
    if (!maximize) {
        const QRect last = item->LastRect();
        item->setGeometry(last);
        item->SetItemRect(last);
        item->SetMaximised(false);
    } else if (maximized_) {
        item->SetLastRect(item->geometry());
        const QRect whole(0, 0, width(), height());
        item->SetItemRect(whole);
        item->setGeometry(whole);
        item->SetMaximised(true);
    }
    if (item->IsPlaying()) {
        previews_.PushVideoGeometry(item);
    }
    UpdatePtzPad();
}

void LuCanvas::UpdateItemsCtrlCfg() {
    for (LuSceneItem* item : grid_.Items()) {
        item->UpdateItemCtrlCfg(ctrl_enable_ != 0, ctrl_pinned_ != 0);
    }
}

void LuCanvas::SetSelectedBorderColor(QColor color) {
    frame_color_ = color;
    update();
}

void LuCanvas::paintEvent(QPaintEvent* event) {
    Q_UNUSED(event);
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    painter.setPen(QPen(frame_color_, 1, Qt::SolidLine));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(0, 0, width() - 1, height() - 1);
}

void LuCanvas::OnItemReqAction(int req_type, QVariant req) {
    LU_DEBUG("On LuCanvas::OnItemReqAction req Action: {}", req_type);
    switch (req_type) {
        case BTN_ITEM_CLOSE:
            previews_.StopPlay(qobject_cast<LuSceneItem*>(req.value<QObject*>()));
            break;
        case BTN_ITEM_CAP:
            LU_DEBUG("On LuCanvas::OnItemReqAction BTN_ITEM_CAP ...");
            break;
        default:
            break;
    }
}
