/*
 * Hands out numeric handles for devices and previews and routes calls to the plug-in behind them.
 * A login takes a slot in devices_, logs on through the plug-in and stores its login id,
 * description object and exports there; a preview copies the last two into its own entry in
 * previews_. On the way out the entry is closed first, then the plug-in logs off or stops, and the
 * slot is released last. Camera-control calls made on a preview go through PtzCall, which turns
 * plug-in failures into -1 plus a reason kept per thread for LastPtzError.
 */
#include "DeviceDescMgr.h"

#include "Logger.h"
#include "Redact.h"

#include <cstring>
#include <string>

CDeviceDescMgr device_msg_;

namespace {

// Stands in for every password in log lines; fixed so it tells nothing about the secret.
const char* const kMaskedPwd = "******";

// The reason of the calling thread's last failed camera-control call.
thread_local int t_last_ptz_error_ = LU_PTZ_OK;

const char* PtzReason(int error) {
    switch (error) {
        case LU_PTZ_ERROR_NO_PREVIEW:
            return "no such preview runs";
        case LU_PTZ_ERROR_UNSUPPORTED:
            return "its source offers no camera control";
        case LU_PTZ_ERROR_NO_PTZ:
            return "the camera has no PTZ";
        case LU_PTZ_ERROR_NOT_AUTHORIZED:
            return "the camera refused the user or password";
        case LU_PTZ_ERROR_NO_ANSWER:
            return "the camera did not answer";
        case LU_PTZ_ERROR_BAD_REPLY:
            return "the camera answered something unusable";
        case LU_PTZ_ERROR_NO_PRESET:
            return "the camera has no such preset";
        case LU_PTZ_ERROR_ARGUMENT:
            return "an argument is out of range";
        default:
            return "unknown reason";
    }
}

}  // namespace

int CDeviceDescMgr::Init() {
    init_flag_ = true;
    return 0;
}

// Only clears the flag that DeviceLogOn checks; devices and previews already open stay open.
void CDeviceDescMgr::UnInit() {
    init_flag_ = false;
}

int CDeviceDescMgr::SetMessageCallBack(LU_SDK_MESSAGE_CALLBACK, void*) {
    return 0;
}

bool CDeviceDescMgr::isInit() const {
    return init_flag_;
}

int CDeviceDescMgr::DeviceCapturePicture(int, int, char*) {
    return 0;
}

// ---- devices --------------------------------------------------------------------------------

int CDeviceDescMgr::DeviceLogOn(int dev_type, const char* ip, int port, const char* user,
                                const char* pwd) {
    if (!isInit()) return -1;
    if (ip == nullptr || user == nullptr || pwd == nullptr) {
        LU_ERROR("Login Error Type = {}, ip, user and pwd must not be null", dev_type);
        return -1;
    }

    // Receives the plug-in's optional functions; the calls that use one test it for null first.
    LuPluginExports exports;
    _MSDeviceDesc* desc = loader_.GetDeviceDesc(dev_type, &exports);
    if (desc == nullptr) {
        LU_ERROR("Load Dll Error Type = {}", dev_type);
        return -1;
    }

    // Taken before the logon, so a full table is noticed while there is no login to undo. From
    // here on each failure must release the handle.
    const int handle = devices_.Take();
    if (handle == DeviceTable::kFull) {
        LU_ERROR("Get Login Handle Error Type = {}", dev_type);
        return -1;
    }

    const int login_id = desc->Logon(ip, port, user, pwd);
    if (login_id == -1) {
        LU_ERROR("Login Error Type = {}, ip = {}, port = {}, user = {}, pwd = {}", dev_type,
                 lu::Redact(ip), port, lu::Redact(user), kMaskedPwd);
        devices_.Release(handle);
        return -1;
    }

    // Until this point the handle has no login behind it. The caller gets this handle, not the
    // plug-in's login id, which serves only in calls to the plug-in.
    devices_.Fill(handle, _DEVICE_INFO_{login_id, dev_type, desc, exports});
    LU_TRACE("Login Succ TYpe = {}, ip = {}, port = {}, user = {}, pwd = {}", dev_type,
             lu::Redact(ip), port, lu::Redact(user), kMaskedPwd);
    return handle;
}

void CDeviceDescMgr::DeviceLogOff(int device_handle) {
    _DEVICE_INFO_ device;
    // When Close refuses the handle nothing else happens; otherwise it hands out the entry needed
    // for the logoff.
    if (!devices_.Close(device_handle, &device)) return;
    device.desc->Logoff(device.login_id);
    // Released last, so the handle is not given back while the plug-in is still logging off.
    devices_.Release(device_handle);
    LU_TRACE("LogOut Succ LogId = {}", device_handle);
}

int CDeviceDescMgr::DeviceGetState(int device_handle) {
    const DeviceTable::Call call(devices_, device_handle);
    if (!call.valid()) return -1;
    return call.entry().desc->GetState(call.entry().login_id);
}

