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

    // The exports of plug-in |name| (the <X> above) found in the opened |library|.
    static LuPluginExports Bind(void* library, const std::string& name);
};
