// The pixels of a native window, read from the X server in one request.
#pragma once

#include <QImage>
#include <QPoint>
#include <QWidget>

#include <cstddef>
#include <cstdint>

struct xcb_connection_t;

// A connection of its own, opened on first use, so that a capture never waits behind Qt's
// event traffic and an X error stays a failed grab instead of a process-wide handler's business.
// Where the X server shares memory with us (MIT-SHM, a local display) it writes the pixels into
// a segment kept from one grab to the next; otherwise they come through the socket.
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
    // Reads |w| x |h| pixels at |x|,|y| of |window| into |target| at |to|; false when the
    // X server refused.
    bool ThroughSocket(uint32_t window, int x, int y, int w, int h, QImage* target,
                       const QPoint& to);
    bool ThroughSharedMemory(uint32_t window, int x, int y, int w, int h, QImage* target,
                             const QPoint& to);
    // A segment of at least |bytes|, attached on both sides; false when sharing is not to be.
    bool SegmentFor(size_t bytes);
    void DropSegment();

    xcb_connection_t* connection_ = nullptr;
    bool failed_ = false;
    // Whether the server may share memory: unknown until the first grab asks, and off for good
    // once attaching failed (a remote display, a server without the extension).
    enum class Sharing { kUnknown, kOn, kOff } sharing_ = Sharing::kUnknown;
    void* segment_ = nullptr;
    size_t segment_bytes_ = 0;
    uint32_t segment_xid_ = 0;
};
