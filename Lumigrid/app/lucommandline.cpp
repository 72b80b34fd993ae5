/*
 * Answers the information options and blanks secrets in the argument vector, both by walking the
 * arguments from index 1, past the program name. LuHideArgumentSecrets writes into the very
 * strings LuInfoOption compares.
 */
#include "app/lucommandline.h"

#include <cstdio>
#include <cstring>

#include "Redact.h"

namespace {

const char kUsage[] =
    "Usage: lumigrid [LAUNCH-PARAMETER]\n"
    "       lumigrid --help | --version\n"
    "Shows a wall of live camera pictures on the X display and serves its control API.\n"
    "LAUNCH-PARAMETER is monitor:// or lumigrid:// followed by the percent-encoded JSON\n"
    "description of the wall; without it the wall starts from its configuration alone.\n"
    "Settings: resources/Lumigrid.json and resources/layout.json beside the program\n"
    "(links to /etc/lumigrid/ when installed from the package). See lumigrid(1).\n";

}  // namespace

// The first match decides: "--version --help" prints only the version. The comparison is exact, so
// "--help=x" is no match.
std::optional<int> LuInfoOption(int argc, char* const argv[]) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("lumigrid %s\n", LU_VERSION);
            return 0;
        }
    }
    return std::nullopt;
}

void LuHideArgumentSecrets(int argc, char* const argv[]) {
    // Masking happens inside the existing string, so its length bounds what may be overwritten.
    for (int i = 1; i < argc; ++i) lu::MaskInPlace(argv[i], std::strlen(argv[i]));
}
