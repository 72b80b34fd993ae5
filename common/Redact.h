// Keeps secrets out of log lines: every text that came from a peer is passed through here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "Logger.h"

namespace lu {

// Stands in for every secret removed from a text.
inline constexpr std::string_view kRedacted = "***";

// |text| with the secrets it carries replaced by kRedacted:
// - the password of a URL's user-info ("rtsp://admin:***@10.0.0.5/..."), the user name stays;
// - the values of the keys "pwd", "password", "passwd", "pass", "token", "secret" and
//   "onvif_pwd" (any case) in JSON text, also inside JSON held in a JSON string (\"pwd\") and
//   percent-encoded
//   (%22pwd%22%3A%22...%22), as a launch parameter carries it;
// - the values of those keys in query strings ("?user=admin&pwd=***").
// Runs in time linear in the text, whatever a peer sends.
LU_COMMON_API std::string Redact(std::string_view text);

// Overwrites in place every secret Redact() would replace with as many '*' as it has
// characters, so that the text keeps its length: for memory others read as it is, such as the
// process's own arguments.
LU_COMMON_API void MaskInPlace(char* text, size_t length);

// The same for a URL; kept apart so call sites say what they log.
inline std::string RedactUrl(std::string_view url) {
    return Redact(url);
}

}  // namespace lu
