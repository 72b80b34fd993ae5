// Moves one ONVIF camera: continuous moves, stops and presets of its channels.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <vector>

#include "OnvifPreset.h"
#include "OnvifStatus.h"

namespace lu::onvif {
class Session;
}

// One client per camera. At its first command it learns, and then keeps, the camera's clock
// (requests are dated by it), its media and PTZ service addresses and the profile that moves
// each channel; a step that fails is learnt again at the next command, never in a loop. A
// command the camera refuses as not authorized is tried once more after a fresh reading of
// the camera's clock.
//
// Every command returns within about kCommandTime, whatever the camera does, and logs a
// failure once (never with the password or anything derived from it). Nothing is thrown.
//
// Not thread-safe: one thread at a time may use a client; callers serialise their commands.
// Clients of different cameras are independent of each other. A moved-from client may only be
// destroyed or assigned to.
class LuOnvifClient {
public:
    // The time one command may take, all its requests and its retry included.
    static constexpr std::chrono::milliseconds kCommandTime{3000};
    // How long a move lasts when the stop after it is lost: the camera ends it by itself.
    static constexpr const char* kMoveTimeout = "PT5S";

    static constexpr int kDefaultPort = 80;
    static constexpr const char* kDefaultDevicePath = "/onvif/device_service";

    // The camera whose device service answers at http://|host|:|port||device_path| (|host| a
    // name or an address, IPv6 without brackets), to user |user| with |password|. Nothing is
    // sent before the first command.
    LuOnvifClient(std::string host, int port, std::string device_path, std::string user,
                  std::string password);
    ~LuOnvifClient();
    LuOnvifClient(LuOnvifClient&&) noexcept;
    LuOnvifClient& operator=(LuOnvifClient&&) noexcept;

    // Channels count from 1: channel n is the camera's n-th video source in the order of its
    // profiles; kNoSuchChannel beyond them.

    // Starts moving |channel| at velocities -1..1 (positive: right, up, zoom in; values beyond
    // are clamped, NaN is 0) until Stop or for kMoveTimeout. All three zero is a Stop.
    LuOnvifResult Move(int channel, double pan, double tilt, double zoom);
    // Stops every move and zoom of |channel|.
    LuOnvifResult Stop(int channel);
    // The presets of |channel| in the camera's order, into |out| (left alone on failure); they
    // are also kept for GotoPreset.
    LuOnvifResult Presets(int channel, std::vector<LuOnvifPreset>* out);
    // Turns |channel| to its |index|-th preset (from 1, the camera's order), from the list the
    // last Presets kept or, without one, a list fetched now. kNoSuchPreset, sending nothing,
    // when |index| is outside that list. A bad reply of the camera drops the kept lists.
    LuOnvifResult GotoPreset(int channel, int index);

private:
    using Deadline = std::chrono::steady_clock::time_point;

    // Runs |attempt| by one deadline, again after a clock re-read when the camera refused it
    // as not authorized, and logs the outcome's failure once.
    template <typename Attempt>
    LuOnvifResult Command(const char* what, int channel, Attempt attempt);

    LuOnvifResult SendStop(int channel, Deadline deadline);
    LuOnvifResult FetchPresets(int channel, Deadline deadline);

    std::unique_ptr<lu::onvif::Session> session_;
    std::map<int, std::vector<LuOnvifPreset>> presets_;  // by channel, as last fetched
};
