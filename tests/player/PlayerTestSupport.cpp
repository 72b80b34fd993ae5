/*
 * Gives the player tests their own view of the X server and of the log. A test makes windows
 * through XDisplay, reads them back with Grab as plain 0xRRGGBB pixels, and passes those pictures
 * to the colour and difference checks, usually inside WaitUntil because the picture arrives later.
 * The X error count is shared by the whole process and is not reset here, so a test has to compare
 * it with an earlier reading. LogCapture is filled by logging threads and read by the test under
 * one mutex.
 */
#include "PlayerTestSupport.h"

#include <atomic>
#include <cstdlib>

namespace lutest {

namespace {

std::atomic<int> g_x_errors_{0};

// Xlib's default handler would end the process on a protocol error; the return value of this one
// is ignored.
int CountXError(Display*, XErrorEvent*) {
    ++g_x_errors_;
    return 0;
}

// Values from 100 to 150 are neither high nor low, so a washed-out or half-blended colour matches
// no bar.
bool High(int v) {
    return v > 150;
}
bool Low(int v) {
    return v < 100;
}

bool Matches(const Rgb& c, int r, int g, int b) {
    return (r ? High(c.r) : Low(c.r)) && (g ? High(c.g) : Low(c.g)) && (b ? High(c.b) : Low(c.b));
}

}  // namespace

XDisplay::XDisplay() {
    dpy_ = XOpenDisplay(nullptr);
    if (dpy_ == nullptr) {
        std::fprintf(stderr, "cannot open X display %s\n", std::getenv("DISPLAY"));
        std::abort();
    }
    XSetErrorHandler(CountXError);
}

XDisplay::~XDisplay() {
    XCloseDisplay(dpy_);
}

int XDisplay::ErrorCount() {
    return g_x_errors_;
}

Window XDisplay::CreateWindow(Window parent, int x, int y, int w, int h, unsigned long bg) {
    XSetWindowAttributes attrs{};
    attrs.background_pixel = bg;
    attrs.backing_store = Always;
    attrs.override_redirect = True;
    Window win = XCreateWindow(
        dpy_, parent, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), 0, CopyFromParent,
        InputOutput, CopyFromParent, CWBackPixel | CWBackingStore | CWOverrideRedirect, &attrs);
    XMapRaised(dpy_, win);
    // Waits until the server has handled the requests, so another connection can use the window id
    // at once.
    XSync(dpy_, False);
    return win;
}

void XDisplay::DestroyWindow(Window w) {
    XDestroyWindow(dpy_, w);
    XSync(dpy_, False);
}

Geometry XDisplay::GetGeometry(Window w) {
    Geometry g;
    XWindowAttributes a{};
    if (XGetWindowAttributes(dpy_, w, &a)) {
        g.x = a.x;
        g.y = a.y;
        g.w = a.width;
        g.h = a.height;
        g.viewable = a.map_state == IsViewable;
    }
    return g;
}

Picture XDisplay::Grab(Window w) {
    Picture p;
    Geometry g = GetGeometry(w);
    // XGetImage on an unmapped window is an X error, so such a window gives an empty picture
    // instead.
    if (g.w <= 0 || g.h <= 0 || !g.viewable) return p;
    XImage* img = XGetImage(dpy_, w, 0, 0, static_cast<unsigned>(g.w), static_cast<unsigned>(g.h),
                            AllPlanes, ZPixmap);
    if (img == nullptr) return p;
    p.w = g.w;
    p.h = g.h;
    p.px.resize(static_cast<size_t>(g.w) * static_cast<size_t>(g.h));
    for (int y = 0; y < g.h; ++y) {
        for (int x = 0; x < g.w; ++x) {
            unsigned long v = XGetPixel(img, x, y);
            p.px[static_cast<size_t>(y) * static_cast<size_t>(g.w) + static_cast<size_t>(x)] =
                static_cast<uint32_t>(v & 0xffffff);
        }
    }
    XDestroyImage(img);
    return p;
}

