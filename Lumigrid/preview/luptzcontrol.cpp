/*
 * Turns a command for a window into a job in the lane of the device that window plays. Each
 * command wraps its SDK call in a lambda and passes it to Submit, which finds the window and
 * device at once but leaves the preview handle to be looked up when the job runs. A command that
 * cannot be queued gets a future that is already answered, so callers handle one kind of result.
 */
#include "preview/luptzcontrol.h"

#include <algorithm>
#include <utility>

#include "LUSDK.h"
#include "canvas/lucellgrid.h"
#include "canvas/lusceneitem.h"
#include "preview/videomanager.h"

namespace {

// A camera's presets are a few dozen names; more than this is a broken answer.
constexpr int kPresetsTextMax = 16384;

std::shared_future<LuPtzOutcome> Failed(LuPtzFailure failure) {
    std::promise<LuPtzOutcome> promise;
    promise.set_value(LuPtzOutcome{failure, QByteArray()});
    return promise.get_future().share();
}

}  // namespace

LuPtzControl::LuPtzControl(const LuCellGrid& grid, VideoManager& video)
    : grid_(grid), video_(video) {}

void LuPtzControl::SetDefaultSpeed(int speed) {
    default_speed_ = std::clamp(speed, LU_PTZ_SPEED_MIN, LU_PTZ_SPEED_MAX);
}

std::shared_future<LuPtzOutcome> LuPtzControl::Move(int window, _E_PTZ_COMMAND_ command,
                                                    int speed) {
    // Zero and negative speeds both take the default. It is read here, on the calling thread, so
    // the job never touches default_speed_.
    const int used = speed <= 0 ? default_speed_ : std::min(speed, LU_PTZ_SPEED_MAX);
    return Submit(window, LuPtzLanes::Kind::kMove, [command, used](int preview, LuPtzOutcome*) {
        return LU_SDK_StartPTZControl(preview, command, used);
    });
}

std::shared_future<LuPtzOutcome> LuPtzControl::Stop(int window) {
    return Submit(window, LuPtzLanes::Kind::kStop, [](int preview, LuPtzOutcome*) {
        return LU_SDK_StopPTZControl(preview, PTZ_COMMAND_NONE_, 0);
    });
}

std::shared_future<LuPtzOutcome> LuPtzControl::Presets(int window) {
    return Submit(window, LuPtzLanes::Kind::kOther, [](int preview, LuPtzOutcome* outcome) {
        QByteArray text(kPresetsTextMax, '\0');
        const int length = LU_SDK_GetPtzPresets(preview, text.data(), kPresetsTextMax);
        // A length equal to the buffer size already counts as cut, so the longest list accepted is
        // 16383 bytes.
        if (length >= kPresetsTextMax) {
            return -1;
        }
        if (length >= 0) {
            // Shrinks the zero-filled buffer to the reported length; otherwise the JSON would
            // carry thousands of padding zeros.
            text.resize(length);
            outcome->presets = text;
        }
        return length;
    });
}

std::shared_future<LuPtzOutcome> LuPtzControl::GotoPreset(int window, int index) {
    return Submit(window, LuPtzLanes::Kind::kOther, [index](int preview, LuPtzOutcome*) {
        return LU_SDK_GotoPtzPreset(preview, index);
    });
}

std::shared_future<LuPtzOutcome> LuPtzControl::Submit(int window, LuPtzLanes::Kind kind,
                                                      Call call) {
    // Any negative index selects the current window, not just -1.
    LuSceneItem* item = window < 0 ? grid_.CurrentItem() : grid_.Item(window);
    if (item == nullptr) {
        return Failed(LuPtzFailure::kNoWindow);
    }
    void* key = LuVideoKey(item);
    const QString device = video_.PlayingDevice(key);
    if (!item->IsPlaying() || device.isEmpty()) {
        return Failed(LuPtzFailure::kNotPlaying);
    }
    VideoManager& video = video_;
    // The job holds the key and not the scene item. WithPreview uses the key only for a table
    // lookup, so a window that stopped while the job waited gives kNotPlaying instead of a stale
    // handle.
    return lanes_.Submit(device, kind, [&video, key, call = std::move(call)] {
        LuPtzOutcome outcome;
        int result = 0;
        int error = LU_PTZ_OK;
        const bool ran = video.WithPreview(key, [&](int preview) {
            result = call(preview, &outcome);
            if (result < 0) {
                // Read inside the callback, right after the failed call and on the same thread,
                // while WithPreview still keeps the preview from being stopped.
                error = LU_SDK_GetLastPtzError();
            }
        });
        if (!ran) {
            outcome.failure = LuPtzFailure::kNotPlaying;
        } else if (result < 0) {
            // A cut presets text (no SDK error) counts as an unusable answer.
            outcome.failure =
                error == LU_PTZ_OK ? LuPtzFailure::kBadReply : LuPtzFailureOfSdkError(error);
            outcome.presets.clear();
        }
        return outcome;
    });
}
