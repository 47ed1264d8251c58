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
  uint8_t* raw[4];
  uint8_t* smooth[3];
  for (size_t r = 0; r < 4; ++r) {
    raw[r] = rawStore.get() + r * rowBytes;
    std::memcpy(raw[r], pixels + r * rowBytes, rowBytes);
  }
  for (size_t r = 0; r < 3; ++r) smooth[r] = smoothStore.get() + r * rowBytes;
  std::memcpy(smooth[0], raw[0], rowBytes);
  BccSmoothRow(raw[0], raw[1], raw[2], smooth[1], width, bpp);
  BccSmoothRow(raw[1], raw[2], raw[3], smooth[2], width, bpp);

  uint32_t histogram[256] = {};
  BccEdgeExtent& extent = gBccEdgeExtent;

  // Below 50 rows the segment length would wrap and no segment could close.
  const bool segmentsOn = height >= kSegmentMargin;
  const uint32_t len = (height - kSegmentMargin) / kBccSegmentsPerColumn;
  uint32_t k = 0;  // one segment index for the whole image, not reset per row

  for (uint32_t y = 1; y < height - 4; ++y) {
    const uint8_t* above = smooth[0];
    const uint8_t* middle = smooth[1];
    const uint8_t* below = smooth[2];
    const uint32_t t = u32(int64_t{y} - kSegmentRowOffset);  // rows above 25 wrap and match nothing
    const bool segmentOpen = segmentsOn && k < kBccSegmentsPerColumn;
    const uint32_t closeAt = (k + 1) * len;
    const uint32_t openAt = k * len;

    for (uint32_t x = 1; x < width - 1; ++x) {
      uint8_t luma;
      uint16_t gradient = 0;  // the largest of the two (grey) or six (colour) gradients
      if (colour) {
        const uint32_t i = 3 * x;
        luma = BccLuma(middle[i], middle[i + 1], middle[i + 2]);
        for (uint32_t c = 0; c < 3; ++c) {
          const uint16_t gx = BccGradientX(i + c, above, middle, below, 1);
          const uint16_t gy = BccGradientY(i + c, above, middle, below, 1);
          if (gx > gradient) gradient = gx;
          if (gy > gradient) gradient = gy;
        }
      } else {
        luma = middle[x];
        const uint16_t gx = BccGradientX(x, above, middle, below, 0);
        const uint16_t gy = BccGradientY(x, above, middle, below, 0);
        gradient = gx > gy ? gx : gy;
      }

      if (gradient > kStrongGradient) {
        ++rowCounts[y];
        ++columnCounts[x];
        ++histogram[luma];
      }
      if (gradient > kExtentGradient) {
        BccGrowEdgeExtent(extent, x, y);
      }

      if (segmentOpen) {
        BccBrightSegment& entry = segments[size_t{x} * kBccSegmentsPerColumn + k];
        if (t == closeAt) {
          entry.Start = y - len + 1;
          entry.End = y;
        } else if (openAt <= t && t < closeAt && entry.MaxLuma < luma) {
          entry.MaxLuma = luma;
        }
      }
    }
    if (segmentOpen && t == closeAt) ++k;

    // Rotate the rings: raw rows y .. y + 3, smoothed rows y .. y + 2.
    uint8_t* freedRaw = raw[0];
    raw[0] = raw[1];
    raw[1] = raw[2];
    raw[2] = raw[3];
    raw[3] = freedRaw;
    std::memcpy(raw[3], pixels + size_t{y + 3} * rowBytes, rowBytes);
    uint8_t* freedSmooth = smooth[0];
    smooth[0] = smooth[1];
    smooth[1] = smooth[2];
    smooth[2] = freedSmooth;
    BccSmoothRow(raw[1], raw[2], raw[3], smooth[2], width, bpp);
  }

  uint32_t best = 0;
  for (uint32_t level = 0; level < kContentsLevels; ++level) {
    if (histogram[level] > best) {
      best = histogram[level];
      *contentsLevel = static_cast<uint8_t>(level);
    }
  }
  return 1;
}
