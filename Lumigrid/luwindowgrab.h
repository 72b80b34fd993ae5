// The pixels of a native window, read from the X server in one request.
#pragma once

#include <QImage>
#include <QPoint>
#include <QWidget>

struct xcb_connection_t;

// A connection of its own, opened on first use, so that a capture never waits behind Qt's
// event traffic and an X error stays a failed grab instead of a process-wide handler's business.
//
// Threads: GUI thread only (captures are grabbed there); connection_ and the flags are written
// and read by that thread alone.
class LuWindowGrab {
public:
    LuWindowGrab() = default;
    ~LuWindowGrab();
    LuWindowGrab(const LuWindowGrab&) = delete;
    LuWindowGrab& operator=(const LuWindowGrab&) = delete;

    // The grab every capture of this process goes through.
    static LuWindowGrab& Shared();

    // Copies the window's pixels, fully opaque, into |target| (32-bit RGB or ARGB) with the
    // window's top left corner at |at|. False, and |target| untouched, when the window cannot
    // be read this way (not viewable, partly off the screen, not 24 or 32 bits deep): the
    // caller then takes it from the screen through Qt.
    bool Into(WId window, QImage* target, const QPoint& at);

private:
    xcb_connection_t* connection_ = nullptr;
    bool failed_ = false;
};
