#include "CameraControl.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "Logger.h"
#include "LuDevicePlugin.h"
#include "OnvifClient.h"

namespace {

// Where ONVIF cameras answer unless told otherwise.
constexpr int kDefaultPort = 80;
const char* const kDefaultPath = "/onvif/device_service";

int ErrorOf(const LuOnvifResult& result) {
    switch (result.status) {
        case LuOnvifStatus::kOk:
            return 0;
        case LuOnvifStatus::kNoPtz:
        case LuOnvifStatus::kNoSuchChannel:
            return -LU_PTZ_ERROR_NO_PTZ;
        case LuOnvifStatus::kNotAuthorized:
            return -LU_PTZ_ERROR_NOT_AUTHORIZED;
        case LuOnvifStatus::kNoAnswer:
            return -LU_PTZ_ERROR_NO_ANSWER;
        case LuOnvifStatus::kNoSuchPreset:
            return -LU_PTZ_ERROR_NO_PRESET;
        case LuOnvifStatus::kBadReply:
            break;
    }
    return -LU_PTZ_ERROR_BAD_REPLY;
}

struct Access {
    int port = kDefaultPort;
    std::string path = kDefaultPath;
    std::string user;
    std::string pwd;

    bool operator==(const Access& o) const {
        return port == o.port && path == o.path && user == o.user && pwd == o.pwd;
    }
};

// |text| read over |access|; false when it is no JSON object or a key has the wrong type.
bool ReadAccess(const char* text, Access* access) {
    const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object()) return false;
    if (json.contains("port")) {
        if (!json["port"].is_number_integer()) return false;
        const int port = json["port"].get<int>();
        if (port < 1 || port > 65535) return false;
        access->port = port;
    }
    for (const auto& [key, field] : {std::pair<const char*, std::string*>{"path", &access->path},
                                     {"user", &access->user},
                                     {"pwd", &access->pwd}}) {
        if (!json.contains(key)) continue;
        if (!json[key].is_string()) return false;
        *field = json[key].get<std::string>();
    }
    return !access->path.empty() && access->path.front() == '/';
}

}  // namespace

struct LuCameraControl::Camera {
    std::string address;
    Access access;
    // Serialises the commands to the camera: the client is used by one thread at a time.
    std::mutex mutex;
    std::unique_ptr<LuOnvifClient> client;
};

LuCameraControl::LuCameraControl() = default;
LuCameraControl::~LuCameraControl() = default;

int LuCameraControl::SetAccess(int login_id, const std::string& address, const std::string& user,
                               const std::string& pwd, const char* access) {
    Access wanted;
    wanted.user = user;
    wanted.pwd = pwd;
    if (access == nullptr || !ReadAccess(access, &wanted)) {
        LU_ERROR(
            "log-in {}: camera control settings refused (a JSON object with \"port\" 1 to "
            "65535, an absolute \"path\", text \"user\" and \"pwd\")",
            login_id);
        return -LU_PTZ_ERROR_ARGUMENT;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    std::shared_ptr<Camera>& camera = cameras_[login_id];
    if (camera != nullptr && camera->address == address && camera->access == wanted) return 0;
    // A new client learns the camera afresh; commands still running finish on the old one.
    camera = std::make_shared<Camera>();
    camera->address = address;
    camera->access = wanted;
    camera->client =
        std::make_unique<LuOnvifClient>(address, wanted.port, wanted.path, wanted.user, wanted.pwd);
    return 0;
}

void LuCameraControl::ForgetLogin(int login_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    cameras_.erase(login_id);
}

void LuCameraControl::AddPreview(int preview_id, int login_id, int channel) {
    std::lock_guard<std::mutex> lock(mutex_);
    previews_[preview_id] = {login_id, channel};
}

void LuCameraControl::ForgetPreview(int preview_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    previews_.erase(preview_id);
}

std::shared_ptr<LuCameraControl::Camera> LuCameraControl::CameraOf(int preview_id, int* channel) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto preview = previews_.find(preview_id);
    if (preview == previews_.end()) return nullptr;
    const auto camera = cameras_.find(preview->second.first);
    if (camera == cameras_.end()) return nullptr;
    *channel = preview->second.second;
    return camera->second;
}

int LuCameraControl::Move(int preview_id, int command, int speed) {
    const double v = static_cast<double>(std::clamp(speed, LU_PTZ_SPEED_MIN, LU_PTZ_SPEED_MAX)) /
                     LU_PTZ_SPEED_MAX;
    double pan = 0, tilt = 0, zoom = 0;
    switch (command) {
        case PTZ_COMMAND_UP:
            tilt = v;
            break;
        case PTZ_COMMAND_DOWN:
            tilt = -v;
            break;
        case PTZ_COMMAND_LEFT:
            pan = -v;
            break;
        case PTZ_COMMAND_RIGHT:
            pan = v;
            break;
        case PTZ_COMMAND_ZOOM_IN:
            zoom = v;
            break;
        case PTZ_COMMAND_ZOOM_OUT:
            zoom = -v;
            break;
        default:
            LU_ERROR("preview {}: no camera move {}", preview_id, command);
            return -LU_PTZ_ERROR_ARGUMENT;
    }
    int channel = 0;
    const std::shared_ptr<Camera> camera = CameraOf(preview_id, &channel);
    if (camera == nullptr) return -LU_PTZ_ERROR_NO_PREVIEW;
    std::lock_guard<std::mutex> lock(camera->mutex);
    return ErrorOf(camera->client->Move(channel, pan, tilt, zoom));
}

int LuCameraControl::Stop(int preview_id) {
    int channel = 0;
    const std::shared_ptr<Camera> camera = CameraOf(preview_id, &channel);
    if (camera == nullptr) return -LU_PTZ_ERROR_NO_PREVIEW;
    std::lock_guard<std::mutex> lock(camera->mutex);
    return ErrorOf(camera->client->Stop(channel));
}

int LuCameraControl::Presets(int preview_id, char* buffer, int size) {
    if (buffer == nullptr || size <= 0) return -LU_PTZ_ERROR_ARGUMENT;
    int channel = 0;
    const std::shared_ptr<Camera> camera = CameraOf(preview_id, &channel);
    if (camera == nullptr) return -LU_PTZ_ERROR_NO_PREVIEW;
    std::vector<LuOnvifPreset> presets;
    {
        std::lock_guard<std::mutex> lock(camera->mutex);
        const LuOnvifResult result = camera->client->Presets(channel, &presets);
        if (!result.ok()) return ErrorOf(result);
    }
    nlohmann::json list = nlohmann::json::array();
    for (std::size_t i = 0; i < presets.size(); ++i) {
        list.push_back({{"index", i + 1}, {"name", presets[i].name}});
    }
    // A camera's names need not be valid UTF-8; they are replaced where they are not.
    const std::string text = list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const std::size_t copied = std::min(text.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, text.data(), copied);
    buffer[copied] = '\0';
    return static_cast<int>(std::min<std::size_t>(text.size(), 0x7fffffff));
}

int LuCameraControl::GotoPreset(int preview_id, int index) {
    int channel = 0;
    const std::shared_ptr<Camera> camera = CameraOf(preview_id, &channel);
    if (camera == nullptr) return -LU_PTZ_ERROR_NO_PREVIEW;
    std::lock_guard<std::mutex> lock(camera->mutex);
    return ErrorOf(camera->client->GotoPreset(channel, index));
}
