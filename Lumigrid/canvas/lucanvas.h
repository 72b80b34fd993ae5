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

#include "canvas/lucellgrid.h"
#include "health/luhealthwatch.h"
#include "preview/luprevieworchestrator.h"
#include "preview/luptzcontrol.h"
#include "canvas/lusceneitem.h"

class LuPtzPad;
class VideoManager;

namespace Ui {
class LuCanvas;
}

// Thread contract: GUI thread only, like every widget. The canvas owns the cell grid and lays
// it out; what plays in the cells is the preview orchestration's (Previews()), whose header
// gives the order of a start and its notifications.
class LuCanvas : public QWidget {
    Q_OBJECT

public:
    // |video| outlives the canvas.
    explicit LuCanvas(VideoManager& video, QWidget* parent = nullptr);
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
    // Shows the camera control pad over the selected playing cell from now on, and lets the
    // arrow keys and +/- steer its camera while the canvas has the focus.
    void EnablePtzPad();
    // Null unless enabled.
    LuPtzPad* PtzPad() const { return ptz_pad_; }

    // What plays in the cells.
    LuPreviewOrchestrator& Previews() { return previews_; }
    // The cameras' control.
    LuPtzControl& Ptz() { return ptz_; }
    // The cells, for reading.
    const LuCellGrid& Grid() const { return grid_; }
    // The health of the windows, for the status route and the metrics page.
    const LuHealthWatch& Health() const { return health_; }

    QJsonObject CurrentLayout() const { return current_layout_; }
    QColor HighlightColor() const { return highlight_color_; }
    QMargins LayoutMargins() const { return layout_margins_; }
    QSize LayoutSpacing() const { return layout_spacing_; }

public slots:
    void OnItemReqAction(int req_type, QVariant req);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    bool AcceptLayout(const QJsonObject& entry) const;
    LuSceneItem* ItemAt(const QPoint& pos) const;
    // Over the selected cell while it plays, hidden otherwise.
    void UpdatePtzPad();
    // The camera move a key stands for while the pad is enabled; false for other keys.
    bool PtzKey(const QKeyEvent* event, int* command) const;

    // Every field: GUI thread only.

    Ui::LuCanvas* ui_;
    // Fixed at construction.
    VideoManager& video_;

    // The cells (windows, selection, count and rectangles). The windows are children of the
    // canvas, which deletes them.
    LuCellGrid grid_;

    // Layout engine: the layout the cells are shown in.
    QMargins layout_margins_{0, 0, 0, 0};
    QSize layout_spacing_{-1, -1};
    QJsonObject current_layout_;
    int ctrl_enable_ = 1;
    int ctrl_pinned_ = 1;
    // Set once the display settings were pushed to the windows; later windows get them too.
    bool ctrl_cfg_pushed_ = false;

    // Mouse: maximising (the selection is the grid's).
    bool maximized_ = false;
    // The camera control pad, a child of the canvas; null unless enabled.
    LuPtzPad* ptz_pad_ = nullptr;
    QColor frame_color_ = Qt::transparent;
    QColor highlight_color_ = Qt::yellow;

    // Declared last: they read the fields above until they are gone.
    LuPreviewOrchestrator previews_{grid_, video_};
    LuHealthWatch health_{grid_, video_};
    LuPtzControl ptz_{grid_, video_};
};
