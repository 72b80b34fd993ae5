// Device plug-in for platform channels whose stream URL an HTTP service hands out.
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "Logger.h"
#include "LuDevicePlugin.h"
#include "OpeningPlayers.h"
#include "Player.h"
#include "PlayerFigures.h"
#include "PreviewRegistry.h"
#include "prerequest.h"

namespace {

// Window events come from the display program's GUI thread while starts and stops come
// from its workers. The flag (written by Init and Uninit) and the service address (written
// by Logon) are read by every entry point, all under g_isc_mutex_.
std::mutex g_isc_mutex_;
bool g_isc_flag_ = false;
std::string g_ip_;
int32_t g_port_ = 0;
// Any thread; the registry has locks of its own.
PreviewRegistry<Player> g_previews_;
OpeningPlayers g_opening_;

int Dev_IscInit(void) {
    std::lock_guard<std::mutex> lock(g_isc_mutex_);
    if (!g_isc_flag_) {
        // Stays uninitialised on failure: a later call tries again.
        if (Player::Init() != 0) return -1;
        g_isc_flag_ = true;
    }
    return 1;
}

int Dev_IscUninit(void) {
    std::lock_guard<std::mutex> lock(g_isc_mutex_);
    if (!g_isc_flag_) return 0;
    Player::Release();
    g_isc_flag_ = false;
    return 1;
}

int Dev_IscLogon(const char* ip, int port, const char* /*user*/, const char* /*pwd*/) {
    std::lock_guard<std::mutex> lock(g_isc_mutex_);
    g_ip_ = ip ? ip : "";
    g_port_ = port;
    return 0;
}

void Dev_IscLogoff(int /*login_id*/) {}

int Dev_IscGetState(int /*login_id*/) {
    return 1;
}

// |options| packs what the display program chose for this preview (LuPreviewOptions.h).
int Dev_IscStart_Previewer(int /*login_id*/, const char* channel, int options, int /*reserved2*/,
                           unsigned int window) {
    std::string url;
    {
        std::lock_guard<std::mutex> lock(g_isc_mutex_);
        if (!channel || !g_isc_flag_) return -1;
        url = "http://" + g_ip_ + ":" + std::to_string(g_port_) + "/api/v1/isc";
    }
    // Built with the JSON library so quotes and backslashes in a channel survive.
    const std::string body = nlohmann::json{{"channel", channel}}.dump();

    std::string previewurl;
    PreRequest request;
    if (request.SendRequest(url, body, previewurl) != 0) return -1;

    auto player = std::make_unique<Player>("ISC Url");
    if (g_opening_.Play(*player, window, previewurl.c_str(), StreamOptions::FromPacked(options)) !=
        0) {
        return -1;
    }
    return g_previews_.Add(std::move(player));
}

void Dev_IscStop_Previewer(int preview_id) {
    {
        std::lock_guard<std::mutex> lock(g_isc_mutex_);
        if (!g_isc_flag_) return;
    }
    g_previews_.Stop(preview_id);
}

int Dev_IscPushDefEvent(int preview_id, DEF_EVENT_ event, const char* data) {
    if (!data) return -1;
    {
        std::lock_guard<std::mutex> lock(g_isc_mutex_);
        if (!g_isc_flag_) return -1;
    }
    return g_previews_.PushEvent(preview_id, event, data);
}

_MSDeviceDesc ISC_Device_desc = [] {
    _MSDeviceDesc d{};
    d.type = 23;
    std::snprintf(d.name, sizeof d.name, "%s", "DEV_TQISC");
    d.Init = Dev_IscInit;
    d.Uninit = Dev_IscUninit;
    d.Logon = Dev_IscLogon;
    d.Logoff = Dev_IscLogoff;
    d.GetState = Dev_IscGetState;
    d.Start_Previewer = Dev_IscStart_Previewer;
    d.Stop_Previewer = Dev_IscStop_Previewer;
    d.PushDefEvent = Dev_IscPushDefEvent;
    return d;
}();

}  // namespace

extern "C" LU_PLUGIN_EXPORT _MSDeviceDesc* TQISC_init(void) {
    return &ISC_Device_desc;
}

extern "C" LU_PLUGIN_EXPORT int TQISC_preview_figures(int preview_id, char* buffer, int size) {
    {
        std::lock_guard<std::mutex> lock(g_isc_mutex_);
        if (!g_isc_flag_) return -1;
    }
    return LuWritePreviewFigures(g_previews_, preview_id, buffer, size);
}

// Optional entry point: a stop of |window| cuts the stream open of its start short.
extern "C" LU_PLUGIN_EXPORT void TQISC_abort_open(unsigned int window) {
    g_opening_.Abort(window);
}
