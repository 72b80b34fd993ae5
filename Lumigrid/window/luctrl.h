// Toolbar below the canvas: capture, close, close all, full screen and the layout selector.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <memory>

#include "window/lubuttonrequest.h"

namespace Ui {
class LuCtrl;
}
class LayoutFrame;

class LuCtrl : public QWidget {
    Q_OBJECT

public:
    explicit LuCtrl(QWidget* parent = nullptr);
    ~LuCtrl() override;

    // Creates the layout selector offering |layouts|.
    void Init(const QJsonArray& layouts);
    // Points the layout buttons at the pictures of |skin_name|.
    void UpdateSkinName(const QString& skin_name);

signals:
    // |req| holds this toolbar, or the chosen layout entry for BTN_LAYOUT.
    void LuCtrlReqSignal(int req_type, QVariant req);

public slots:
    void on_btn_left_clicked();
    void on_btn_cap_clicked();
    void on_btn_item_close_clicked();
    void on_btn_item_full_clicked();
    void on_btn_close_all_clicked();
    void on_btn_full_clicked();
    void OnLayoutChange(QString name, QJsonObject slc_layout);

private:
    void EmitReq(BTN_REQ_TYPE req_type);

    std::unique_ptr<Ui::LuCtrl> ui_;
    LayoutFrame* layout_frame_ = nullptr;
};
