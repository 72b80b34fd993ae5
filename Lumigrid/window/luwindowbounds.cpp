#include "window/luwindowbounds.h"

#include <QtGlobal>

#include "app/stdafx.h"

namespace {

// X11 positions and sizes are 16-bit. The area bound keeps the window's backing store (4
// bytes a pixel) under 256 MiB, well above a wall of monitors (five 4K screens in a row are 41
// M pixels); without it one request could make the wall allocate gigabytes and die.
constexpr int kMaxWindowCoord = 32767;
constexpr qint64 kMaxWindowArea = qint64(1) << 26;
// Margins around the canvas grow the window's minimum size by their sum.
constexpr int kMaxMarginPx = 1024;

int BoundedMargin(int margin) {
    const int bounded = qBound(-kMaxMarginPx, margin, kMaxMarginPx);
    if (bounded != margin) {
        LU_WARN("window margin {} bounded to {}", margin, bounded);
    }
    return bounded;
}

}  // namespace

QRect LuBoundedWindowRect(int x, int y, int width, int height) {
    const int bx = qBound(-kMaxWindowCoord, x, kMaxWindowCoord);
    const int by = qBound(-kMaxWindowCoord, y, kMaxWindowCoord);
    const int bw = qBound(0, width, kMaxWindowCoord);
    int bh = qBound(0, height, kMaxWindowCoord);
    if (static_cast<qint64>(bw) * bh > kMaxWindowArea) {
        bh = static_cast<int>(kMaxWindowArea / bw);
    }
    if (bx != x || by != y || bw != width || bh != height) {
        LU_WARN("window rectangle {},{} {}x{} bounded to {},{} {}x{}", x, y, width, height, bx, by,
                bw, bh);
    }
    return QRect(bx, by, bw, bh);
}

QMargins LuBoundedMargins(const std::vector<int>& values) {
    if (values.size() == 1) {
        const int m = BoundedMargin(values[0]);
        return QMargins(m, m, m, m);
    }
    if (values.size() == 4) {
        const int left = BoundedMargin(values[0]);
        const int top = BoundedMargin(values[1]);
        const int right = BoundedMargin(values[2]);
        const int bottom = BoundedMargin(values[3]);
        return QMargins(left, top, right, bottom);
    }
    return QMargins();
}
