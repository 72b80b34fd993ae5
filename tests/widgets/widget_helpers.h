// Shared helpers of the toolbar, header and layout selector tests.
#pragma once

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace lu_test {

// A layout entry with a unique name and a single 1x1 cell.
inline QJsonObject Entry(const QString& name) {
    return QJsonObject{
        {"name", name},
        {"column", 1},
        {"row", 1},
        {"layout", QJsonArray{QJsonObject{{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}}}}};
}

// A layout list of |count| entries named L0, L1, ...
inline QJsonArray Layouts(int count) {
    QJsonArray list;
    for (int i = 0; i < count; ++i) list.append(Entry(QString("L%1").arg(i)));
    return list;
}

// The layout file shipped with the program.
inline QJsonArray ShippedLayouts() {
    QFile file(QStringLiteral(LU_SOURCE_DIR "/resources/layout.json"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll()).array();
}

}  // namespace lu_test
