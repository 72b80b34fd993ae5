// How many threads a stream's decoder gets, from its picture size and how many run beside it.
#pragma once

// One thread per decoder while many previews share the cores: threads would only add memory
// and a picture of delay each, and the previews keep every core busy anyway. A picture larger
// than 1080p (a 4K camera) decoded while fewer streams than cores run gets the cores shared
// out among the streams, up to kMaxDecoderThreads: one thread alone falls behind on such
// pictures once scaling shares its core. FFmpeg then uses frame threads (or slice threads
// where the stream has slices), which delay each picture by one frame per extra thread.
//
// |open_streams| counts the other decoders open now; |cores| the processor's cores.
int DecoderThreads(int width, int height, int open_streams, int cores);

// Most threads one decoder gets.
constexpr int kMaxDecoderThreads = 4;
// Pictures up to this many pixels decode on one thread whatever else runs (1920x1088).
constexpr long kSingleThreadMaxPixels = 1920L * 1088L;
