/*
 * Keeps one record per port in an ordered map and renders the whole table as JSON text for the
 * launcher's instances route.
 */
#include "InstanceTable.h"

#include <nlohmann/json.hpp>

#include <ctime>
#include <utility>

namespace {

std::string IsoUtc(std::chrono::system_clock::time_point at) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    // Twenty characters plus the terminator for a four-digit year, so 32 bytes leave room.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

}  // namespace

void LuInstanceTable::Record(int port, Instance instance) {
    instances_[port] = std::move(instance);
}

void LuInstanceTable::Forget(int port) {
    instances_.erase(port);
}

void LuInstanceTable::Clear() {
    instances_.clear();
}

std::string LuInstanceTable::Json() const {
    // Starting from an explicit array makes an empty table print as [] and not as null.
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [port, instance] : instances_) {
        list.push_back({{"hp_port", port},
                        {"pid", instance.pid},
                        {"running", instance.running != nullptr && instance.running->load()},
                        {"started", IsoUtc(instance.started)}});
    }
    return nlohmann::json{{"result", 1}, {"instances", list}}.dump();
}
