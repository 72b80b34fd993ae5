/*
 * Each call works the folder out afresh: an absolute environment value wins, otherwise the fixed
 * suffix goes below the home folder. An empty string stands for an unknown folder and is handed up
 * unchanged, so no path gets built on an empty base.
 */
#include "XdgDirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace lu {

namespace {

const char* const kSystemLogDir = "/var/log/Lumigrid/";
const char* const kUserFolder = "Lumigrid";
// getpwuid_r's own suggestion can be -1; this holds any ordinary passwd entry.
constexpr size_t kPasswdBuffer = 16384;

std::string HomeDir() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return home;
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(kPasswdBuffer);
    // The call also returns 0 for a user without an entry, leaving found null. The entry's strings
    // lie in buffer, so the folder is copied into the result before buffer goes.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return found->pw_dir;
    }
    return std::string();
}

// The rules ignore a relative value.
std::string XdgDir(const char* variable, const char* below_home) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] == '/') return value;
    const std::string home = HomeDir();
    return home.empty() ? home : home + below_home;
}

}  // namespace

std::string XdgStateHome() {
    return XdgDir("XDG_STATE_HOME", "/.local/state");
}

std::string XdgCacheHome() {
    return XdgDir("XDG_CACHE_HOME", "/.cache");
}

std::string UserLogPath(const std::string& system_path) {
    const std::string root = kSystemLogDir;
    // The root ends in a slash, so /var/log/Lumigrid2/a.log does not match; equal sizes mean the
    // folder itself, with no file name.
    if (system_path.compare(0, root.size(), root) != 0 || system_path.size() == root.size()) {
        return std::string();
    }
    const std::string state = XdgStateHome();
    if (state.empty()) return state;
    return state + "/" + kUserFolder + "/" + system_path.substr(root.size());
}

}  // namespace lu
