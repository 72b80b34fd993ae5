// The launcher's routes: the method and target each action answers to. Any other request is
// answered like an action, with {"result":0}, and does nothing.
#pragma once

#include <cstddef>
#include <string>

enum class LuLauncherAction { kOpen, kCloseAll, kInstances, kNone };

struct LuLauncherRoute {
    const char* method;
    const char* target;
    LuLauncherAction action;
};

// The target is compared whole, query included: "/api/v1/openexe?x=1" is no route.
inline constexpr LuLauncherRoute kLuLauncherRoutes[] = {
    {"POST", "/api/v1/openexe", LuLauncherAction::kOpen},
    {"POST", "/api/v1/closeall", LuLauncherAction::kCloseAll},
    {"GET", "/api/v1/instances", LuLauncherAction::kInstances},
};

inline LuLauncherAction LuLauncherActionOf(const std::string& method, const std::string& target) {
    for (const LuLauncherRoute& route : kLuLauncherRoutes) {
        if (method == route.method && target == route.target) return route.action;
    }
    return LuLauncherAction::kNone;
}
