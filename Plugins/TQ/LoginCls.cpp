#include "LoginCls.h"

#include <cstring>

namespace {

const int kRtspPort = 554;

bool IsUnreservedOrSubDelim(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return c != '\0' && std::strchr("-._~!$&'()*+,;=", c) != nullptr;
}

}  // namespace

void LoginCls::Login(const char* ip, int /*port*/, const char* user, const char* pwd) {
    ip_ += ip;
    port_ = kRtspPort;
    user_ += user;
    pwd_ += pwd;
}

std::string LoginCls::EncodeUserInfo(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (IsUnreservedOrSubDelim(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        }
    }
    return out;
}

bool LoginCls::HasUsableAddress() const {
    if (ip_.empty()) return false;
    for (unsigned char c : ip_) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '-' || c == ':';
        if (!ok) return false;
    }
    return true;
}

std::string LoginCls::GetUrl() const {
    // An IPv6 literal needs brackets to be told apart from the port.
    std::string host = ip_.find(':') != std::string::npos ? "[" + ip_ + "]" : ip_;
    return "rtsp://" + EncodeUserInfo(user_) + ":" + EncodeUserInfo(pwd_) + "@" + host + ":" +
           std::to_string(port_) + "/Streaming/Channels/";
}
