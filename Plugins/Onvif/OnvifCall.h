// One SOAP call to a camera service: token, envelope, POST and the answer element it expects.
#pragma once

#include <tinyxml2.h>

#include <chrono>
#include <optional>
#include <string>

#include "OnvifSoap.h"
#include "OnvifStatus.h"
#include "OnvifUrl.h"

namespace lu::onvif {

// Who signs a call, and the camera's clock the signature is dated by.
struct Signer {
    const std::string& user;
    const std::string& password;
    std::chrono::system_clock::time_point camera_now;
};

class SoapCall {
public:
    // Posts |body| (the request element of |operation|) to |url|, signed by |signer| unless it
    // is null, and expects the element <operation>Response of namespace |ns| in the answer.
    // Ends by |deadline|. Never throws.
    static SoapCall Run(const ServiceUrl& url, const char* ns, const char* operation,
                        const std::string& body, const Signer* signer,
                        std::chrono::steady_clock::time_point deadline);

    // kOk, or the failure with a reason naming the operation and the service.
    const LuOnvifResult& result() const { return result_; }
    // The <operation>Response element when result() is kOk; lives as long as this call.
    const tinyxml2::XMLElement* answer() const { return answer_; }

private:
    LuOnvifResult result_;
    std::optional<SoapReply> reply_;
    const tinyxml2::XMLElement* answer_ = nullptr;
};

}  // namespace lu::onvif
