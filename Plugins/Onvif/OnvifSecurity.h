// The WS-Security UsernameToken that authenticates one request: nonce, Created and digest.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace lu::onvif {

struct UsernameToken {
    std::string nonce_base64;
    std::string created;  // the camera's UTC time, "2026-12-14T08:30:00Z"
    std::string digest_base64;
};

// A token for |password| with a fresh random nonce, created at |camera_now| (the camera's
// clock, not ours: cameras refuse a Created far from their own time). False when no random
// bytes could be had; |token| is then unusable.
bool MakeUsernameToken(std::string_view password, std::chrono::system_clock::time_point camera_now,
                       UsernameToken* token);

// Base64(SHA-1(nonce ‖ created ‖ password)), the PasswordDigest of a UsernameToken.
std::string PasswordDigest(std::string_view nonce, std::string_view created,
                           std::string_view password);

// |time| as UTC in the form a Created carries, to the second: "2026-12-14T08:30:00Z".
std::string FormatUtc(std::chrono::system_clock::time_point time);

// |bytes| in Base64 with padding, on one line.
std::string Base64(std::string_view bytes);

}  // namespace lu::onvif
