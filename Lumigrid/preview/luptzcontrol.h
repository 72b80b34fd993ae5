// Camera control of the wall's windows: finds the window a command is for and hands the
// command to its camera's lane.
#pragma once

#include <QString>

#include <functional>
#include <future>

#include "LuDevicePlugin.h"
#include "preview/luptzlanes.h"
#include "preview/luptzoutcome.h"

class LuCellGrid;
class VideoManager;

// Thread contract: the commands are asked on the GUI thread and answer at once with a future;
// the camera is asked on the lanes' threads, never on the GUI thread. The outcome is ready
// within a few seconds per command waiting before it in its lane.
class LuPtzControl {
public:
    // |grid| and |video| outlive this object.
    LuPtzControl(const LuCellGrid& grid, VideoManager& video);

    // Speed of a move that names none (the configuration's "ctrlspeed"), kept within 1..9.
    void SetDefaultSpeed(int speed);
    int DefaultSpeed() const { return default_speed_; }

    // |window|: a window's index, or -1 for the current (selected) one. |speed| 0: the
    // default; above 9: 9.
    std::shared_future<LuPtzOutcome> Move(int window, _E_PTZ_COMMAND_ command, int speed);
    std::shared_future<LuPtzOutcome> Stop(int window);
    // The presets as a JSON array [{"index": 1, "name": "..."}, ...] in the outcome.
    std::shared_future<LuPtzOutcome> Presets(int window);
    std::shared_future<LuPtzOutcome> GotoPreset(int window, int index);

private:
    // One SDK call on the window's preview: its result (negative: failed).
    using Call = std::function<int(int preview, LuPtzOutcome* outcome)>;
    std::shared_future<LuPtzOutcome> Submit(int window, LuPtzLanes::Kind kind, Call call);

    // Fixed at construction.
    const LuCellGrid& grid_;
    VideoManager& video_;
    // GUI thread only.
    int default_speed_ = 2;
    // Last: destroyed first, it waits for the commands running on its threads.
    LuPtzLanes lanes_;
};
