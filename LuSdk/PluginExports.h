// The optional exports of one accepted plug-in, bound once when it is accepted.
#pragma once

#include "LuDevicePlugin.h"

#include <string>

// Each member is null when the plug-in lacks that export (LuDevicePlugin.h says what each
// call does and what its absence means). Bound on the thread that accepts the plug-in and
// never changed afterwards: a copy travels with every device and preview slot of the plug-in,
// so no call ever looks an export up, nor waits for the loader, on its caller's thread.
struct LuPluginExports {
    PFN_DEV_PREVIEW_FIGURES preview_figures = nullptr;  // "<X>_preview_figures"
    PFN_DEV_ABORT_OPEN abort_open = nullptr;            // "<X>_abort_open"
    PFN_DEV_SWITCH_STREAM switch_stream = nullptr;      // "<X>_switch_stream"
    PFN_DEV_PTZ_ACCESS ptz_access = nullptr;            // "<X>_ptz_access"
    PFN_DEV_PTZ_MOVE ptz_move = nullptr;                // "<X>_ptz_move"
    PFN_DEV_PTZ_STOP ptz_stop = nullptr;                // "<X>_ptz_stop"
    PFN_DEV_PTZ_PRESETS ptz_presets = nullptr;          // "<X>_ptz_presets"
    PFN_DEV_PTZ_GOTO_PRESET ptz_goto_preset = nullptr;  // "<X>_ptz_goto_preset"

    // The exports of plug-in |name| (the <X> above) found in the opened |library|.
    static LuPluginExports Bind(void* library, const std::string& name);
};
