#include "xreader.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>

namespace canvas_test {

namespace {

int IgnoreXError(Display*, XErrorEvent*) {
    return 0;
}

Display* D(void* p) {
    return static_cast<Display*>(p);
}

}  // namespace

XReader::XReader() {
    dpy_ = XOpenDisplay(nullptr);
    XSetErrorHandler(IgnoreXError);
}

XReader::~XReader() {
    if (dpy_ != nullptr) {
        XCloseDisplay(D(dpy_));
    }
}

void XReader::KeepContents(unsigned long window) {
    XSetWindowAttributes attrs{};
    attrs.backing_store = Always;
    XChangeWindowAttributes(D(dpy_), window, CWBackingStore, &attrs);
    XSync(D(dpy_), False);
}

Shot XReader::Grab(unsigned long window, const XRect& r) {
    Shot s;
    XImage* img = XGetImage(D(dpy_), window, r.x, r.y, static_cast<unsigned>(r.w),
                            static_cast<unsigned>(r.h), AllPlanes, ZPixmap);
    if (img == nullptr) {
        return s;
    }
    s.w = r.w;
    s.h = r.h;
    s.px.resize(static_cast<size_t>(s.w) * s.h);
    for (int y = 0; y < s.h; ++y) {
        for (int x = 0; x < s.w; ++x) {
            s.px[static_cast<size_t>(y) * s.w + x] =
                static_cast<uint32_t>(XGetPixel(img, x, y) & 0xffffff);
        }
    }
    XDestroyImage(img);
    return s;
}

void XReader::Fill(unsigned long window, uint32_t rgb) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(D(dpy_), window, &a)) {
        return;
    }
    GC gc = XCreateGC(D(dpy_), window, 0, nullptr);
    XSetForeground(D(dpy_), gc, rgb);
    XFillRectangle(D(dpy_), window, gc, 0, 0, static_cast<unsigned>(a.width),
                   static_cast<unsigned>(a.height));
    XFreeGC(D(dpy_), gc);
    XSync(D(dpy_), False);
}

XRect XReader::PlaceIn(unsigned long window, unsigned long top) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(D(dpy_), window, &a)) {
        return XRect();
    }
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(D(dpy_), window, top, 0, 0, &x, &y, &child);
    return XRect{x, y, a.width, a.height};
}

bool ShowsColourBars(const Shot& s, std::string* why) {
    static const int kBars[6][3] = {{1, 0, 0}, {0, 1, 0}, {1, 1, 0},
                                    {0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
    if (s.w < 24 || s.h < 24) {
        *why = "no picture";
        return false;
    }
    auto matches = [](uint32_t p, const int* want) {
        const int c[3] = {static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff),
                          static_cast<int>(p & 0xff)};
        for (int i = 0; i < 3; ++i) {
            if (want[i] ? c[i] <= 150 : c[i] >= 100) {
                return false;
            }
        }
        return true;
    };
    const int kSamples = 10;
    for (int bar = 0; bar < 6; ++bar) {
        const int x = (2 * bar + 1) * s.w / 12;
        int hits = 0;
        for (int i = 0; i < kSamples; ++i) {
            hits += matches(s.At(x, s.h / 8 + i * (s.h - s.h / 8 - 2) / kSamples), kBars[bar]);
        }
        if (hits < kSamples / 2) {
            char text[120];
            std::snprintf(text, sizeof text, "bar %d: %d of %d samples, centre #%06x", bar, hits,
                          kSamples, s.At(x, s.h / 2));
            *why = text;
            return false;
        }
    }
    return true;
}

double ChangedShare(const Shot& a, const Shot& b) {
    if (a.w != b.w || a.h != b.h || a.px.empty()) {
        return 1.0;
    }
    size_t changed = 0;
    for (size_t i = 0; i < a.px.size(); ++i) {
        changed += a.px[i] != b.px[i];
    }
    return static_cast<double>(changed) / a.px.size();
}

}  // namespace canvas_test
