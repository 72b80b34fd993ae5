// Binary contract between libLuSdk and a device plug-in (devplugins/X/libX.so).
//
// Loading
// -------
// The library opens the plug-in at the first log-on of its device type and calls its exported
// <X>_init, which returns a static descriptor. The plug-in is refused, and closed again, when
// <X>_init is missing or gives no descriptor, when the descriptor's type is not the requested
// device type, when an entry point other than Uninit is null, or when Init does not return 1.
// So neither <X>_init nor a failing Init may leave anything running (a thread, a timer) that
// would outlive the unloading. An accepted plug-in stays loaded for the life of the process.
//
// Entry points and threads
// ------------------------
// - Init is called once per load, before any other entry point, while the library's loading
//   lock is held. It must tolerate a second call and return 1 again: a plug-in that stays
//   mapped after a refusal, or that a second copy of the library opens too, is initialised
//   again.
// - Uninit is never called by the library.
// - Logon, Logoff, GetState, Start_Previewer, Stop_Previewer and PushDefEvent may be called
//   from any thread and concurrently with each other, on one login or preview too (GetState
//   beside Start_Previewer, PushDefEvent on a preview beside Logoff of its login). The library
//   holds none of its locks while they run, so they may take as long as they need.
// - The library never calls into a login or preview that it has not been given, or that it
//   has let go: Logoff comes only after every GetState and Start_Previewer on that login has
//   returned, Stop_Previewer only after every PushDefEvent on that preview has returned, and
//   neither twice. A preview may outlive the log-off of its login.
// - Logon and Start_Previewer may block (on the network, say): the calling program waits.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Window events pushed from the display program to a running preview.
typedef enum DEF_EVENT_ {
    // data: JSON text {"x":int,"y":int,"width":int,"height":int}
    DEF_EVENT_RESIZE = 0,
} DEF_EVENT_;

typedef int (*PFN_DEV_INIT)(void);
typedef int (*PFN_DEV_UNINIT)(void);
typedef int (*PFN_DEV_LOGON)(const char* ip, int port, const char* user, const char* pwd);
typedef void (*PFN_DEV_LOGOFF)(int login_id);
typedef int (*PFN_DEV_GETSTATE)(int login_id);
// |options| packs what LuPreviewOptions.h describes; |reserved2| is 0.
typedef int (*PFN_DEV_START_PREVIEWER)(int login_id, const char* channel, int options,
                                       int reserved2, unsigned int window);
typedef void (*PFN_DEV_STOP_PREVIEWER)(int preview_id);
typedef int (*PFN_DEV_PUSH_DEF_EVENT)(int preview_id, DEF_EVENT_ event, const char* data);

// Static descriptor returned by a plug-in's <X>_init; lives as long as the process.
typedef struct _MSDeviceDesc {
    int32_t type;
    char name[36];
    PFN_DEV_INIT Init;
    PFN_DEV_UNINIT Uninit;
    PFN_DEV_LOGON Logon;
    PFN_DEV_LOGOFF Logoff;
    PFN_DEV_GETSTATE GetState;
    PFN_DEV_START_PREVIEWER Start_Previewer;
    PFN_DEV_STOP_PREVIEWER Stop_Previewer;
    void* spare[19];
    PFN_DEV_PUSH_DEF_EVENT PushDefEvent;
} _MSDeviceDesc;

typedef _MSDeviceDesc* (*PFN_DEV_ENTRY)(void);

// Optional export "<X>_preview_figures", looked up by name when the plug-in is accepted; a
// plug-in without it reports no figures. Writes what preview |preview_id| has received and
// shown since it started as one JSON object into |buffer| (NUL-terminated, at most |size|
// bytes):
//   {"codec":"h264","width":1280,"height":720,"received":N,"shown":N,"late":N,"hidden":N,
//    "bytes":N,"reconnects":N,"last_picture_age_ms":N,"viewable":true}
// ("last_picture_age_ms" -1 before the first picture). A plug-in that keeps its previews
// live also writes "behind_ms" (how far the preview lags the stream's own clock: the oldest
// packet waiting for the decoder, else the newest one taken; 0 while unknown), "skipped" (packets
// discarded undecoded to catch up since the preview started) and "skipping" (true while it discards
// towards the next key frame, and for a second after). A plug-in may add keys of its own (the
// player adds "decoded", pictures out of the decoder, and "readoptions", how often it adopted a
// resized window afresh); readers ignore keys they do not know. Returns the length of the whole
// text (as snprintf: |size| or more means it was cut), or -1 when no such preview runs. Called from
// any thread, beside the other entry points of the preview but never once its Stop_Previewer has
// begun; it must not wait on the network.
typedef int (*PFN_DEV_PREVIEW_FIGURES)(int preview_id, char* buffer, int size);
// Optional export "<X>_abort_open", looked up by name when the plug-in is accepted; a plug-in
// without it lets a start run until its own time-outs end it. Cuts short the stream open of a
// start into |window| that is still opening: that start then fails at once. Called from any
// thread, while the start runs or not; it must not block.
typedef void (*PFN_DEV_ABORT_OPEN)(unsigned int window);
// Optional export "<X>_switch_stream", looked up by name when the plug-in is accepted; a plug-in
// without it cannot change a running preview's stream. Asks preview |preview_id| to play
// the stream |options| name (LuPreviewOptions.h: main or sub-stream) from now on, without a
// gap: the new stream opens in the background and replaces the old one at its first picture;
// the old one plays on when the new one does not open. Returns 0 when the switch began or
// the preview already plays that stream, -1 when no such preview runs or it cannot play that
// stream (tried before and failed). Called like PushDefEvent; it must not wait on the network.
typedef int (*PFN_DEV_SWITCH_STREAM)(int preview_id, int options);

