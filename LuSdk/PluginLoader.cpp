#include "PluginLoader.h"

#include "ElfCheck.h"
#include "Logger.h"
#include "PluginPath.h"

#include <dlfcn.h>
#include <unistd.h>

#include <string>

// clang-format off
const char* const SZ_DEVICE_TYPE[LU_SDK_DEVICE_TYPES] = {
    /*  0 */ "DEV_UNKNOW",   "DEV_TQ",       "DEV_DH",        "DEV_HH",       "DEV_YW",
    /*  5 */ "DEV_SN",       "DEV_HB",       "DEV_QQY",       "DEV_IVMS",     "DEV_RC",
    /* 10 */ "DEV_DSS",      "DEV_IVMS8600", "DEV_HIE",       "DEV_RTSP",     "DEV_RCN",
    /* 15 */ "DEV_ICVS",     "DEV_SK",       "DEVV_IVMS8700", "DEV_IVMS8200", "DEV_IVMS8200P",
    /* 20 */ "DEV_YS",       "DEV_IVMS8590", "DEV_RTMP",      "DEV_TQISC",    "DEV_PROTOCOL809",
    /* 25 */ "DEV_PTTC",     "DEV_HCC",      "DEV_GW",        "DEV_RBM",      "DEV_BDC",
};
// clang-format on

namespace {

// Each device type logs to a file of its own, set up when its plug-in is first looked for.
const char* const kLogDir = "/var/log/Lumigrid/sdk/";
// Rotation keeps a type's log within 8 GiB: 256 files of 32 MiB.
const int kLogFileSize = 33554432;
const int kLogFiles = 256;

// The contract's value for a successful Init.
const int kInitSucceeded = 1;

// The descriptor the opened plug-in |dll| gives for |dev_type|, once it passed every check and
// its Init; null otherwise, with the one line that names the reason logged.
_MSDeviceDesc* VetPlugin(void* dll, int dev_type, const std::string& name,
                         const std::string& path) {
    const std::string symbol = name + "_init";
    dlerror();  // a stale error must not be taken for this lookup's
    void* entry = dlsym(dll, symbol.c_str());
    if (const char* error = dlerror()) {
        // Copied first: logging may use the dynamic loader, which reuses the error's buffer.
        const std::string message = error;
        LU_ERROR("dlsym ERROR, Message{}", message);
        return nullptr;
    }
    if (entry == nullptr) {
        LU_ERROR("dlsym ERROR, Message{}: {} is a null address", path, symbol);
        return nullptr;
    }

    _MSDeviceDesc* desc = reinterpret_cast<PFN_DEV_ENTRY>(entry)();
    if (desc == nullptr) {
        LU_ERROR("Desc Error Type = {}, {} of {} returned no descriptor", dev_type, symbol, path);
        return nullptr;
    }
    if (desc->type != dev_type) {
        LU_ERROR("Desc Error Type = {}, {} describes type {}", dev_type, path, desc->type);
        return nullptr;
    }
    // A missing entry point would crash the first call that needs it.
    if (const char* missing = LuMissingEntryPoint(*desc)) {
        LU_ERROR("Desc Error Type = {}, {} lacks an entry point: {}", dev_type, path, missing);
        return nullptr;
    }
    const int init = desc->Init();
    if (init != kInitSucceeded) {
        LU_ERROR("Desc Error Type = {}, Init of {} returned {}", dev_type, path, init);
        return nullptr;
    }
    return desc;
}

}  // namespace

// Its address tells dladdr which file this library was loaded from.
extern "C" __attribute__((noinline)) void empty_dladdr() {}

_MSDeviceDesc* LuPluginLoader::GetDeviceDesc(int dev_type, LuPluginExports* exports) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = descs_.find(dev_type);
    if (it == descs_.end()) {
        Accepted accepted;
        if (!LoadDeviceDllAndInitDesc(dev_type, &accepted)) return nullptr;
        it = descs_.emplace(dev_type, accepted).first;
    }
    if (exports != nullptr) *exports = it->second.exports;
    return it->second.desc;
}

bool LuPluginLoader::LoadDeviceDllAndInitDesc(int dev_type, Accepted* accepted) {
    if (dev_type < 0 || dev_type >= LU_SDK_DEVICE_TYPES) return false;
    const std::string name = LuPluginName(SZ_DEVICE_TYPE[dev_type]);

    Logger::Init(kLogDir + name + "_lusdk.log", spdlog::level::trace, spdlog::level::trace,
                 kLogFileSize, kLogFiles);

    std::string sdk_file;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&empty_dladdr), &info) != 0 && info.dli_fname != nullptr) {
        sdk_file = info.dli_fname;
    }
    const std::string path = LuPluginPath(sdk_file, name);
    LU_TRACE("{},Path = {}", "LoadDeviceDllAndInitDesc", path);

    if (access(path.c_str(), F_OK) != 0) {
        LU_ERROR("Path Is Empty");
        return false;
    }

    std::string truncated;
    if (!LuSegmentsInsideFile(path, &truncated)) {
        LU_ERROR("dlopen ERROR, Message {}: {}", path, truncated);
        return false;
    }

    void* dll = dlopen(path.c_str(), RTLD_NOW);
    if (dll == nullptr) {
        const char* error = dlerror();
        LU_ERROR("dlopen ERROR, Message {}", error != nullptr ? error : "");
        return false;
    }

    _MSDeviceDesc* desc = VetPlugin(dll, dev_type, name, path);
    if (desc == nullptr) {
        dlclose(dll);
        return false;
    }
    libraries_.push_back(dll);
    accepted->desc = desc;
    accepted->exports = LuPluginExports::Bind(dll, name);
    abort_opens_[dev_type].store(accepted->exports.abort_open, std::memory_order_release);
    return true;
}

void LuPluginLoader::AbortOpen(unsigned int window) {
    for (const std::atomic<PFN_DEV_ABORT_OPEN>& slot : abort_opens_) {
        if (PFN_DEV_ABORT_OPEN abort_open = slot.load(std::memory_order_acquire)) {
            abort_open(window);
        }
    }
}
