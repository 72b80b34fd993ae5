#include "lumigrid.h"

#include <QApplication>
#include <QLabel>
#include <QVariant>

#include "stdafx.h"

Lumigrid::Lumigrid(QWidget* parent) : QMainWindow(parent) {
    setObjectName("LumigridClass");
    resize(897, 503);
    setWindowTitle("Lumigrid");
    config_ = qApp->property("config").toJsonObject();
}

Lumigrid::~Lumigrid() = default;

void Lumigrid::Init(QJsonObject& config) {
    config_ = config;
    auto* label = new QLabel(config_.value("name").toString("Lumigrid"), this);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet("QLabel { background: #1e2227; color: #d0d4da; font-size: 28px; }");
    setCentralWidget(label);
}
