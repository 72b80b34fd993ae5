// Pulls one stream with FFmpeg and draws it into a foreign X11 window with SDL2.
#pragma once
