// Reads the launcher's access settings from the display program's configuration file, which
// lies in resources/ beside both programs.
#pragma once

#include <string>

#include "LauncherAccess.h"

// The configuration file of the directory the running program lies in.
std::string LuLauncherConfigPath();

// Fills |access| from "launcher_api" and "control_api" of the file at |path|. A missing file
// or missing keys keep the defaults (open, every interface). False, with |why|, when the file
// exists but cannot be read or is not JSON, a key has the wrong shape, or a "token_file" gives
// no token: an unreadable token must not leave the launcher open. Warns when a file holding a
// token may be read by other users.
bool LuLoadLauncherAccess(const std::string& path, LuLauncherAccess* access, std::string* why);
