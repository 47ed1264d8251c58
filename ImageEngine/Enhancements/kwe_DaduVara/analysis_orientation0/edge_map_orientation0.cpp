// The edge map of the orientation-0 analysis.
//
//   BccEdgeMapOrientation0   one pass: edge counts, contents level, edge
//                            extent and the bright segments down each column
//
// The pass is the two-page analysis's edge map without its edge bitmap and
// block bookkeeping: each image row is copied once into a ring of four raw
// rows and smoothed once into a ring of three, the two Prewitt gradients are
// measured on the smoothed rows, and every pixel whose gradient exceeds 50
// (strong) adds to its row and column count and to the luminance histogram
// from which the contents level (the ink) is taken; any gradient above 25
// widens the edge extent. Because the fold runs down the image, the paper
// brightness is sampled in ten segments down each column: segment k closes on
// the row 25 + (k + 1) * len, len = (height - 50) / 10, and records the
// highest smoothed luminance of the len rows up to it.
#include <cstring>

#include "analysis_orientation0/orientation0_steps.h"
#include "common/bcc_alloc.h"
#include "common/bcc_int.h"
#include "common/bcc_pixel.h"

using bcc::u32;

namespace {

constexpr uint16_t kStrongGradient = 50;    // a strong pixel: counted and put in the histogram
constexpr uint16_t kExtentGradient = 25;    // edge activity: widens the edge extent
constexpr uint32_t kSegmentRowOffset = 25;  // segments start below the top 25 rows
constexpr uint32_t kSegmentMargin = 50;     // rows left out of the ten segments
constexpr uint32_t kContentsLevels = 50;    // the contents level lies in 0..49

// The rows the pass looks at for row y: raw rows y .. y + 3 and smoothed rows
// y .. y + 2 (smooth[1] is row y itself), each ring over one allocation.
struct RowRings {
  uint8_t* raw[4];
  uint8_t* smooth[3];
};

// The rings for the first analysed row: raw rows 0 to 3, row 0 copied as it is
// and rows 1 and 2 smoothed.
RowRings FillRings(const uint8_t* pixels, uint8_t* rawStore, uint8_t* smoothStore, size_t rowBytes, uint32_t width,
                   uint8_t bpp) {
  RowRings rings;
  for (size_t r = 0; r < 4; ++r) {
    rings.raw[r] = rawStore + r * rowBytes;
    std::memcpy(rings.raw[r], pixels + r * rowBytes, rowBytes);
  }
  for (size_t r = 0; r < 3; ++r) rings.smooth[r] = smoothStore + r * rowBytes;
  std::memcpy(rings.smooth[0], rings.raw[0], rowBytes);
  BccSmoothRow(rings.raw[0], rings.raw[1], rings.raw[2], rings.smooth[1], width, bpp);
  BccSmoothRow(rings.raw[1], rings.raw[2], rings.raw[3], rings.smooth[2], width, bpp);
  return rings;
}

// Moves the rings from row y to row y + 1: the oldest raw row takes image row
// y + 4's bytes and the oldest smoothed row the smoothing of row y + 3.
void TurnRings(RowRings& rings, const uint8_t* pixels, uint32_t y, size_t rowBytes, uint32_t width, uint8_t bpp) {
  uint8_t* freedRaw = rings.raw[0];
  rings.raw[0] = rings.raw[1];
  rings.raw[1] = rings.raw[2];
  rings.raw[2] = rings.raw[3];
  rings.raw[3] = freedRaw;
  std::memcpy(rings.raw[3], pixels + size_t{y + 3} * rowBytes, rowBytes);
  uint8_t* freedSmooth = rings.smooth[0];
  rings.smooth[0] = rings.smooth[1];
  rings.smooth[1] = rings.smooth[2];
  rings.smooth[2] = freedSmooth;
  BccSmoothRow(rings.raw[1], rings.raw[2], rings.raw[3], rings.smooth[2], width, bpp);
}

// The largest of the two (grey) or six (colour) Prewitt gradients at column x
// of the middle smoothed row, and that pixel's luminance.
inline uint16_t PixelGradient(const RowRings& rings, uint32_t x, bool colour, uint8_t& luma) {
  const uint8_t* above = rings.smooth[0];
  const uint8_t* middle = rings.smooth[1];
  const uint8_t* below = rings.smooth[2];
  if (!colour) {
    luma = middle[x];
    const uint16_t gx = BccGradientX(x, above, middle, below, 0);
    const uint16_t gy = BccGradientY(x, above, middle, below, 0);
    return gx > gy ? gx : gy;
  }
  const uint32_t i = 3 * x;
  luma = BccLuma(middle[i], middle[i + 1], middle[i + 2]);
  uint16_t gradient = 0;
  for (uint32_t c = 0; c < 3; ++c) {
    const uint16_t gx = BccGradientX(i + c, above, middle, below, 1);
    const uint16_t gy = BccGradientY(i + c, above, middle, below, 1);
    if (gx > gradient) gradient = gx;
    if (gy > gradient) gradient = gy;
  }
  return gradient;
}

// The segment walk down the columns: one segment index k for the whole image
// (not reset per row); segment k spans rows openAt .. closeAt - 1 counted from
// row 25 and is closed on the row t == closeAt.
struct SegmentWalk {
  bool on;       // false below 50 rows, where the segment length would wrap
  uint32_t len;  // (height - 50) / 10
  uint32_t k;
};

// Brightness sampling at one pixel of row y (t = y - 25, wrapping above row 25
// so that it matches nothing): the closing row sets the segment's rows, the
// rows before it raise its MaxLuma.
inline void SampleSegment(BccBrightSegment& entry, uint32_t y, uint32_t t, uint32_t len, uint32_t openAt,
                          uint32_t closeAt, uint8_t luma) {
  if (t == closeAt) {
    entry.Start = y - len + 1;
    entry.End = y;
  } else if (openAt <= t && t < closeAt && entry.MaxLuma < luma) {
    entry.MaxLuma = luma;
  }
}

// The contents level: the luminance below 50 that most strong pixels have,
// the lowest such level on a tie, 0 when none has any.
uint8_t ContentsLevel(const uint32_t* histogram) {
  uint8_t level = 0;
  uint32_t best = 0;
  for (uint32_t l = 0; l < kContentsLevels; ++l) {
    if (histogram[l] > best) {
      best = histogram[l];
      level = static_cast<uint8_t>(l);
    }
  }
  return level;
}

}  // namespace

