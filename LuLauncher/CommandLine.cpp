#include "CommandLine.h"

#include <cstdio>
#include <cstring>

const char kLuLauncherUsageLine[] = "Usage: lulauncher PORT (a TCP port from 1 to 65535)";

std::optional<int> LuLauncherInfoOption(int argc, char* const argv[]) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::printf(
                "%s\n"
                "       lulauncher --help | --version\n"
                "Opens and closes Lumigrid walls on this desktop on request over HTTP, listening\n"
                "on PORT. Settings: \"launcher_api\" and \"control_api\" of\n"
                "resources/Lumigrid.json beside the program (a link to\n"
                "/etc/lumigrid/Lumigrid.json when installed from the package). See "
                "lulauncher(1).\n",
                kLuLauncherUsageLine);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("lulauncher %s\n", LU_VERSION);
            return 0;
        }
    }
    return std::nullopt;
}

std::optional<unsigned short> LuListeningPort(const std::string& text) {
    if (text.empty() || text.size() > 5) return std::nullopt;
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) return std::nullopt;
    return static_cast<unsigned short>(value);
}
