/*
 * Builds each request as one string of XML. A ...Body function writes the call's element, and
 * Envelope then wraps it in the SOAP envelope whose namespace prefixes the body relies on.
 * Caller-supplied text passes through Element and so EscapeXml, while numbers go through Number.
 * The functions share no state and check no argument.
 */
#include "OnvifEnvelopes.h"

#include <charconv>

#include "OnvifNamespaces.h"

namespace lu::onvif {

namespace {

// Locale-independent and exact: what the camera reads is the number asked for.
std::string Number(double value) {
    // Without a precision, to_chars writes the shortest text that reads back as the same double,
    // so 0.5 gives "0.5". Fixed notation of a tiny value such as 1e-100 needs more than 64
    // characters, fails here and is sent as "0".
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    if (result.ec != std::errc()) return "0";
    return std::string(text, result.ptr);
}

// Escapes only |text|. |name| goes in as it is, so it must be a literal tag whose prefix the
// envelope declares.
std::string Element(std::string_view name, std::string_view text) {
    return "<" + std::string(name) + ">" + EscapeXml(text) + "</" + std::string(name) + ">";
}

}  // namespace

// Works in one pass over the input, so an ampersand it writes is not escaped again: a<b&c becomes
// a&lt;b&amp;c. Bytes of multi-byte UTF-8 characters match no case and pass unchanged.
std::string EscapeXml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// |body| is inserted unescaped, so it must already be well-formed XML. The digest and nonce need
// no escaping, because Base64 has no character that is special in XML.
std::string Envelope(std::string_view body, const UsernameToken* token, std::string_view user) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    xml += std::string("<s:Envelope xmlns:s=\"") + kSoapNs + "\" xmlns:tds=\"" + kDeviceNs +
           "\" xmlns:trt=\"" + kMediaNs + "\" xmlns:tptz=\"" + kPtzNs + "\" xmlns:tt=\"" +
           kSchemaNs + "\">";
    if (token != nullptr) {
        xml += std::string("<s:Header><wsse:Security s:mustUnderstand=\"true\" xmlns:wsse=\"") +
               kWsseNs + "\" xmlns:wsu=\"" + kWsuNs + "\"><wsse:UsernameToken>";
        xml += Element("wsse:Username", user);
        xml += std::string("<wsse:Password Type=\"") + kPasswordDigestType + "\">" +
               token->digest_base64 + "</wsse:Password>";
        xml += std::string("<wsse:Nonce EncodingType=\"") + kBase64EncodingType + "\">" +
               token->nonce_base64 + "</wsse:Nonce>";
        // This must be the very text the digest was computed over, or the camera arrives at
        // another digest.
        xml += Element("wsu:Created", token->created);
        xml += "</wsse:UsernameToken></wsse:Security></s:Header>";
    }
    xml += "<s:Body>";
    xml += body;
    xml += "</s:Body></s:Envelope>";
    return xml;
}

std::string GetSystemDateAndTimeBody() {
    return "<tds:GetSystemDateAndTime/>";
}

std::string GetCapabilitiesBody() {
    return "<tds:GetCapabilities><tds:Category>All</tds:Category></tds:GetCapabilities>";
}

std::string GetServicesBody() {
    return "<tds:GetServices><tds:IncludeCapability>false</tds:IncludeCapability>"
           "</tds:GetServices>";
}

std::string GetProfilesBody() {
    return "<trt:GetProfiles/>";
}

std::string ContinuousMoveBody(std::string_view profile, double pan, double tilt, double zoom,
                               std::string_view timeout) {
    std::string xml = "<tptz:ContinuousMove>" + Element("tptz:ProfileToken", profile);
    xml += "<tptz:Velocity>";
    // An axis pair at rest is left out, but half of one is not: pan 0.5 with tilt 0 sends x="0.5"
    // y="0".
    if (pan != 0.0 || tilt != 0.0) {
        xml += "<tt:PanTilt x=\"" + Number(pan) + "\" y=\"" + Number(tilt) + "\"/>";
    }
    if (zoom != 0.0) xml += "<tt:Zoom x=\"" + Number(zoom) + "\"/>";
    xml += "</tptz:Velocity>";
    xml += Element("tptz:Timeout", timeout);
    xml += "</tptz:ContinuousMove>";
    return xml;
}

std::string StopBody(std::string_view profile) {
    return "<tptz:Stop>" + Element("tptz:ProfileToken", profile) +
           "<tptz:PanTilt>true</tptz:PanTilt><tptz:Zoom>true</tptz:Zoom></tptz:Stop>";
}

std::string GetPresetsBody(std::string_view profile) {
    return "<tptz:GetPresets>" + Element("tptz:ProfileToken", profile) + "</tptz:GetPresets>";
}

std::string GotoPresetBody(std::string_view profile, std::string_view preset) {
    return "<tptz:GotoPreset>" + Element("tptz:ProfileToken", profile) +
           Element("tptz:PresetToken", preset) + "</tptz:GotoPreset>";
}

}  // namespace lu::onvif
