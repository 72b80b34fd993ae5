/*
 * Turns toolbar clicks into a single signal, LuCtrlReqSignal, carrying a request code and a
 * payload. The form's buttons reach their slots through Qt's name-based connection in setupUi, so
 * renaming a slot or button breaks the link without a compile error. The layout selector exists
 * only after Init.
 */
#include "window/luctrl.h"

#include "window/layoutframe.h"
#include "window/luheader.h"
#include "app/stdafx.h"
#include "ui_luctrl.h"

LuCtrl::LuCtrl(QWidget* parent) : QWidget(parent), ui_(std::make_unique<Ui::LuCtrl>()) {
    LuInitWidgetResources();
    ui_->setupUi(this);
    // Kept in the form for skins that want them, but they have no action of their own.
    ui_->btn_left->hide();
    ui_->btn_item_full->hide();
}

LuCtrl::~LuCtrl() = default;

void LuCtrl::Init(const QJsonArray& layouts) {
    if (layout_frame_ != nullptr) {
        LU_WARN("LuCtrl::Init called again, layout selector kept");
        return;
    }
    layout_frame_ = new LayoutFrame(layouts, this);
    layout_frame_->setObjectName("ToolBar_layoutFrame");
    ui_->hl_layout->addWidget(layout_frame_);
    connect(layout_frame_, &LayoutFrame::LayoutReq, this, &LuCtrl::OnLayoutChange);
}

void LuCtrl::UpdateSkinName(const QString& skin_name) {
    // Before Init the name is dropped, not stored for the selector created later.
    if (layout_frame_ != nullptr) layout_frame_->UpdateSkinName(skin_name);
}

void LuCtrl::EmitReq(BTN_REQ_TYPE req_type) {
    emit LuCtrlReqSignal(req_type, QVariant::fromValue(this));
}

void LuCtrl::on_btn_left_clicked() {
    EmitReq(BTN_LEFT);
}

void LuCtrl::on_btn_cap_clicked() {
    EmitReq(BTN_CAP);
}

void LuCtrl::on_btn_item_close_clicked() {
    EmitReq(BTN_TOOL_ITEM_CLOSE);
}

void LuCtrl::on_btn_item_full_clicked() {
    EmitReq(BTN_TOOL_ITEM_FULL);
}

void LuCtrl::on_btn_close_all_clicked() {
    EmitReq(BTN_CLOSE_ALL);
}

void LuCtrl::on_btn_full_clicked() {
    EmitReq(BTN_FULL);
}

void LuCtrl::OnLayoutChange(QString name, QJsonObject slc_layout) {
    LU_DEBUG("LuCtrl::OnLayoutChange: {}", LuStr(name));
    // The variant holds a QJsonObject, the type that Lumigrid::OnBtnReqAction checks for first,
    // whereas EmitReq sends a pointer to this widget.
    emit LuCtrlReqSignal(BTN_LAYOUT, QVariant(slc_layout));
}
