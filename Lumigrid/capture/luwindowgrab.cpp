/*
 * Copies a window's pixels from the X server into a rectangle of the caller's image. A grab opens
 * the connection if there is none, asks for the window's size, clips it to the target and checks
 * the pixel layout, then tries shared memory and after that the socket. Both routes check the
 * length of the reply before they copy, so a failed one has not touched the target. The
 * connection, the segment and the sharing state outlive the grab, and a failure to set up sharing
 * sends later grabs straight to the socket.
 */
#include "capture/luwindowgrab.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/stdafx.h"

namespace {

// xcb allocates replies with malloc, so they must go back through free, not delete.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// CopyOpaque reads whole 32-bit words. With 32 bits per pixel and 32-bit row padding a row of w
// pixels is exactly w * 4 bytes, which is why both routes can pass the width as the stride.
bool ThirtyTwoBitLittleEndian(const xcb_setup_t* setup, uint8_t depth) {
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
        return false;
    }
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
        if (it.data->depth == depth) {
            return it.data->bits_per_pixel == 32 && it.data->scanline_pad == 32;
        }
    }
    return false;
}

// Copies |area|'s pixels, rows of |stride| pixels from |source|, into |target|, made opaque.
void CopyOpaque(const quint32* source, int stride, QImage* target, const QRect& area) {
    for (int y = 0; y < area.height(); ++y) {
        auto* row = reinterpret_cast<quint32*>(target->scanLine(area.y() + y)) + area.x();
        const quint32* from = source + static_cast<ptrdiff_t>(y) * stride;
        // A 24-bit window leaves the fourth byte undefined; the capture is opaque.
        for (int x = 0; x < area.width(); ++x) {
            // For example 0x00336699 becomes 0xff336699.
            row[x] = from[x] | 0xff000000u;
        }
    }
}

}  // namespace

LuWindowGrab::~LuWindowGrab() {
    if (connection_ != nullptr) {
        // Detaching needs the connection, so the segment goes first.
        DropSegment();
        xcb_disconnect(connection_);
    }
}

void LuWindowGrab::DropSegment() {
    if (segment_ == nullptr) {
        return;
    }
    xcb_shm_detach(connection_, segment_xid_);
    // Sends the detach now; left in xcb's buffer, it would let the server hold the old memory
    // until some later request.
    xcb_flush(connection_);
    shmdt(segment_);
    segment_ = nullptr;
    segment_bytes_ = 0;
}

bool LuWindowGrab::SegmentFor(size_t bytes) {
    if (sharing_ == Sharing::kOff) {
        return false;
    }
    // The segment grows but never shrinks: one made for 1920x1080 (8,294,400 bytes) also serves
    // 800x600 (1,920,000 bytes).
    if (segment_ != nullptr && segment_bytes_ >= bytes) {
        return true;
    }
    if (sharing_ == Sharing::kUnknown) {
        std::unique_ptr<xcb_shm_query_version_reply_t, FreeDeleter> version(
            xcb_shm_query_version_reply(connection_, xcb_shm_query_version(connection_), nullptr));
        if (version == nullptr) {
            sharing_ = Sharing::kOff;
            return false;
        }
    }
    // Dropping the old segment first keeps the two from existing side by side, and leaves none
    // behind if a step below fails.
    DropSegment();
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) {
        sharing_ = Sharing::kOff;
        return false;
    }
    void* address = shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        // System V segments outlive their process, so one that could not be attached has to be
        // removed by hand.
        shmctl(id, IPC_RMID, nullptr);
        sharing_ = Sharing::kOff;
        return false;
    }
    const xcb_shm_seg_t xid = xcb_generate_id(connection_);
    // Writable for the server: it puts the pixels there.
    xcb_generic_error_t* error =
        xcb_request_check(connection_, xcb_shm_attach_checked(connection_, xid, id, 0));
    // Removed once both sides hold it, so the segment goes with the last detach even if this
    // process dies.
    shmctl(id, IPC_RMID, nullptr);
    if (error != nullptr) {
        std::free(error);
        shmdt(address);
        // A display on another machine cannot see our memory: the socket it is, for good.
        sharing_ = Sharing::kOff;
        return false;
    }
    sharing_ = Sharing::kOn;
    segment_ = address;
    segment_bytes_ = bytes;
    segment_xid_ = xid;
    return true;
}

