// Who may drive the launcher, and how it reaches and authorises itself with the walls it starts.
#pragma once

#include <string>

// Filled once before the service starts and only read afterwards.
struct LuLauncherAccess {
    std::string bind = "0.0.0.0";       // the launcher's own listening address ("launcher_api")
    std::string token;                  // asked of every request to the launcher; empty: none
    std::string wall_bind = "0.0.0.0";  // the walls' "control_api" address: close requests go there
    std::string wall_token;             // carried by close requests; empty: none
};
