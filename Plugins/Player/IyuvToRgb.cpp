#include "IyuvToRgb.h"

#include <SDL.h>
#include <libyuv/convert_argb.h>

int IyuvToRgb(int w, int h, const uint8_t* iyuv, int y_pitch, uint32_t format, void* pixels,
              int pitch) {
#if SDL_BYTEORDER == SDL_LIL_ENDIAN
    // libyuv names a layout after its pixel read as a little-endian word (its ARGB is B, G, R,
    // A in memory), as SDL does here. SDL's BT.601 mode (its default, which nothing here
    // changes) is libyuv's I420 matrix; X11 surfaces ignore the padding byte, which libyuv
    // fills with 0xff.
    const bool argb = format == SDL_PIXELFORMAT_ARGB8888 || format == SDL_PIXELFORMAT_RGB888;
    const bool abgr = format == SDL_PIXELFORMAT_ABGR8888 || format == SDL_PIXELFORMAT_BGR888;
    if (argb || abgr) {
        if (w <= 0 || h <= 0 || y_pitch < w || pitch < 4 * w) {
            return SDL_SetError("IyuvToRgb: %dx%d picture, pitches %d and %d", w, h, y_pitch,
                                pitch);
        }
        const int uv_pitch = (y_pitch + 1) / 2;
        const uint8_t* u = iyuv + static_cast<size_t>(y_pitch) * static_cast<size_t>(h);
        const uint8_t* v = u + static_cast<size_t>(uv_pitch) * static_cast<size_t>((h + 1) / 2);
        auto* out = static_cast<uint8_t*>(pixels);
        const int failed =
            argb ? libyuv::I420ToARGB(iyuv, y_pitch, u, uv_pitch, v, uv_pitch, out, pitch, w, h)
                 : libyuv::I420ToABGR(iyuv, y_pitch, u, uv_pitch, v, uv_pitch, out, pitch, w, h);
        return failed == 0 ? 0 : SDL_SetError("libyuv refused a %dx%d picture", w, h);
    }
#endif
    return SDL_ConvertPixels(w, h, SDL_PIXELFORMAT_IYUV, iyuv, y_pitch, format, pixels, pitch);
}
