// What became of one camera command of a window.
#pragma once

#include <QByteArray>

enum class LuPtzFailure {
    kNone,
    kNoWindow,       // the request names no window (or none is selected)
    kNotPlaying,     // the window plays nothing
    kUnsupported,    // the window's source offers no camera control
    kNoPtz,          // the camera has no PTZ
    kNotAuthorized,  // the camera refused the user or password
    kNoAnswer,       // the camera did not answer in time
    kBadReply,       // the camera answered something unusable
    kNoPreset,       // the camera has no such preset
    kBusy,           // too many commands wait for this camera already
    kClosing,        // the wall is closing
};

struct LuPtzOutcome {
    LuPtzFailure failure = LuPtzFailure::kNone;
    // The presets as the SDK gives them (a JSON array), for a presets command.
    QByteArray presets;
};

// The failure a LU_PTZ_ERROR_ of the SDK stands for.
LuPtzFailure LuPtzFailureOfSdkError(int error);
