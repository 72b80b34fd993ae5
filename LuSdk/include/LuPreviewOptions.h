// How a display program asks a device plug-in for more than a channel: the options of one
// preview, packed into the |options| argument of LU_SDK_StartPreview and Start_Previewer.
//
// Callers that know nothing of them pass 0, which asks for every default. Bits not named
// here are 0 and ignored by the plug-ins, so options can be added without a new entry point.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// How an RTSP stream travels. Interleaved TCP is the default: it loses nothing on a loaded
// network and needs no UDP ports through a firewall.
typedef enum LU_RTSP_TRANSPORT_ {
    LU_RTSP_TRANSPORT_TCP = 0,
    LU_RTSP_TRANSPORT_UDP = 1,
    // FFmpeg's own order: UDP first, TCP after a time-out.
    LU_RTSP_TRANSPORT_AUTO = 2,
} LU_RTSP_TRANSPORT_;

#define LU_PREVIEW_TRANSPORT_MASK 0x3

// Set: the preview plays the channel's sub-stream (a camera's smaller second stream), for a
// cell too small to show more. A channel without one plays its main stream instead.
#define LU_PREVIEW_SUBSTREAM 0x4

// How far behind live a preview may fall before it skips undecoded to the next key frame, in
// milliseconds, in bits 8-23: 0 asks for the default (LU_PREVIEW_DEFAULT_MAX_BEHIND_MS),
// LU_PREVIEW_MAX_BEHIND_OFF never skips.
#define LU_PREVIEW_MAX_BEHIND_SHIFT 8
#define LU_PREVIEW_MAX_BEHIND_MASK (0xffff << LU_PREVIEW_MAX_BEHIND_SHIFT)
#define LU_PREVIEW_MAX_BEHIND_OFF 0xffff
#define LU_PREVIEW_DEFAULT_MAX_BEHIND_MS 500
// Largest bound the field carries; larger ones are cut to it.
#define LU_PREVIEW_MAX_BEHIND_LIMIT_MS 60000

#ifdef __cplusplus
}  // extern "C"
#endif

#ifdef __cplusplus
inline LU_RTSP_TRANSPORT_ LuPreviewTransport(int options) {
    const int t = options & LU_PREVIEW_TRANSPORT_MASK;
    return t == LU_RTSP_TRANSPORT_UDP || t == LU_RTSP_TRANSPORT_AUTO
               ? static_cast<LU_RTSP_TRANSPORT_>(t)
               : LU_RTSP_TRANSPORT_TCP;
}

inline bool LuPreviewWantsSubstream(int options) {
    return (options & LU_PREVIEW_SUBSTREAM) != 0;
}

// The bound of |options| in milliseconds; 0: never skip.
inline int LuPreviewMaxBehindMs(int options) {
    const int field = (options & LU_PREVIEW_MAX_BEHIND_MASK) >> LU_PREVIEW_MAX_BEHIND_SHIFT;
    if (field == 0) return LU_PREVIEW_DEFAULT_MAX_BEHIND_MS;
    if (field == LU_PREVIEW_MAX_BEHIND_OFF) return 0;
    return field > LU_PREVIEW_MAX_BEHIND_LIMIT_MS ? LU_PREVIEW_MAX_BEHIND_LIMIT_MS : field;
}

// |options| with the bound set to |ms| (0: never skip; negative: the default).
inline int LuPreviewWithMaxBehind(int options, int ms) {
    int field = 0;
    if (ms == 0) {
        field = LU_PREVIEW_MAX_BEHIND_OFF;
    } else if (ms > 0 && ms != LU_PREVIEW_DEFAULT_MAX_BEHIND_MS) {
        field = ms > LU_PREVIEW_MAX_BEHIND_LIMIT_MS ? LU_PREVIEW_MAX_BEHIND_LIMIT_MS : ms;
    }
    return (options & ~LU_PREVIEW_MAX_BEHIND_MASK) | (field << LU_PREVIEW_MAX_BEHIND_SHIFT);
}
#endif
