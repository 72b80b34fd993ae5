// What the client knows of one camera and how it reaches its services.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "OnvifAccess.h"
#include "OnvifCall.h"
#include "OnvifReplies.h"
#include "OnvifStatus.h"
#include "OnvifUrl.h"

namespace lu::onvif {

// Learns, once each and in this order, the camera's clock offset, its media and PTZ service
// addresses and the profile that moves each channel; a step that fails is learnt at the next
// call that needs it. Every call ends by the deadline it is given. One thread at a time.
class Session {
public:
    explicit Session(Access access);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Reads the camera's clock (again), for the Created of the requests that follow.
    LuOnvifResult LearnClock(std::chrono::steady_clock::time_point deadline);

    // The token of the profile that moves |channel| (from 1), learning what is still unknown.
    LuOnvifResult PtzProfile(int channel, std::chrono::steady_clock::time_point deadline,
                             std::string* profile);

    // Calls |operation| of the PTZ service, signed; only after PtzProfile succeeded. A bad
    // reply makes the profiles be learnt again at the next command: the camera may have been
    // reconfigured since.
    SoapCall CallPtz(const char* operation, const std::string& body,
                     std::chrono::steady_clock::time_point deadline);

    // The device service's address, for log lines.
    const ServiceUrl& device() const { return device_; }

private:
    LuOnvifResult LearnServices(std::chrono::steady_clock::time_point deadline);
    LuOnvifResult LearnChannels(std::chrono::steady_clock::time_point deadline);
    // Takes the service addresses of |found|, and why PTZ cannot be had when one is unusable.
    void TakeAddresses(const ServiceAddresses& found);
    SoapCall CallSigned(const ServiceUrl& url, const char* ns, const char* operation,
                        const std::string& body,
                        std::chrono::steady_clock::time_point deadline) const;

    Access access_;
    ServiceUrl device_;

    bool clock_known_ = false;
    std::chrono::system_clock::duration clock_offset_{};  // camera's UTC minus ours

    bool services_known_ = false;
    std::optional<ServiceUrl> media_;
    std::optional<ServiceUrl> ptz_;
    std::string no_ptz_reason_;  // why ptz_ or media_ is missing, once services_known_

    bool channels_known_ = false;
    std::vector<Channel> channels_;
};

}  // namespace lu::onvif
