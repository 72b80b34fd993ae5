/*
 * Takes a snapshot of one preview's statistics under that preview's lock, then turns it into
 * compact JSON and copies as much as fits into the caller's buffer.
 */
#include "PlayerFigures.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <string>

int LuWritePreviewFigures(PreviewRegistry<Player>& previews, int id, char* buffer, int size) {
    // Rejecting size 0 here keeps the size - 1 below from wrapping around; both -1 paths leave the
    // buffer untouched.
    if (buffer == nullptr || size <= 0) return -1;
    Player::Stats stats;
    // Only the copy runs inside Inspect, so a stop or window event of this preview never waits for
    // the JSON work.
    if (!previews.Inspect(id, [&stats](const Player& player) { stats = player.GetStats(); })) {
        return -1;
    }
    const nlohmann::json figures = {{"codec", stats.codec},
                                    {"width", stats.width},
                                    {"height", stats.height},
                                    {"received", stats.received},
                                    {"decoded", stats.decoded},
                                    {"shown", stats.displayed},
                                    {"late", stats.late},
                                    {"hidden", stats.hidden},
                                    {"bytes", stats.bytes},
                                    {"reconnects", stats.reconnects},
                                    {"readoptions", stats.readoptions},
                                    {"last_picture_age_ms", stats.last_picture_age_ms},
                                    {"viewable", stats.viewable},
                                    {"behind_ms", stats.behind_ms},
                                    {"skipped", stats.skipped},
                                    {"skipping", stats.skipping}};
    const std::string text = figures.dump();
    // One byte stays reserved for the terminator: with size 16 and a 300-byte text, 15 bytes are
    // copied and buffer[15] becomes NUL.
    const size_t copied = std::min(text.size(), static_cast<size_t>(size) - 1);
    std::memcpy(buffer, text.data(), copied);
    buffer[copied] = '\0';
    // The uncut length, without the NUL: a result of size or more tells the caller the JSON was
    // cut and won't parse.
    return static_cast<int>(text.size());
}
