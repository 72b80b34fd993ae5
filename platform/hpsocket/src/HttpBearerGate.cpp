#include "HttpBearerGate.h"

#include <cstddef>
#include <cstdint>
#include <utility>

namespace {

const char kScheme[] = "bearer";
constexpr size_t kSchemeLength = sizeof(kScheme) - 1;
const char kRefusalBody[] = "{\"msg\":\"unauthorized\",\"result\":0}";

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsAuthorizationName(const std::string& name) {
    static const char kName[] = "authorization";
    if (name.size() != sizeof(kName) - 1) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        if (Lower(name[i]) != kName[i]) return false;
    }
    return true;
}

// The credentials of an Authorization value when its scheme is Bearer; empty otherwise.
std::string BearerCredentials(const std::string& value) {
    if (value.size() <= kSchemeLength) return {};
    for (size_t i = 0; i < kSchemeLength; ++i) {
        if (Lower(value[i]) != kScheme[i]) return {};
    }
    size_t at = kSchemeLength;
    if (value[at] != ' ') return {};
    while (at < value.size() && value[at] == ' ') ++at;
    return value.substr(at);
}

}  // namespace

bool HpSecretEquals(const std::string& presented, const std::string& expected) {
    if (expected.empty()) return presented.empty();
    // Every presented byte is compared, against the expected text repeated, so neither the
    // first differing byte nor the expected length shapes the loop.
    volatile std::uint8_t differ = presented.size() == expected.size() ? 0 : 1;
    for (size_t i = 0; i < presented.size(); ++i) {
        differ = static_cast<std::uint8_t>(
            differ | (static_cast<std::uint8_t>(presented[i]) ^
                      static_cast<std::uint8_t>(expected[i % expected.size()])));
    }
    return differ == 0;
}

CHttpBearerGate::CHttpBearerGate(std::string token) : token_(std::move(token)) {}

bool CHttpBearerGate::Admits(const THttpRequest& request) const {
    if (!Enabled()) return true;
    const std::string* value = nullptr;
    for (const auto& header : request.headers) {
        if (!IsAuthorizationName(header.first)) continue;
        // Two credentials are ambiguous: which one a proxy in front of us checked is unknown.
        if (value != nullptr) return false;
        value = &header.second;
    }
    if (value == nullptr) return false;
    const std::string credentials = BearerCredentials(*value);
    return !credentials.empty() && HpSecretEquals(credentials, token_);
}

bool CHttpBearerGate::SendRefusal(IHttpServer* sender, CONNID id) {
    const THeader headers[] = {{"WWW-Authenticate", "Bearer"},
                               {"Content-Type", "application/json"}};
    return sender->SendResponse(
        id, 401, "Unauthorized", headers, static_cast<int>(sizeof(headers) / sizeof(headers[0])),
        reinterpret_cast<const uint8_t*>(kRefusalBody), static_cast<int>(sizeof(kRefusalBody) - 1));
}
