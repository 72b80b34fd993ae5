/*
 * Copies a window's pixels out of the X server over a private XCB connection, opened by the first
 * grab and kept for later ones. A grab asks for the window's size, clips it to the target, checks
 * the pixel layout and fetches just the clipped part. The target is written only after the last
 * check has passed. A failed connection is remembered, so later grabs return false at once.
 */
#include "luwindowgrab.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "stdafx.h"

namespace {

// XCB replies are allocated with malloc, so they must go back through free, not delete.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// The copy loop reads the reply as a plain array of 32-bit words without row padding. Depth 24
// passes when the server stores it in 32 bits per pixel, and fails when it is packed into 24.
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

}  // namespace

LuWindowGrab::~LuWindowGrab() {
    if (connection_ != nullptr) {
        xcb_disconnect(connection_);
    }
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
        connection_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection_) != 0) {
            LU_WARN("capture: no X connection of its own, screen grabs go through Qt");
            // xcb_connect returns an object even on failure, and that object still has to be
            // released.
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
    error = nullptr;
    if (geometry == nullptr || geometry->width == 0 || geometry->height == 0) {
        return false;
    }
    // Clipping also moves the origin of the request: a window 100 wide placed at x = -10 in a
    // target 50 wide gives an area from 0 to 49, read from window column 0 - (-10) = 10.
    const QRect area =
        QRect(at, QSize(geometry->width, geometry->height)).intersected(target->rect());
    if (area.isEmpty() || !ThirtyTwoBitLittleEndian(xcb_get_setup(connection_), geometry->depth)) {
        return false;
    }
    std::unique_ptr<xcb_get_image_reply_t, FreeDeleter> image(xcb_get_image_reply(
        connection_,
        xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, id,
                      static_cast<int16_t>(area.x() - at.x()),
                      static_cast<int16_t>(area.y() - at.y()), static_cast<uint16_t>(area.width()),
                      static_cast<uint16_t>(area.height()), ~0u),
        &error));
    std::free(error);
    if (image == nullptr) {
        return false;
    }
    const int row_bytes = area.width() * 4;
    // Keeps the loop below inside the reply: 640 x 480 pixels need 2560 * 480 = 1228800 bytes.
    if (xcb_get_image_data_length(image.get()) < row_bytes * area.height()) {
        return false;
    }
    const auto* source = reinterpret_cast<const quint32*>(xcb_get_image_data(image.get()));
    for (int y = 0; y < area.height(); ++y) {
        auto* row = reinterpret_cast<quint32*>(target->scanLine(area.y() + y)) + area.x();
        const quint32* from = source + static_cast<ptrdiff_t>(y) * area.width();
        // A 24-bit window leaves the fourth byte undefined; the capture is opaque.
        for (int x = 0; x < area.width(); ++x) {
            row[x] = from[x] | 0xff000000u;
        }
    }
    return true;
}
