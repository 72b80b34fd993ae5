// Reads an HTTP reply as a SOAP 1.2 envelope: the answer in its body, or the fault it carries.
#pragma once

#include <tinyxml2.h>

#include <memory>
#include <string>
#include <string_view>

namespace lu::onvif {

class SoapReply {
public:
    enum class Kind {
        kAnswer,         // the body holds an element (see Answer)
        kNotAuthorized,  // a fault whose subcode is NotAuthorized, or HTTP 401
        kFault,          // any other fault
        kBadReply,       // not XML, not a SOAP 1.2 envelope, or an HTTP error without a fault
    };

    // Reads |body|, the reply of HTTP status |http_status|.
    static SoapReply Parse(int http_status, const std::string& body);

    Kind kind() const { return kind_; }
    // Why the reply is no answer, in words for a reason text; the camera's own fault text is
    // redacted and cut short. Empty for kAnswer.
    const std::string& problem() const { return problem_; }
    // The body's child element named |local| in namespace |ns|, or nullptr. Lives as long as
    // this reply.
    const tinyxml2::XMLElement* Answer(const char* ns, std::string_view local) const;

private:
    SoapReply() = default;
    void ReadFault(const tinyxml2::XMLElement& fault, int http_status);

    Kind kind_ = Kind::kBadReply;
    std::string problem_;
    std::unique_ptr<tinyxml2::XMLDocument> document_;
    const tinyxml2::XMLElement* body_ = nullptr;
};

}  // namespace lu::onvif
