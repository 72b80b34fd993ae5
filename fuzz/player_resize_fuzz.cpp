// Feeds arbitrary text as the resize event of a player that is not playing, and as a
// stream URL through the redaction used for log lines.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Player.h"
#include "Redact.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    // The event text crosses the plug-in contract as a NUL-terminated string.
    static Player player("FUZZ URL");
    const int rc = player.DoDefEvent(DEF_EVENT_RESIZE, text.c_str());
    // Whatever the text, a player without a window must not claim to have resized one.
    if (rc != -1) __builtin_trap();

    const std::string masked = lu::RedactUrl(text);
    (void)masked;
    return 0;
}
