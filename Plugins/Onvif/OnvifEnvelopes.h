// The SOAP 1.2 request texts of the few calls the client makes.
#pragma once

#include <string>
#include <string_view>

#include "OnvifSecurity.h"

namespace lu::onvif {

// The envelope around |body| (one element written with the prefixes tds, trt, tptz and tt,
// which the envelope declares), with a WS-Security header for |user| when |token| is given.
std::string Envelope(std::string_view body, const UsernameToken* token, std::string_view user);

// Device service.
std::string GetSystemDateAndTimeBody();
std::string GetCapabilitiesBody();  // Category All
std::string GetServicesBody();      // without the services' capabilities

// Media service.
std::string GetProfilesBody();

// PTZ service. Velocities in -1..1; a PanTilt is sent when |pan| or |tilt| is non-zero, a Zoom
// when |zoom| is, and the camera stops by itself after |timeout| (an xs:duration) should the
// stop get lost.
std::string ContinuousMoveBody(std::string_view profile, double pan, double tilt, double zoom,
                               std::string_view timeout);
std::string StopBody(std::string_view profile);  // pan, tilt and zoom
std::string GetPresetsBody(std::string_view profile);
std::string GotoPresetBody(std::string_view profile, std::string_view preset);

// |text| fit for XML character data and attribute values.
std::string EscapeXml(std::string_view text);

}  // namespace lu::onvif
