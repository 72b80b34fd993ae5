// One video window of the canvas: a render surface for the plug-ins under a control overlay.
#pragma once

#include <QColor>
#include <QJsonObject>
#include <QRect>
#include <QVariant>
#include <QWidget>

#include "capture/lucapturestore.h"
#include "health/lucellhealth.h"
#include "canvas/lusceneitemctrl.h"

class LuItemCanvas;

namespace Ui {
class LuSceneItem;
}

class LuSceneItem : public QWidget {
    Q_OBJECT

public:
    explicit LuSceneItem(QWidget* parent = nullptr);
    ~LuSceneItem() override;

    void InitItem(QJsonObject init);
    QRect GetItemRect() const;
    void SetItemRect(const QRect& rect);
    // Geometry of the render surface within its parent frame.
    QRect GetVideoItemRect() const;
    // The same once the window's layouts have followed its latest geometry.
    QRect SettledVideoRect();
    // Native window id of the render surface (created on first use): the window key.
    WId GetPreViewWinId();
    void SetCompSelectedBorderColor(QColor color);
    QColor GetCompSelectedBorderColor() const { return border_color_; }
    void UpdateItemSelected(bool selected);
    void UpdateItemCtrlCfg(bool enable, bool pinned);
    void UpdateItem(QJsonObject channel);
    void UpdateItemStatus(ITEM_STATUS status);
    // Writes the window as PNG to the capture folder (LuCaptureDir) and returns the picture as
    // Base64 PNG text.
    QString GrabScreneItem();
    // The window as it shows now, the live picture included. GUI thread.
    QImage GrabImage();
    // Where a capture of the window taken now is saved; creates the folder.
    LuCaptureTarget CaptureTarget() const;
    // Encodes |image| once (LuEncodePng), saves that file as |target| says (on the thread pool)
    // and returns it as Base64 PNG text; any thread, returns once the file is written.
    static QString SaveAndEncode(const QImage& image, const LuCaptureTarget& target);
    bool isDirExist(QString path);

    LuItemCanvas* VideoSurface() const { return item_canvas_; }
    LuSceneItemCtrl* ControlBar() const { return item_ctrl_; }

    // Place in the canvas's window table; names capture files.
    int Index() const { return index_; }
    void SetIndex(int index) { index_ = index; }
    // Set once the video manager reported the start, cleared by every stop.
    bool IsPlaying() const { return playing_; }
    void SetPlaying(bool playing);
    // Whether the window covers the whole canvas, and the cell it leaves for it.
    bool IsMaximised() const { return maximised_; }
    void SetMaximised(bool maximised) { maximised_ = maximised; }
    QRect LastRect() const { return last_rect_; }
    void SetLastRect(const QRect& rect) { last_rect_ = rect; }
    // The channel of the latest successful start, with the window it went to as "win".
    QJsonObject Channel() const { return channel_; }
    void SetChannel(const QJsonObject& channel) { channel_ = channel; }
    // The name of the channel the window was last asked to play.
    QString ChannelName() const { return channel_name_; }

    // State, stall and rates of the window for the status report.
    const LuCellHealth& Health() const { return health_; }
    // Whether the refusal of the current play's figures text was logged already.
    bool FiguresRefusalLogged() const { return health_.RefusalLogged(); }
    void SetFiguresRefusalLogged() { health_.SetRefusalLogged(); }
    // Takes the plug-in's latest figures (null: it reports none); a stall that begins or ends
    // with them is logged and shown in the note.
    void ObserveFigures(const LuCellFigures* figures, qint64 now_ms);

signals:
    void ItemReqSignal(int req_type, QVariant req);

public slots:
    void OnItemCtrlReqAction(int req_type, const QVariant& req);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Draws the surface as the screen shows it into |image| at |at|, through Qt.
    void PaintScreenGrab(QImage* image, const QPoint& at);

    // Every field: GUI thread only. The video manager's threads know the window only by the
    // native window id of its surface.

    // Widget tree, built by the constructor; the settings InitItem gave.
    Ui::LuSceneItem* ui_;
    LuItemCanvas* item_canvas_ = nullptr;
    LuSceneItemCtrl* item_ctrl_ = nullptr;
    QJsonObject init_obj_;

    // Written by the canvas's layout engine and mouse handling.
    int index_ = 0;
    QRect item_rect_;
    QColor border_color_ = Qt::transparent;
    bool maximised_ = false;
    QRect last_rect_;

    // Written by the preview orchestration.
    bool playing_ = false;
    QJsonObject channel_;
    QString channel_name_;
    // Follows the orchestration's status changes and the health watch's figures.
    LuCellHealth health_;
};
