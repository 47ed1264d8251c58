// Gradient and edge map of the two-page analysis.
//
//   gBccEdgeExtent     the module-level extent of all edge activity
//   BccComputeEdgeMap  one streaming pass over the reduced image
//
// The pass smooths every row with its neighbours and measures the horizontal
// and vertical Prewitt gradients of the smoothed rows (per channel for
// colour). Three thresholds, all strict, sort the pixels: above 50 a pixel is
// strong and counts for its row, its column and the luminance histogram of
// the ink; above 28 it is an edge pixel of the one-bit map (and marks its
// 9 x 9 block as holding a horizontal edge when the vertical gradient is more
// than twice the horizontal one); above 25 it widens the edge extent. Each row
// is also cut into ten segments of q = (width - 50) / 10 columns from column
// 26 on, and the brightest smoothed luminance of each segment is kept: the
// paper level that the shadow profiles are read from.
//
// The block bookkeeping runs on the ninth column of every 9-column block: the
// horizontal-edge flag marks the block and the four block rows above it in
// the grid, and on the ninth row of a block row the grid cell five block rows
// up is counted for that block row. The flag is cleared only there, so an
// edge in the last, partial block of a row is applied at the first ninth
// column of the next row.
#include <cstddef>
#include <cstring>

#include "analysis_two_page/landmarks.h"
#include "common/bcc_alloc.h"
#include "common/bcc_int.h"
#include "common/bcc_pixel.h"

using bcc::u32;

BccEdgeExtent gBccEdgeExtent = {0, 0, 0, 0, false};

namespace {

constexpr uint16_t kStrongGradient = 50;  // strong pixel: counted for row, column, ink level
constexpr uint16_t kEdgeGradient = 28;    // edge pixel: one bit in the edge map
constexpr uint16_t kExtentGradient = 25;  // extent pixel: widens gBccEdgeExtent
constexpr uint32_t kContentsLevels = 50;  // the ink level is looked for in 0..49

}  // namespace

