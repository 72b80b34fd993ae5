/*
 * Builds the WS-Security token that proves knowledge of the password without sending it.
 * MakeUsernameToken draws a random nonce, formats the camera's time and has PasswordDigest hash
 * both with the password. The nonce and time travel beside the digest, so the camera can repeat
 * the calculation.
 */
#include "OnvifSecurity.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <ctime>
#include <vector>

namespace lu::onvif {

namespace {

// What cameras commonly send; enough that a nonce never repeats.
constexpr int kNonceBytes = 16;

}  // namespace

std::string Base64(std::string_view bytes) {
    // Four characters for every three bytes begun, plus the terminating zero that EVP_EncodeBlock
    // writes but does not count: 16 bytes need 24 + 1.
    std::vector<unsigned char> out(4 * ((bytes.size() + 2) / 3) + 1);
    const int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    return std::string(reinterpret_cast<const char*>(out.data()), n > 0 ? n : 0);
}

// Takes the raw nonce bytes, not their Base64 form, and the order of the three parts is fixed by
// the standard. Returns an empty string when hashing fails.
std::string PasswordDigest(std::string_view nonce, std::string_view created,
                           std::string_view password) {
    std::string input;
    input.reserve(nonce.size() + created.size() + password.size());
    input.append(nonce).append(created).append(password);
    unsigned char sha[EVP_MAX_MD_SIZE];
    unsigned int sha_size = 0;
    const bool hashed =
        EVP_Digest(input.data(), input.size(), sha, &sha_size, EVP_sha1(), nullptr) == 1;
    // The input holds the password; it does not stay behind in freed memory.
    OPENSSL_cleanse(input.data(), input.size());
    if (!hashed) return std::string();
    return Base64(std::string_view(reinterpret_cast<const char*>(sha), sha_size));
}

// Gives whole seconds in the form 2024-03-05T07:08:09Z, or an empty string when the time cannot be
// converted.
std::string FormatUtc(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    if (gmtime_r(&seconds, &utc) == nullptr) return std::string();
    char text[32];
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(text, n);
}

// When this returns false, |token| may be partly filled and must not be sent.
bool MakeUsernameToken(std::string_view password, std::chrono::system_clock::time_point camera_now,
                       UsernameToken* token) {
    unsigned char nonce[kNonceBytes];
    if (RAND_bytes(nonce, kNonceBytes) != 1) return false;
    const std::string_view nonce_view(reinterpret_cast<const char*>(nonce), kNonceBytes);
    token->nonce_base64 = Base64(nonce_view);
    token->created = FormatUtc(camera_now);
    token->digest_base64 = PasswordDigest(nonce_view, token->created, password);
    return !token->created.empty() && !token->digest_base64.empty();
}

}  // namespace lu::onvif
