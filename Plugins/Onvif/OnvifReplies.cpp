/*
 * Turns parsed response elements into plain values by looking up children by namespace and name.
 * Lookups are nested with no check between them, relying on Child and TrimmedText to accept a null
 * element, so an absent branch ends as empty text. The results are copies and do not depend on the
 * XML document afterwards. Of the readers, only the one for the clock reports failure; the others
 * return empty strings or lists.
 */
#include "OnvifReplies.h"

#include <charconv>
#include <ctime>

#include "OnvifNamespaces.h"
#include "OnvifXml.h"

namespace lu::onvif {

namespace {

// The whole number in |element|'s text when it lies in [low, high].
bool ReadNumber(const tinyxml2::XMLElement* element, int low, int high, int* value) {
    // The whole text has to be the number: "07" gives 7, while "7s", "+7" and an empty text fail.
    // |value| is left alone on failure.
    const std::string text = TrimmedText(element);
    int parsed = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size() ||
        parsed < low || parsed > high) {
        return false;
    }
    *value = parsed;
    return true;
}

}  // namespace

bool ReadCameraUtc(const tinyxml2::XMLElement& response,
                   std::chrono::system_clock::time_point* utc) {
    const tinyxml2::XMLElement* when =
        Child(Child(&response, kDeviceNs, "SystemDateAndTime"), kSchemaNs, "UTCDateTime");
    const tinyxml2::XMLElement* date = Child(when, kSchemaNs, "Date");
    const tinyxml2::XMLElement* time = Child(when, kSchemaNs, "Time");
    std::tm tm{};
    // Second 60 is a leap second, which timegm carries into the next minute.
    if (!ReadNumber(Child(date, kSchemaNs, "Year"), 1970, 9999, &tm.tm_year) ||
        !ReadNumber(Child(date, kSchemaNs, "Month"), 1, 12, &tm.tm_mon) ||
        !ReadNumber(Child(date, kSchemaNs, "Day"), 1, 31, &tm.tm_mday) ||
        !ReadNumber(Child(time, kSchemaNs, "Hour"), 0, 23, &tm.tm_hour) ||
        !ReadNumber(Child(time, kSchemaNs, "Minute"), 0, 59, &tm.tm_min) ||
        !ReadNumber(Child(time, kSchemaNs, "Second"), 0, 60, &tm.tm_sec)) {
        return false;
    }
    // std::tm counts years from 1900 and months from 0, so March 2024 turns from 2024 and 3 into
    // 124 and 2.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // timegm reads the fields as UTC, where mktime would apply the time zone of this machine.
    const std::time_t seconds = timegm(&tm);
    // As a time, -1 would be the last second of 1969, which the lower bound on the year rules out,
    // so here it can only mean failure.
    if (seconds == static_cast<std::time_t>(-1)) return false;
    *utc = std::chrono::system_clock::from_time_t(seconds);
    return true;
}

ServiceAddresses ReadCapabilities(const tinyxml2::XMLElement& response) {
    const tinyxml2::XMLElement* capabilities = Child(&response, kDeviceNs, "Capabilities");
    ServiceAddresses addresses;
    addresses.media =
        TrimmedText(Child(Child(capabilities, kSchemaNs, "Media"), kSchemaNs, "XAddr"));
    addresses.ptz = TrimmedText(Child(Child(capabilities, kSchemaNs, "PTZ"), kSchemaNs, "XAddr"));
    return addresses;
}

// Yields the same addresses as ReadCapabilities, but tells the services apart by their Namespace
// text, since they all come as equal Service elements.
ServiceAddresses ReadServices(const tinyxml2::XMLElement& response) {
    ServiceAddresses addresses;
    for (const tinyxml2::XMLElement* service = Child(&response, kDeviceNs, "Service");
         service != nullptr; service = NextNamed(service, kDeviceNs, "Service")) {
        const std::string ns = TrimmedText(Child(service, kDeviceNs, "Namespace"));
        // Services of other namespaces get no slot and are skipped. One whose XAddr is empty
        // leaves its slot open for the next of that namespace.
        std::string* slot = ns == kMediaNs ? &addresses.media
                            : ns == kPtzNs ? &addresses.ptz
                                           : nullptr;
        // The first service of a namespace counts, as for a profile's source.
        if (slot != nullptr && slot->empty()) {
            *slot = TrimmedText(Child(service, kDeviceNs, "XAddr"));
        }
    }
    return addresses;
}

// Groups the profiles by video source. With profiles A (source S1, no PTZ), B (S2, PTZ) and C (S1,
// PTZ), channel 1 is S1 moved through C and channel 2 is S2 moved through B. A source that cannot
// move keeps its place, so the numbers of later channels do not shift.
std::vector<Channel> ReadChannels(const tinyxml2::XMLElement& get_profiles_response) {
    std::vector<Channel> channels;
    for (const tinyxml2::XMLElement* profile = Child(&get_profiles_response, kMediaNs, "Profiles");
         profile != nullptr; profile = NextNamed(profile, kMediaNs, "Profiles")) {
        const std::string source = TrimmedText(
            Child(Child(profile, kSchemaNs, "VideoSourceConfiguration"), kSchemaNs, "SourceToken"));
        if (source.empty()) continue;  // an audio-only or unconfigured profile shows no channel
        Channel* channel = nullptr;
        for (Channel& c : channels) {
            if (c.source == source) channel = &c;
        }
        if (channel == nullptr) {
            // push_back may move the vector's elements, so the pointer is taken only afterwards
            // and is looked up anew for each profile.
            channels.push_back(Channel{source, std::string()});
            channel = &channels.back();
        }
        const char* token = profile->Attribute("token");
        // The first usable profile stays; a later one of the same source does not replace it.
        if (channel->ptz_profile.empty() && token != nullptr && *token != '\0' &&
            Child(profile, kSchemaNs, "PTZConfiguration") != nullptr) {
            channel->ptz_profile = token;
        }
    }
    return channels;
}

std::vector<LuOnvifPreset> ReadPresets(const tinyxml2::XMLElement& get_presets_response) {
    std::vector<LuOnvifPreset> presets;
    for (const tinyxml2::XMLElement* preset = Child(&get_presets_response, kPtzNs, "Preset");
         preset != nullptr; preset = NextNamed(preset, kPtzNs, "Preset")) {
        const char* token = preset->Attribute("token");
        // Skipped presets do not count in the positions: if the second of three has no token, the
        // third becomes number 2.
        if (token == nullptr || *token == '\0') continue;
        presets.push_back(LuOnvifPreset{token, TrimmedText(Child(preset, kSchemaNs, "Name"))});
    }
    return presets;
}

}  // namespace lu::onvif
