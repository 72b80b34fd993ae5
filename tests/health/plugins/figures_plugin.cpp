// Test plug-in whose previews draw nothing and report, as their figures, whatever their channel
// names: "valid" (well-formed figures of a live preview), "overlong" (10,000 bytes),
// "lagging" (a preview 1.8 s behind that skips 5 packets at each reading until it is switched
// to its sub-stream, which keeps up at 320x180), anything else verbatim. Built once with the
// figures and stream-switch exports (HIE, device type 12) and once without them (RTSP, device
// type 13, LU_TEST_NO_FIGURES).
#include "LuDevicePlugin.h"
#include "LuPreviewOptions.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#define LU_TEST_STR2(x) #x
#define LU_TEST_STR(x) LU_TEST_STR2(x)
#define LU_TEST_CAT2(a, b) a##b
#define LU_TEST_CAT(a, b) LU_TEST_CAT2(a, b)

namespace {

struct Preview {
    std::string channel;
    bool sub = false;
    long long skipped = 0;
};

std::mutex g_mutex_;
std::map<int, Preview> g_previews_;
int g_next_preview_ = 700;

int Init() {
    return 1;
}
int Uninit() {
    return 0;
}
int Logon(const char*, int, const char*, const char*) {
    return 1;
}
void Logoff(int) {}
int GetState(int) {
    return 1;
}
int StartPreviewer(int, const char* channel, int, int, unsigned int) {
    std::lock_guard<std::mutex> lock(g_mutex_);
    const int id = g_next_preview_++;
    g_previews_[id].channel = channel;
    return id;
}
void StopPreviewer(int preview_id) {
    std::lock_guard<std::mutex> lock(g_mutex_);
    g_previews_.erase(preview_id);
}
int PushDefEvent(int, DEF_EVENT_, const char*) {
    return 0;
}

_MSDeviceDesc g_desc_ = {
    LU_TEST_TYPE,  "DEV_" LU_TEST_STR(LU_TEST_NAME),
    Init,          Uninit,
    Logon,         Logoff,
    GetState,      StartPreviewer,
    StopPreviewer, {},
    PushDefEvent,
};

}  // namespace

extern "C" {

LU_PLUGIN_EXPORT _MSDeviceDesc* LU_TEST_CAT(LU_TEST_NAME, _init)(void) {
    return &g_desc_;
}

#ifndef LU_TEST_NO_FIGURES
LU_PLUGIN_EXPORT int LU_TEST_CAT(LU_TEST_NAME, _preview_figures)(int preview_id, char* buffer,
                                                                 int size) {
    std::string text;
    bool sub = false;
    long long skipped = 0;
    {
        std::lock_guard<std::mutex> lock(g_mutex_);
        auto it = g_previews_.find(preview_id);
        if (it == g_previews_.end()) return -1;
        text = it->second.channel;
        sub = it->second.sub;
        if (text == "lagging" && !sub) it->second.skipped += 5;
        skipped = it->second.skipped;
    }
    if (text == "lagging") {
        text = std::string("{\"codec\":\"h264\",\"width\":") + (sub ? "320" : "640") +
               ",\"height\":" + (sub ? "180" : "360") +
               ",\"received\":250,\"shown\":60,\"late\":0,\"hidden\":0,\"bytes\":250000,"
               "\"reconnects\":0,\"last_picture_age_ms\":40,\"viewable\":true,\"behind_ms\":" +
               (sub ? "0" : "1800") + ",\"skipped\":" + std::to_string(skipped) +
               ",\"skipping\":" + (sub ? "false" : "true") + "}";
    } else if (text == "valid") {
        text =
            "{\"codec\":\"h264\",\"width\":640,\"height\":360,\"received\":250,\"shown\":240,"
            "\"late\":10,\"hidden\":0,\"bytes\":250000,\"reconnects\":2,"
            "\"last_picture_age_ms\":40,\"viewable\":true}";
    } else if (text == "overlong") {
        text = "{\"codec\":\"" + std::string(10000, 'x') + "\"}";
    }
    if (size > 0) {
        const size_t copied = std::min(text.size(), static_cast<size_t>(size) - 1);
        std::memcpy(buffer, text.data(), copied);
        buffer[copied] = '\0';
    }
    return static_cast<int>(text.size());
}

LU_PLUGIN_EXPORT int LU_TEST_CAT(LU_TEST_NAME, _switch_stream)(int preview_id, int options) {
    std::lock_guard<std::mutex> lock(g_mutex_);
    auto it = g_previews_.find(preview_id);
    if (it == g_previews_.end()) return -1;
    it->second.sub = (options & LU_PREVIEW_SUBSTREAM) != 0;
    return 0;
}
#endif

}  // extern "C"
