// The one choice of the folder that captured pictures are saved in.
#pragma once

#include <QString>

// cache/imgs/ below the application directory; when that cannot be written (an installed
// program run by an ordinary user), $XDG_CACHE_HOME/Lumigrid/imgs/ (~/.cache/Lumigrid/imgs/),
// said once on standard error. The folder exists on return unless neither can be made. Any
// thread.
QString LuCaptureDir();
