// Finds, opens and vets the plug-in of a device type, and keeps the ones it accepts.
#pragma once

#include "LuDevicePlugin.h"
#include "PluginExports.h"

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <vector>

constexpr int LU_SDK_DEVICE_TYPES = 30;

// Device type names indexed by device type number; the plug-in name is cut from them.
extern const char* const SZ_DEVICE_TYPE[LU_SDK_DEVICE_TYPES];

// Name of the first entry point the library calls that |desc| lacks; null when it has them all.
// Uninit is not among them: the library never calls it.
inline const char* LuMissingEntryPoint(const _MSDeviceDesc& desc) {
    if (desc.Init == nullptr) return "Init";
    if (desc.Logon == nullptr) return "Logon";
    if (desc.Logoff == nullptr) return "Logoff";
    if (desc.GetState == nullptr) return "GetState";
    if (desc.Start_Previewer == nullptr) return "Start_Previewer";
    if (desc.Stop_Previewer == nullptr) return "Stop_Previewer";
    if (desc.PushDefEvent == nullptr) return "PushDefEvent";
    return nullptr;
}

// A plug-in is accepted when its file loads, it exports <X>_init, that gives a descriptor of
// the requested type with every entry point the library calls, and the descriptor's Init
// returns 1 (the optional exports of LuDevicePlugin.h are bound then, once: LuPluginExports).
// Anything else is refused with one error line naming the reason, and the library is closed again.
// Only accepted plug-ins are kept (for the life of the process: their descriptors point into them);
// a refused type is looked for again at the next request.
//
// Threading: GetDeviceDesc may be called from any thread. One lock serialises the lookups, so a
// type is loaded and its Init called once even when the first requests race; a request waits while
// another one loads. Under that lock run the dynamic loader, the plug-in's <X>_init and Init,
// and the logger's set-up; the lock is never taken while a slot table's lock is held. AbortOpen
// takes no lock at all.
class LuPluginLoader {
public:
    LuPluginLoader() = default;
    LuPluginLoader(const LuPluginLoader&) = delete;
    LuPluginLoader& operator=(const LuPluginLoader&) = delete;

    // Descriptor of |dev_type|'s plug-in, loading it at the first request; null when the type
    // has no usable plug-in. |exports|, when given, gets the plug-in's optional exports.
    _MSDeviceDesc* GetDeviceDesc(int dev_type, LuPluginExports* exports = nullptr);
    // Cuts short the stream open of a start into |window| in every accepted plug-in that
    // exports <X>_abort_open. Never waits for a load or for the network.
    void AbortOpen(unsigned int window);

private:
    struct Accepted {
        _MSDeviceDesc* desc = nullptr;
        LuPluginExports exports;
    };

    // Caller holds mutex_. |accepted| is filled when the plug-in is accepted.
    bool LoadDeviceDllAndInitDesc(int dev_type, Accepted* accepted);

    // Guards the fields below; taken before the dynamic loader's and the logger's own locks.
    std::mutex mutex_;
    // Accepted plug-ins by device type. Written and read by GetDeviceDesc, under mutex_.
    std::map<int, Accepted> descs_;
    // dlopen handles of the accepted plug-ins, never closed. Written by GetDeviceDesc, under
    // mutex_.
    std::vector<void*> libraries_;

    // The abort export of each device type's accepted plug-in (null: none accepted, or it has
    // none), so that an abort never waits for a load. Each is written once, by GetDeviceDesc
    // under mutex_ when the plug-in is accepted, and read by AbortOpen without a lock.
    std::array<std::atomic<PFN_DEV_ABORT_OPEN>, LU_SDK_DEVICE_TYPES> abort_opens_{};
};
