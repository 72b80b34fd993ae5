// Keeps the canvas's playing windows fed with their plug-ins' figures and reports the health
// of every window.
#pragma once

#include <QObject>
#include <QTimer>

#include <vector>

#include "luwallstatus.h"

class LuCanvas;
class LuSceneItem;

// Thread contract: GUI thread only, like the canvas and its windows.
class LuHealthWatch : public QObject {
    Q_OBJECT

public:
    // Reading the figures of a preview costs a few microseconds; twice a second shows a stall
    // well within a second of LuCellHealth::kStallAfterMs.
    static constexpr int kPollIntervalMs = 500;

    // |canvas| owns the windows and outlives this object.
    explicit LuHealthWatch(LuCanvas& canvas);

    // One report per window of the current layout, then one per window outside it that still
    // has a preview (those are hidden), in window order.
    std::vector<LuCellReport> Reports() const;

public slots:
    // Reads the figures of every playing window once.
    void OnPoll();

private:
    void PollItem(LuSceneItem* item, qint64 now_ms);

    // Fixed at construction.
    LuCanvas& canvas_;
    QTimer timer_;
};
