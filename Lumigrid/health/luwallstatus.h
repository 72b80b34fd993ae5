// The wall's health at one moment, as the status route and the metrics page report it.
#pragma once

#include <QString>

#include <vector>

#include "health/lucellfigures.h"

// What a video window is doing, as reported.
enum class LuCellState { kIdle, kLoading, kPlaying, kStalled, kError };

// The reported name of |state|: "idle", "loading", "playing", "stalled" or "error".
const char* LuCellStateName(LuCellState state);

// |name| as the reports show it: without the secrets lu::Redact takes out, and without any
// URL user-info, user name included.
QString LuReportedName(const QString& name);

// One video window.
struct LuCellReport {
    int win = 0;
    // The channel's name as the client gave it: peer text, escaped by whoever prints it.
    QString name;
    LuCellState state = LuCellState::kIdle;
    // How long the window has been in |state|.
    qint64 since_ms = 0;
    // Nobody can see the window (outside the layout, the wall hidden, or the plug-in found the
    // window not viewable at its latest picture).
    bool hidden = false;

    // Whether its plug-in reports figures now; everything below is meaningless otherwise.
    bool has_figures = false;
    LuCellFigures figures;
    // Over the last LuCellHealth::kRateWindowMs.
    double fps_received = 0;
    double fps_shown = 0;
    double kbps = 0;
    qint64 dropped_late = 0;

    // Since the wall started, over every channel the window played: they only grow.
    qint64 total_received = 0;
    qint64 total_shown = 0;
    qint64 total_late = 0;
    qint64 total_reconnects = 0;
    qint64 total_stalls = 0;
    qint64 total_skipped = 0;
};

struct LuWallStatus {
    qint64 uptime_s = 0;
    QString version;
    // Worst delay of the GUI thread's heartbeat over its last window; 0 without a heartbeat.
    int gui_lateness_ms_max = 0;
    std::vector<LuCellReport> cells;
};
