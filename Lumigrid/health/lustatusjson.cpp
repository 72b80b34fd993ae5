/*
 * Turns a wall status snapshot into one compact JSON object, with one entry per window in the
 * order of the cells; without cells "windows" is an empty array.
 */
#include "health/lustatusjson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace {

// Rates to a tenth: more digits would only be noise of the sampling.
double Tenths(double value) {
    // Halves round away from zero: 24.96 becomes 249.6, then 250, and is reported as 25.
    return std::round(value * 10.0) / 10.0;
}

// The name is peer text: LuReportedName strips its secrets, and QJsonDocument escapes the rest
// when the reply is written.
QJsonObject WindowJson(const LuCellReport& cell) {
    QJsonObject window{
        {"win", cell.win},
        {"name", LuReportedName(cell.name)},
        {"state", QLatin1String(LuCellStateName(cell.state))},
        {"since_ms", cell.since_ms},
        {"hidden", cell.hidden},
        {"stalls", cell.total_stalls},
    };
    if (cell.has_figures) {
        window["codec"] = cell.figures.codec;
        window["width"] = cell.figures.width;
        window["height"] = cell.figures.height;
        window["fps_received"] = Tenths(cell.fps_received);
        window["fps_shown"] = Tenths(cell.fps_shown);
        // Counts over the recent rate window, so it can fall again, while "stalls", "reconnects"
        // and "skipped_undecoded" only grow.
        window["dropped_late"] = cell.dropped_late;
        window["last_picture_age_ms"] = cell.figures.last_picture_age_ms;
        window["reconnects"] = cell.total_reconnects;
        window["kbps"] = static_cast<qint64>(std::llround(cell.kbps));
        window["behind_ms"] = cell.figures.behind_ms;
        window["skipped_undecoded"] = cell.total_skipped;
    }
    return window;
}

}  // namespace

QByteArray LuStatusJson(const LuWallStatus& status) {
    QJsonArray windows;
    for (const LuCellReport& cell : status.cells) {
        windows.append(WindowJson(cell));
    }
    const QJsonObject reply{
        {"result", 1},
        {"uptime_s", status.uptime_s},
        {"version", status.version},
        {"gui_lateness_ms_max", status.gui_lateness_ms_max},
        {"windows", windows},
    };
    // QJsonObject keeps its keys sorted, so "gui_lateness_ms_max" comes first in the text,
    // whatever the order above.
    return QJsonDocument(reply).toJson(QJsonDocument::Compact);
}
