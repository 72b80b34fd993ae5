/*
 * Maps the SDK's camera control errors to the failures the wall reports. kNoWindow, kBusy and
 * kClosing never come from here, as they arise before the SDK is asked.
 */
#include "preview/luptzoutcome.h"

#include "LuDevicePlugin.h"

LuPtzFailure LuPtzFailureOfSdkError(int error) {
    switch (error) {
        case LU_PTZ_OK:
            return LuPtzFailure::kNone;
        case LU_PTZ_ERROR_NO_PREVIEW:
            return LuPtzFailure::kNotPlaying;
        case LU_PTZ_ERROR_UNSUPPORTED:
            return LuPtzFailure::kUnsupported;
        case LU_PTZ_ERROR_NO_PTZ:
            return LuPtzFailure::kNoPtz;
        case LU_PTZ_ERROR_NOT_AUTHORIZED:
            return LuPtzFailure::kNotAuthorized;
        case LU_PTZ_ERROR_NO_ANSWER:
            return LuPtzFailure::kNoAnswer;
        case LU_PTZ_ERROR_NO_PRESET:
            return LuPtzFailure::kNoPreset;
        // An unlisted code counts as an unusable answer, so it cannot pass as success.
        default:
            return LuPtzFailure::kBadReply;
    }
}
