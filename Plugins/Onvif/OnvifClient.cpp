/*
 * Turns move, stop and preset commands for a channel into ONVIF PTZ calls. Public commands pass
 * their work as a lambda to Command, which sets the deadline, repeats the work once after a
 * refusal, catches exceptions and logs failures. The work gets the channel's profile from the
 * session before it posts a request. Preset lists are kept by channel in presets_, where
 * FetchPresets stores them and GotoPreset looks up tokens.
 */
#include "OnvifClient.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "Logger.h"
#include "OnvifEnvelopes.h"
#include "OnvifReplies.h"
#include "OnvifSession.h"

namespace {

// Bounds a velocity to -1..1, so 1.7 becomes 1. NaN is caught first because clamp's comparisons
// are false for it and would return it unchanged.
double Velocity(double value) {
    return std::isnan(value) ? 0.0 : std::clamp(value, -1.0, 1.0);
}

}  // namespace

LuOnvifClient::LuOnvifClient(std::string host, int port, std::string device_path, std::string user,
                             std::string password)
    : session_(std::make_unique<lu::onvif::Session>(lu::onvif::Access{
          std::move(host), port, std::move(device_path), std::move(user), std::move(password)})) {}

LuOnvifClient::~LuOnvifClient() = default;
// A moved-from client has no session left, so it may only be destroyed or assigned to.
LuOnvifClient::LuOnvifClient(LuOnvifClient&&) noexcept = default;
LuOnvifClient& LuOnvifClient::operator=(LuOnvifClient&&) noexcept = default;

// Runs |attempt| at most twice, so it must be repeatable from its first step. The deadline is
// taken once: reading the clock and the second attempt use what the first left of kCommandTime.
template <typename Attempt>
LuOnvifResult LuOnvifClient::Command(const char* what, int channel, Attempt attempt) {
    const Deadline deadline = std::chrono::steady_clock::now() + kCommandTime;
    LuOnvifResult result;
    try {
        result = attempt(deadline);
        if (result.status == LuOnvifStatus::kNotAuthorized) {
            // A camera whose clock jumped since it was read refuses every Created we date.
            LU_DEBUG("ONVIF {} of channel {} at {} refused; reading the camera's clock again", what,
                     channel, session_->device().Text());
            const LuOnvifResult clock = session_->LearnClock(deadline);
            // A second refusal is final, and a failed clock reading replaces the refusal as the
            // result.
            result = clock.ok() ? attempt(deadline) : clock;
        }
    } catch (const std::exception& e) {
        // An exception counts as a bad reply, so it also empties presets_ below, for every
        // channel.
        result = LuOnvifResult::Fail(LuOnvifStatus::kBadReply, std::string("failed: ") + e.what());
    } catch (...) {
        result = LuOnvifResult::Fail(LuOnvifStatus::kBadReply, "failed");
    }
    // A camera that answers badly may have been reconfigured: its presets are fetched anew.
    if (result.status == LuOnvifStatus::kBadReply) presets_.clear();
    if (!result.ok()) {
        LU_ERROR("ONVIF {} of channel {} at camera {} failed ({}): {}", what, channel,
                 session_->device().Text(), LuOnvifStatusText(result.status), result.reason);
    }
    return result;
}

LuOnvifResult LuOnvifClient::Move(int channel, double pan, double tilt, double zoom) {
    pan = Velocity(pan);
    tilt = Velocity(tilt);
    zoom = Velocity(zoom);
    if (pan == 0.0 && tilt == 0.0 && zoom == 0.0) {
        // A velocity of nothing is read as a stop by some cameras and refused by others.
        return Command("Stop", channel, [&](Deadline d) { return SendStop(channel, d); });
    }
    return Command("ContinuousMove", channel, [&](Deadline deadline) {
        std::string profile;
        LuOnvifResult r = session_->PtzProfile(channel, deadline, &profile);
        if (!r.ok()) return r;
        // The request carries a timeout after which a camera that follows the standard stops by
        // itself, even if no Stop reaches it.
        return session_
            ->CallPtz("ContinuousMove",
                      lu::onvif::ContinuousMoveBody(profile, pan, tilt, zoom, kMoveTimeout),
                      deadline)
            .result();
    });
}

// Runs inside a Command that Move or Stop has already opened; calling Stop from Move's work
// instead would nest a second deadline and retry.
LuOnvifResult LuOnvifClient::SendStop(int channel, Deadline deadline) {
    std::string profile;
    LuOnvifResult r = session_->PtzProfile(channel, deadline, &profile);
    if (!r.ok()) return r;
    return session_->CallPtz("Stop", lu::onvif::StopBody(profile), deadline).result();
}

LuOnvifResult LuOnvifClient::Stop(int channel) {
    return Command("Stop", channel, [&](Deadline d) { return SendStop(channel, d); });
}

// Replaces the stored list only after a good answer. An empty list is stored too, so GotoPreset
// does not ask again for a channel without presets.
LuOnvifResult LuOnvifClient::FetchPresets(int channel, Deadline deadline) {
    std::string profile;
    LuOnvifResult r = session_->PtzProfile(channel, deadline, &profile);
    if (!r.ok()) return r;
    const lu::onvif::SoapCall call =
        session_->CallPtz("GetPresets", lu::onvif::GetPresetsBody(profile), deadline);
    if (!call.result().ok()) return call.result();
    presets_[channel] = lu::onvif::ReadPresets(*call.answer());
    return LuOnvifResult::Ok();
}

// Asks the camera even when a list is stored, which also renews the list GotoPreset counts in.
// |out| may be null and is left alone on failure.
LuOnvifResult LuOnvifClient::Presets(int channel, std::vector<LuOnvifPreset>* out) {
    return Command("GetPresets", channel, [&](Deadline deadline) {
        LuOnvifResult r = FetchPresets(channel, deadline);
        if (r.ok() && out != nullptr) *out = presets_[channel];
        return r;
    });
}

LuOnvifResult LuOnvifClient::GotoPreset(int channel, int index) {
    return Command("GotoPreset", channel, [&](Deadline deadline) {
        // Refused before anything is sent. An index of 0 would also pass the size test below and
        // then wrap round in the subtraction.
        if (index < 1) {
            return LuOnvifResult::Fail(
                LuOnvifStatus::kNoSuchPreset,
                "preset " + std::to_string(index) + " does not exist; presets count from 1");
        }
        std::string profile;
        LuOnvifResult r = session_->PtzProfile(channel, deadline, &profile);
        if (!r.ok()) return r;
        // Tested with count because presets_[channel] would insert an empty list, which would then
        // pass for a fetched one.
        if (presets_.count(channel) == 0 && !(r = FetchPresets(channel, deadline)).ok()) return r;
        const std::vector<LuOnvifPreset>& presets = presets_[channel];
        if (static_cast<size_t>(index) > presets.size()) {
            return LuOnvifResult::Fail(LuOnvifStatus::kNoSuchPreset,
                                       "preset " + std::to_string(index) +
                                           " does not exist; the camera lists " +
                                           std::to_string(presets.size()) + " preset(s)");
        }
        // Preset 3 is element 2 of the list; the camera is sent that element's token, not the
        // number.
        const std::string& token = presets[static_cast<size_t>(index) - 1].token;
        return session_->CallPtz("GotoPreset", lu::onvif::GotoPresetBody(profile, token), deadline)
            .result();
    });
}
