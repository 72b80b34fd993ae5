// Device plug-in for platform channels whose stream URL an HTTP service hands out.
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "Logger.h"
#include "LuDevicePlugin.h"
#include "Player.h"
#include "prerequest.h"

namespace {

bool g_isc_flag_ = false;
std::string g_ip_;
int32_t g_port_ = 0;
int32_t g_pre_id_ = 100;
std::map<int, Player*> g_preview_list_;
// Window events come from the display program's GUI thread while starts and stops
// come from its workers; the map and the service address are shared between them.
std::mutex g_isc_mutex_;

int Dev_IscInit(void) {
    std::lock_guard<std::mutex> lock(g_isc_mutex_);
    if (!g_isc_flag_) {
        Player::Init();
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

int Dev_IscStart_Previewer(int /*login_id*/, const char* channel, int /*reserved1*/,
                           int /*reserved2*/, unsigned int window) {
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

    auto* player = new Player("ISC Url");
    if (player->Play(window, previewurl.c_str()) != 0) {
        delete player;
        return -1;
    }
    std::lock_guard<std::mutex> lock(g_isc_mutex_);
    const int id = ++g_pre_id_;
    g_preview_list_[id] = player;
    return id;
}

void Dev_IscStop_Previewer(int preview_id) {
    Player* player = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_isc_mutex_);
        if (!g_isc_flag_) return;
        auto it = g_preview_list_.find(preview_id);
        if (it == g_preview_list_.end()) return;
        player = it->second;
        g_preview_list_.erase(it);
    }
    player->Stop();
    delete player;
}

int Dev_IscPushDefEvent(int preview_id, DEF_EVENT_ event, const char* data) {
    if (!data) return -1;
    // Held across the call so a stop cannot delete the player underneath it.
    std::lock_guard<std::mutex> lock(g_isc_mutex_);
    if (!g_isc_flag_) return -1;
    auto it = g_preview_list_.find(preview_id);
    if (it == g_preview_list_.end()) return -1;
    return it->second->DoDefEvent(event, data);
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
