// Recording test plug-in for device type 4 (YW): journals every call with its arguments and
// checks that the library never calls into a login or preview that is gone or going.
#include "LuDevicePlugin.h"

#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace {

std::mutex g_mutex_;
std::string g_journal_;
std::set<int> g_logins_;
std::set<int> g_previews_;
// The channel of each running preview: camera control answers by it.
std::map<int, std::string> g_preview_channels_;
// Calls running inside the plug-in, per login / preview id.
std::map<int, int> g_login_calls_;
std::map<int, int> g_preview_calls_;
int g_next_login_ = 100;
int g_next_preview_ = 500;
int g_entry_calls_ = 0;
int g_init_calls_ = 0;
int g_violations_ = 0;
// The gate: when armed, the next GetState or PushDefEvent waits inside the plug-in until the
// gate opens, so a test knows a call is running while it closes the call's handle.
std::condition_variable g_gate_cv_;
bool g_hold_next_ = false;
bool g_gate_open_ = true;
int g_held_ = 0;
// Bounded, so a test that never opens the gate still ends.
constexpr auto kGateLimit = std::chrono::seconds(20);

void Note(const std::string& line) {
    g_journal_ += line + "\n";
}

// Holds the calling call at the gate when it is armed; takes and gives back |lock| on g_mutex_.
void PassGate(std::unique_lock<std::mutex>& lock) {
    if (!g_hold_next_) return;
    g_hold_next_ = false;
    ++g_held_;
    g_gate_cv_.notify_all();
    g_gate_cv_.wait_for(lock, kGateLimit, [] { return g_gate_open_; });
    --g_held_;
}

// Gives a concurrent stop or log-off the chance to overlap a call, were the library to allow it.
void Linger() {
    for (int i = 0; i < 20; ++i) std::this_thread::yield();
}

int Dev_YwInit(void) {
    std::lock_guard<std::mutex> lock(g_mutex_);
    ++g_init_calls_;
    Note("Init");
    return 1;
}

int Dev_YwUninit(void) {
    return 0;
}

int Dev_YwLogon(const char* ip, int port, const char* user, const char* pwd) {
    std::lock_guard<std::mutex> lock(g_mutex_);
    const int id = g_next_login_++;
    g_logins_.insert(id);
    Note("Logon " + std::string(ip) + " " + std::to_string(port) + " " + user + " " + pwd + " -> " +
         std::to_string(id));
    return id;
}

void Dev_YwLogoff(int login_id) {
    std::lock_guard<std::mutex> lock(g_mutex_);
    if (g_logins_.erase(login_id) == 0 || g_login_calls_[login_id] != 0) ++g_violations_;
    Note("Logoff " + std::to_string(login_id));
}

int Dev_YwGetState(int login_id) {
    {
        std::unique_lock<std::mutex> lock(g_mutex_);
        if (g_logins_.count(login_id) == 0) ++g_violations_;
        ++g_login_calls_[login_id];
        Note("GetState " + std::to_string(login_id));
        PassGate(lock);
    }
    Linger();
    std::lock_guard<std::mutex> lock(g_mutex_);
    --g_login_calls_[login_id];
    return 3000 + login_id;
}

int Dev_YwStartPreviewer(int login_id, const char* channel, int options, int reserved2,
                         unsigned int window) {
    std::lock_guard<std::mutex> lock(g_mutex_);
    if (g_logins_.count(login_id) == 0) ++g_violations_;
    const bool refuse = std::strncmp(channel, "fail", 4) == 0;
    const int id = refuse ? -1 : g_next_preview_++;
    if (!refuse) {
        g_previews_.insert(id);
        g_preview_channels_[id] = channel;
    }
    Note("Start " + std::to_string(login_id) + " " + channel + " " + std::to_string(options) + " " +
         std::to_string(reserved2) + " " + std::to_string(window) + " -> " + std::to_string(id));
    return id;
}

void Dev_YwStopPreviewer(int preview_id) {
    std::lock_guard<std::mutex> lock(g_mutex_);
    if (g_previews_.erase(preview_id) == 0 || g_preview_calls_[preview_id] != 0) ++g_violations_;
    Note("Stop " + std::to_string(preview_id));
}

int Dev_YwPushDefEvent(int preview_id, DEF_EVENT_ event, const char* data) {
    {
        std::unique_lock<std::mutex> lock(g_mutex_);
        if (g_previews_.count(preview_id) == 0) ++g_violations_;
        ++g_preview_calls_[preview_id];
        Note("Push " + std::to_string(preview_id) + " " + std::to_string(static_cast<int>(event)) +
             " " + (data != nullptr ? data : "(null)"));
        PassGate(lock);
    }
    Linger();
    std::lock_guard<std::mutex> lock(g_mutex_);
    --g_preview_calls_[preview_id];
    if (data == nullptr) return -1;
    return event == DEF_EVENT_RESIZE ? 40000 + preview_id : 1;
}

_MSDeviceDesc g_desc_ = {
    4,
    "DEV_YW",
    Dev_YwInit,
    Dev_YwUninit,
    Dev_YwLogon,
    Dev_YwLogoff,
    Dev_YwGetState,
    Dev_YwStartPreviewer,
    Dev_YwStopPreviewer,
    {},
    Dev_YwPushDefEvent,
};

}  // namespace