int32_t BccComputeEdgeMap(const uint8_t* pixels, uint8_t* edgeBitmap, uint32_t* blockRowCounts,
                          uint32_t* rowCounts, uint32_t* columnCounts, uint8_t* contentsLevel,
                          BccBrightSegment* segments, uint32_t width, uint32_t height,
                          uint8_t channels) {
  gBccEdgeExtent = BccEdgeExtent{width, 0, height, 0, false};
  *contentsLevel = 0;
  // Rows 1 .. height - 5 and columns 1 .. width - 2 are analysed; with fewer
  // rows or columns there is nothing to measure and the ring of four rows
  // could not even be filled.
  if (pixels == nullptr || height < 6 || width < 3) return 1;

  const bool colour = channels >= 2;
  const uint32_t ch = colour ? 3u : 1u;
  const size_t rowBytes = size_t{width} * ch;
  const uint32_t stride = BccEdgeBitmapStride(width);
  const uint32_t bw = BccBlockCount(width);
  const uint32_t bh = BccBlockCount(height);
  const uint32_t q = u32(int64_t{width} - 50) / 10u;

  auto rows = BccTake<uint8_t>(rowBytes * 7);
  auto grid = BccTakeZeroed<uint8_t>(size_t{bw} * bh);
  if (!rows || !grid) return 1;
  uint32_t histogram[256] = {};

  uint8_t* raw[4];
  uint8_t* smooth[3];
  for (int r = 0; r < 4; ++r) raw[r] = rows.get() + rowBytes * size_t(r);
  for (int r = 0; r < 3; ++r) smooth[r] = rows.get() + rowBytes * size_t(4 + r);
  for (uint32_t r = 0; r < 4; ++r) std::memcpy(raw[r], pixels + rowBytes * r, rowBytes);
  std::memcpy(smooth[0], raw[0], rowBytes);
  BccSmoothRow(raw[0], raw[1], raw[2], smooth[1], width, channels);
  BccSmoothRow(raw[1], raw[2], raw[3], smooth[2], width, channels);

  BccEdgeExtent& extent = gBccEdgeExtent;
  bool horizontal = false;
  uint32_t py = 1;
  for (uint32_t y = 1; y < height - 4; ++y) {
    // smooth[] holds rows y - 1, y, y + 1 in order; raw[] rows y - 1 .. y + 2.
    const uint8_t* A = smooth[0];
    const uint8_t* M = smooth[1];
    const uint8_t* B = smooth[2];
    BccBrightSegment* rowSegments = segments + size_t{y} * kBccSegmentsPerRow;
    uint32_t k = 0;
    uint32_t px = 1;
    for (uint32_t x = 1; x < width - 1; ++x) {
      uint8_t luma;
      uint16_t maxGradient = 0;
      bool verticalDominant = false;
      if (!colour) {
        luma = M[x];
        const uint16_t gx = BccGradientX(x, A, M, B, 0);
        const uint16_t gy = BccGradientY(x, A, M, B, 0);
        maxGradient = gx > gy ? gx : gy;
        verticalDominant = gy > 2u * gx;
      } else {
        luma = BccLuma(M[3 * x], M[3 * x + 1], M[3 * x + 2]);
        for (uint32_t c = 0; c < 3; ++c) {
          const uint16_t gx = BccGradientX(3 * x + c, A, M, B, 1);
          const uint16_t gy = BccGradientY(3 * x + c, A, M, B, 1);
          if (gx > maxGradient) maxGradient = gx;
          if (gy > maxGradient) maxGradient = gy;
          if (gy > 2u * gx) verticalDominant = true;
        }
      }

      if (maxGradient > kStrongGradient) {
        ++rowCounts[y];
        ++columnCounts[x];
        ++histogram[luma];
      }
      if (maxGradient > kEdgeGradient) {
        BccSetBit(edgeBitmap, x, y, stride, 1);
        if (verticalDominant) horizontal = true;
      }
      if (maxGradient > kExtentGradient) {
        BccGrowEdgeExtent(extent, x, y);
      }

      if (px == 8) {
        const uint32_t bx = BccBlockIndex(x);
        const uint32_t by = BccBlockIndex(y);
        if (horizontal && bx < bw) {
          for (uint32_t j = 0; j <= 4; ++j) {
            if (j > by || by - j >= bh) continue;
            grid[size_t{by - j} * bw + bx] = 1;
          }
        }
        horizontal = false;
        if (by > 5 && py == 8 && bx < bw && by - 5 < bh && grid[size_t{by - 5} * bw + bx] != 0) {
          ++blockRowCounts[by - 5];
        }
      }

      if (k < kBccSegmentsPerRow) {
        const uint32_t t = x - 25u;
        if (t == (k + 1) * q) {
          rowSegments[k].Start = x - q + 1;
          rowSegments[k].End = x;
          ++k;
        } else if (k * q < t && t < (k + 1) * q && rowSegments[k].MaxLuma < luma) {
          rowSegments[k].MaxLuma = luma;
        }
      }
      px = px == 8 ? 0 : px + 1;
    }

    // Rotate the rings: raw[] takes image row y + 3, smooth[] the new row y + 2.
    uint8_t* freed = raw[0];
    raw[0] = raw[1];
    raw[1] = raw[2];
    raw[2] = raw[3];
    raw[3] = freed;
    std::memcpy(raw[3], pixels + rowBytes * (size_t{y} + 3), rowBytes);
    uint8_t* oldest = smooth[0];
    smooth[0] = smooth[1];
    smooth[1] = smooth[2];
    smooth[2] = oldest;
    BccSmoothRow(raw[1], raw[2], raw[3], smooth[2], width, channels);
    py = py == 8 ? 0 : py + 1;
  }

  uint32_t best = 0;
  uint8_t level = 0;
  for (uint32_t L = 0; L < kContentsLevels; ++L) {
    if (histogram[L] > best) {
      best = histogram[L];
      level = static_cast<uint8_t>(L);
    }
  }
  *contentsLevel = level;
  return 1;
}
