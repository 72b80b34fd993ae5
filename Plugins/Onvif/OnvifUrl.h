// Where a camera's service answers: host, port and path of an http:// address.
#pragma once

#include <string>
#include <string_view>

namespace lu::onvif {

struct ServiceUrl {
    std::string host;  // a name or an address; an IPv6 address without its brackets
    unsigned short port = 80;
    std::string path = "/";

    // "host:port/path" for log lines; never carries credentials.
    std::string Text() const;
};

// Reads an XAddr such as "http://10.0.0.5:8080/onvif/ptz". False for anything else than
// plain http with a host (https, user-info, a bad port); |url| is then left alone.
bool ParseHttpUrl(std::string_view text, ServiceUrl* url);

}  // namespace lu::onvif