// Camera control (pan, tilt, zoom, presets) of a running preview.
typedef enum _E_PTZ_COMMAND_ {
    PTZ_COMMAND_NONE_ = 0,
    PTZ_COMMAND_UP = 1,
    PTZ_COMMAND_DOWN = 2,
    PTZ_COMMAND_LEFT = 3,
    PTZ_COMMAND_RIGHT = 4,
    PTZ_COMMAND_ZOOM_IN = 5,
    PTZ_COMMAND_ZOOM_OUT = 6,
} _E_PTZ_COMMAND_;

// Slowest and fastest camera-control speed; a move runs at speed / 9 of the camera's range.
#define LU_PTZ_SPEED_MIN 1
#define LU_PTZ_SPEED_MAX 9

// Why a camera-control call failed; the plug-in exports below return them negated.
typedef enum LU_PTZ_ERROR_ {
    LU_PTZ_OK = 0,
    LU_PTZ_ERROR_NO_PREVIEW = 1,      // no such preview runs
    LU_PTZ_ERROR_UNSUPPORTED = 2,     // the preview's source offers no camera control
    LU_PTZ_ERROR_NO_PTZ = 3,          // the camera has no PTZ for this channel
    LU_PTZ_ERROR_NOT_AUTHORIZED = 4,  // the camera refused the user or password
    LU_PTZ_ERROR_NO_ANSWER = 5,       // the camera did not answer in time
    LU_PTZ_ERROR_BAD_REPLY = 6,       // the camera answered something unusable
    LU_PTZ_ERROR_NO_PRESET = 7,       // the camera has no such preset
    LU_PTZ_ERROR_ARGUMENT = 8,        // a command, speed, text or buffer out of range
} LU_PTZ_ERROR_;

// Optional camera-control exports, looked up by name when the plug-in is accepted; a plug-in
// without them offers no camera control. Each returns 0 (a length for presets) or a negated
// LU_PTZ_ERROR_, logs one line for a failure it found, and is called from the display
// program's worker threads beside the other entry points (never for a preview once its
// Stop_Previewer has begun); a call may wait on the network, for at most 3 s.
//
// "<X>_ptz_access": how to reach the camera control of log-in |login_id|, as a JSON object
// {"port": N, "path": "...", "user": "...", "pwd": "..."} (every key optional: the control
// service's usual port and path, the log-in's own user and password). Must not wait.
typedef int (*PFN_DEV_PTZ_ACCESS)(int login_id, const char* access);
// "<X>_ptz_move": starts moving the camera of |preview_id| as |command| says at |speed|
// (LU_PTZ_SPEED_MIN..LU_PTZ_SPEED_MAX) until the next stop (the camera ends a move by itself
// after a few seconds when the stop is lost).
typedef int (*PFN_DEV_PTZ_MOVE)(int preview_id, int command, int speed);
// "<X>_ptz_stop": stops every move and zoom of the camera of |preview_id|.
typedef int (*PFN_DEV_PTZ_STOP)(int preview_id);
// "<X>_ptz_presets": the camera's presets, in its order, as a JSON array
// [{"index": 1, "name": "..."}, ...] in |buffer| (NUL-terminated within |size|); returns the
// length of the whole text (as snprintf: |size| or more means it was cut).
typedef int (*PFN_DEV_PTZ_PRESETS)(int preview_id, char* buffer, int size);
// "<X>_ptz_goto_preset": turns the camera of |preview_id| to its |index|-th preset (from 1).
typedef int (*PFN_DEV_PTZ_GOTO_PRESET)(int preview_id, int index);

#ifdef __cplusplus
}  // extern "C"
#endif

#ifdef __cplusplus
#define LU_DESC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define LU_DESC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

// The descriptor crosses separately built modules: its layout must never drift.
LU_DESC_ASSERT(sizeof(void*) == 8, "64-bit build expected");
LU_DESC_ASSERT(sizeof(DEF_EVENT_) == sizeof(int), "DEF_EVENT_ is int-sized");
LU_DESC_ASSERT(sizeof(_MSDeviceDesc) == 256, "descriptor size");
LU_DESC_ASSERT(offsetof(_MSDeviceDesc, type) == 0, "type offset");
LU_DESC_ASSERT(offsetof(_MSDeviceDesc, name) == 4, "name offset");
LU_DESC_ASSERT(offsetof(_MSDeviceDesc, Init) == 40, "Init offset");
LU_DESC_ASSERT(offsetof(_MSDeviceDesc, Uninit) == 48, "Uninit offset");
LU_DESC_ASSERT(offsetof(_MSDeviceDesc, Logon) == 56, "Logon offset");
LU_DESC_ASSERT(offsetof(_MSDeviceDesc, Logoff) == 64, "Logoff offset");
LU_DESC_ASSERT(offsetof(_MSDeviceDesc, GetState) == 72, "GetState offset");
LU_DESC_ASSERT(offsetof(_MSDeviceDesc, Start_Previewer) == 80, "Start_Previewer offset");
LU_DESC_ASSERT(offsetof(_MSDeviceDesc, Stop_Previewer) == 88, "Stop_Previewer offset");
LU_DESC_ASSERT(offsetof(_MSDeviceDesc, spare) == 96, "spare offset");
LU_DESC_ASSERT(offsetof(_MSDeviceDesc, PushDefEvent) == 248, "PushDefEvent offset");

#define LU_PLUGIN_EXPORT __attribute__((visibility("default")))
