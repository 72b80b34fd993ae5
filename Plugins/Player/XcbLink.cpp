#include "XcbLink.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <mutex>

#include "Logger.h"

namespace {

// Guards the three below. Written and read by every thread that checks, moves or asks
// about a window; held for one request and its reply.
std::mutex g_xcb_mutex_;
xcb_connection_t* g_xcb_ = nullptr;
// Counts connections, so a question asked on one is never answered on a later one.
uint64_t g_xcb_generation_ = 0;

xcb_connection_t* XcbLocked(std::string* why) {
    if (g_xcb_ != nullptr && xcb_connection_has_error(g_xcb_)) {
        xcb_disconnect(g_xcb_);
        g_xcb_ = nullptr;
    }
    if (g_xcb_ == nullptr) {
        g_xcb_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(g_xcb_)) {
            xcb_disconnect(g_xcb_);
            g_xcb_ = nullptr;
            *why = "cannot connect to the X display";
        } else {
            ++g_xcb_generation_;
        }
    }
    return g_xcb_;
}

}  // namespace

bool XcbLink::Connect(std::string* why) {
    std::lock_guard<std::mutex> lock(g_xcb_mutex_);
    return XcbLocked(why) != nullptr;
}

bool XcbLink::WindowExists(unsigned int window, std::string* why) {
    if (window == 0) {
        *why = "window id 0 names no window";
        return false;
    }
    std::lock_guard<std::mutex> lock(g_xcb_mutex_);
    xcb_connection_t* conn = XcbLocked(why);
    if (conn == nullptr) return false;
    xcb_generic_error_t* err = nullptr;
    xcb_get_window_attributes_reply_t* reply =
        xcb_get_window_attributes_reply(conn, xcb_get_window_attributes(conn, window), &err);
    bool ok = reply != nullptr;
    if (!ok) {
        *why = fmt::format("X error {} for window 0x{:x}: no such window",
                           err ? static_cast<int>(err->error_code) : -1, window);
    }
    std::free(reply);
    std::free(err);
    return ok;
}

// SDL moves an adopted window in root coordinates and moves it again on every resize,
// which puts a child window of the display program in the wrong place; the event's
// position is within the parent, so the window is configured directly.
bool XcbLink::MoveResize(unsigned int window, int x, int y, int w, int h, std::string* why) {
    std::lock_guard<std::mutex> lock(g_xcb_mutex_);
    xcb_connection_t* conn = XcbLocked(why);
    if (conn == nullptr) return false;
    const uint32_t values[4] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y),
                                static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
    const uint16_t mask = XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                          XCB_CONFIG_WINDOW_HEIGHT;
    // Checked, so the server has applied it before SDL reads the geometry back.
    xcb_generic_error_t* err =
        xcb_request_check(conn, xcb_configure_window_checked(conn, window, mask, values));
    bool ok = err == nullptr;
    if (!ok) {
        *why = fmt::format("X error {} configuring window 0x{:x}",
                           static_cast<int>(err->error_code), window);
    }
    std::free(err);
    return ok;
}

void XcbLink::Viewability::Ask(unsigned int window) {
    if (pending_) return;
    std::lock_guard<std::mutex> lock(g_xcb_mutex_);
    std::string why;
    xcb_connection_t* conn = XcbLocked(&why);
    if (conn == nullptr) return;
    sequence_ = xcb_get_window_attributes(conn, window).sequence;
    generation_ = g_xcb_generation_;
    pending_ = true;
    xcb_flush(conn);
}

bool XcbLink::Viewability::Answer() {
    if (!pending_) return viewable_;
    pending_ = false;
    std::lock_guard<std::mutex> lock(g_xcb_mutex_);
    // A connection that broke meanwhile gives no answer: keep the last one.
    if (g_xcb_ == nullptr || generation_ != g_xcb_generation_) return viewable_;
    xcb_generic_error_t* err = nullptr;
    xcb_get_window_attributes_reply_t* reply = xcb_get_window_attributes_reply(
        g_xcb_, xcb_get_window_attributes_cookie_t{sequence_}, &err);
    if (reply != nullptr) {
        // Viewable: the window and all its ancestors are mapped. Unmapped, or under an
        // unmapped parent (a cell its layout hides), it shows nothing. A window of no area
        // is unmapped by its toolkit, X windows cannot have one.
        viewable_ = reply->map_state == XCB_MAP_STATE_VIEWABLE;
    } else if (err != nullptr) {
        // The window is gone: drawing into it would only raise X errors.
        viewable_ = false;
    }
    std::free(reply);
    std::free(err);
    return viewable_;
}
