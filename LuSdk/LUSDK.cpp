/*
 * Gives the manager's member functions a flat C face: calls go to the one global device_msg_, with
 * arguments and results passed through unchanged. Handle checks, locking and waiting therefore
 * happen in the manager and its tables, not here. A few entry points stop at this layer and answer
 * with a constant.
 */
#include "LUSDK.h"

#include "DeviceDescMgr.h"

int LU_SDK_Init(void) {
    return device_msg_.Init();
}

// The init flag stays set for the life of the process.
void LU_SDK_UnInit(void) {}

// Both arguments are dropped and the manager is not told, so nothing registered here is ever
// called back.
int LU_SDK_SetMessageCallBack(LU_SDK_MESSAGE_CALLBACK, void*) {
    return 0;
}

int LU_SDK_LogOn(int dev_type, const char* ip, int port, const char* user, const char* pwd) {
    return device_msg_.DeviceLogOn(dev_type, ip, port, user, pwd);
}

// Gives 0 for a valid and an invalid handle alike, so the result says nothing about the handle.
int LU_SDK_GetChannelNum(int) {
    return 0;
}

void LU_SDK_LogOff(int device_handle) {
    device_msg_.DeviceLogOff(device_handle);
}

int LU_SDK_GetState(int device_handle) {
    return device_msg_.DeviceGetState(device_handle);
}

int LU_SDK_StartPreview(int device_handle, const char* channel, int options, int reserved2,
                        unsigned int window) {
    return device_msg_.DeviceStartPreview(device_handle, channel, options, reserved2, window);
}

void LU_SDK_StopPreview(int preview_handle) {
    device_msg_.DeviceStopPreview(preview_handle);
}

int LU_SDK_CapturePicture(int preview_handle, int type, char* path) {
    return device_msg_.DeviceCapturePicture(preview_handle, type, path);
}

int LU_SDK_StartPTZControl(int preview_handle, _E_PTZ_COMMAND_ command, int speed) {
    return device_msg_.DeviceStartPTZControl(preview_handle, command, speed);
}

// The manager's stop takes only the handle, so the command and speed are left unnamed and go no
// further.
int LU_SDK_StopPTZControl(int preview_handle, _E_PTZ_COMMAND_, int) {
    return device_msg_.DeviceStopPTZControl(preview_handle);
}

int LU_SDK_GetPtzPresets(int preview_handle, char* buffer, int size) {
    return device_msg_.DeviceGetPtzPresets(preview_handle, buffer, size);
}

int LU_SDK_GotoPtzPreset(int preview_handle, int index) {
    return device_msg_.DeviceGotoPtzPreset(preview_handle, index);
}

// Static call: the reason belongs to the calling thread, so ask on the thread whose call failed.
int LU_SDK_GetLastPtzError(void) {
    return CDeviceDescMgr::LastPtzError();
}

int LU_SDK_SetPtzAccess(int device_handle, const char* access) {
    return device_msg_.DeviceSetPtzAccess(device_handle, access);
}

int LU_SDK_StartTalkback(int, int, int) {
    return 0;
}

int LU_SDK_StopTalkback(int) {
    return 0;
}

int LU_SDK_PushDevEvent(int preview_handle, DEF_EVENT_ event, const char* data) {
    return device_msg_.DevicePushDefEvent(preview_handle, event, data);
}

int LU_SDK_GetPreviewFigures(int preview_handle, char* buffer, int size) {
    return device_msg_.DeviceGetPreviewFigures(preview_handle, buffer, size);
}

// Keyed by window, not by handle: a start still opening its stream has not returned a preview
// handle yet.
void LU_SDK_AbortStart(unsigned int window) {
    device_msg_.DeviceAbortOpen(window);
}

int LU_SDK_SwitchPreviewStream(int preview_handle, int options) {
    return device_msg_.DeviceSwitchStream(preview_handle, options);
}
