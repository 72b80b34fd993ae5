// The grid of video windows in the middle of the main window: layouts, selection and the
// mouse; what plays in the windows is left to its preview orchestration.
#pragma once

#include <QColor>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QMargins>
#include <QRect>
#include <QSize>
#include <QVariant>
#include <QWidget>

#include "luhealthwatch.h"
#include "luprevieworchestrator.h"
#include "lusceneitem.h"

namespace Ui {
class LuCanvas;
}

// Thread contract: GUI thread only, like every widget. The preview calls are forwarded to the
// orchestration, whose header gives the order of a start and its notifications.
class LuCanvas : public QWidget {
    Q_OBJECT

public:
    explicit LuCanvas(QWidget* parent = nullptr);
    ~LuCanvas() override;

    // Layout engine.
    void InitCanvas(QJsonObject& entry);
    void GenerateLayout(QSize& grid, QMargins margins, QSize spacing);
    int SetWinNum(int count);
    void UpdateItemShow(QJsonObject& settings);
    void SwitchLayout(QJsonObject& entry);
    void UpdateLayout(QJsonObject& entry);
    // Lays the current layout out again at the canvas's size and moves every window to its
    // cell; playing windows tell their preview where their surface went.
    void Relayout();
    void CreateItem(QJsonArray& items);
    void SelectedItemResizeShow(bool maximize);
    void UpdateItemsCtrlCfg();
    void SetSelectedBorderColor(QColor color);

    // Preview orchestration, forwarded.
    bool StartPlay(QJsonObject& request, bool adapt_win_num);
    bool ReplaceEx(QJsonObject& request);
    bool MonitorStartPreView(const QJsonObject& request);
    bool MonitorStopPreView(int index);
    bool StopPlay(LuSceneItem* item);
    void UnInit();
    QJsonObject CaptureForBase64(int index);
    LuCapture GrabCapture(int index);
    int GetStatus(long unused);
    void UpdateItemStatus(int code, QJsonObject& channel);

    // Read access for the main window, the orchestration and tests.
    const QMap<int, LuSceneItem*>& Items() const { return items_; }
    const QList<QRect>& CellRects() const { return cell_rects_; }
    QJsonObject CurrentLayout() const { return current_layout_; }
    int WinNum() const { return win_num_; }
    LuSceneItem* CurrentItem() const { return current_item_; }
    LuSceneItem* PressedItem() const { return pressed_item_; }
    QColor HighlightColor() const { return highlight_color_; }
    QMargins LayoutMargins() const { return layout_margins_; }
    QSize LayoutSpacing() const { return layout_spacing_; }
    // The health of the windows, for the status route and the metrics page.
    const LuHealthWatch& Health() const { return health_; }

public slots:
    void OnItemReqAction(int req_type, QVariant req);
    void OnVideoManagerNotifyAction(int req_type, QVariant req);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool AcceptLayout(const QJsonObject& entry) const;
    LuSceneItem* ItemAt(const QPoint& pos) const;

    // Every field: GUI thread only.

    Ui::LuCanvas* ui_;

    // Layout engine: the window table (the windows are children of the canvas, which deletes
    // them) and the layout it is shown in.
    QMap<int, LuSceneItem*> items_;
    QMargins layout_margins_{0, 0, 0, 0};
    QSize layout_spacing_{-1, -1};
    QList<QRect> cell_rects_;
    QJsonObject current_layout_;
    int win_num_ = 1;
    int ctrl_enable_ = 1;
    int ctrl_pinned_ = 1;
    // Set once the display settings were pushed to the windows; later windows get them too.
    bool ctrl_cfg_pushed_ = false;

    // Mouse: selection and maximising. Both pointers name windows of items_.
    LuSceneItem* current_item_ = nullptr;
    LuSceneItem* pressed_item_ = nullptr;
    bool maximized_ = false;
    QColor frame_color_ = Qt::transparent;
    QColor highlight_color_ = Qt::yellow;

    // Declared last: they read the fields above until they are gone.
    LuPreviewOrchestrator previews_{*this};
    LuHealthWatch health_{*this};
};
