#include "LauncherConfig.h"

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <climits>
#include <fstream>
#include <iterator>
#include <set>
#include <utility>

#include "Logger.h"
#include "TokenFile.h"

using nlohmann::json;

namespace {

// Takes "bind", "token" and "token_file" of |object|'s |key| when present; false when they are
// not text.
bool ReadApi(const json& object, const char* key, std::string* bind, lu::TokenSetting* token,
             std::string* why) {
    auto it = object.find(key);
    if (it == object.end()) return true;
    if (!it->is_object()) {
        *why = std::string("\"") + key + "\" is not an object";
        return false;
    }
    for (const auto& [field, target] :
         {std::pair<const char*, std::string*>{"bind", bind},
          std::pair<const char*, std::string*>{"token", &token->token},
          std::pair<const char*, std::string*>{"token_file", &token->token_file}}) {
        auto value = it->find(field);
        if (value == it->end()) continue;
        if (!value->is_string()) {
            *why = std::string("\"") + key + "\".\"" + field + "\" is not text";
            return false;
        }
        *target = value->get<std::string>();
    }
    return true;
}

// The token |setting| of |key| stands for (a warning once per readable file: both services'
// tokens may sit in the same one).
bool ResolveApiToken(const char* key, const lu::TokenSetting& setting, const std::string& path,
                     std::string* token, std::set<std::string>* warned, std::string* why) {
    std::string problem;
    if (!lu::ResolveToken(setting, path, token, warned, &problem)) {
        *why = std::string("\"") + key + "\": " + problem;
        return false;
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
    if (!in) {
        // Only a file that is not there keeps the defaults; one the launcher may not read could
        // hold the token that guards it.
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return true;
        *why = "cannot be read";
        return false;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const json object = json::parse(text, nullptr, false);
    if (!object.is_object()) {
        *why = "not a JSON object";
        return false;
    }
    LuLauncherAccess read = *access;
    lu::TokenSetting launcher_token{read.token, std::string()};
    lu::TokenSetting wall_token{read.wall_token, std::string()};
    std::set<std::string> warned;
    if (!ReadApi(object, "launcher_api", &read.bind, &launcher_token, why) ||
        !ReadApi(object, "control_api", &read.wall_bind, &wall_token, why) ||
        !ResolveApiToken("launcher_api", launcher_token, path, &read.token, &warned, why) ||
        !ResolveApiToken("control_api", wall_token, path, &read.wall_token, &warned, why)) {
        return false;
    }
    *access = read;
    return true;
}
