// Device plug-in for direct RTSP cameras (device type 1, DEV_TQ).
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "CameraControl.h"
#include "Logger.h"
#include "LoginCls.h"
#include "LuDevicePlugin.h"
#include "OpeningPlayers.h"
#include "Player.h"
#include "PlayerFigures.h"
#include "PreviewRegistry.h"
#include "Redact.h"

namespace {

// Written by Init and Uninit under g_init_mutex_; read lock-free by the other entry points.
std::atomic<bool> g_isc_flag_{false};
std::mutex g_init_mutex_;

// Log-on, start and stop come from the display program's worker threads, window events
// from its GUI thread: the log-ons with their counter are guarded by their own lock, the
// previews by their registry.
std::mutex g_login_mutex_;
int g_login_id = 1000;
std::map<int, std::unique_ptr<LoginCls>> g_login_list_;

PreviewRegistry<Player> g_previews_;
OpeningPlayers g_opening_;
LuCameraControl g_camera_control_;

// The two streams of each running preview, for a switch between them. Written by start and
// stop, read by the switch (the display program's threads), under g_streams_mutex_.
struct PreviewStreams {
    std::string main_url;
    std::string sub_url;
};
std::mutex g_streams_mutex_;
std::map<int, PreviewStreams> g_streams_;

// The path of channel |channel|'s main stream ends in "01", its sub-stream's in "02".
std::string StreamUrl(const std::string& base, const char* channel, bool sub) {
    return base + channel + (sub ? "02" : "01") + "?transportmode=unicast";
}

// Channel codes are numbers; anything else would change the URL's path or query.
bool IsChannelNumber(const char* channel) {
    size_t n = 0;
    for (; channel[n] != '\0'; ++n) {
        if (channel[n] < '0' || channel[n] > '9' || n >= 9) return false;
    }
    return n > 0;
}

}  // namespace

extern "C" {

int Dev_TqInit(void) {
    std::lock_guard<std::mutex> lock(g_init_mutex_);
    if (!g_isc_flag_) {
        // Stays uninitialised on failure: a later call tries again.
        if (Player::Init() != 0) return -1;
        g_isc_flag_ = true;
    }
    return 1;
}

int Dev_TqUninit(void) {
    std::lock_guard<std::mutex> lock(g_init_mutex_);
    if (!g_isc_flag_) return 0;
    Player::Release();
    g_isc_flag_ = false;
    return 1;
}

int Dev_TqLogon(const char* ip, int port, const char* user, const char* pwd) {
    if (ip == nullptr || user == nullptr || pwd == nullptr) return -1;
    auto login = std::make_unique<LoginCls>();
    login->Login(ip, port, user, pwd);
    std::lock_guard<std::mutex> lock(g_login_mutex_);
    int id = ++g_login_id;
    g_login_list_[id] = std::move(login);
    return id;
}

void Dev_TqLogoff(int login_id) {
    g_camera_control_.ForgetLogin(login_id);
    std::lock_guard<std::mutex> lock(g_login_mutex_);
    g_login_list_.erase(login_id);
}

int Dev_TqGetState(int /*login_id*/) {
    return 1;
}

// |options| packs what the display program chose for this preview (LuPreviewOptions.h).
int Dev_TqStart_Previewer(int login_id, const char* channel, int options, int /*reserved2*/,
                          unsigned int window) {
    if (channel == nullptr || !g_isc_flag_) return -1;
    std::string url;
    {
        std::lock_guard<std::mutex> lock(g_login_mutex_);
        auto it = g_login_list_.find(login_id);
        if (it == g_login_list_.end()) return -1;
        if (!it->second->HasUsableAddress()) {
            LU_ERROR("login {} has an address that cannot go into a URL", login_id);
            return -1;
        }
        url = it->second->GetUrl();
    }
    if (!IsChannelNumber(channel)) {
        LU_ERROR("channel must be a number, got \"{}\"", channel);
        return -1;
    }
    PreviewStreams streams{StreamUrl(url, channel, false), StreamUrl(url, channel, true)};
    const StreamOptions stream_options = StreamOptions::FromPacked(options);
    const bool sub = LuPreviewWantsSubstream(options);
    url = sub ? streams.sub_url : streams.main_url;
    LU_TRACE("preview url = {}", lu::RedactUrl(url));

    auto player = std::make_unique<Player>("TQ URL");
    if (g_opening_.Play(*player, window, url.c_str(), stream_options) != 0) {
        if (!sub || player->OpenAborted()) return -1;
        // A camera without a sub-stream still shows its channel; this preview does not ask
        // for the sub-stream again.
        LU_WARN("channel {} has no sub-stream that opens, its main stream plays", channel);
        LU_TRACE("preview url = {}", lu::RedactUrl(streams.main_url));
        player = std::make_unique<Player>("TQ URL");
        if (g_opening_.Play(*player, window, streams.main_url.c_str(), stream_options) != 0) {
            return -1;
        }
        player->RefuseStream(streams.sub_url);
    }
    const int id = g_previews_.Add(std::move(player));
    g_camera_control_.AddPreview(id, login_id, std::stoi(channel));
    std::lock_guard<std::mutex> lock(g_streams_mutex_);
    g_streams_[id] = std::move(streams);
    return id;
}

void Dev_TqStop_Previewer(int preview_id) {
    if (!g_isc_flag_) return;
    // Joins the pull thread; a window event for this id no longer finds the player.
    g_previews_.Stop(preview_id);
    g_camera_control_.ForgetPreview(preview_id);
    std::lock_guard<std::mutex> lock(g_streams_mutex_);
    g_streams_.erase(preview_id);
}

int Dev_TqPushDefEvent(int preview_id, DEF_EVENT_ event, const char* data) {
    if (data == nullptr || !g_isc_flag_) return -1;
    return g_previews_.PushEvent(preview_id, event, data);
}

}  // extern "C"

