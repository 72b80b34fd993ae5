// Recording stand-in for the plug-in of device type 2 ("DEV_DH"): it remembers every call the
// SDK forwards and lets a test hold starts at a gate. It draws nothing.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "LuDevicePlugin.h"

namespace {

std::mutex g_mutex_;
std::condition_variable g_gate_cv_;
nlohmann::json g_records_ = nlohmann::json::array();
int g_next_login_ = 100;
int g_next_preview_ = 500;
bool g_gate_closed_ = false;
bool g_logon_gate_closed_ = false;
_MSDeviceDesc g_desc_;

// Refused by the stand-in: a user name for log-on, a channel for start.
const char* const kRefuse = "refuse";

int DhInit() {
    std::lock_guard<std::mutex> lock(g_mutex_);
    g_records_.push_back({{"op", "init"}});
    return 1;
}

int DhUninit() {
    return 1;
}

long long NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int DhLogon(const char* ip, int port, const char* user, const char* pwd) {
    std::unique_lock<std::mutex> lock(g_mutex_);
    g_records_.push_back({{"op", "logon_begin"}, {"ip", ip}});
    // Bounded, like the start gate.
    g_gate_cv_.wait_for(lock, std::chrono::seconds(20), [] { return !g_logon_gate_closed_; });
    const bool refused = std::strcmp(user, kRefuse) == 0;
    const int id = refused ? -1 : g_next_login_++;
    g_records_.push_back(
        {{"op", "logon"}, {"login", id}, {"ip", ip}, {"port", port}, {"user", user}, {"pwd", pwd}});
    return id;
}

void DhLogoff(int login_id) {
    std::lock_guard<std::mutex> lock(g_mutex_);
    g_records_.push_back({{"op", "logoff"}, {"login", login_id}});
}

int DhGetState(int) {
    return 1;
}

int DhStartPreviewer(int login_id, const char* channel, int options, int, unsigned int window) {
    std::unique_lock<std::mutex> lock(g_mutex_);
    const bool refused = std::strcmp(channel, kRefuse) == 0;
    const int id = refused ? -1 : g_next_preview_++;
    g_records_.push_back({{"op", "start"},
                          {"preview", id},
                          {"login", login_id},
                          {"channel", channel},
                          {"window", window},
                          {"t_us", NowUs()},
                          {"options", options}});
    // Bounded, so a test that forgets to open the gate still ends.
    g_gate_cv_.wait_for(lock, std::chrono::seconds(20), [] { return !g_gate_closed_; });
    return id;
}

void DhStopPreviewer(int preview_id) {
    std::lock_guard<std::mutex> lock(g_mutex_);
    g_records_.push_back({{"op", "stop"}, {"preview", preview_id}});
}

int DhPushDefEvent(int preview_id, DEF_EVENT_ event, const char* data) {
    if (data == nullptr) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(g_mutex_);
    g_records_.push_back({{"op", "event"},
                          {"preview", preview_id},
                          {"event", static_cast<int>(event)},
                          {"data", data}});
    return event == DEF_EVENT_RESIZE ? 0 : 1;
}

}  // namespace

extern "C" {

LU_PLUGIN_EXPORT _MSDeviceDesc* DH_init(void) {
    std::memset(&g_desc_, 0, sizeof(g_desc_));
    g_desc_.type = 2;
    std::strncpy(g_desc_.name, "DEV_DH", sizeof(g_desc_.name) - 1);
    g_desc_.Init = DhInit;
    g_desc_.Uninit = DhUninit;
    g_desc_.Logon = DhLogon;
    g_desc_.Logoff = DhLogoff;
    g_desc_.GetState = DhGetState;
    g_desc_.Start_Previewer = DhStartPreviewer;
    g_desc_.Stop_Previewer = DhStopPreviewer;
    g_desc_.PushDefEvent = DhPushDefEvent;
    return &g_desc_;
}

// The optional stream switch: recorded, always accepted.
LU_PLUGIN_EXPORT int DH_switch_stream(int preview_id, int options) {
    std::lock_guard<std::mutex> lock(g_mutex_);
    g_records_.push_back({{"op", "switch"}, {"preview", preview_id}, {"options", options}});
    return 0;
}

// Copies the records as JSON text into |buf| when it is large enough; returns the text length.
LU_PLUGIN_EXPORT int DH_RecordJson(char* buf, int size) {
    std::lock_guard<std::mutex> lock(g_mutex_);
    const std::string text = g_records_.dump();
    if (buf != nullptr && size > static_cast<int>(text.size())) {
        std::memcpy(buf, text.c_str(), text.size() + 1);
    }
    return static_cast<int>(text.size());
}

LU_PLUGIN_EXPORT void DH_RecordReset(void) {
    std::lock_guard<std::mutex> lock(g_mutex_);
    g_records_ = nlohmann::json::array();
}

// While closed, every log-on waits inside the plug-in (at most 20 s).
LU_PLUGIN_EXPORT void DH_SetLogonGate(int closed) {
    std::lock_guard<std::mutex> lock(g_mutex_);
    g_logon_gate_closed_ = closed != 0;
    g_gate_cv_.notify_all();
}

// While closed, every start waits inside the plug-in (at most 20 s).
LU_PLUGIN_EXPORT void DH_SetStartGate(int closed) {
    std::lock_guard<std::mutex> lock(g_mutex_);
    g_gate_closed_ = closed != 0;
    g_gate_cv_.notify_all();
}

}  // extern "C"
