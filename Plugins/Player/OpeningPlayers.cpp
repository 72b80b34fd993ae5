#include "OpeningPlayers.h"

#include "Logger.h"
#include "Player.h"

int OpeningPlayers::Play(Player& player, unsigned int window, const char* url,
                         const StreamOptions& options) {
    std::multimap<unsigned int, Player*>::iterator entry;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        entry = opening_.emplace(window, &player);
    }
    const int result = player.Play(window, url, options);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        opening_.erase(entry);
    }
    // Past the erase no abort reaches the player: one that came after its stream opened still
    // fails the start, which the caller no longer wants.
    if (result == 0 && player.OpenAborted()) {
        player.Stop();
        LU_WARN("start into window {} aborted after its stream opened", window);
        return -1;
    }
    return result;
}

void OpeningPlayers::Abort(unsigned int window) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto range = opening_.equal_range(window);
    for (auto it = range.first; it != range.second; ++it) {
        LU_WARN("start into window {} aborted while its stream opens", window);
        it->second->AbortOpen();
    }
}
