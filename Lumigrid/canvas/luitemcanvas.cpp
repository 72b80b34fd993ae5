/*
 * Sets up the surface widget's generated form and frees it again.
 */
#include "canvas/luitemcanvas.h"

#include "ui_luitemcanvas.h"

LuItemCanvas::LuItemCanvas(QWidget* parent) : QWidget(parent), ui_(new Ui::LuItemCanvas) {
    ui_->setupUi(this);
}

LuItemCanvas::~LuItemCanvas() {
    delete ui_;
}
