// Manager behind the LU_SDK_* API: the device and preview handle tables and the plug-in loader.
#pragma once

#include "LUSDK.h"
#include "LuDevicePlugin.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

constexpr int LU_SDK_MAX_HANDLES = 64;
constexpr int LU_SDK_CHANNEL_SIZE = 2048;
constexpr int LU_SDK_DEVICE_TYPES = 30;

// Device type names indexed by device type number; the plug-in name is cut from them.
extern const char* const SZ_DEVICE_TYPE[LU_SDK_DEVICE_TYPES];

// One logged-on device.
struct _DEVICE_INFO_ {
    int32_t handle;
    int32_t login_id;
    int32_t dev_type;
    std::string ip;
    int32_t port;
    std::string user;
    std::string pwd;
    _MSDeviceDesc* desc;
    // Plug-in calls running on this login; log-off waits until they are done.
    int calls;

    _DEVICE_INFO_() { SetDefault(); }
    void SetDefault();
};

// One running preview.
struct _PREVIEW_INFO_ {
    int32_t handle;
    int32_t preview_id;
    int32_t dev_type;
    char channel[LU_SDK_CHANNEL_SIZE];
    int32_t reserved1;
    int32_t reserved2;
    uint32_t window;
    int32_t device_handle;
    _MSDeviceDesc* desc;
    // Plug-in calls running on this preview; stop waits until they are done.
    int calls;

    _PREVIEW_INFO_() { SetDefault(); }
    void SetDefault();
};

// A slot is taken (handle set) before the plug-in is asked and filled (desc set) after it
// agreed, and is emptied (desc cleared) before the plug-in is told to let go. Only a filled
// slot is a valid handle, so no caller ever reaches a half-made or half-gone entry.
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
    int DeviceStartPreview(int device_handle, const char* channel, int reserved1, int reserved2,
                           unsigned int window);
    void DeviceStopPreview(int preview_handle);
    int DeviceCapturePicture(int preview_handle, int type, char* path);
    int DeviceStartPTZControl(int handle, _E_PTZ_COMMAND_ command, int speed);
    int DeviceStopPTZControl(int handle, _E_PTZ_COMMAND_ command, int speed);
    int DevicePushDefEvent(int preview_handle, DEF_EVENT_ event, const char* data);

    // Cached descriptor of |dev_type|, loading its plug-in on a miss; null when unavailable.
    _MSDeviceDesc* GetDeviceDesc(int dev_type);

    // Lowest free slot, marked taken; LU_SDK_MAX_HANDLES when the table is full.
    int GetFreeDeviceHandle();
    int GetFreePreviewHandle();
    void ReleaseDeviceHandle(int handle);
    void ReleasePreviewHandle(int handle);

private:
    struct DeviceCall {
        int32_t login_id;
        int32_t dev_type;
        _MSDeviceDesc* desc;
    };
    struct PreviewCall {
        int32_t preview_id;
        _MSDeviceDesc* desc;
    };

    // Runs under load_mutex_.
    _MSDeviceDesc* LoadDeviceDllAndInitDesc(int dev_type);

    bool DeviceValid(int handle) const;
    bool PreviewValid(int handle) const;
    // Begin/end a plug-in call on a filled slot; false when the handle is not valid.
    bool BeginDeviceCall(int handle, DeviceCall* call);
    void EndDeviceCall(int handle);
    bool BeginPreviewCall(int handle, PreviewCall* call);
    void EndPreviewCall(int handle);
    // Empty a filled slot and wait for its running calls; the slot stays taken until released.
    bool CloseDevice(int handle, DeviceCall* call);
    bool ClosePreview(int handle, PreviewCall* call);

    std::atomic<bool> init_flag_{false};
    std::map<int, _MSDeviceDesc*> desc_map_;
    std::vector<void*> dll_handles_;
    _DEVICE_INFO_ device_table_[LU_SDK_MAX_HANDLES];
    _PREVIEW_INFO_ preview_table_[LU_SDK_MAX_HANDLES];
    std::mutex preview_mutex_;
    std::mutex device_mutex_;
    // Guards the descriptor cache and the loader, so one type is loaded only once.
    std::mutex load_mutex_;
    std::condition_variable device_idle_;
    std::condition_variable preview_idle_;
};

extern CDeviceDescMgr device_msg_;
