// Manager behind the LU_SDK_* API: turns handles into plug-in calls on logged-on devices and
// running previews.
#pragma once

#include "LUSDK.h"
#include "LuDevicePlugin.h"
#include "PluginLoader.h"
#include "SlotTable.h"

#include <atomic>
#include <cstdint>

// Slots of each handle table: at most this many devices logged on and previews running at
// once; a log-on or start beyond that is refused before the plug-in is asked.
constexpr int LU_SDK_MAX_HANDLES = 64;
// Longest channel text accepted, with its terminating NUL; a longer one is refused before the
// plug-in sees it.
constexpr int LU_SDK_CHANNEL_SIZE = 2048;

// What a call on a device handle needs: the plug-in's login and the plug-in.
struct _DEVICE_INFO_ {
    int32_t login_id = -1;
    int32_t dev_type = 0;
    _MSDeviceDesc* desc = nullptr;
    LuPluginExports exports;
};

// What a call on a preview handle needs. A preview keeps its own descriptor: it outlives the
// log-off of the device it was started on.
struct _PREVIEW_INFO_ {
    int32_t preview_id = -1;
    _MSDeviceDesc* desc = nullptr;
    LuPluginExports exports;
};

// Threading: see LUSDK.h for what callers may do; every member may be called from any thread.
// The manager holds no lock of its own. Its three parts have one lock each, and none of the
// three is held while another of them is taken: the device table's and the preview table's
// locks are leaves, held only to read or change a slot, never across a plug-in call or a log
// line; the loader's lock is held across loading (see PluginLoader.h). A start holds a call on its
// device slot (not its lock) while it takes a preview slot and asks the plug-in, so a log-off of
// that device waits for it.
class CDeviceDescMgr {
public:
    CDeviceDescMgr() = default;
    ~CDeviceDescMgr() = default;
    CDeviceDescMgr(const CDeviceDescMgr&) = delete;
    CDeviceDescMgr& operator=(const CDeviceDescMgr&) = delete;

    int Init();
    void UnInit();
    int SetMessageCallBack(LU_SDK_MESSAGE_CALLBACK callback, void* user);
    bool isInit() const;

    int DeviceLogOn(int dev_type, const char* ip, int port, const char* user, const char* pwd);
    void DeviceLogOff(int device_handle);
    int DeviceGetState(int device_handle);
    int DeviceStartPreview(int device_handle, const char* channel, int options, int reserved2,
                           unsigned int window);
    void DeviceStopPreview(int preview_handle);
    int DeviceCapturePicture(int preview_handle, int type, char* path);
    int DeviceStartPTZControl(int preview_handle, _E_PTZ_COMMAND_ command, int speed);
    int DeviceStopPTZControl(int preview_handle);
    int DeviceGetPtzPresets(int preview_handle, char* buffer, int size);
    int DeviceGotoPtzPreset(int preview_handle, int index);
    int DeviceSetPtzAccess(int device_handle, const char* access);
    // Why the calling thread's last failed camera-control call failed.
    static int LastPtzError();
    int DevicePushDefEvent(int preview_handle, DEF_EVENT_ event, const char* data);
    int DeviceGetPreviewFigures(int preview_handle, char* buffer, int size);
    void DeviceAbortOpen(unsigned int window) { loader_.AbortOpen(window); }
    int DeviceSwitchStream(int preview_handle, int options);

private:
    // Runs |call| on the running preview |preview_handle| when its plug-in has the export
    // |needed|; keeps and logs the reason of a failure (|op| names the call in the line).
    template <typename Export, typename Call>
    int PtzCall(const char* op, int preview_handle, Export LuPluginExports::*needed, Call call);

    using DeviceTable = LuSlotTable<_DEVICE_INFO_, LU_SDK_MAX_HANDLES>;
    using PreviewTable = LuSlotTable<_PREVIEW_INFO_, LU_SDK_MAX_HANDLES>;

    // Set by Init, cleared by UnInit, read by LogOn; any thread, atomic. Nothing else is gated
    // on it: handles stay usable whatever it says.
    std::atomic<bool> init_flag_{false};
    // Loads and keeps the plug-ins; used by LogOn and AbortOpen. Locks itself.
    LuPluginLoader loader_;
    // Logged-on devices. Slots taken and filled by LogOn, emptied and freed by LogOff, read by
    // the calls on a device handle; under the table's own lock.
    DeviceTable devices_;
    // Running previews. Slots taken and filled by StartPreview, emptied and freed by
    // StopPreview, read by PushDevEvent, GetPreviewFigures and SwitchStream; under the table's
    // own lock.
    PreviewTable previews_;
};

extern CDeviceDescMgr device_msg_;
