/*
 * Translates a window type into Qt flags and makes an existing X11 window match such flags.
 * LuRetypeX11Window reads only the type bits of what LuWindowFlags returns. It then sets
 * override-redirect, the type list and the state, in that order, over one short-lived connection.
 */
#include "window/luwindowtype.h"

#include <vector>

// Last: Xlib's macros would collide with Qt's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

Qt::WindowFlags LuWindowFlags(LuWindowType type) {
    switch (type) {
        case LuWindowType::kTaskbar:
            return Qt::FramelessWindowHint | Qt::Window;
        case LuWindowType::kTool:
            return Qt::FramelessWindowHint | Qt::Tool;
        case LuWindowType::kTopmost:
            break;
    }
    return Qt::FramelessWindowHint | Qt::ToolTip;
}

bool LuRetypeX11Window(unsigned long id, Qt::WindowFlags flags) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return false;
    }
    // Qt::Tool (0xb) and Qt::ToolTip (0xd) both contain the bit of Qt::Window (0x1), so the masked
    // value is compared whole, not bit by bit.
    const Qt::WindowFlags type = flags & Qt::WindowType_Mask;
    const bool topmost = type == Qt::ToolTip;

    XSetWindowAttributes attributes{};
    attributes.override_redirect = topmost ? True : False;
    XChangeWindowAttributes(display, id, CWOverrideRedirect, &attributes);

    std::vector<Atom> types;
    if (topmost) {
        types.push_back(XInternAtom(display, "_NET_WM_WINDOW_TYPE_TOOLTIP", False));
    } else if (type == Qt::Tool) {
        types.push_back(XInternAtom(display, "_NET_WM_WINDOW_TYPE_UTILITY", False));
    }
    // Frameless, as all our types are.
    types.push_back(XInternAtom(display, "_KDE_NET_WM_WINDOW_TYPE_OVERRIDE", False));
    // Window managers take the first type they know, so the plain one comes last as the fallback.
    types.push_back(XInternAtom(display, "_NET_WM_WINDOW_TYPE_NORMAL", False));
    XChangeProperty(display, id, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(types.data()),
                    static_cast<int>(types.size()));

    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    if (topmost) {
        Atom above = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
        XChangeProperty(display, id, state, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&above), 1);
    } else {
        XDeleteProperty(display, id, state);
    }
    // Waits until the server has handled the requests, so a later map from another connection
    // finds them done.
    XSync(display, False);
    XCloseDisplay(display);
    return true;
}
