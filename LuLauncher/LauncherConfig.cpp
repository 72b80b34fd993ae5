/*
 * Finds the configuration file beside the running executable and turns two of its objects into the
 * launcher's access settings. Values are gathered in a copy and handed over only when both objects
 * were acceptable, so a refused file changes nothing for the caller.
 */
#include "LauncherConfig.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <climits>
#include <fstream>
#include <iterator>

using nlohmann::json;

namespace {

// Takes "bind" and "token" of |object|'s |key| when present; false when they are not text.
bool ReadApi(const json& object, const char* key, std::string* bind, std::string* token,
             std::string* why) {
    auto it = object.find(key);
    if (it == object.end()) return true;
    if (!it->is_object()) {
        *why = std::string("\"") + key + "\" is not an object";
        return false;
    }
    for (const auto& [field, target] : {std::pair<const char*, std::string*>{"bind", bind},
                                        std::pair<const char*, std::string*>{"token", token}}) {
        auto value = it->find(field);
        // An absent field leaves its target alone, so the default stays.
        if (value == it->end()) continue;
        if (!value->is_string()) {
            *why = std::string("\"") + key + "\".\"" + field + "\" is not text";
            return false;
        }
        *target = value->get<std::string>();
    }
    return true;
}

}  // namespace

std::string LuLauncherConfigPath() {
    char exe[PATH_MAX];
    // readlink writes no terminator, hence the explicit length below; on failure it gives -1 and
    // the path ends up relative to ".".
    const ssize_t length = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    std::string dir = length > 0 ? std::string(exe, static_cast<size_t>(length)) : std::string();
    const size_t slash = dir.rfind('/');
    // With /opt/lumi/LuLauncher the last slash is at 9, which leaves /opt/lumi.
    dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
    return dir + "/resources/Lumigrid.json";
}

bool LuLoadLauncherAccess(const std::string& path, LuLauncherAccess* access, std::string* why) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return true;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The false turns off exceptions: bad or empty text gives a discarded value, which is not an
    // object and is refused next.
    const json object = json::parse(text, nullptr, false);
    if (!object.is_object()) {
        *why = "not a JSON object";
        return false;
    }
    LuLauncherAccess read = *access;
    if (!ReadApi(object, "launcher_api", &read.bind, &read.token, why) ||
        !ReadApi(object, "control_api", &read.wall_bind, &read.wall_token, why)) {
        return false;
    }
    *access = read;
    return true;
}
