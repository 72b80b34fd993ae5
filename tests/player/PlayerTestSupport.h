// Helpers for the player tests: real X11 windows under the test display, pixel read-back,
// testsrc2 colour checks, and capture of the process's log lines.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Logger.h"

namespace lutest {

struct Rgb {
    int r, g, b;
};

// A window's pixels as read back from the X server.
struct Picture {
    int w = 0;
    int h = 0;
    std::vector<uint32_t> px;  // 0xRRGGBB
    Rgb At(int x, int y) const {
        uint32_t p = px[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)];
        return Rgb{static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff),
                   static_cast<int>(p & 0xff)};
    }
    bool empty() const { return px.empty(); }
};

struct Geometry {
    int x = 0, y = 0, w = 0, h = 0;
    bool viewable = false;
};

// One Xlib connection of the test. X errors are counted instead of ending the process.
class XDisplay {
public:
    XDisplay();
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    Display* get() const { return dpy_; }
    Window root() const { return DefaultRootWindow(dpy_); }
    // A mapped window with backing store, so that read-back works even while another
    // test's window covers it.
    Window CreateWindow(Window parent, int x, int y, int w, int h, unsigned long bg = 0);
    void DestroyWindow(Window w);
    Geometry GetGeometry(Window w);
    Picture Grab(Window w);
    void Fill(Window w, unsigned long pixel);
    static int ErrorCount();

private:
    Display* dpy_ = nullptr;
};

// testsrc2 draws six vertical bars: red, green, yellow, blue, magenta, cyan. True when
// the picture's top-left |w|x|h| area shows them (moving shapes may cover a few samples).
bool ShowsColourBars(const Picture& p, int w, int h, std::string* why);
// Share of pixels (0..1) that differ between two pictures of the same size.
double DifferentShare(const Picture& a, const Picture& b);
// Share of pixels in the area that have exactly |rgb|.
double ShareOf(const Picture& p, int x0, int y0, int w, int h, uint32_t rgb);

// Polls |done| every 50 ms until it holds or |timeout| passes.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// Keeps every log line of the process (both loggers) for the test to look at.
class LogCapture : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<std::string> Lines();
    size_t Count(const std::string& text);
    bool Contains(const std::string& text) { return Count(text) > 0; }
    void Clear();

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}

private:
    std::vector<std::string> lines_;
};

// Adds a capture to the current logger pair. Call before any player thread runs: the
// loggers' sink lists are not meant to change while others log.
std::shared_ptr<LogCapture> AttachLogCapture();

}  // namespace lutest
