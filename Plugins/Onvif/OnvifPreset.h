// One of a camera's presets, as it lists them.
#pragma once

#include <string>

struct LuOnvifPreset {
    std::string token;  // the camera's name for it in requests
    std::string name;   // the name people gave it; may be empty
};
