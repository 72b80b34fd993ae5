// Prints the routes both programs serve, as JSON, straight from their route tables: the API
// description is compared with this, never with a copy of the tables.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

#include "LauncherRoutes.h"
#include "control/lucontrolroutes.h"

int main() {
    QJsonArray wall;
    for (const LuControlRoutes::Row& row : LuControlRoutes::Rows()) {
        QJsonArray counts;
        for (const int count : row.segment_counts) counts.append(count);
        wall.append(QJsonObject{{"pattern", row.pattern}, {"segments", counts}});
    }
    QJsonArray launcher;
    for (const LuLauncherRoute& route : kLuLauncherRoutes) {
        launcher.append(QJsonObject{{"method", route.method}, {"target", route.target}});
    }
    const QByteArray text =
        QJsonDocument(QJsonObject{{"wall", wall}, {"launcher", launcher}}).toJson();
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
    return 0;
}
