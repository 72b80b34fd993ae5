// Reads the answers of the client's calls into plain facts.
#pragma once

#include <tinyxml2.h>

#include <chrono>
#include <string>
#include <vector>

#include "OnvifPreset.h"

namespace lu::onvif {

// The camera's UTC time in a GetSystemDateAndTimeResponse; false when it has none or it is no
// valid date.
bool ReadCameraUtc(const tinyxml2::XMLElement& response,
                   std::chrono::system_clock::time_point* utc);

// The XAddr texts of the media and PTZ services; empty when the answer names none.
struct ServiceAddresses {
    std::string media;
    std::string ptz;
};
ServiceAddresses ReadCapabilities(const tinyxml2::XMLElement& response);
ServiceAddresses ReadServices(const tinyxml2::XMLElement& response);

// A video source of the camera, as a channel: channel n is the n-th distinct source in the
// order the profiles first name them.
struct Channel {
    std::string source;
    std::string ptz_profile;  // the first of its profiles that can move; empty when none can
};
std::vector<Channel> ReadChannels(const tinyxml2::XMLElement& get_profiles_response);

// The presets in the camera's order; presets without a token cannot be used and are left out.
std::vector<LuOnvifPreset> ReadPresets(const tinyxml2::XMLElement& get_presets_response);

}  // namespace lu::onvif
