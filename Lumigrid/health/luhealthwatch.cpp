#include "health/luhealthwatch.h"

#include "Redact.h"
#include "canvas/lucellgrid.h"
#include "canvas/lusceneitem.h"
#include "app/stdafx.h"
#include "preview/videomanager.h"

constexpr int LuHealthWatch::kPollIntervalMs;

LuHealthWatch::LuHealthWatch(const LuCellGrid& grid, VideoManager& video)
    : grid_(grid), video_(video) {
    connect(&timer_, &QTimer::timeout, this, &LuHealthWatch::OnPoll);
    timer_.start(kPollIntervalMs);
}

void LuHealthWatch::OnPoll() {
    const qint64 now_ms = LuSteadyNowMs();
    for (LuSceneItem* item : grid_.Items()) {
        // Only windows the video manager reported as started have a preview worth asking.
        if (item->Health().Watched()) {
            PollItem(item, now_ms);
        }
    }
}

void LuHealthWatch::PollItem(LuSceneItem* item, qint64 now_ms) {
    QByteArray text;
    const int length = video_.PreviewFigures(LuVideoKey(item), &text);
    if (length < 0) {
        item->ObserveFigures(nullptr, now_ms);
        return;
    }
    LuCellFigures figures;
    QString why;
    if (length >= text.size() + 1) {
        why = QStringLiteral("%1 bytes, longer than the %2 accepted").arg(length).arg(text.size());
    } else if (LuParseCellFigures(text, &figures, &why)) {
        item->ObserveFigures(&figures, now_ms);
        NoteLoad(item, figures, now_ms);
        return;
    }
    if (!item->FiguresRefusalLogged()) {
        item->SetFiguresRefusalLogged();
        LU_WARN("window {}: figures of its plug-in ignored until its next play: {}: {}",
                item->Index(), LuStr(why), lu::Redact(LuStr(QString::fromUtf8(text.left(200)))));
    }
    item->ObserveFigures(nullptr, now_ms);
}

void LuHealthWatch::NoteLoad(LuSceneItem* item, const LuCellFigures& figures, qint64 now_ms) {
    bool taken = false;
    const LuLoadSwitch change = video_.NoteLoad(LuVideoKey(item), figures.skipping, now_ms, &taken);
    if (!change.switched) return;
    const std::string name = lu::Redact(LuStr(item->ChannelName()));
    const double seconds = change.after_ms / 1000.0;
    const char* const outcome = taken ? "" : "; its plug-in cannot play it";
    if (change.to_sub) {
        LU_INFO(
            "window {} ({}): to its sub-stream, its preview kept skipping pictures for {:.1f} s{}",
            item->Index(), name, seconds, outcome);
    } else {
        LU_INFO(
            "window {} ({}): back to its main stream, its preview skipped nothing for {:.1f} s{}",
            item->Index(), name, seconds, outcome);
    }
}

std::vector<LuCellReport> LuHealthWatch::Reports() const {
    const qint64 now_ms = LuSteadyNowMs();
    const int in_layout = grid_.CellRects().size();
    std::vector<LuCellReport> reports;
    for (LuSceneItem* item : grid_.Items()) {
        // With nine cells, windows 0 to 8 are inside. Window 12 is reported only while it is
        // watched, and then as hidden.
        const bool inside = item->Index() < in_layout;
        if (!inside && !item->Health().Watched()) {
            continue;
        }
        LuCellReport report;
        item->Health().Fill(now_ms, &report);
        report.win = item->Index();
        report.name = item->ChannelName();
        // The viewable flag counts only with current figures; without them, layout and item
        // visibility decide.
        report.hidden =
            !inside || !item->isVisible() || (report.has_figures && !report.figures.viewable);
        reports.push_back(report);
    }
    return reports;
}
