// Keeps the wall's playing windows fed with their plug-ins' figures, hands their load to the
// choice of their streams, and reports the health of every window.
#pragma once

#include <QObject>
#include <QTimer>

#include <vector>

#include "health/lucellfigures.h"
#include "health/luwallstatus.h"

class LuCellGrid;
class LuSceneItem;
class VideoManager;

// Thread contract: GUI thread only, like the cell grid and its windows.
class LuHealthWatch : public QObject {
    Q_OBJECT

public:
    // Reading the figures of a preview costs a few microseconds; twice a second shows a stall
    // well within a second of LuCellHealth::kStallAfterMs.
    static constexpr int kPollIntervalMs = 500;

    // |grid| and |video| outlive this object.
    LuHealthWatch(const LuCellGrid& grid, VideoManager& video);

    // One report per window of the current layout, then one per window outside it that still
    // has a preview (those are hidden), in window order.
    std::vector<LuCellReport> Reports() const;

public slots:
    // Reads the figures of every playing window once.
    void OnPoll();

private:
    void PollItem(LuSceneItem* item, qint64 now_ms);
    // Hands the load the figures show to the stream choice of |item|'s preview.
    void NoteLoad(LuSceneItem* item, const LuCellFigures& figures, qint64 now_ms);

    // Fixed at construction.
    const LuCellGrid& grid_;
    VideoManager& video_;
    QTimer timer_;
};