void XDisplay::Fill(Window w, unsigned long pixel) {
    Geometry g = GetGeometry(w);
    GC gc = XCreateGC(dpy_, w, 0, nullptr);
    XSetForeground(dpy_, gc, pixel);
    XFillRectangle(dpy_, w, gc, 0, 0, static_cast<unsigned>(g.w), static_cast<unsigned>(g.h));
    XFreeGC(dpy_, gc);
    XSync(dpy_, False);
}

bool ShowsColourBars(const Picture& p, int w, int h, std::string* why) {
    static const struct {
        const char* name;
        int r, g, b;
    } kBars[6] = {{"red", 1, 0, 0},  {"green", 0, 1, 0},   {"yellow", 1, 1, 0},
                  {"blue", 0, 0, 1}, {"magenta", 1, 0, 1}, {"cyan", 0, 1, 1}};
    if (p.empty() || p.w < w || p.h < h || w < 12 || h < 12) {
        *why = "no picture of at least the expected size";
        return false;
    }
    const int kSamples = 10;
    for (int i = 0; i < 6; ++i) {
        // The middle of bar i: for w = 640, bar 0 is sampled at x = 53 and bar 5 at x = 586.
        int x = (2 * i + 1) * w / 12;
        int hits = 0;
        for (int s = 0; s < kSamples; ++s) {
            // Samples start an eighth of the way down and stay above the bottom edge: for h = 360
            // they run from y = 45 to y = 326.
            int y = h / 8 + s * (h - h / 8 - 2) / kSamples;
            if (Matches(p.At(x, y), kBars[i].r, kBars[i].g, kBars[i].b)) ++hits;
        }
        if (hits < kSamples / 2) {
            Rgb c = p.At(x, h / 2);
            char buf[160];
            std::snprintf(buf, sizeof buf,
                          "bar %d should be %s: %d of %d samples match (centre %d,%d,%d)", i,
                          kBars[i].name, hits, kSamples, c.r, c.g, c.b);
            *why = buf;
            return false;
        }
    }
    return true;
}

double DifferentShare(const Picture& a, const Picture& b) {
    // Pictures that cannot be compared count as wholly different, which also avoids dividing by
    // zero.
    if (a.w != b.w || a.h != b.h || a.empty()) return 1.0;
    size_t diff = 0;
    for (size_t i = 0; i < a.px.size(); ++i) diff += a.px[i] != b.px[i];
    return static_cast<double>(diff) / static_cast<double>(a.px.size());
}

// The area is clipped at the right and bottom edges, and only pixels inside count towards the
// total; x0 and y0 must not be negative.
double ShareOf(const Picture& p, int x0, int y0, int w, int h, uint32_t rgb) {
    if (p.empty() || w <= 0 || h <= 0) return 0.0;
    size_t hits = 0, total = 0;
    for (int y = y0; y < y0 + h && y < p.h; ++y) {
        for (int x = x0; x < x0 + w && x < p.w; ++x) {
            ++total;
            hits +=
                p.px[static_cast<size_t>(y) * static_cast<size_t>(p.w) + static_cast<size_t>(x)] ==
                rgb;
        }
    }
    return total ? static_cast<double>(hits) / static_cast<double>(total) : 0.0;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Checked before the deadline, so even a zero timeout tries once.
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::vector<std::string> LogCapture::Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

// Counts lines, not occurrences: a line holding the text twice adds one.
size_t LogCapture::Count(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const auto& l : lines_) n += l.find(text) != std::string::npos;
    return n;
}

void LogCapture::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}

// The base sink already holds mutex_ here, so locking it again would deadlock. The payload is only
// a view, hence the copy.
void LogCapture::sink_it_(const spdlog::details::log_msg& msg) {
    lines_.emplace_back(msg.payload.data(), msg.payload.size());
}

std::shared_ptr<LogCapture> AttachLogCapture() {
    auto capture = std::make_shared<LogCapture>();
    capture->set_level(spdlog::level::trace);
    for (auto lg : {Logger::Lo(), Logger::Hi()}) {
        if (lg) lg->sinks().push_back(capture);
    }
    return capture;
}

}  // namespace lutest

// Sanitizer builds: SDL's video start-up keeps a D-Bus connection buffer that it never
// frees; that is the library's, not ours.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}
