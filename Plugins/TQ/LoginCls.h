// One log-on to a direct RTSP camera: its address and credentials, and its URL scheme.
#pragma once

#include <string>

class LoginCls {
public:
    // The stream port is always the standard RTSP port, whatever |port| says.
    void Login(const char* ip, int port, const char* user, const char* pwd);
    // "rtsp://user:password@address:554/Streaming/Channels/"; user name and password are
    // percent-encoded where they hold characters with a meaning in URLs.
    std::string GetUrl() const;

    // The address can be put into a URL as it stands (a host name, IPv4 or IPv6 literal).
    bool HasUsableAddress() const;

    const std::string& Address() const { return ip_; }
    const std::string& User() const { return user_; }
    const std::string& Password() const { return pwd_; }

    // Percent-encodes everything but RFC 3986 unreserved and sub-delimiter characters.
    static std::string EncodeUserInfo(const std::string& text);

private:
    std::string ip_;
    int port_ = 0;
    std::string user_;
    std::string pwd_;
};
