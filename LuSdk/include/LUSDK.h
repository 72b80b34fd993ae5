// Flat C API of libLuSdk: log on to devices and show their channels in native windows.
//
// Handles
// -------
// LU_SDK_LogOn gives a device handle, LU_SDK_StartPreview a preview handle, or -1. Each kind is
// one of 64 (0..63), the lowest free one first, so a handle given back is the next one handed
// out again: a caller must forget a handle once it has given it back. A handle is valid from
// the moment its call returned it until a LU_SDK_LogOff or LU_SDK_StopPreview of it begins.
// A call on an invalid handle (never given, given back, going, or out of range) returns -1, or
// nothing, and never reaches a plug-in. A preview lives on after the log-off of the device it
// was started on.
//
// Threading
// ---------
// Every function may be called from any thread, and concurrently with any other, also on the
// same handle:
// - LU_SDK_StopPreview makes the preview handle invalid at once, waits until the
//   LU_SDK_PushDevEvent calls already running on it have returned, then has the plug-in stop
//   the preview and returns when it has. LU_SDK_LogOff does the same for a device handle with
//   the LU_SDK_GetState and LU_SDK_StartPreview calls running on it (a start may be waiting on
//   the network), then has the plug-in log off. Of two stops (or log-offs) racing on one handle,
//   one does this and the other returns at once.
// - So a stop or log-off must not come from a thread that a running call on the same handle
//   waits for (a plug-in's call into the program, say): it would wait for itself.
// - Calls on different handles do not wait for each other, apart from the loading below.
//
// Blocking
// --------
// Each call blocks for as long as its plug-in takes. In the delivered plug-ins LU_SDK_LogOn and
// LU_SDK_StartPreview talk to the device or its service over the network and can take as long
// as their time-outs, and a stop waits for the player to shut down; LU_SDK_GetState and
// LU_SDK_PushDevEvent do not use the network; a resize event does not wait for a picture being
// drawn either. The first LU_SDK_LogOn of a device type also loads its plug-in
// (devplugins/X/libX.so beside this library), calls its Init and moves the process's log to
// that type's file; other log-ons wait meanwhile. A type whose plug-in is
// missing or refused is looked for again at its next log-on.
//
// LU_SDK_LogOn is refused until LU_SDK_Init has been called; LU_SDK_UnInit does not undo that.
// Functions without a description here are accepted and do nothing (they return 0).
#pragma once

#include "LuDevicePlugin.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LU_SDK_API __attribute__((visibility("default")))

// Opaque to the library; only passed through.
typedef struct _S_ALARM_BASE_INFO _S_ALARM_BASE_INFO;

typedef void (*LU_SDK_MESSAGE_CALLBACK)(int, int, _S_ALARM_BASE_INFO*, char*, unsigned int, void*);

LU_SDK_API int LU_SDK_Init(void);
LU_SDK_API void LU_SDK_UnInit(void);
LU_SDK_API int LU_SDK_SetMessageCallBack(LU_SDK_MESSAGE_CALLBACK callback, void* user);
LU_SDK_API int LU_SDK_LogOn(int dev_type, const char* ip, int port, const char* user,
                            const char* pwd);
LU_SDK_API int LU_SDK_GetChannelNum(int device_handle);
LU_SDK_API void LU_SDK_LogOff(int device_handle);
LU_SDK_API int LU_SDK_GetState(int device_handle);
// |options| packs what LuPreviewOptions.h describes; |reserved2| is 0.
LU_SDK_API int LU_SDK_StartPreview(int device_handle, const char* channel, int options,
                                   int reserved2, unsigned int window);
LU_SDK_API void LU_SDK_StopPreview(int preview_handle);
LU_SDK_API int LU_SDK_CapturePicture(int preview_handle, int type, char* path);
// Camera control of a running preview, through its plug-in (PFN_DEV_PTZ_* in
// LuDevicePlugin.h). Each returns 0 (a length for the presets) or -1 with one log line naming
// the reason, which LU_SDK_GetLastPtzError then gives on the same thread. They may wait on the
// network for at most about 3 s, and a stop of the preview waits for them.
//
// Starts moving the camera of |preview_handle| as |command| says, at |speed| (1..9), until the
// next stop.
LU_SDK_API int LU_SDK_StartPTZControl(int preview_handle, _E_PTZ_COMMAND_ command, int speed);
// Stops every move and zoom of the camera of |preview_handle|; |command| and |speed| are not
// used.
LU_SDK_API int LU_SDK_StopPTZControl(int preview_handle, _E_PTZ_COMMAND_ command, int speed);
// The camera's presets, in its order, as the JSON array [{"index": 1, "name": "..."}, ...] in
// |buffer|, NUL-terminated within |size| bytes; the length of the whole text (|size| or more:
// it was cut).
LU_SDK_API int LU_SDK_GetPtzPresets(int preview_handle, char* buffer, int size);
// Turns the camera of |preview_handle| to its |index|-th preset (from 1).
LU_SDK_API int LU_SDK_GotoPtzPreset(int preview_handle, int index);
// Why the calling thread's last failed camera-control call failed (LU_PTZ_ERROR_).
LU_SDK_API int LU_SDK_GetLastPtzError(void);
// Tells the plug-in of |device_handle| how to reach the device's camera control: a JSON object
// {"port": N, "path": "...", "user": "...", "pwd": "..."}, every key optional (the defaults are
// the plug-in's: for ONVIF cameras port 80, "/onvif/device_service", the log-on's user and
// password). 0, or -1 for an invalid handle or a plug-in without camera control. Never waits
// on the network.
LU_SDK_API int LU_SDK_SetPtzAccess(int device_handle, const char* access);
LU_SDK_API int LU_SDK_StartTalkback(int a, int b, int c);
LU_SDK_API int LU_SDK_StopTalkback(int a);
LU_SDK_API int LU_SDK_PushDevEvent(int preview_handle, DEF_EVENT_ event, const char* data);
// The figures of a running preview as its plug-in reports them (the JSON object described at
// PFN_DEV_PREVIEW_FIGURES) in |buffer|, NUL-terminated within |size| bytes. Returns the length
// of the whole text (|size| or more: it was cut), or -1 for an invalid handle, a plug-in that
// reports no figures, or a |buffer| that cannot hold any text. Never uses the network; a stop
// of the preview waits for it.
LU_SDK_API int LU_SDK_GetPreviewFigures(int preview_handle, char* buffer, int size);
// Cuts short a LU_SDK_StartPreview into |window| that is still opening its stream, in the
// plug-ins that support it: that start then fails at once. Never blocks.
LU_SDK_API void LU_SDK_AbortStart(unsigned int window);
// Has a running preview change to the stream |options| name (LuPreviewOptions.h), without a
// gap (PFN_DEV_SWITCH_STREAM in LuDevicePlugin.h). Returns 0 when the switch began or was not
// needed, -1 for an invalid handle, a plug-in that cannot switch, or a stream the preview
// cannot play. Never waits on the network; a stop of the preview waits for it.
LU_SDK_API int LU_SDK_SwitchPreviewStream(int preview_handle, int options);

#ifdef __cplusplus
}  // extern "C"
#endif
