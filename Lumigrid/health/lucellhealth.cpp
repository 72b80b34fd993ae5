#include "health/lucellhealth.h"

#include <algorithm>
#include <chrono>

// Definitions for the in-class constants, required before C++17 wherever one is bound to a
// reference.
constexpr qint64 LuCellHealth::kStallAfterMs;
constexpr qint64 LuCellHealth::kRateWindowMs;

qint64 LuSteadyNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void LuCellHealth::EndPlay() {
    if (seen_figures_) {
        base_received_ += figures_.received;
        base_shown_ += figures_.shown;
        base_late_ += figures_.late;
        base_reconnects_ += figures_.reconnects;
        base_skipped_ += figures_.skipped;
    }
    has_figures_ = false;
    seen_figures_ = false;
    figures_ = LuCellFigures();
    samples_.clear();
    refusal_logged_ = false;
}

void LuCellHealth::SetState(LuCellState state, qint64 now_ms) {
    const bool was_watched = Watched();
    // Done before the test for an unchanged state, so that a repeated kLoading still starts
    // afresh. A move between playing and stalled stays within the same play.
    if (state == LuCellState::kLoading ||
        (was_watched && state != LuCellState::kPlaying && state != LuCellState::kStalled)) {
        EndPlay();
    }
    if (state == state_) {
        return;
    }
    state_ = state;
    since_ms_ = now_ms;
    // Set only on entry from an unwatched state, so a stall and its end do not move the start of
    // the play.
    if (!was_watched && Watched()) {
        play_began_ms_ = now_ms;
    }
}

LuCellHealth::Change LuCellHealth::Observe(const LuCellFigures* figures, qint64 now_ms) {
    if (!Watched()) {
        return Change::kNone;
    }
    // Without figures only this flag drops; figures_ and seen_figures_ stay, so the totals keep
    // what was last read.
    has_figures_ = figures != nullptr;
    if (figures == nullptr) {
        return Change::kNone;
    }
    seen_figures_ = true;
    figures_ = *figures;
    figures_at_ms_ = now_ms;
    samples_.push_back(
        Sample{now_ms, figures->received, figures->shown, figures->late, figures->bytes});
    // The sample just added carries |now_ms| and is never older than the limit, so the deque
    // cannot run empty here.
    while (samples_.front().at_ms < now_ms - kRateWindowMs) {
        samples_.pop_front();
    }

    // A preview that never had a picture has been without one since it began to play.
    const qint64 age =
        figures->last_picture_age_ms >= 0 ? figures->last_picture_age_ms : now_ms - play_began_ms_;
    const qint64 last_picture_at = now_ms - age;
    // Read at 10000 with an age of 3200, the stall is dated back to its last picture at 6800 and
    // StalledForMs gives 3200.
    if (state_ == LuCellState::kPlaying && age >= kStallAfterMs) {
        state_ = LuCellState::kStalled;
        since_ms_ = now_ms;
        stall_began_ms_ = last_picture_at;
        stalled_for_ms_ = age;
        ++stalls_;
        return Change::kStalled;
    }
    // A picture at 12400 ends that stall after 5600 ms. A play still without a picture yields
    // play_began_ms_ again, which is not greater, so it stays stalled.
    if (state_ == LuCellState::kStalled && last_picture_at > stall_began_ms_) {
        state_ = LuCellState::kPlaying;
        since_ms_ = now_ms;
        last_stall_ms_ = last_picture_at - stall_began_ms_;
        return Change::kResumed;
    }
    return Change::kNone;
}

void LuCellHealth::Fill(qint64 now_ms, LuCellReport* report) const {
    report->state = state_;
    report->since_ms = now_ms - since_ms_;
    report->has_figures = has_figures_ && Watched();
    report->figures = figures_;
    if (figures_.last_picture_age_ms >= 0) {
        report->figures.last_picture_age_ms += std::max<qint64>(0, now_ms - figures_at_ms_);
    }
    report->fps_received = 0;
    report->fps_shown = 0;
    report->kbps = 0;
    report->dropped_late = 0;
    if (samples_.size() >= 2) {
        const Sample& first = samples_.front();
        const Sample& last = samples_.back();
        const double span_ms = static_cast<double>(last.at_ms - first.at_ms);
        if (span_ms > 0) {
            // A plug-in whose counters went backwards reports nothing, not negative rates.
            report->fps_received =
                std::max(0.0, (last.received - first.received) * 1000.0 / span_ms);
            report->fps_shown = std::max(0.0, (last.shown - first.shown) * 1000.0 / span_ms);
            // Bits per millisecond are kilobits per second.
            report->kbps = std::max(0.0, (last.bytes - first.bytes) * 8.0 / span_ms);
        }
        report->dropped_late = std::max<qint64>(0, last.late - first.late);
    }
    const LuCellFigures current = seen_figures_ ? figures_ : LuCellFigures();
    report->total_received = base_received_ + current.received;
    report->total_shown = base_shown_ + current.shown;
    report->total_late = base_late_ + current.late;
    report->total_reconnects = base_reconnects_ + current.reconnects;
    report->total_stalls = stalls_;
    report->total_skipped = base_skipped_ + current.skipped;
}
