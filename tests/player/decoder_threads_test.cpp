// The decoder's thread count: one while the cores are shared out, more for a large picture
// decoded with few streams beside it.
#include <gtest/gtest.h>

#include "DecoderThreads.h"

namespace {

TEST(DecoderThreads, SharesTheCoresOnlyForLargePicturesAndFewStreams) {
    struct {
        int width, height, open_streams, cores, threads;
    } cases[] = {
        {640, 360, 0, 2, 1},     // a sub-stream never needs more
        {1920, 1080, 0, 2, 1},   // 1080p fits one core
        {1920, 1088, 0, 8, 1},   // as coded, 1080p is 1088 lines high
        {3840, 2160, 0, 2, 2},   // a 4K camera alone on two cores gets both
        {3840, 2160, 1, 2, 1},   // ... but not with a second stream open
        {3840, 2160, 0, 8, 4},   // never more than kMaxDecoderThreads
        {3840, 2160, 2, 8, 2},   // eight cores shared by three streams
        {3840, 2160, 7, 8, 1},   // as many streams as cores
        {3840, 2160, 0, 1, 1},   // one core
        {3840, 2160, 0, 0, 1},   // core count unknown
        {3840, 2160, -1, 2, 2},  // a miscount never gives more than the cores
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecoderThreads(c.width, c.height, c.open_streams, c.cores), c.threads)
            << c.width << "x" << c.height << ", " << c.open_streams << " open, " << c.cores
            << " cores";
    }
}

}  // namespace
