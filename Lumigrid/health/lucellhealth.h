// The health of one video window: its state, stall detection and its recent rates.
#pragma once

#include <deque>

#include "health/lucellfigures.h"
#include "health/luwallstatus.h"

// Monotonic milliseconds for LuCellHealth's |now_ms| arguments.
qint64 LuSteadyNowMs();

// Fed with the window's state changes and, while it plays, with its plug-in's figures at a
// steady pace. A playing window whose latest picture is kStallAfterMs old is stalled; it
// plays again as soon as a newer picture comes. Rates are taken over the samples of the last
// kRateWindowMs. Counters of finished plays are kept, so the totals only grow.
//
// Thread contract: a plain value owned by its window, GUI thread only.
class LuCellHealth {
public:
    // A camera that sends nothing for this long is reported, well before the player gives up
    // on it and reopens the stream (StreamSource::kSilenceLimit, 5 s).
    static constexpr qint64 kStallAfterMs = 3000;
    // Rates over a window long enough to smooth out key-frame bursts.
    static constexpr qint64 kRateWindowMs = 10000;

    enum class Change { kNone, kStalled, kResumed };

    // The window's own state changes; kLoading begins a new play.
    void SetState(LuCellState state, qint64 now_ms);
    LuCellState state() const { return state_; }
    // Whether the window has a preview whose figures are worth asking for.
    bool Watched() const {
        return state_ == LuCellState::kPlaying || state_ == LuCellState::kStalled;
    }

    // The figures just read, or null when the plug-in reports none. Says whether the window
    // stalled or resumed with them.
    Change Observe(const LuCellFigures* figures, qint64 now_ms);
    // How long the stall that just ended lasted, from its last picture to its first new one.
    qint64 LastStallMs() const { return last_stall_ms_; }
    // How long ago the stall that began now had its last picture.
    qint64 StalledForMs() const { return stalled_for_ms_; }

    // Whether the refusal of this play's figures text was logged already (once per play).
    bool RefusalLogged() const { return refusal_logged_; }
    void SetRefusalLogged() { refusal_logged_ = true; }

    // Fills everything of |report| but win, name and hidden.
    void Fill(qint64 now_ms, LuCellReport* report) const;

private:
    struct Sample {
        qint64 at_ms;
        qint64 received;
        qint64 shown;
        qint64 late;
        qint64 bytes;
    };

    LuCellState state_ = LuCellState::kIdle;
    // Idle since the window was made.
    qint64 since_ms_ = LuSteadyNowMs();

    // Folds the current play into the totals and forgets it.
    void EndPlay();

    // Of the current play: when it began (for a preview without a picture yet), whether the
    // latest reading had figures, and the latest figures it had.
    qint64 play_began_ms_ = 0;
    bool has_figures_ = false;
    bool seen_figures_ = false;
    LuCellFigures figures_;
    // When figures_ was read: the picture's age is reported as of the answer, not the reading.
    qint64 figures_at_ms_ = 0;
    std::deque<Sample> samples_;
    bool refusal_logged_ = false;
    qint64 stall_began_ms_ = 0;
    qint64 stalled_for_ms_ = 0;
    qint64 last_stall_ms_ = 0;

    // Finished plays, and the stalls of all of them.
    qint64 base_received_ = 0;
    qint64 base_shown_ = 0;
    qint64 base_late_ = 0;
    qint64 base_reconnects_ = 0;
    qint64 base_skipped_ = 0;
    qint64 stalls_ = 0;
};
