// What the control API asks of the wall it serves.
#pragma once

#include <QJsonObject>
#include <QMargins>
#include <QRect>

#include <future>
#include <vector>

#include "LuDevicePlugin.h"
#include "capture/lucapture.h"
#include "preview/luptzoutcome.h"
#include "health/luwallstatus.h"

// Implemented by the main window; a test may stand in for it. Thread contract: every call
// comes on the GUI thread, from inside a control request, and must not wait for the network.
class LuWallHost {
public:
    virtual ~LuWallHost() = default;

    // Video. False once the wall has released its video for closing; the other video calls
    // are made only while it is true.
    virtual bool HasVideo() const = 0;
    // Plays the request's channels, from the pressed window on (|replace|: every window is
    // stopped first and the window count adapted); false when the request is refused.
    virtual bool Play(QJsonObject& request, bool replace) = 0;
    // Stops every window; false when that failed.
    virtual bool StopAll() = 0;
    // Lays the grid out for |count| windows; false when that failed.
    virtual bool SetWinNum(int count) = 0;
    // The GUI thread's part of a capture of window |index| (-1: the current one).
    virtual LuCapture GrabCapture(int index) = 0;
    // Whether the pressed window plays.
    virtual bool PressedCellPlays() const = 0;
    // One health report per window (LuHealthWatch::Reports).
    virtual std::vector<LuCellReport> CellReports() const = 0;
    // Camera control of window |window| (-1: the current one), answered at once with the
    // outcome to come (LuPtzControl); |speed| 0 is the configured one.
    virtual std::shared_future<LuPtzOutcome> PtzMove(int window, _E_PTZ_COMMAND_ command,
                                                     int speed) = 0;
    virtual std::shared_future<LuPtzOutcome> PtzStop(int window) = 0;
    virtual std::shared_future<LuPtzOutcome> PtzPresets(int window) = 0;
    virtual std::shared_future<LuPtzOutcome> PtzGotoPreset(int window, int index) = 0;

    // Window. Moves and sizes the wall to |rect|; false when its configuration keeps it in
    // place.
    virtual bool MoveWindow(const QRect& rect) = 0;
    virtual void ShowHeader(bool shown) = 0;
    virtual void ShowToolbar(bool shown) = 0;
    virtual void ShowWall(bool shown) = 0;
    virtual void SetTopmost(bool topmost) = 0;
    virtual void SetContentMargins(const QMargins& margins) = 0;
    // Releases the video now and closes the wall once the current reply has been written.
    virtual void CloseWall() = 0;
};
