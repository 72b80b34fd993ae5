/*
 * Takes one camera from first contact to a movable profile: PtzProfile runs the learning steps,
 * and CallPtz then uses the PTZ address they left behind. Each step stores its result beside a
 * known flag that it raises only on success, which is what lets a later command skip the step or
 * try it again. The clock has to come first because CallSigned stamps its tokens with the offset
 * that step yields. Failures travel as LuOnvifResult values, and PtzProfile hands them to its
 * caller unchanged.
 */
#include "OnvifSession.h"

#include <openssl/crypto.h>

#include "Logger.h"
#include "OnvifEnvelopes.h"
#include "OnvifNamespaces.h"
#include "Redact.h"

namespace lu::onvif {

namespace {

using std::chrono::steady_clock;
using std::chrono::system_clock;

// An address from the camera, fit for a reason text.
std::string Quoted(const std::string& text) {
    // Redaction sees the whole text before the cut, since cutting first could split a secret so
    // that it is no longer recognised. A redacted text of 200 bytes comes out as 120 plus "..."
    // inside quotes, 125 in all.
    constexpr size_t kMax = 120;
    std::string out = lu::Redact(text);
    if (out.size() > kMax) out = out.substr(0, kMax) + "...";
    return "'" + out + "'";
}

// Failures that say nothing of what the camera offers: asked again at the next command.
bool Unanswered(const LuOnvifResult& result) {
    // kBadReply is left out on purpose: the camera did reply, so LearnServices goes on to
    // GetServices instead of giving up.
    return result.status == LuOnvifStatus::kNoAnswer ||
           result.status == LuOnvifStatus::kNotAuthorized;
}

}  // namespace

// The parameter is moved from here, so the body must read access_ and not access.
Session::Session(Access access) : access_(std::move(access)) {
    device_.host = access_.host;
    // An impossible port is reported at each command (see PtzProfile).
    device_.port =
        access_.port >= 1 && access_.port <= 65535 ? static_cast<unsigned short>(access_.port) : 0;
    // ServiceUrl::Text puts the path straight after the port, so it needs its leading slash:
    // "onvif/x" becomes "/onvif/x" and an empty path becomes "/".
    device_.path = access_.device_path.empty() || access_.device_path.front() != '/'
                       ? "/" + access_.device_path
                       : access_.device_path;
}

// A plain memset just before the string is freed could be optimised away; OPENSSL_cleanse is made
// not to be.
Session::~Session() {
    // The password does not stay behind in freed memory.
    OPENSSL_cleanse(access_.password.data(), access_.password.size());
}

SoapCall Session::CallSigned(const ServiceUrl& url, const char* ns, const char* operation,
                             const std::string& body, steady_clock::time_point deadline) const {
    // The time is taken anew for each call. With an offset of -90 s, a request made at 08:30:00 by
    // our clock is signed as 08:28:30.
    const Signer signer{access_.user, access_.password, system_clock::now() + clock_offset_};
    return SoapCall::Run(url, ns, operation, body, &signer, deadline);
}

SoapCall Session::CallPtz(const char* operation, const std::string& body,
                          steady_clock::time_point deadline) {
    // ptz_ is dereferenced unchecked, which is why PtzProfile must have succeeded first.
    SoapCall call = CallSigned(*ptz_, kPtzNs, operation, body, deadline);
    // Only the channels are forgotten; clock and addresses stay, so learning again costs a single
    // GetProfiles request.
    if (call.result().status == LuOnvifStatus::kBadReply) channels_known_ = false;
    return call;
}

LuOnvifResult Session::LearnClock(steady_clock::time_point deadline) {
    const system_clock::time_point sent = system_clock::now();
    // Sent without a signer, because a signature would need the very offset this call is to find.
    const SoapCall call = SoapCall::Run(device_, kDeviceNs, "GetSystemDateAndTime",
                                        GetSystemDateAndTimeBody(), nullptr, deadline);
    const system_clock::time_point received = system_clock::now();
    if (!call.result().ok()) return call.result();
    system_clock::time_point camera_utc;
    // On either failure the earlier offset and clock_known_ stay as they were, so a failed second
    // reading does not undo the first.
    if (!ReadCameraUtc(*call.answer(), &camera_utc)) {
        return LuOnvifResult::Fail(LuOnvifStatus::kBadReply,
                                   "GetSystemDateAndTime at " + device_.Text() +
                                       ": the answer holds no valid UTC date and time");
    }
    // The camera read its clock somewhere between sending and receiving, and gives whole
    // seconds: the middle of both spans is the best guess.
    const system_clock::time_point ours = sent + (received - sent) / 2;
    // Sent at 08:30:00.0, received at 08:30:00.4, camera says 08:30:10: ours is 00.2, the camera's
    // time is taken as 10.5, and the offset is 10.3 s.
    clock_offset_ = camera_utc + std::chrono::milliseconds(500) - ours;
    clock_known_ = true;
    LU_DEBUG("ONVIF camera {}: its clock is {} ms from ours", device_.Text(),
             std::chrono::duration_cast<std::chrono::milliseconds>(clock_offset_).count());
    return LuOnvifResult::Ok();
}

void Session::TakeAddresses(const ServiceAddresses& found) {
    // Cleared first, so an address that does not parse leaves its optional empty whatever it held
    // before.
    media_.reset();
    ptz_.reset();
    ServiceUrl url;
    if (!found.ptz.empty() && ParseHttpUrl(found.ptz, &url)) ptz_ = url;
    if (!found.media.empty() && ParseHttpUrl(found.media, &url)) media_ = url;
    // Names the first obstacle, PTZ before media. The reason ends up empty exactly when both
    // addresses are usable, and PtzProfile relies on that for its kNoPtz text.
    if (found.ptz.empty()) {
        no_ptz_reason_ = "the camera offers no PTZ service";
    } else if (!ptz_) {
        no_ptz_reason_ = "the camera's PTZ service address " + Quoted(found.ptz) +
                         " is not a plain http address";
    } else if (found.media.empty()) {
        no_ptz_reason_ = "the camera offers no media service, which names its PTZ profiles";
    } else if (!media_) {
        no_ptz_reason_ = "the camera's media service address " + Quoted(found.media) +
                         " is not a plain http address";
    } else {
        no_ptz_reason_.clear();
    }
}

LuOnvifResult Session::LearnServices(steady_clock::time_point deadline) {
    const SoapCall capabilities =
        CallSigned(device_, kDeviceNs, "GetCapabilities", GetCapabilitiesBody(), deadline);
    // Returning here leaves services_known_ false. Any other failure, such as a fault, goes on
    // with nothing found, so GetServices is asked for both addresses.
    if (Unanswered(capabilities.result())) return capabilities.result();
    ServiceAddresses found;
    if (capabilities.result().ok()) found = ReadCapabilities(*capabilities.answer());
    if (found.media.empty() || found.ptz.empty()) {
        // Cameras that leave a service out of their capabilities list it among their services.
        const SoapCall services =
            CallSigned(device_, kDeviceNs, "GetServices", GetServicesBody(), deadline);
        if (services.result().ok()) {
            // Fills gaps only: an address already given by the capabilities wins over the listed
            // one.
            const ServiceAddresses listed = ReadServices(*services.answer());
            if (found.media.empty()) found.media = listed.media;
            if (found.ptz.empty()) found.ptz = listed.ptz;
        } else if (!capabilities.result().ok() || Unanswered(services.result())) {
            // Only a camera that answered both (or lacks GetServices) has told what it offers.
            return services.result();
        }
    }
    TakeAddresses(found);
    // Set even when no usable PTZ address was found: that too is knowledge, and later commands get
    // kNoPtz without asking the camera again.
    services_known_ = true;
    LU_DEBUG("ONVIF camera {}: media service {}, PTZ service {}", device_.Text(),
             media_ ? media_->Text() : "none", ptz_ ? ptz_->Text() : "none");
    return LuOnvifResult::Ok();
}

LuOnvifResult Session::LearnChannels(steady_clock::time_point deadline) {
    // Needs media_ to be set; PtzProfile checks it before coming here.
    const SoapCall call = CallSigned(*media_, kMediaNs, "GetProfiles", GetProfilesBody(), deadline);
    if (!call.result().ok()) return call.result();
    // Replaces the whole list; the entry at index i is channel i + 1.
    channels_ = ReadChannels(*call.answer());
    channels_known_ = true;
    for (size_t i = 0; i < channels_.size(); ++i) {
        LU_DEBUG("ONVIF camera {}: channel {} is video source '{}', PTZ profile '{}'",
                 device_.Text(), i + 1, lu::Redact(channels_[i].source),
                 lu::Redact(channels_[i].ptz_profile));
    }
    return LuOnvifResult::Ok();
}

LuOnvifResult Session::PtzProfile(int channel, steady_clock::time_point deadline,
                                  std::string* profile) {
    if (channel < 1) {
        return LuOnvifResult::Fail(
            LuOnvifStatus::kNoSuchChannel,
            "channel " + std::to_string(channel) + " does not exist; channels count from 1");
    }
    if (device_.port == 0) {
        return LuOnvifResult::Fail(LuOnvifStatus::kNoAnswer,
                                   "port " + std::to_string(access_.port) +
                                       " of the device service is no TCP port (1 to 65535)");
    }
    LuOnvifResult learnt;
    // The && assigns learnt only when the step is really due. All steps share one deadline, so a
    // slow clock reading leaves less time for the others.
    if (!clock_known_ && !(learnt = LearnClock(deadline)).ok()) return learnt;
    if (!services_known_ && !(learnt = LearnServices(deadline)).ok()) return learnt;
    // Must stand before LearnChannels, which dereferences media_, and gives CallPtz its guarantee
    // that ptz_ is set.
    if (!ptz_ || !media_) return LuOnvifResult::Fail(LuOnvifStatus::kNoPtz, no_ptz_reason_);
    if (!channels_known_ && !(learnt = LearnChannels(deadline)).ok()) return learnt;
    // channel is at least 1 here, so the cast cannot wrap. With two sources, channel 2 reads index
    // 1 and channel 3 is refused.
    if (static_cast<size_t>(channel) > channels_.size()) {
        return LuOnvifResult::Fail(LuOnvifStatus::kNoSuchChannel,
                                   "the camera has " + std::to_string(channels_.size()) +
                                       " video source(s); there is no channel " +
                                       std::to_string(channel));
    }
    const Channel& found = channels_[static_cast<size_t>(channel) - 1];
    // The channel exists but nothing moves it, hence kNoPtz and not kNoSuchChannel.
    if (found.ptz_profile.empty()) {
        return LuOnvifResult::Fail(LuOnvifStatus::kNoPtz,
                                   "no profile of channel " + std::to_string(channel) +
                                       " (video source " + Quoted(found.source) + ") can move");
    }
    *profile = found.ptz_profile;
    return LuOnvifResult::Ok();
}

}  // namespace lu::onvif
