// Reads X windows back from the server for picture checks; kept free of Qt so Xlib's macros
// never meet Qt's headers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace canvas_test {

// Pixels of an area of an X window (0xRRGGBB).
struct Shot {
    int w = 0;
    int h = 0;
    std::vector<uint32_t> px;
    uint32_t At(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
};

struct XRect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const XRect& o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
};

class XReader {
public:
    XReader();
    ~XReader();
    XReader(const XReader&) = delete;
    XReader& operator=(const XReader&) = delete;
    bool ok() const { return dpy_ != nullptr; }

    // The window keeps its contents, inferiors included, while other windows cover it.
    void KeepContents(unsigned long window);
    Shot Grab(unsigned long window, const XRect& area);
    // Paints the whole window in |rgb| (0xRRGGBB), as a plug-in drawing into it would.
    void Fill(unsigned long window, uint32_t rgb);
    // Where the server has |window|, in the coordinates of |top|.
    XRect PlaceIn(unsigned long window, unsigned long top);

private:
    void* dpy_ = nullptr;
};

// testsrc2 shows six vertical bars, red, green, yellow, blue, magenta and cyan, over the
// picture's width; moving shapes cover a few samples.
bool ShowsColourBars(const Shot& s, std::string* why);
// Share of pixels that differ between two shots of the same size.
double ChangedShare(const Shot& a, const Shot& b);

}  // namespace canvas_test