namespace {

_MSDeviceDesc TQ_Device_desc = {
    1,
    "DEV_TQ",
    Dev_TqInit,
    Dev_TqUninit,
    Dev_TqLogon,
    Dev_TqLogoff,
    Dev_TqGetState,
    Dev_TqStart_Previewer,
    Dev_TqStop_Previewer,
    {},
    Dev_TqPushDefEvent,
};

}  // namespace

extern "C" LU_PLUGIN_EXPORT _MSDeviceDesc* TQ_init(void) {
    return &TQ_Device_desc;
}

extern "C" LU_PLUGIN_EXPORT int TQ_preview_figures(int preview_id, char* buffer, int size) {
    if (!g_isc_flag_) return -1;
    return LuWritePreviewFigures(g_previews_, preview_id, buffer, size);
}

// Optional entry point: a stop of |window| cuts the stream open of its start short.
extern "C" LU_PLUGIN_EXPORT void TQ_abort_open(unsigned int window) {
    g_opening_.Abort(window);
}

// The optional stream switch of LuDevicePlugin.h.
extern "C" LU_PLUGIN_EXPORT int TQ_switch_stream(int preview_id, int options) {
    if (!g_isc_flag_) return -1;
    std::string url;
    {
        std::lock_guard<std::mutex> lock(g_streams_mutex_);
        auto it = g_streams_.find(preview_id);
        if (it == g_streams_.end()) return -1;
        url = LuPreviewWantsSubstream(options) ? it->second.sub_url : it->second.main_url;
    }
    return g_previews_.Apply(preview_id,
                             [&url](Player& player) { return player.SwitchStream(url); });
}

// Camera control over ONVIF (the optional exports of LuDevicePlugin.h).
extern "C" LU_PLUGIN_EXPORT int TQ_ptz_access(int login_id, const char* access) {
    std::string address, user, pwd;
    {
        std::lock_guard<std::mutex> lock(g_login_mutex_);
        const auto it = g_login_list_.find(login_id);
        if (it == g_login_list_.end()) return -LU_PTZ_ERROR_NO_PREVIEW;
        address = it->second->Address();
        user = it->second->User();
        pwd = it->second->Password();
    }
    return g_camera_control_.SetAccess(login_id, address, user, pwd, access);
}

extern "C" LU_PLUGIN_EXPORT int TQ_ptz_move(int preview_id, int command, int speed) {
    return g_camera_control_.Move(preview_id, command, speed);
}

extern "C" LU_PLUGIN_EXPORT int TQ_ptz_stop(int preview_id) {
    return g_camera_control_.Stop(preview_id);
}

extern "C" LU_PLUGIN_EXPORT int TQ_ptz_presets(int preview_id, char* buffer, int size) {
    return g_camera_control_.Presets(preview_id, buffer, size);
}

extern "C" LU_PLUGIN_EXPORT int TQ_ptz_goto_preset(int preview_id, int index) {
    return g_camera_control_.GotoPreset(preview_id, index);
}
