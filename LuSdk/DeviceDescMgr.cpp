#include "DeviceDescMgr.h"

#include "Logger.h"
#include "PluginPath.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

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

CDeviceDescMgr device_msg_;

namespace {

const char* const kLogDir = "/var/log/Lumigrid/sdk/";
const int kLogFileSize = 33554432;
const int kLogFiles = 256;

// Stands in for every password in log lines; fixed so it tells nothing about the secret.
const char* const kMaskedPwd = "******";

// The dynamic loader maps a shared object's segments straight from the file and touches
// them while loading; a segment that reaches past the end of the file (a plug-in copied
// only in part) faults the whole process with SIGBUS inside dlopen. Such a file is refused
// here with the reason in |why|. Anything this check cannot read is left to dlopen, which
// reports it.
bool SegmentsInsideFile(const std::string& path, std::string* why) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    bool inside = true;
    struct stat st {};
    ElfW(Ehdr) header{};
    if (fstat(fd, &st) == 0 &&
        pread(fd, &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
        header.e_ident[EI_CLASS] == (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32) &&
        header.e_phentsize == sizeof(ElfW(Phdr))) {
        const auto size = static_cast<unsigned long long>(st.st_size);
        const unsigned long long table_end =
            header.e_phoff + static_cast<unsigned long long>(header.e_phnum) * sizeof(ElfW(Phdr));
        if (table_end > size) {
            *why = "program headers end past the end of the file";
            inside = false;
        } else {
            std::vector<ElfW(Phdr)> segments(header.e_phnum);
            const auto bytes = static_cast<ssize_t>(segments.size() * sizeof(ElfW(Phdr)));
            if (pread(fd, segments.data(), static_cast<size_t>(bytes),
                      static_cast<off_t>(header.e_phoff)) == bytes) {
                for (const ElfW(Phdr) & segment : segments) {
                    if (segment.p_type == PT_LOAD &&
                        (segment.p_offset > size || segment.p_filesz > size - segment.p_offset)) {
                        *why = "a segment ends past the end of the file (" + std::to_string(size) +
                               " bytes)";
                        inside = false;
                        break;
                    }
                }
            }
        }
    }
    close(fd);
    return inside;
}

}  // namespace

// Its address tells dladdr which file this library was loaded from.
extern "C" __attribute__((noinline)) void empty_dladdr() {}

void _DEVICE_INFO_::SetDefault() {
    handle = -1;
    login_id = -1;
    dev_type = 0;
    ip.clear();
    port = 0;
    user.clear();
    pwd.clear();
    desc = nullptr;
    calls = 0;
}

void _PREVIEW_INFO_::SetDefault() {
    handle = -1;
    preview_id = -1;
    dev_type = 0;
    reserved1 = 0;
    reserved2 = 0;
    window = 0;
    device_handle = -1;
    desc = nullptr;
    calls = 0;
}

int CDeviceDescMgr::Init() {
    init_flag_ = true;
    return 0;
}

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

int CDeviceDescMgr::DeviceStartPTZControl(int, _E_PTZ_COMMAND_, int) {
    return 0;
}

int CDeviceDescMgr::DeviceStopPTZControl(int, _E_PTZ_COMMAND_, int) {
    return 0;
}

// ---- slots ----------------------------------------------------------------------------------

int CDeviceDescMgr::GetFreeDeviceHandle() {
    std::lock_guard<std::mutex> lock(device_mutex_);
    for (int i = 0; i < LU_SDK_MAX_HANDLES; ++i) {
        if (device_table_[i].handle == -1) {
            device_table_[i].handle = i;
            return i;
        }
    }
    return LU_SDK_MAX_HANDLES;
}

int CDeviceDescMgr::GetFreePreviewHandle() {
    std::lock_guard<std::mutex> lock(preview_mutex_);
    for (int i = 0; i < LU_SDK_MAX_HANDLES; ++i) {
        if (preview_table_[i].handle == -1) {
            preview_table_[i].handle = i;
            return i;
        }
    }
    return LU_SDK_MAX_HANDLES;
}

void CDeviceDescMgr::ReleaseDeviceHandle(int handle) {
    std::lock_guard<std::mutex> lock(device_mutex_);
    if (handle >= 0 && handle < LU_SDK_MAX_HANDLES) device_table_[handle].SetDefault();
}

void CDeviceDescMgr::ReleasePreviewHandle(int handle) {
    std::lock_guard<std::mutex> lock(preview_mutex_);
    if (handle >= 0 && handle < LU_SDK_MAX_HANDLES) preview_table_[handle].SetDefault();
}

bool CDeviceDescMgr::DeviceValid(int handle) const {
    return handle >= 0 && handle < LU_SDK_MAX_HANDLES && device_table_[handle].handle != -1 &&
           device_table_[handle].desc != nullptr;
}

bool CDeviceDescMgr::PreviewValid(int handle) const {
    return handle >= 0 && handle < LU_SDK_MAX_HANDLES && preview_table_[handle].handle != -1 &&
           preview_table_[handle].desc != nullptr;
}

