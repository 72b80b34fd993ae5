// One video window of the canvas: a render surface for the plug-ins under a control overlay.
#pragma once

#include <QColor>
#include <QJsonObject>
#include <QRect>
#include <QVariant>
#include <QWidget>

#include "lusceneitemctrl.h"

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
    // Native window id of the render surface (created on first use): the window key.
    WId GetPreViewWinId();
    void SetCompSelectedBorderColor(QColor color);
    QColor GetCompSelectedBorderColor() const { return border_color_; }
    void UpdateItemSelected(bool selected);
    void UpdateItemCtrlCfg(bool enable, bool pinned);
    void UpdateItem(QJsonObject channel);
    void UpdateItemStatus(ITEM_STATUS status);
    // Writes the window as PNG to cache/imgs/ below the application directory and returns the
    // picture as Base64 PNG text.
    QString GrabScreneItem();
    bool isDirExist(QString path);

    LuItemCanvas* VideoSurface() const { return item_canvas_; }
    LuSceneItemCtrl* ControlBar() const { return item_ctrl_; }

signals:
    void ItemReqSignal(int req_type, QVariant req);

public slots:
    void OnItemCtrlReqAction(int req_type, const QVariant& req);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    Ui::LuSceneItem* ui_;
    QRect item_rect_;
    QColor border_color_ = Qt::transparent;
    LuItemCanvas* item_canvas_ = nullptr;
    LuSceneItemCtrl* item_ctrl_ = nullptr;
    QJsonObject init_obj_;
};
