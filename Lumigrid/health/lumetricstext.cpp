#include "health/lumetricstext.h"

#include <string>

#include "app/stdafx.h"

const char* const kLuMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

namespace {

// Must list each state a window can be in: one left out here would give a window in that state
// nothing but zeros.
const LuCellState kStates[] = {LuCellState::kIdle, LuCellState::kLoading, LuCellState::kPlaying,
                               LuCellState::kStalled, LuCellState::kError};

// A label value as the exposition format wants it: backslash, double quote and line feed
// escaped; everything else is taken as it is (UTF-8).
std::string LabelValue(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // Going byte by byte is fine for UTF-8, whose multi-byte characters contain no ASCII bytes. A
    // name such as Gate "A" becomes Gate \"A\".
    for (const char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Adds text as it is given: label values have to be escaped beforehand, and help texts must hold
// no line feed, which would end the comment line early.
class Page {
public:
    void Family(const char* name, const char* type, const char* help) {
        text_ += std::string("# HELP ") + name + " " + help + "\n";
        text_ += std::string("# TYPE ") + name + " " + type + "\n";
    }
    void Sample(const char* name, const std::string& labels, const std::string& value) {
        text_ += name;
        // |labels| comes without braces; a metric with no labels is written without them. Each
        // sample ends in a line feed, which the format also requires of the last line.
        if (!labels.empty()) text_ += "{" + labels + "}";
        text_ += " " + value + "\n";
    }
    QByteArray Bytes() const { return QByteArray::fromStdString(text_); }

private:
    std::string text_;
};

// The index keeps two windows with the same channel name apart, as equal label sets would make
// them one series. The result can be extended with a comma and further labels, as the state metric
// does.
std::string WindowLabels(const LuCellReport& cell) {
    return "win=\"" + std::to_string(cell.win) + "\",name=\"" +
           LabelValue(LuStr(LuReportedName(cell.name))) + "\"";
}

// Describes one counter taken from the reports; |value| points to the member to read, so a single
// loop serves the whole table.
struct CounterFamily {
    const char* name;
    const char* help;
    qint64 LuCellReport::*value;
    // True for totals that come from a plug-in's readings. The stalls are counted by LuCellHealth
    // itself and so are written even when a window has no figures.
    bool needs_figures;
};

const CounterFamily kCounters[] = {
    {"lumigrid_window_pictures_received_total", "Video packets received by the window's preview.",
     &LuCellReport::total_received, true},
    {"lumigrid_window_pictures_shown_total", "Pictures presented in the window.",
     &LuCellReport::total_shown, true},
    {"lumigrid_window_pictures_dropped_total", "Pictures dropped as late to stay live.",
     &LuCellReport::total_late, true},
    {"lumigrid_window_reconnects_total", "Reopenings of the window's stream after a silence.",
     &LuCellReport::total_reconnects, true},
    {"lumigrid_window_stalls_total", "Times the window went without a new picture for 3 s.",
     &LuCellReport::total_stalls, false},
    {"lumigrid_window_pictures_skipped_total",
     "Video packets discarded undecoded to catch up with the stream.", &LuCellReport::total_skipped,
     true},
};

}  // namespace

QByteArray LuMetricsText(const LuWallStatus& status) {
    Page page;
    page.Family("lumigrid_uptime_seconds", "gauge", "Seconds since the wall started.");
    page.Sample("lumigrid_uptime_seconds", "", std::to_string(status.uptime_s));
    page.Family("lumigrid_build_info", "gauge", "The wall's version, as a label.");
    page.Sample("lumigrid_build_info", "version=\"" + LabelValue(LuStr(status.version)) + "\"",
                "1");
    page.Family("lumigrid_gui_lateness_max_seconds", "gauge",
                "Worst lateness of the GUI thread over its last window.");
    page.Sample("lumigrid_gui_lateness_max_seconds", "",
                std::to_string(status.gui_lateness_ms_max / 1000.0));

    for (const CounterFamily& family : kCounters) {
        page.Family(family.name, "counter", family.help);
        for (const LuCellReport& cell : status.cells) {
            if (family.needs_figures && !cell.has_figures) continue;
            page.Sample(family.name, WindowLabels(cell), std::to_string(cell.*family.value));
        }
    }

    page.Family("lumigrid_window_state", "gauge",
                "1 for the state the window is in, 0 for the others.");
    for (const LuCellReport& cell : status.cells) {
        for (const LuCellState state : kStates) {
            page.Sample("lumigrid_window_state",
                        WindowLabels(cell) + ",state=\"" + LuCellStateName(state) + "\"",
                        state == cell.state ? "1" : "0");
        }
    }
    page.Family("lumigrid_window_hidden", "gauge", "1 when nobody can see the window.");
    for (const LuCellReport& cell : status.cells) {
        page.Sample("lumigrid_window_hidden", WindowLabels(cell), cell.hidden ? "1" : "0");
    }
    page.Family("lumigrid_window_last_picture_age_seconds", "gauge",
                "Age of the window's latest picture.");
    for (const LuCellReport& cell : status.cells) {
        if (!cell.has_figures || cell.figures.last_picture_age_ms < 0) continue;
        page.Sample("lumigrid_window_last_picture_age_seconds", WindowLabels(cell),
                    std::to_string(cell.figures.last_picture_age_ms / 1000.0));
    }
    page.Family("lumigrid_window_behind_seconds", "gauge",
                "How far the window's newest picture lags the stream's own clock.");
    for (const LuCellReport& cell : status.cells) {
        if (!cell.has_figures) continue;
        page.Sample("lumigrid_window_behind_seconds", WindowLabels(cell),
                    std::to_string(cell.figures.behind_ms / 1000.0));
    }
    return page.Bytes();
}
