/*
 * Combines each window's stream pick, cell width and load into packed preview options. A start
 * stores its base options and the stream it asked for; later width and load notes work out the
 * choice again and report a switch only when it differs from that stored stream. The three calls
 * share one locked table.
 */
#include "preview/lustreamchoices.h"

int LuStreamChoices::StartOptions(quint64 window, const QJsonObject& channel,
                                  const LuStreamSettings& settings) {
    const LuStreamPick pick = settings.PickFor(channel);
    std::lock_guard<std::mutex> lock(mutex_);
    Cell& cell = cells_[window];
    cell.by_width = pick == LuStreamPick::kByCellWidth;
    cell.settings = settings;
    // Reset before WantsSub reads it, or the overload of the window's previous preview would
    // choose this one's stream.
    cell.load.Reset();
    cell.sub = pick == LuStreamPick::kSub || (cell.by_width && WantsSub(cell));
    cell.options = settings.OptionsFor(channel) & ~LU_PREVIEW_SUBSTREAM;
    return cell.options | (cell.sub ? LU_PREVIEW_SUBSTREAM : 0);
}

bool LuStreamChoices::NoteWidth(quint64 window, int width, int* options) {
    std::lock_guard<std::mutex> lock(mutex_);
    Cell& cell = cells_[window];
    cell.width = width;
    // The width is kept even here, so a later start that follows the width can use it.
    if (!cell.by_width) return false;
    const bool sub = WantsSub(cell);
    if (sub == cell.sub) return false;
    cell.sub = sub;
    *options = cell.options | (sub ? LU_PREVIEW_SUBSTREAM : 0);
    return true;
}

LuLoadSwitch LuStreamChoices::NoteLoad(quint64 window, bool skipping, qint64 now_ms) {
    LuLoadSwitch change;
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = cells_.find(window);
    if (it == cells_.end() || !it->by_width) return change;
    Cell& cell = *it;
    if (!cell.load.Observe(skipping, now_ms)) return change;
    // A narrow cell plays its sub-stream whatever its load.
    const bool sub = WantsSub(cell);
    if (sub == cell.sub) return change;
    cell.sub = sub;
    change.switched = true;
    change.to_sub = sub;
    change.options = cell.options | (sub ? LU_PREVIEW_SUBSTREAM : 0);
    change.after_ms = cell.load.DecidedAfterMs();
    return change;
}
