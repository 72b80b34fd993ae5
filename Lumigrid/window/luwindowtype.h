// The types the main window switches between at run time, and how an existing X11 window is
// given a new type in place.
#pragma once

#include <Qt>

// Every type is frameless.
enum class LuWindowType {
    kTaskbar,  // a normal window with a taskbar entry
    kTool,     // a utility window, no taskbar entry
    kTopmost,  // above all others, out of the window manager's hands
};

Qt::WindowFlags LuWindowFlags(LuWindowType type);

// Gives the existing, unmapped X window |id| the type of |flags|, the way Qt types a new one:
// override-redirect and above the others for the topmost type, a utility or a normal window
// otherwise. Opens a display connection of its own; false when there is no X display.
bool LuRetypeX11Window(unsigned long id, Qt::WindowFlags flags);
