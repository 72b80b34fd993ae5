// How to reach one camera's ONVIF device service, and as whom.
#pragma once

#include <string>

namespace lu::onvif {

struct Access {
    std::string host;  // a name or an address (IPv6 without brackets)
    int port = 80;
    std::string device_path = "/onvif/device_service";
    std::string user;
    std::string password;  // never logged
};

}  // namespace lu::onvif
