/*
 * Settles Qt's platform through the environment, then probes the X server with a throwaway
 * connection.
 */
#include "app/luplatform.h"

#include <xcb/xcb.h>

#include <cstdlib>

bool LuUseX11Platform(std::string* why) {
    const char* chosen = std::getenv("QT_QPA_PLATFORM");
    // A variable set to empty text counts as not chosen and is overwritten.
    if (chosen != nullptr && chosen[0] != '\0') {
        return true;
    }
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool answered = xcb_connection_has_error(connection) == 0;
    // xcb_connect returns an object even on failure, so both outcomes release it.
    xcb_disconnect(connection);
    if (!answered) {
        const char* display = std::getenv("DISPLAY");
        *why = std::string(
                   "Lumigrid needs an X display (X11, or XWayland on a Wayland desktop); "
                   "none answers at DISPLAY=\"") +
               (display != nullptr ? display : "") + "\"";
    }
    return answered;
}