// ---- previews -------------------------------------------------------------------------------

int CDeviceDescMgr::DeviceStartPreview(int device_handle, const char* channel, int options,
                                       int reserved2, unsigned int window) {
    static const char* const kOp = "DeviceStartPreview";
    LU_TRACE("{} Start Preview", kOp);

    // Held until the plug-in has answered: the device's login must stay alive that long.
    const DeviceTable::Call device(devices_, device_handle);
    if (!device.valid()) return -1;

    if (channel == nullptr) {
        LU_ERROR("{} Channel Error, channel must not be null", kOp);
        return -1;
    }
    // strnlen stops at the limit, and the size includes the terminator: were it 64, 63 characters
    // would pass and 64 be refused.
    if (strnlen(channel, LU_SDK_CHANNEL_SIZE) >= static_cast<size_t>(LU_SDK_CHANNEL_SIZE)) {
        LU_ERROR("{} Channel Error, length = {} (at most {})", kOp, std::strlen(channel),
                 LU_SDK_CHANNEL_SIZE - 1);
        return -1;
    }

    const int handle = previews_.Take();
    if (handle == PreviewTable::kFull) {
        LU_ERROR("Get Preview Handle Error ");
        return -1;
    }
    LU_TRACE("{} Get Preview Handle Succ", kOp);

    _MSDeviceDesc* desc = device.entry().desc;
    const int preview_id =
        desc->Start_Previewer(device.entry().login_id, channel, options, reserved2, window);
    if (preview_id == -1) {
        // "\xa3\xac" is a full-width comma in GBK.
        LU_ERROR("{}preview error\xa3\xac channel = {} ", kOp, lu::Redact(channel));
        previews_.Release(handle);
        return -1;
    }

    // Copying desc and exports lets stop, figures and camera control work without the device
    // handle.
    previews_.Fill(handle, _PREVIEW_INFO_{preview_id, desc, device.entry().exports});
    LU_TRACE("{} Preview Succ, Channel = {} , PreView Handle = {}", kOp, lu::Redact(channel),
             handle);
    return handle;
}

void CDeviceDescMgr::DeviceStopPreview(int preview_handle) {
    _PREVIEW_INFO_ preview;
    if (!previews_.Close(preview_handle, &preview)) return;
    preview.desc->Stop_Previewer(preview.preview_id);
    previews_.Release(preview_handle);
    LU_TRACE("{} Stop Preview Succ, Handle = {}", "DeviceStopPreview", preview_handle);
}

int CDeviceDescMgr::DevicePushDefEvent(int preview_handle, DEF_EVENT_ event, const char* data) {
    const PreviewTable::Call call(previews_, preview_handle);
    if (!call.valid()) return -1;
    return call.entry().desc->PushDefEvent(call.entry().preview_id, event, data);
}

int CDeviceDescMgr::DeviceGetPreviewFigures(int preview_handle, char* buffer, int size) {
    if (buffer == nullptr || size <= 0) return -1;
    const PreviewTable::Call call(previews_, preview_handle);
    if (!call.valid() || call.entry().exports.preview_figures == nullptr) return -1;
    const int length = call.entry().exports.preview_figures(call.entry().preview_id, buffer, size);
    // The caller reads the buffer as a C string whatever the plug-in wrote into it.
    buffer[size - 1] = '\0';
    // Any negative plug-in result becomes -1; otherwise the length is returned as the plug-in
    // reported it.
    return length < 0 ? -1 : length;
}

int CDeviceDescMgr::DeviceSwitchStream(int preview_handle, int options) {
    const PreviewTable::Call call(previews_, preview_handle);
    if (!call.valid()) return -1;
    const PFN_DEV_SWITCH_STREAM switch_stream = call.entry().exports.switch_stream;
    if (switch_stream == nullptr) {
        LU_DEBUG("preview handle {}: its plug-in cannot switch streams", preview_handle);
        return -1;
    }
    // Passed on unchanged, negative values too, unlike in DeviceGetPreviewFigures.
    return switch_stream(call.entry().preview_id, options);
}

// ---- camera control -------------------------------------------------------------------------

int CDeviceDescMgr::LastPtzError() {
    // Must be asked on the thread that made the failed call, before that thread makes another
    // camera-control call, which overwrites the value.
    return t_last_ptz_error_;
}

