// The per-user folders of the XDG base directory rules, for data an installed program cannot
// keep beside itself or in the system's folders.
#pragma once

#include <string>

#include "Logger.h"

namespace lu {

// $XDG_STATE_HOME, or ~/.local/state; empty when neither it nor a home folder is known.
LU_COMMON_API std::string XdgStateHome();
// $XDG_CACHE_HOME, or ~/.cache; empty when neither it nor a home folder is known.
LU_COMMON_API std::string XdgCacheHome();

// Where a log file below the system's log folder for Lumigrid goes for a user who cannot write
// there: the same name and sub-folder below the XDG state folder's Lumigrid/. Empty for any
// other path, or when no state folder is known.
LU_COMMON_API std::string UserLogPath(const std::string& system_path);

}  // namespace lu