int32_t BccEdgeMapOrientation0(const uint8_t* pixels, uint32_t* rowCounts, uint32_t* columnCounts,
                               uint8_t* contentsLevel, BccBrightSegment* segments, uint32_t width, uint32_t height,
                               uint8_t channels) {
  gBccEdgeExtent = BccEdgeExtent{width, 0, height, 0, false};
  *contentsLevel = 0;
  if (pixels == nullptr || height < 5 || width < 3) return 1;

  const bool colour = channels >= 2;
  const uint8_t bpp = colour ? 3 : 1;
  const size_t rowBytes = size_t{width} * bpp;
  auto rawStore = BccTake<uint8_t>(rowBytes * 4);
  auto smoothStore = BccTake<uint8_t>(rowBytes * 3);
  if (!rawStore || !smoothStore) return 1;
  RowRings rings = FillRings(pixels, rawStore.get(), smoothStore.get(), rowBytes, width, bpp);

  uint32_t histogram[256] = {};
  BccEdgeExtent& extent = gBccEdgeExtent;
  SegmentWalk walk{height >= kSegmentMargin, (height - kSegmentMargin) / kBccSegmentsPerColumn, 0};

  for (uint32_t y = 1; y < height - 4; ++y) {
    const uint32_t t = u32(int64_t{y} - kSegmentRowOffset);
    const bool segmentOpen = walk.on && walk.k < kBccSegmentsPerColumn;
    const uint32_t closeAt = (walk.k + 1) * walk.len;
    const uint32_t openAt = walk.k * walk.len;

    for (uint32_t x = 1; x < width - 1; ++x) {
      uint8_t luma;
      const uint16_t gradient = PixelGradient(rings, x, colour, luma);
      if (gradient > kStrongGradient) {
        ++rowCounts[y];
        ++columnCounts[x];
        ++histogram[luma];
      }
      if (gradient > kExtentGradient) BccGrowEdgeExtent(extent, x, y);
      if (segmentOpen) {
        SampleSegment(segments[size_t{x} * kBccSegmentsPerColumn + walk.k], y, t, walk.len, openAt, closeAt, luma);
      }
    }
    if (segmentOpen && t == closeAt) ++walk.k;
    TurnRings(rings, pixels, y, rowBytes, width, bpp);
  }

  *contentsLevel = ContentsLevel(histogram);
  return 1;
}