bool CDeviceDescMgr::BeginDeviceCall(int handle, DeviceCall* call) {
    std::lock_guard<std::mutex> lock(device_mutex_);
    if (!DeviceValid(handle)) return false;
    _DEVICE_INFO_& slot = device_table_[handle];
    *call = DeviceCall{slot.login_id, slot.dev_type, slot.desc};
    ++slot.calls;
    return true;
}

void CDeviceDescMgr::EndDeviceCall(int handle) {
    std::lock_guard<std::mutex> lock(device_mutex_);
    if (--device_table_[handle].calls == 0) device_idle_.notify_all();
}

bool CDeviceDescMgr::BeginPreviewCall(int handle, PreviewCall* call) {
    std::lock_guard<std::mutex> lock(preview_mutex_);
    if (!PreviewValid(handle)) return false;
    _PREVIEW_INFO_& slot = preview_table_[handle];
    *call = PreviewCall{slot.preview_id, slot.desc};
    ++slot.calls;
    return true;
}

void CDeviceDescMgr::EndPreviewCall(int handle) {
    std::lock_guard<std::mutex> lock(preview_mutex_);
    if (--preview_table_[handle].calls == 0) preview_idle_.notify_all();
}

bool CDeviceDescMgr::CloseDevice(int handle, DeviceCall* call) {
    std::unique_lock<std::mutex> lock(device_mutex_);
    if (!DeviceValid(handle)) return false;
    _DEVICE_INFO_& slot = device_table_[handle];
    *call = DeviceCall{slot.login_id, slot.dev_type, slot.desc};
    slot.desc = nullptr;
    device_idle_.wait(lock, [&slot] { return slot.calls == 0; });
    return true;
}

bool CDeviceDescMgr::ClosePreview(int handle, PreviewCall* call) {
    std::unique_lock<std::mutex> lock(preview_mutex_);
    if (!PreviewValid(handle)) return false;
    _PREVIEW_INFO_& slot = preview_table_[handle];
    *call = PreviewCall{slot.preview_id, slot.desc};
    slot.desc = nullptr;
    preview_idle_.wait(lock, [&slot] { return slot.calls == 0; });
    return true;
}

// ---- devices --------------------------------------------------------------------------------

int CDeviceDescMgr::DeviceLogOn(int dev_type, const char* ip, int port, const char* user,
                                const char* pwd) {
    if (!isInit()) return -1;
    if (ip == nullptr || user == nullptr || pwd == nullptr) {
        LU_ERROR("Login Error Type = {}, ip, user and pwd must not be null", dev_type);
        return -1;
    }

    _MSDeviceDesc* desc = GetDeviceDesc(dev_type);
    if (desc == nullptr) {
        LU_ERROR("Load Dll Error Type = {}", dev_type);
        return -1;
    }

    const int handle = GetFreeDeviceHandle();
    if (handle >= LU_SDK_MAX_HANDLES) {
        LU_ERROR("Get Login Handle Error Type = {}", dev_type);
        return -1;
    }

    const int login_id = desc->Logon(ip, port, user, pwd);
    if (login_id == -1) {
        LU_ERROR("Login Error Type = {}, ip = {}, port = {}, user = {}, pwd = {}", dev_type, ip,
                 port, user, kMaskedPwd);
        ReleaseDeviceHandle(handle);
        return -1;
    }

    {
        std::lock_guard<std::mutex> lock(device_mutex_);
        _DEVICE_INFO_& slot = device_table_[handle];
        slot.login_id = login_id;
        slot.dev_type = dev_type;
        slot.ip = ip;
        slot.port = port;
        slot.user = user;
        slot.pwd = pwd;
        slot.desc = desc;
    }
    LU_TRACE("Login Succ TYpe = {}, ip = {}, port = {}, user = {}, pwd = {}", dev_type, ip, port,
             user, kMaskedPwd);
    return handle;
}

void CDeviceDescMgr::DeviceLogOff(int device_handle) {
    DeviceCall call{};
    if (!CloseDevice(device_handle, &call)) return;
    call.desc->Logoff(call.login_id);
    ReleaseDeviceHandle(device_handle);
    LU_TRACE("LogOut Succ LogId = {}", device_handle);
}

int CDeviceDescMgr::DeviceGetState(int device_handle) {
    DeviceCall call{};
    if (!BeginDeviceCall(device_handle, &call)) return -1;
    const int state = call.desc->GetState(call.login_id);
    EndDeviceCall(device_handle);
    return state;
}

// ---- previews -------------------------------------------------------------------------------

