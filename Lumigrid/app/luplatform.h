// Which windowing platform the wall runs on: X11, also on a Wayland desktop (through XWayland).
#pragma once

#include <string>

// The device plug-ins draw into the cells' native windows through X11, so the wall needs X11
// windows: on a Wayland desktop Qt would pick its Wayland platform, whose native windows are
// none. Unless the user chose a platform (QT_QPA_PLATFORM set), this asks Qt for its X11
// platform and checks that an X display answers. Call before the application object exists.
// False, with |why| (one line for the user), when no X display answers.
bool LuUseX11Platform(std::string* why);
