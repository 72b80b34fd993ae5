#include "OnvifSoap.h"

#include "OnvifNamespaces.h"
#include "OnvifXml.h"
#include "Redact.h"

namespace lu::onvif {

namespace {

// A camera's fault text is shown to people; more than this is noise.
constexpr size_t kMaxFaultText = 160;

// Peer text fit for a log line: no secrets, no control characters, short.
std::string Tidy(std::string_view text) {
    std::string out = lu::Redact(text);
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    }
    if (out.size() > kMaxFaultText) {
        out.resize(kMaxFaultText);
        out += "...";
    }
    return out;
}

}  // namespace

SoapReply SoapReply::Parse(int http_status, const std::string& body) {
    SoapReply reply;
    reply.document_ = std::make_unique<tinyxml2::XMLDocument>();
    const bool xml =
        !body.empty() && reply.document_->Parse(body.data(), body.size()) == tinyxml2::XML_SUCCESS;
    const tinyxml2::XMLElement* envelope = xml ? reply.document_->RootElement() : nullptr;
    if (envelope == nullptr || !IsNamed(*envelope, kSoapNs, "Envelope")) {
        // Some cameras refuse credentials at the HTTP level, before reading the envelope.
        if (http_status == 401) {
            reply.kind_ = Kind::kNotAuthorized;
            reply.problem_ = "HTTP 401";
        } else if (http_status != 200) {
            reply.problem_ = "HTTP " + std::to_string(http_status) + " without a SOAP envelope";
        } else {
            reply.problem_ = xml ? "reply is not a SOAP 1.2 envelope" : "reply is not XML";
        }
        return reply;
    }
    reply.body_ = Child(envelope, kSoapNs, "Body");
    if (reply.body_ == nullptr) {
        reply.problem_ = "SOAP envelope without a body";
        return reply;
    }
    if (const tinyxml2::XMLElement* fault = Child(reply.body_, kSoapNs, "Fault")) {
        reply.ReadFault(*fault, http_status);
        return reply;
    }
    if (http_status != 200) {
        reply.problem_ = "HTTP " + std::to_string(http_status) + " without a SOAP fault";
        return reply;
    }
    reply.kind_ = Kind::kAnswer;
    return reply;
}

void SoapReply::ReadFault(const tinyxml2::XMLElement& fault, int http_status) {
    kind_ = Kind::kFault;
    // Subcodes nest; any level may say NotAuthorized. Their values are qualified names
    // whose prefix cameras choose freely, so only the local name is compared.
    std::string subcode_name;
    const tinyxml2::XMLElement* level = Child(&fault, kSoapNs, "Code");
    while ((level = Child(level, kSoapNs, "Subcode")) != nullptr) {
        const std::string value = TrimmedText(Child(level, kSoapNs, "Value"));
        if (!value.empty()) subcode_name = std::string(LocalName(value));
        if (subcode_name == "NotAuthorized") {
            kind_ = Kind::kNotAuthorized;
            break;
        }
    }
    if (http_status == 401) kind_ = Kind::kNotAuthorized;
    const std::string reason =
        TrimmedText(Child(Child(&fault, kSoapNs, "Reason"), kSoapNs, "Text"));
    problem_ = "fault";
    if (!subcode_name.empty()) problem_ += " " + Tidy(subcode_name);
    if (!reason.empty()) problem_ += " (" + Tidy(reason) + ")";
}

const tinyxml2::XMLElement* SoapReply::Answer(const char* ns, std::string_view local) const {
    return kind_ == Kind::kAnswer ? Child(body_, ns, local) : nullptr;
}

}  // namespace lu::onvif