int CDeviceDescMgr::DeviceStartPreview(int device_handle, const char* channel, int reserved1,
                                       int reserved2, unsigned int window) {
    static const char* const kOp = "DeviceStartPreview";
    LU_TRACE("{} Start Preview", kOp);

    DeviceCall device{};
    if (!BeginDeviceCall(device_handle, &device)) return -1;
    // The device's login must stay alive until the plug-in has answered.
    struct EndCall {
        CDeviceDescMgr* mgr;
        int handle;
        ~EndCall() { mgr->EndDeviceCall(handle); }
    } end_call{this, device_handle};

    if (channel == nullptr) {
        LU_ERROR("{} Channel Error, channel must not be null", kOp);
        return -1;
    }
    const size_t length = strnlen(channel, LU_SDK_CHANNEL_SIZE);
    if (length >= static_cast<size_t>(LU_SDK_CHANNEL_SIZE)) {
        LU_ERROR("{} Channel Error, length = {} (at most {})", kOp, std::strlen(channel),
                 LU_SDK_CHANNEL_SIZE - 1);
        return -1;
    }

    const int handle = GetFreePreviewHandle();
    if (handle >= LU_SDK_MAX_HANDLES) {
        LU_ERROR("Get Preview Handle Error ");
        return -1;
    }
    LU_TRACE("{} Get Preview Handle Succ", kOp);

    const int preview_id =
        device.desc->Start_Previewer(device.login_id, channel, reserved1, reserved2, window);
    if (preview_id == -1) {
        // "\xa3\xac" is a full-width comma in GBK.
        LU_ERROR("{}preview error\xa3\xac channel = {} ", kOp, channel);
        ReleasePreviewHandle(handle);
        return -1;
    }

    std::string stored;
    {
        std::lock_guard<std::mutex> lock(preview_mutex_);
        _PREVIEW_INFO_& slot = preview_table_[handle];
        slot.preview_id = preview_id;
        slot.device_handle = device_handle;
        slot.dev_type = device.dev_type;
        std::memset(slot.channel, 0, sizeof(slot.channel));
        std::memcpy(slot.channel, channel, length);
        slot.reserved1 = reserved1;
        slot.reserved2 = reserved2;
        slot.window = window;
        slot.desc = device.desc;
        stored = slot.channel;
    }
    LU_TRACE("{} Preview Succ, Channel = {} , PreView Handle = {}", kOp, stored, handle);
    return handle;
}

void CDeviceDescMgr::DeviceStopPreview(int preview_handle) {
    PreviewCall call{};
    if (!ClosePreview(preview_handle, &call)) return;
    call.desc->Stop_Previewer(call.preview_id);
    ReleasePreviewHandle(preview_handle);
    LU_TRACE("{} Stop Preview Succ, Handle = {}", "DeviceStopPreview", preview_handle);
}

int CDeviceDescMgr::DevicePushDefEvent(int preview_handle, DEF_EVENT_ event, const char* data) {
    PreviewCall call{};
    if (!BeginPreviewCall(preview_handle, &call)) return -1;
    const int result = call.desc->PushDefEvent(call.preview_id, event, data);
    EndPreviewCall(preview_handle);
    return result;
}

// ---- loader ---------------------------------------------------------------------------------

_MSDeviceDesc* CDeviceDescMgr::GetDeviceDesc(int dev_type) {
    std::lock_guard<std::mutex> lock(load_mutex_);
    const auto it = desc_map_.find(dev_type);
    if (it != desc_map_.end()) return it->second;
    return LoadDeviceDllAndInitDesc(dev_type);
}

_MSDeviceDesc* CDeviceDescMgr::LoadDeviceDllAndInitDesc(int dev_type) {
    if (dev_type < 0 || dev_type >= LU_SDK_DEVICE_TYPES) return nullptr;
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
        return nullptr;
    }

    std::string truncated;
    if (!SegmentsInsideFile(path, &truncated)) {
        LU_ERROR("dlopen ERROR, Message {}: {}", path, truncated);
        return nullptr;
    }

    void* dll = dlopen(path.c_str(), RTLD_NOW);
    if (dll == nullptr) {
        const char* error = dlerror();
        LU_ERROR("dlopen ERROR, Message {}", error != nullptr ? error : "");
        return nullptr;
    }

    dlerror();  // a stale error must not be taken for this lookup's
    void* entry = dlsym(dll, (name + "_init").c_str());
    if (const char* error = dlerror()) {
        const std::string message = error;
        LU_ERROR("dlsym ERROR, Message{}", message);
        dlclose(dll);
        return nullptr;
    }
    if (entry == nullptr) return nullptr;

    _MSDeviceDesc* desc = reinterpret_cast<PFN_DEV_ENTRY>(entry)();
    dll_handles_.push_back(dll);
    if (desc == nullptr) return nullptr;

    // A missing entry point would crash the first call that needs it; refuse the plug-in now.
    if (desc->Init == nullptr || desc->Logon == nullptr || desc->Logoff == nullptr ||
        desc->GetState == nullptr || desc->Start_Previewer == nullptr ||
        desc->Stop_Previewer == nullptr || desc->PushDefEvent == nullptr) {
        LU_ERROR("Desc Error Type = {}, {} lacks an entry point", dev_type, path);
        return nullptr;
    }

    desc->Init();
    desc_map_[dev_type] = desc;
    return desc;
}
