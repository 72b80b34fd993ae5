/*
 * Splits an http address into host, port and path, and joins them again for log lines.
 * ParseHttpUrl cuts the text at the end of the authority, handles bracketed and plain hosts
 * separately, and fills a local ServiceUrl that reaches the caller only once every check has
 * passed.
 */
#include "OnvifUrl.h"

#include <cctype>

namespace lu::onvif {

namespace {

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // tolower is undefined for negative values, which a plain char may hold.
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

bool ParsePort(std::string_view digits, unsigned short* port) {
    // Five digits at most keep value below 100000, so it cannot overflow; "65536" gets through the
    // loop and fails the range check.
    if (digits.empty() || digits.size() > 5) return false;
    unsigned value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return false;
    *port = static_cast<unsigned short>(value);
    return true;
}

}  // namespace

std::string ServiceUrl::Text() const {
    // Only an IPv6 host holds a colon; "::1" is written as "[::1]:80/".
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port) + path;
}

bool ParseHttpUrl(std::string_view text, ServiceUrl* url) {
    constexpr std::string_view kScheme = "http://";
    if (text.size() <= kScheme.size() || !EqualsNoCase(text.substr(0, kScheme.size()), kScheme)) {
        return false;
    }
    text.remove_prefix(kScheme.size());
    // A query may follow the host directly: "cam?x=1" splits into "cam" and "?x=1", and the path
    // ends up as "/?x=1".
    const size_t path_at = text.find_first_of("/?#");
    std::string_view authority = text.substr(0, path_at);
    std::string_view path = path_at == std::string_view::npos ? "/" : text.substr(path_at);
    // A fragment never goes to the server.
    path = path.substr(0, path.find('#'));
    if (authority.empty() || authority.find('@') != std::string_view::npos) return false;

    ServiceUrl parsed;
    std::string_view port_text;
    if (authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos || close == 1) return false;
        parsed.host = std::string(authority.substr(1, close - 1));
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            port_text = rest.substr(1);
            if (port_text.empty()) return false;
        }
    } else {
        // An IPv6 address without brackets fails here: "fe80::1" leaves ":1" as port text, which
        // ParsePort refuses.
        const size_t colon = authority.find(':');
        parsed.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) {
            port_text = authority.substr(colon + 1);
            if (port_text.empty()) return false;
        }
        if (parsed.host.empty()) return false;
    }
    // Without port text, parsed.port keeps its default of 80.
    if (!port_text.empty() && !ParsePort(port_text, &parsed.port)) return false;
    parsed.path = path.empty() || path.front() != '/' ? "/" + std::string(path) : std::string(path);
    *url = std::move(parsed);
    return true;
}

}  // namespace lu::onvif
