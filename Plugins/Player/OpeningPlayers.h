// The players of a plug-in that are opening their stream, by window, so a stop can cut an
// open short.
#pragma once

#include <map>
#include <mutex>

class Player;
struct StreamOptions;

// Threads: Play runs on the plug-in's start caller; Abort may come from any thread at any
// time. mutex_ guards opening_ and is held while an abort reaches a player, so a player never
// leaves Play (and is never freed) while an abort uses it.
class OpeningPlayers {
public:
    // |player|->Play(window, url, options), cut short by an Abort(window) meanwhile: 0 playing, -1
    // failed or aborted (the player is then stopped).
    int Play(Player& player, unsigned int window, const char* url, const StreamOptions& options);
    // Aborts the opens running into |window|; never waits for the network.
    void Abort(unsigned int window);

private:
    std::mutex mutex_;
    std::multimap<unsigned int, Player*> opening_;
};