extern "C" {

LU_PLUGIN_EXPORT _MSDeviceDesc* YW_init(void) {
    std::lock_guard<std::mutex> lock(g_mutex_);
    ++g_entry_calls_;
    return &g_desc_;
}

// Optional export: journals the switch; -1 for a preview that does not run.
LU_PLUGIN_EXPORT int YW_switch_stream(int preview_id, int options) {
    std::lock_guard<std::mutex> lock(g_mutex_);
    Note("Switch " + std::to_string(preview_id) + " " + std::to_string(options));
    return g_previews_.count(preview_id) != 0 ? 0 : -1;
}

// Camera control (optional exports): journaled; a preview whose channel begins with "noptz"
// has a camera without PTZ.
int PtzAnswer(int preview_id, const std::string& line) {
    Note(line);
    if (g_previews_.count(preview_id) == 0) return -LU_PTZ_ERROR_NO_PREVIEW;
    return g_preview_channels_[preview_id].rfind("noptz", 0) == 0 ? -LU_PTZ_ERROR_NO_PTZ : 0;
}

LU_PLUGIN_EXPORT int YW_ptz_access(int login_id, const char* access) {
    std::lock_guard<std::mutex> lock(g_mutex_);
    Note("PtzAccess " + std::to_string(login_id) + " " + access);
    return g_logins_.count(login_id) != 0 ? 0 : -LU_PTZ_ERROR_ARGUMENT;
}

LU_PLUGIN_EXPORT int YW_ptz_move(int preview_id, int command, int speed) {
    std::lock_guard<std::mutex> lock(g_mutex_);
    return PtzAnswer(preview_id, "PtzMove " + std::to_string(preview_id) + " " +
                                     std::to_string(command) + " " + std::to_string(speed));
}

LU_PLUGIN_EXPORT int YW_ptz_stop(int preview_id) {
    std::lock_guard<std::mutex> lock(g_mutex_);
    return PtzAnswer(preview_id, "PtzStop " + std::to_string(preview_id));
}

LU_PLUGIN_EXPORT int YW_ptz_presets(int preview_id, char* buffer, int size) {
    std::lock_guard<std::mutex> lock(g_mutex_);
    const int answer = PtzAnswer(preview_id, "PtzPresets " + std::to_string(preview_id));
    if (answer < 0) return answer;
    const std::string text = R"([{"index":1,"name":"Gate"},{"index":2,"name":"Lobby"}])";
    std::snprintf(buffer, static_cast<size_t>(size), "%s", text.c_str());
    return static_cast<int>(text.size());
}

LU_PLUGIN_EXPORT int YW_ptz_goto_preset(int preview_id, int index) {
    std::lock_guard<std::mutex> lock(g_mutex_);
    const int answer = PtzAnswer(
        preview_id, "PtzGoto " + std::to_string(preview_id) + " " + std::to_string(index));
    return answer == 0 && index > 2 ? -LU_PTZ_ERROR_NO_PRESET : answer;
}

// Test queries, reached by the tests through dlsym.

// Copies the journal (one call a line) into |buf|; returns the journal's full length.
LU_PLUGIN_EXPORT size_t YW_TestJournal(char* buf, size_t size) {
    std::lock_guard<std::mutex> lock(g_mutex_);
    if (size > 0) {
        const size_t n = g_journal_.size() < size - 1 ? g_journal_.size() : size - 1;
        std::memcpy(buf, g_journal_.data(), n);
        buf[n] = '\0';
    }
    return g_journal_.size();
}

LU_PLUGIN_EXPORT void YW_TestClearJournal(void) {
    std::lock_guard<std::mutex> lock(g_mutex_);
    g_journal_.clear();
}

// Arms the gate: the next GetState or PushDefEvent waits inside the plug-in until
// YW_TestOpenGate.
LU_PLUGIN_EXPORT void YW_TestHoldNextCall(void) {
    std::lock_guard<std::mutex> lock(g_mutex_);
    g_hold_next_ = true;
    g_gate_open_ = false;
}

// Waits (at most the gate's limit) until a call waits at the gate; returns how many do.
LU_PLUGIN_EXPORT int YW_TestAwaitHeldCall(void) {
    std::unique_lock<std::mutex> lock(g_mutex_);
    g_gate_cv_.wait_for(lock, kGateLimit, [] { return g_held_ > 0; });
    return g_held_;
}

LU_PLUGIN_EXPORT void YW_TestOpenGate(void) {
    std::lock_guard<std::mutex> lock(g_mutex_);
    g_hold_next_ = false;
    g_gate_open_ = true;
    g_gate_cv_.notify_all();
}

// "entry", "init", "violations", "logins" or "previews" (the last two: currently alive).
LU_PLUGIN_EXPORT int YW_TestCounter(const char* name) {
    std::lock_guard<std::mutex> lock(g_mutex_);
    const std::string n = name;
    if (n == "entry") return g_entry_calls_;
    if (n == "init") return g_init_calls_;
    if (n == "violations") return g_violations_;
    if (n == "logins") return static_cast<int>(g_logins_.size());
    if (n == "previews") return static_cast<int>(g_previews_.size());
    return -1;
}

}  // extern "C"
