// The whole detector: refused inputs, blank images, drawn text and synthetic spreads.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "orientation/orientation.h"
#include "synth/synth.h"

namespace {

/// A page of text-like print at 300 dpi: rows of short strokes ("letters")
/// 28 px tall, one line every 60 px. Lines run across, or down when turned.
synth::Image TextPage(uint32_t width, uint32_t height, bool turned, uint8_t channels = 3) {
  synth::Image img = synth::MakeUniform(width, height, 235, 300, channels);
  // The fixed seed gives the same strokes on every call, and the channel count takes no part in
  // the draws. The state must not be zero, since shifts and exclusive-ors would keep it zero.
  uint32_t state = 12345;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  auto ink = [&](uint32_t along, uint32_t across) {
    const uint32_t x = turned ? across : along;
    const uint32_t y = turned ? along : across;
    if (x >= width || y >= height) return;
    for (uint8_t c = 0; c < channels; ++c) img.pixels[(static_cast<size_t>(y) * width + x) * channels + c] = 30;
  };
  const uint32_t lineLength = turned ? height : width;
  const uint32_t lineCount = turned ? width : height;
  for (uint32_t top = 40; top + 40 < lineCount; top += 60) {
    // The step is taken at the end of the body, as each letter has its own width of 10 to 23 px.
    for (uint32_t at = 30; at + 30 < lineLength;) {
      const uint32_t letter = 10 + next() % 14;       // letter width
      const uint32_t gap = next() % 7 == 0 ? 24 : 6;  // word gaps now and then
      // A letter 10 px wide at 30 has its stems in columns 30 to 32 and 37 to 39. The random draw
      // for the bar happens only between the stems and in the top three rows, so reordering that
      // condition would change all letters after it.
      for (uint32_t a = at; a < at + letter; ++a) {
        for (uint32_t t = 0; t < 28; ++t) {
          // Two vertical stems and a bar, like an "n" or an "h".
          if (a < at + 3 || a + 3 >= at + letter || (t < 3 && next() % 2)) ink(a, top + t);
        }
      }
      at += letter + gap;
    }
  }
  return img;
}

TEST(OrientationDetect, RefusedInputsAreUndecided) {
  const synth::Image page = TextPage(600, 600, false);
  // The counts start at 7 so that the zeros expected below prove that a refused call resets them.
  BccOrientationVotes votes{7, 7};
  EXPECT_EQ(BccDetectOrientation(nullptr, 600, 600, 3, 300, &votes), 3);
  EXPECT_EQ(votes.LinesAcross, 0u);
  EXPECT_EQ(votes.LinesDown, 0u);
  EXPECT_EQ(BccDetectOrientation(page.pixels.data(), 0, 600, 3, 300), 3);
  EXPECT_EQ(BccDetectOrientation(page.pixels.data(), 600, 0, 3, 300), 3);
  // A height of 200 keeps the claimed size within the page's buffer: five channels would take
  // 600,000 of its 1,080,000 bytes.
  for (uint8_t channels : {uint8_t{0}, uint8_t{2}, uint8_t{5}}) {
    EXPECT_EQ(BccDetectOrientation(page.pixels.data(), 600, 200, channels, 300), 3) << int{channels};
  }
  for (int32_t dpi : {0, -1, INT32_MIN}) {
    EXPECT_EQ(BccDetectOrientation(page.pixels.data(), 600, 600, 3, dpi), 3) << dpi;
  }
}

TEST(OrientationDetect, BlankAndTinyImagesAreUndecided) {
  // An even image has no edges at any brightness, so neither direction can gain votes.
  for (uint8_t value : {uint8_t{0}, uint8_t{128}, uint8_t{255}}) {
    const synth::Image blank = synth::MakeUniform(900, 700, value);
    EXPECT_EQ(BccDetectOrientation(blank.pixels.data(), 900, 700, 3, 300), 3) << int{value};
  }
  // Every size from a single pixel up, at low, target, high and absurd resolutions.
  for (uint32_t side : {1u, 2u, 3u, 5u, 129u}) {
    const synth::Image noise = synth::MakeNoise(side, side, side, 300, 3);
    for (int32_t dpi : {1, 100, 150, 300, 451, 1200, 100000, INT32_MAX}) {
      const uint8_t r = BccDetectOrientation(noise.pixels.data(), side, side, 3, dpi);
      // Noise has no known direction, so any of the defined results is accepted: 0 for across, 1
      // for down, 3 for undecided. The aim is that extreme reductions, even down to an empty
      // image, still end in one of them.
      EXPECT_TRUE(r == 0 || r == 1 || r == 3) << side << " px at " << dpi;
    }
  }
}

TEST(OrientationDetect, DirectionOfDrawnText) {
  const synth::Image across = TextPage(1200, 900, false);
  BccOrientationVotes votes{};
  EXPECT_EQ(BccDetectOrientation(across.pixels.data(), 1200, 900, 3, 300, &votes), 0);
  EXPECT_GT(votes.LinesAcross, votes.LinesDown);

  const synth::Image down = TextPage(900, 1200, true);
  // The votes still hold the counts of the first page here. The comparison is now the other way
  // round, so stale counts would fail it.
  EXPECT_EQ(BccDetectOrientation(down.pixels.data(), 900, 1200, 3, 300, &votes), 1);
  EXPECT_GT(votes.LinesDown, votes.LinesAcross);
}

TEST(OrientationDetect, GreyAndFourChannelImagesVoteLikeTheirColourCopy) {
  const synth::Image rgb = TextPage(900, 1200, true, 3);
  BccOrientationVotes expected{};
  const uint8_t result = BccDetectOrientation(rgb.pixels.data(), 900, 1200, 3, 300, &expected);
  for (uint8_t channels : {uint8_t{1}, uint8_t{4}}) {
    const synth::Image other = TextPage(900, 1200, true, channels);
    BccOrientationVotes votes{};
    // The page has equal bytes in all channels, so its grey values are 30 and 235 in each format
    // and the votes must match exactly, not just the direction.
    EXPECT_EQ(BccDetectOrientation(other.pixels.data(), 900, 1200, channels, 300, &votes), result);
    EXPECT_EQ(votes.LinesAcross, expected.LinesAcross) << int{channels};
    EXPECT_EQ(votes.LinesDown, expected.LinesDown) << int{channels};
  }
}

TEST(OrientationDetect, SyntheticSpreadsInBothOrientations) {
  for (int orientation : {0, 1}) {
    for (uint32_t seed : {1u, 2u}) {
      synth::SpreadOptions options;
      options.orientation = orientation;
      options.dpi = 300;
      options.seed = seed;
      const synth::Image spread = synth::MakeSpread(options);
      // An empty spread would make the detector's answer meaningless, so the test stops here
      // instead.
      ASSERT_FALSE(spread.pixels.empty());
      BccOrientationVotes votes{};
      // The expected result is the orientation number itself, as the generator and the detector
      // both use 0 and 1 for the two directions.
      EXPECT_EQ(
          BccDetectOrientation(spread.pixels.data(), spread.width, spread.height, spread.channels, spread.dpi, &votes),
          orientation)
          << "orientation " << orientation << ", seed " << seed << ": " << votes.LinesAcross << " across, "
          << votes.LinesDown << " down";
    }
  }
}

}  // namespace
