/*
 * Shares the cores out among the decoders of large pictures.
 */
#include "DecoderThreads.h"

#include <algorithm>

int DecoderThreads(int width, int height, int open_streams, int cores) {
    const long pixels = static_cast<long>(width) * static_cast<long>(height);
    const int streams = std::max(open_streams, 0) + 1;
    if (pixels <= kSingleThreadMaxPixels || cores <= 1 || streams >= cores) return 1;
    // With 8 cores and 2 others open, 8 / 3 gives 2 threads.
    return std::clamp(cores / streams, 1, kMaxDecoderThreads);
}
