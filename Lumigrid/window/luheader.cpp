#include "window/luheader.h"

#include "window/lubuttonrequest.h"
#include "ui_luheader.h"

// The resources live in the static core library; without an explicit reference
// the linker would drop them from the program.
void LuInitWidgetResources() {
    Q_INIT_RESOURCE(lumigrid_widgets);
}

LuHeader::LuHeader(QWidget* parent) : QWidget(parent), ui_(std::make_unique<Ui::LuHeader>()) {
    LuInitWidgetResources();
    ui_->setupUi(this);
}

LuHeader::~LuHeader() = default;

void LuHeader::UpdateShow(QJsonObject info) {
    ui_->lab_main_title->setText(info.value("name").toString());
}

void LuHeader::on_btn_min_clicked() {
    emit HeaderReqSignal(BTN_MIN, QVariant::fromValue(this));
}

void LuHeader::on_btn_max_clicked() {
    emit HeaderReqSignal(BTN_MAX, QVariant::fromValue(this));
}

void LuHeader::on_btn_quit_clicked() {
    emit HeaderReqSignal(BTN_QUIT, QVariant::fromValue(this));
}