bool LuWindowGrab::ThroughSharedMemory(uint32_t window, int x, int y, int w, int h, QImage* target,
                                       const QPoint& to) {
    // Widened before multiplying, so the product is not computed in int.
    const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
    if (!SegmentFor(bytes)) {
        return false;
    }
    xcb_generic_error_t* error = nullptr;
    std::unique_ptr<xcb_shm_get_image_reply_t, FreeDeleter> reply(xcb_shm_get_image_reply(
        connection_,
        xcb_shm_get_image(connection_, window, static_cast<int16_t>(x), static_cast<int16_t>(y),
                          static_cast<uint16_t>(w), static_cast<uint16_t>(h), ~0u,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, segment_xid_, 0),
        &error));
    std::free(error);
    // The pixels are in the segment, not in the reply. After a short reply the rest could still be
    // an earlier grab's picture.
    if (reply == nullptr || reply->size < bytes) {
        return false;
    }
    CopyOpaque(static_cast<const quint32*>(segment_), w, target, QRect(to, QSize(w, h)));
    return true;
}

bool LuWindowGrab::ThroughSocket(uint32_t window, int x, int y, int w, int h, QImage* target,
                                 const QPoint& to) {
    xcb_generic_error_t* error = nullptr;
    std::unique_ptr<xcb_get_image_reply_t, FreeDeleter> image(
        xcb_get_image_reply(connection_,
                            xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window,
                                          static_cast<int16_t>(x), static_cast<int16_t>(y),
                                          static_cast<uint16_t>(w), static_cast<uint16_t>(h), ~0u),
                            &error));
    std::free(error);
    if (image == nullptr || xcb_get_image_data_length(image.get()) < w * h * 4) {
        return false;
    }
    // The data lies inside the reply's own allocation, so the reply must live until the copy is
    // done.
    CopyOpaque(reinterpret_cast<const quint32*>(xcb_get_image_data(image.get())), w, target,
               QRect(to, QSize(w, h)));
    return true;
}

LuWindowGrab& LuWindowGrab::Shared() {
    static LuWindowGrab grab;
    return grab;
}

bool LuWindowGrab::Into(WId window, QImage* target, const QPoint& at) {
    if (failed_ || window == 0 || target == nullptr || target->depth() != 32) {
        return false;
    }
    if (connection_ == nullptr) {
        // xcb_connect returns an object even on failure, and it still has to be disconnected. The
        // pointer is then cleared so the destructor does not do it again, and failed_ keeps later
        // grabs from trying.
        connection_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection_) != 0) {
            LU_WARN("capture: no X connection of its own, screen grabs go through Qt");
            xcb_disconnect(connection_);
            connection_ = nullptr;
            failed_ = true;
            return false;
        }
    }
    const auto id = static_cast<xcb_window_t>(window);
    // Errors are taken with their replies; left to the event queue they would pile up there.
    xcb_generic_error_t* error = nullptr;
    std::unique_ptr<xcb_get_geometry_reply_t, FreeDeleter> geometry(
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, id), &error));
    std::free(error);
    if (geometry == nullptr || geometry->width == 0 || geometry->height == 0) {
        return false;
    }
    const QRect area =
        QRect(at, QSize(geometry->width, geometry->height)).intersected(target->rect());
    if (area.isEmpty() || !ThirtyTwoBitLittleEndian(xcb_get_setup(connection_), geometry->depth)) {
        return false;
    }
    // Turns the clipped area back into window coordinates: a window placed at x = -50 is read from
    // its column 50 and lands in the target's column 0.
    const int x = area.x() - at.x();
    const int y = area.y() - at.y();
    // A refused shared-memory read does not turn sharing off, so the next grab tries it first
    // again.
    return ThroughSharedMemory(id, x, y, area.width(), area.height(), target, area.topLeft()) ||
           ThroughSocket(id, x, y, area.width(), area.height(), target, area.topLeft());
}
