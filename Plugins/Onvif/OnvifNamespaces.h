// The namespace URIs that the requests use and the replies are read by.
#pragma once

namespace lu::onvif {

// These strings serve both directions: Envelope declares its prefixes from them, and the reply
// readers match elements and service namespaces against them. They are identifiers compared as
// text and not addresses to fetch, so a single changed character breaks the match.
inline constexpr const char* kSoapNs = "http://www.w3.org/2003/05/soap-envelope";
inline constexpr const char* kDeviceNs = "http://www.onvif.org/ver10/device/wsdl";
inline constexpr const char* kMediaNs = "http://www.onvif.org/ver10/media/wsdl";
inline constexpr const char* kPtzNs = "http://www.onvif.org/ver20/ptz/wsdl";
inline constexpr const char* kSchemaNs = "http://www.onvif.org/ver10/schema";
inline constexpr const char* kWsseNs =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
inline constexpr const char* kWsuNs =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";
// Has to agree with what PasswordDigest computes, as it tells the camera how to check the
// password.
inline constexpr const char* kPasswordDigestType =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0"
    "#PasswordDigest";
inline constexpr const char* kBase64EncodingType =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-soap-message-security-1.0"
    "#Base64Binary";

}  // namespace lu::onvif
