// The figures export of the device plug-ins: a running player's statistics as JSON text.
#pragma once

#include "Player.h"
#include "PreviewRegistry.h"

// Writes the figures of preview |id| of |previews| as PFN_DEV_PREVIEW_FIGURES describes (the
// JSON object into |buffer|, cut to |size| bytes and NUL-terminated); the length of the whole
// text, or -1 when there is no such preview or no room for any text.
int LuWritePreviewFigures(PreviewRegistry<Player>& previews, int id, char* buffer, int size);
