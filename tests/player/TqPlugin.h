// Opens the real TQ plug-in (devplugins/TQ/libTQ.so of this build) the way libLuSdk does.
#pragma once

#include <dlfcn.h>

#include <string>

#include "LuDevicePlugin.h"

namespace lutest {

// The descriptor of the TQ plug-in, loaded once per process; null with |error| set.
inline _MSDeviceDesc* LoadTqPlugin(std::string* error) {
    static void* handle = dlopen(LU_TQ_PLUGIN_PATH, RTLD_NOW);
    if (handle == nullptr) {
        *error = dlerror();
        return nullptr;
    }
    auto entry = reinterpret_cast<PFN_DEV_ENTRY>(dlsym(handle, "TQ_init"));
    if (entry == nullptr) {
        *error = "TQ_init not exported";
        return nullptr;
    }
    return entry();
}

}  // namespace lutest
