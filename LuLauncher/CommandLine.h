// The launcher's command line: the information options and the one port argument.
#pragma once

#include <optional>
#include <string>

// The one line that says how the launcher is started, for a wrong command line.
extern const char kLuLauncherUsageLine[];

// For "--help" or "--version" among the arguments: prints the usage or the version on
// standard output and gives the exit status. Nothing for any other command line.
std::optional<int> LuLauncherInfoOption(int argc, char* const argv[]);

// The TCP port |text| names, when the launcher can listen on it: decimal digits only, 1 to
// 65535. Nothing otherwise.
std::optional<unsigned short> LuListeningPort(const std::string& text);
