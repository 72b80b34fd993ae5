// The display program's command line beside its launch parameter: the information options,
// and keeping the launch parameter's secrets out of the process list.
#pragma once

#include <optional>

// For "--help" or "--version" among the arguments (no launch parameter begins with "--"):
// prints the usage or the version on standard output and gives the exit status. Needs no
// display. Nothing for any other command line.
std::optional<int> LuInfoOption(int argc, char* const argv[]);

// Overwrites the secrets of the arguments where they lie (lu::MaskInPlace), which is what ps
// and /proc/<pid>/cmdline show from then on. Only after the arguments were copied for parsing.
void LuHideArgumentSecrets(int argc, char* const argv[]);
