// What a peer (a control request or the launch description) may ask of the main window's
// geometry, bounded so that no request can make the wall allocate without limit.
#pragma once

#include <QMargins>
#include <QRect>

#include <vector>

// |x|, |y|, |width|, |height| bounded to what X11 can carry and to a backing store the wall
// can afford; a change is logged.
QRect LuBoundedWindowRect(int x, int y, int width, int height);

// Margins around the canvas from one value (every side) or four (left, top, right, bottom),
// each bounded, a change logged; any other number of values gives no margins.
QMargins LuBoundedMargins(const std::vector<int>& values);
