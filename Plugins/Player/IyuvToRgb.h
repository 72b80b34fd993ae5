// Converts the view's 4:2:0 pictures into the RGB of an SDL window surface.
#pragma once

#include <cstdint>

// Does what SDL_ConvertPixels does from SDL_PIXELFORMAT_IYUV to |format|, with SDL's
// conversion for these pictures (BT.601, limited range), faster where the surface has one of
// the 32-bit layouts an X11 window gets (libyuv: a 1912x1006 picture in ~0.9 ms against
// SDL's ~1.4).
//
// |iyuv| is one block in SDL's layout: the luma plane, |y_pitch| bytes a line, then the
// chroma planes, (|y_pitch| + 1) / 2 bytes a line. Only |w| pixels of each of the |h| lines
// of |pixels| are written. 0, or -1 with the reason in SDL_GetError.
int IyuvToRgb(int w, int h, const uint8_t* iyuv, int y_pitch, uint32_t format, void* pixels,
              int pitch);
