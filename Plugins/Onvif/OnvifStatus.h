// What an ONVIF camera command came to: a status to act on and a reason a person can read.
#pragma once

#include <string>
#include <utility>

enum class LuOnvifStatus {
    kOk,
    kNoPtz,          // no PTZ service, or no profile that can move for the channel
    kNotAuthorized,  // the camera refused the user name or password, even after a clock re-read
    kNoAnswer,       // no connection, a broken one, or the command's time ran out
    kBadReply,       // the camera answered something unusable: not SOAP, too large, a fault
    kNoSuchPreset,   // the preset index is outside the camera's list
    kNoSuchChannel,  // the camera has no video source of that number
};

struct LuOnvifResult {
    LuOnvifStatus status = LuOnvifStatus::kOk;
    // Empty for kOk; otherwise short English text without secrets that names the request and
    // the service, e.g. "GetProfiles at 10.0.0.5:80/onvif/media: no reply: the command's time
    // ran out".
    std::string reason;

    bool ok() const { return status == LuOnvifStatus::kOk; }
    static LuOnvifResult Ok() { return {}; }
    static LuOnvifResult Fail(LuOnvifStatus status, std::string reason) {
        return {status, std::move(reason)};
    }
};

// The status's name as written in log lines ("no answer", "not authorized", ...).
const char* LuOnvifStatusText(LuOnvifStatus status);