// Common path of the camera-control calls: needed names the export that must exist, and call
// invokes it while the preview entry is held. Zero or more is success, is returned as is and
// resets the thread's reason. A negative result is minus an error code: -LU_PTZ_ERROR_NO_ANSWER
// from the plug-in records LU_PTZ_ERROR_NO_ANSWER, and the caller gets -1.
template <typename Export, typename Call>
int CDeviceDescMgr::PtzCall(const char* op, int preview_handle, Export LuPluginExports::*needed,
                            Call call) {
    int result = -LU_PTZ_ERROR_NO_PREVIEW;
    bool plugin_answered = false;
    {
        // Lives only for this block, so the entry is let go before the error is recorded and
        // logged.
        const PreviewTable::Call preview(previews_, preview_handle);
        if (preview.valid()) {
            if (preview.entry().exports.*needed == nullptr) {
                result = -LU_PTZ_ERROR_UNSUPPORTED;
            } else {
                result = call(preview.entry().exports, preview.entry().preview_id);
                plugin_answered = true;
            }
        }
    }
    if (result >= 0) {
        t_last_ptz_error_ = LU_PTZ_OK;
        return result;
    }
    // Relies on LU_PTZ_ERROR_ARGUMENT being the largest code: anything further below zero is no
    // known reason and counts as an unusable reply. This also keeps the lowest int away from the
    // negation, which would overflow. Adding a larger code means moving this bound.
    const int error = result < -LU_PTZ_ERROR_ARGUMENT ? LU_PTZ_ERROR_BAD_REPLY : -result;
    t_last_ptz_error_ = error;
    // The plug-in logged the failures it found itself, with what it knows of the camera.
    if (!plugin_answered) {
        LU_ERROR("{} on preview handle {} failed: {}", op, preview_handle, PtzReason(error));
    }
    return -1;
}

int CDeviceDescMgr::DeviceStartPTZControl(int preview_handle, _E_PTZ_COMMAND_ command, int speed) {
    // Relies on the enum running from PTZ_COMMAND_UP to PTZ_COMMAND_ZOOM_OUT. Checked before the
    // handle, so a bad speed reports LU_PTZ_ERROR_ARGUMENT even if no such preview runs.
    if (command < PTZ_COMMAND_UP || command > PTZ_COMMAND_ZOOM_OUT || speed < LU_PTZ_SPEED_MIN ||
        speed > LU_PTZ_SPEED_MAX) {
        t_last_ptz_error_ = LU_PTZ_ERROR_ARGUMENT;
        LU_ERROR("StartPTZControl on preview handle {} failed: command {} or speed {} out of range",
                 preview_handle, static_cast<int>(command), speed);
        return -1;
    }
    return PtzCall("StartPTZControl", preview_handle, &LuPluginExports::ptz_move,
                   [command, speed](const LuPluginExports& e, int preview_id) {
                       return e.ptz_move(preview_id, command, speed);
                   });
}

int CDeviceDescMgr::DeviceStopPTZControl(int preview_handle) {
    return PtzCall("StopPTZControl", preview_handle, &LuPluginExports::ptz_stop,
                   [](const LuPluginExports& e, int preview_id) { return e.ptz_stop(preview_id); });
}

int CDeviceDescMgr::DeviceGetPtzPresets(int preview_handle, char* buffer, int size) {
    if (buffer == nullptr || size <= 0) {
        t_last_ptz_error_ = LU_PTZ_ERROR_ARGUMENT;
        LU_ERROR("GetPtzPresets on preview handle {} failed: no buffer", preview_handle);
        return -1;
    }
    // A failure before the plug-in is reached then leaves an empty string. With size 1 this is
    // also the last byte, so the string stays empty whatever the plug-in writes.
    buffer[0] = '\0';
    const int length = PtzCall("GetPtzPresets", preview_handle, &LuPluginExports::ptz_presets,
                               [buffer, size](const LuPluginExports& e, int preview_id) {
                                   return e.ptz_presets(preview_id, buffer, size);
                               });
    // The caller reads the buffer as a C string whatever the plug-in wrote into it.
    buffer[size - 1] = '\0';
    return length;
}

int CDeviceDescMgr::DeviceGotoPtzPreset(int preview_handle, int index) {
    // Presets count from 1, so 0 is reported as a missing preset, not as a bad argument. The upper
    // end is not known here; a high index goes on to the plug-in.
    if (index < 1) {
        t_last_ptz_error_ = LU_PTZ_ERROR_NO_PRESET;
        LU_ERROR("GotoPtzPreset on preview handle {} failed: preset {} out of range",
                 preview_handle, index);
        return -1;
    }
    return PtzCall("GotoPtzPreset", preview_handle, &LuPluginExports::ptz_goto_preset,
                   [index](const LuPluginExports& e, int preview_id) {
                       return e.ptz_goto_preset(preview_id, index);
                   });
}

// Takes a device handle and passes the login id, not a preview id. It bypasses PtzCall: failure is
// a bare -1, nothing is logged here, and LastPtzError keeps its old value.
int CDeviceDescMgr::DeviceSetPtzAccess(int device_handle, const char* access) {
    const DeviceTable::Call call(devices_, device_handle);
    if (!call.valid() || access == nullptr || call.entry().exports.ptz_access == nullptr) {
        return -1;
    }
    // A plug-in result of 3 gives 0, and -4 gives -1.
    return call.entry().exports.ptz_access(call.entry().login_id, access) < 0 ? -1 : 0;
}
