// The launcher's command line: the information options and the one port argument.
#pragma once

#include <optional>
#include <string>

// The one line that says how the launcher is started, for a wrong command line.
extern const char kLuLauncherUsageLine[];

// For "--help" or "--version" among the arguments: prints the usage or the version on
// standard output and gives the exit status. Nothing for any other command line.
std::optional<int> LuLauncherInfoOption(int argc, char* const argv[]);

// Whether |text| is a TCP port the launcher can listen on: decimal digits only, 1 to 65535.
bool LuIsListeningPort(const std::string& text);
