/*
 * Keeps the stream choice of each window in step with its cell's width. StartOptions records what
 * the latest start asked for; NoteWidth compares a new width with that record and reports only a
 * flip.
 */
#include "preview/lustreamchoices.h"

int LuStreamChoices::StartOptions(quint64 window, const QJsonObject& channel,
                                  const LuStreamSettings& settings) {
    const LuStreamPick pick = settings.PickFor(channel);
    std::lock_guard<std::mutex> lock(mutex_);
    Cell& cell = cells_[window];
    cell.by_width = pick == LuStreamPick::kByCellWidth;
    cell.sub = pick == LuStreamPick::kSub || (cell.by_width && settings.SubstreamFits(cell.width));
    cell.settings = settings;
    cell.options = settings.OptionsFor(channel) & ~LU_PREVIEW_SUBSTREAM;
    return cell.options | (cell.sub ? LU_PREVIEW_SUBSTREAM : 0);
}

bool LuStreamChoices::NoteWidth(quint64 window, int width, int* options) {
    std::lock_guard<std::mutex> lock(mutex_);
    Cell& cell = cells_[window];
    // Stored even before the first start or with a fixed stream, so a later start can choose by
    // it.
    cell.width = width;
    if (!cell.by_width) return false;
    const bool sub = cell.settings.SubstreamFits(width);
    // With a limit of 960, going from 800 to 900 changes nothing, while 960 asks for the main
    // stream.
    if (sub == cell.sub) return false;
    cell.sub = sub;
    *options = cell.options | (sub ? LU_PREVIEW_SUBSTREAM : 0);
    return true;
}
