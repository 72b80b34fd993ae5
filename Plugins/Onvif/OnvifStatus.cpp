/*
 * Turns a status into a fixed phrase; the strings are literals, so callers never free them.
 */
#include "OnvifStatus.h"

const char* LuOnvifStatusText(LuOnvifStatus status) {
    // Without a default case, compilers can warn when a new status lacks its text.
    switch (status) {
        case LuOnvifStatus::kOk:
            return "ok";
        case LuOnvifStatus::kNoPtz:
            return "no PTZ";
        case LuOnvifStatus::kNotAuthorized:
            return "not authorized";
        case LuOnvifStatus::kNoAnswer:
            return "no answer";
        case LuOnvifStatus::kBadReply:
            return "bad reply";
        case LuOnvifStatus::kNoSuchPreset:
            return "no such preset";
        case LuOnvifStatus::kNoSuchChannel:
            return "no such channel";
    }
    return "unknown";
}
