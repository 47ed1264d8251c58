// Channel counts the stages do not take: the pipeline refuses them with
// every output cleared, the orientation detector answers "undecided".
#include <gtest/gtest.h>

#include <vector>

#include "orientation/orientation.h"
#include "pipeline/pipeline.h"

namespace {

TEST(OtherChannelCounts, PipelineRefusesAndDetectorIsUndecided) {
  const uint32_t w = 200, h = 160;
  for (const uint8_t channels : std::vector<uint8_t>{0, 2, 4, 5, 255}) {
    SCOPED_TRACE(int(channels));
    std::vector<uint8_t> pixels(size_t{w} * h * (channels == 0 ? 1 : channels), 128);
    uint8_t* a = reinterpret_cast<uint8_t*>(1);
    uint8_t* b = reinterpret_cast<uint8_t*>(1);
    uint32_t wa = 9, ha = 9, wb = 9, hb = 9;
    EXPECT_FALSE(BccRunPipeline(pixels.data(), w, h, channels, &a, &wa, &ha, &b, &wb, &hb, 1, 1, 1, 1, 1, 75));
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(wa + ha + wb + hb, 0u);
    if (channels != 4) {
      BccOrientationVotes votes{7, 7};
      EXPECT_EQ(BccDetectOrientation(pixels.data(), w, h, channels, 150, &votes), 3);
    }
  }
}

}  // namespace
