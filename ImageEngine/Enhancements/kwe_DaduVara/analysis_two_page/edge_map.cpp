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
//
// How it runs: the rows are measured in groups on the run's threads (each
// group smooths the rows it needs itself), each row giving its counts, its
// bits, its segments and the horizontal-edge flag of each 9-column group;
// per-thread column counts, ink histograms and extents are added up after.
// The grid is then marked row after row from the flags, as the single pass
// would, and the block rows are counted on the finished grid: a cell is only
// ever marked from its own block row and the four below it, so when the
// ninth row of a block row reads the cell five block rows up, that cell is
// already final.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "analysis_two_page/landmarks.h"
#include "common/bcc_alloc.h"
#include "common/bcc_int.h"
#include "common/bcc_parallel.h"
#include "common/bcc_pixel.h"
#include "common/edge_rows.h"
#include "common/row_loops.h"

using bcc::u32;

BccEdgeExtent gBccEdgeExtent = {0, 0, 0, 0, false};

namespace {

constexpr uint16_t kStrongGradient = 50;                // strong pixel: counted for row, column, ink level
constexpr uint16_t kEdgeGradient = 28;                  // edge pixel: one bit in the edge map
constexpr uint16_t kExtentGradient = kBccBusyGradient;  // extent pixel (25): widens gBccEdgeExtent

/// The brightest of l[begin .. end) (0 for none).
BCC_ROW_FUNCTION uint8_t Brightest(const uint8_t* __restrict l, uint32_t begin, uint32_t end) {
  uint8_t m = 0;
  for (uint32_t x = begin; x < end; ++x) m = l[x] > m ? l[x] : m;
  return m;
}

/// Rows at least this wide have segments of at least one column
/// ((width - 50) / 10 >= 1), every one closing inside the row.
constexpr uint32_t kPlainSegmentsWidth = 60;

/// The pass over the rows, shared by the workers.
struct EdgePass {
  const uint8_t* pixels;
  uint8_t* edgeBitmap;
  uint32_t* rowCounts;
  BccBrightSegment* segments;
  uint32_t width, height, ch, stride, q;
  uint32_t checkpoints;  ///< ninth columns of a row (x = 8, 17, ... below width - 1)
  uint8_t* flags;        ///< per row: the flag of each checkpoint, then the row's tail
  uint8_t* scratch;      ///< per worker: three smoothed rows, the byte gradients
  size_t scratchBytes;
  uint32_t* columns;  ///< per worker: column counts
  BccEdgeTotals* totals;

  uint8_t* RowFlags(uint32_t y) const { return flags + size_t{y} * (checkpoints + 1); }

  /// One group of rows.
  void Group(uint32_t group, uint32_t worker) const {
    BccMeasureRowGroup(pixels, width, height, ch, group, scratch + scratchBytes * worker,
                       [this, worker](uint32_t y, const BccRowMeasures& m) { Row(y, m, worker); });
  }

  /// One measured row.
  void Row(uint32_t y, const BccRowMeasures& m, uint32_t worker) const {
    BccBrightSegment* rowSegments = segments + size_t{y} * kBccSegmentsPerRow;
    if (width >= kPlainSegmentsWidth) {
      Events(y, m, worker);
      Segments(m.luma, rowSegments);
    } else {
      PixelByPixel(y, m.largest, m.vertical, m.luma, rowSegments, worker);
    }
  }

  /// The pixels above the extent threshold of a row (most are below): the
  /// extent, the edge bits, the strong counts and the horizontal-edge flags.
  /// A pixel's 9-column group is x / 9 (group i ends at its ninth column
  /// x = 8 + 9 i; the last group is the row's tail).
  void Events(uint32_t y, const BccRowMeasures& m, uint32_t worker) const {
    uint32_t* columnCounts = columns + size_t{width} * worker;
    BccEdgeTotals& total = totals[worker];
    uint8_t* rowFlags = RowFlags(y);
    std::memset(rowFlags, 0, checkpoints + 1);
    uint32_t strong = 0;
    BccForEachBusyPixel(m, width, [&](uint32_t x) {
      const uint16_t maxGradient = m.largest[x];
      BccGrowEdgeExtent(total.extent, x, y);
      if (maxGradient <= kEdgeGradient) return;
      BccSetBit(edgeBitmap, x, y, stride, 1);
      if (m.vertical[x] != 0) rowFlags[x / 9] = 1;
      if (maxGradient > kStrongGradient) {
        ++strong;
        ++columnCounts[x];
        ++total.histogram[m.luma[x]];
      }
    });
    rowCounts[y] += strong;
  }

  /// The ten bright segments of a row at least kPlainSegmentsWidth wide
  /// (q >= 1): segment k takes the brightest luma of the columns strictly
  /// between 25 + k q and 25 + (k + 1) q and closes at the latter.
  void Segments(const uint8_t* l, BccBrightSegment* rowSegments) const {
    for (uint32_t k = 0; k < kBccSegmentsPerRow; ++k) {
      const uint32_t close = 25 + (k + 1) * q;
      const uint8_t brightest = Brightest(l, 26 + k * q, close);
      if (rowSegments[k].MaxLuma < brightest) rowSegments[k].MaxLuma = brightest;
      rowSegments[k].Start = close - q + 1;
      rowSegments[k].End = close;
    }
  }

  /// Narrow rows (the segment length is 0 or wraps): pixel by pixel, the
  /// segments as a walk along the row.
  void PixelByPixel(uint32_t y, const uint16_t* g, const uint8_t* v, const uint8_t* l, BccBrightSegment* rowSegments,
                    uint32_t worker) const {
    uint32_t* columnCounts = columns + size_t{width} * worker;
    BccEdgeTotals& total = totals[worker];
    uint8_t* rowFlags = RowFlags(y);
    uint32_t strong = 0;
    uint32_t k = 0;
    uint32_t px = 1;
    uint32_t checkpoint = 0;
    bool horizontal = false;
    for (uint32_t x = 1; x < width - 1; ++x) {
      const uint8_t pixelLuma = l[x];
      const uint16_t maxGradient = g[x];
      const bool verticalDominant = v[x] != 0;

      if (maxGradient > kExtentGradient) {
        BccGrowEdgeExtent(total.extent, x, y);
        if (maxGradient > kEdgeGradient) {
          BccSetBit(edgeBitmap, x, y, stride, 1);
          if (verticalDominant) horizontal = true;
          if (maxGradient > kStrongGradient) {
            ++strong;
            ++columnCounts[x];
            ++total.histogram[pixelLuma];
          }
        }
      }

      if (px == 8) {
        rowFlags[checkpoint++] = horizontal ? 1 : 0;
        horizontal = false;
      }

      if (k < kBccSegmentsPerRow) {
        const uint32_t t = x - 25u;
        if (t == (k + 1) * q) {
          rowSegments[k].Start = x - q + 1;
          rowSegments[k].End = x;
          ++k;
        } else if (k * q < t && t < (k + 1) * q && rowSegments[k].MaxLuma < pixelLuma) {
          rowSegments[k].MaxLuma = pixelLuma;
        }
      }
      px = px == 8 ? 0 : px + 1;
    }
    rowFlags[checkpoints] = horizontal ? 1 : 0;
    rowCounts[y] += strong;
  }
};

/// The grid of blocks holding a horizontal edge, marked from the rows' flags
/// in the order of the single pass (the flag of a row's tail goes to the first
/// ninth column that follows), then the block-row counts read from it.
void CountBlockRows(const EdgePass& pass, uint8_t* grid, uint32_t* blockRowCounts) {
  const uint32_t bw = BccBlockCount(pass.width);
  const uint32_t bh = BccBlockCount(pass.height);
  bool carried = false;
  for (uint32_t y = 1; y < pass.height - 4; ++y) {
    const uint8_t* rowFlags = pass.RowFlags(y);
    const uint32_t by = BccBlockIndex(y);
    for (uint32_t i = 0; i < pass.checkpoints; ++i) {
      const bool horizontal = rowFlags[i] != 0 || (i == 0 && carried);
      const uint32_t bx = BccBlockIndex(8 + 9 * i);
      if (!horizontal || bx >= bw) continue;
      for (uint32_t j = 0; j <= 4; ++j) {
        if (j > by || by - j >= bh) continue;
        grid[size_t{by - j} * bw + bx] = 1;
      }
    }
    carried = (pass.checkpoints == 0 && carried) || rowFlags[pass.checkpoints] != 0;
  }
  for (uint32_t y = 8; y < pass.height - 4; y += 9) {
    const uint32_t by = BccBlockIndex(y);
    if (by <= 5 || by - 5 >= bh) continue;
    for (uint32_t i = 0; i < pass.checkpoints; ++i) {
      const uint32_t bx = BccBlockIndex(8 + 9 * i);
      if (bx < bw && grid[size_t{by - 5} * bw + bx] != 0) ++blockRowCounts[by - 5];
    }
  }
}

}  // namespace

int32_t BccComputeEdgeMap(const uint8_t* pixels, uint8_t* edgeBitmap, uint32_t* blockRowCounts, uint32_t* rowCounts,
                          uint32_t* columnCounts, uint8_t* contentsLevel, BccBrightSegment* segments, uint32_t width,
                          uint32_t height, uint8_t channels) {
  gBccEdgeExtent = BccEdgeExtent{width, 0, height, 0, false};
  *contentsLevel = 0;
  // Rows 1 .. height - 5 and columns 1 .. width - 2 are analysed; with fewer
  // rows or columns there is nothing to measure.
  if (pixels == nullptr || height < 6 || width < 3) return 1;

  EdgePass pass{};
  pass.pixels = pixels;
  pass.edgeBitmap = edgeBitmap;
  pass.rowCounts = rowCounts;
  pass.segments = segments;
  pass.width = width;
  pass.height = height;
  pass.ch = channels >= 2 ? 3u : 1u;
  pass.stride = BccEdgeBitmapStride(width);
  pass.q = u32(int64_t{width} - 50) / 10u;
  pass.checkpoints = (width - 1) / 9;  // x = 8 + 9 i < width - 1
  const uint32_t groups = BccRowGroups(height);
  const uint32_t workers = BccWorkersFor(groups);
  pass.scratchBytes = BccRowScratchBytes(width, pass.ch);
  auto scratch = BccTake<uint8_t>(pass.scratchBytes * workers);
  auto flags = BccTake<uint8_t>(size_t{height} * (pass.checkpoints + 1));
  auto columns = BccTakeZeroed<uint32_t>(size_t{width} * workers);
  auto totals = BccTakeZeroed<BccEdgeTotals>(workers);
  auto grid = BccTakeZeroed<uint8_t>(size_t{BccBlockCount(width)} * BccBlockCount(height));
  if (!scratch || !flags || !columns || !totals || !grid) return 1;
  for (uint32_t w = 0; w < workers; ++w) totals[w].extent = gBccEdgeExtent;
  pass.scratch = scratch.get();
  pass.flags = flags.get();
  pass.columns = columns.get();
  pass.totals = totals.get();

  BccParallelFor(groups, [&pass](uint32_t group, uint32_t worker) { pass.Group(group, worker); });

  uint32_t histogram[256] = {};
  BccEdgeExtent& extent = gBccEdgeExtent;
  BccAddUpWorkers(pass.columns, totals.get(), workers, width, columnCounts, histogram, extent);
  CountBlockRows(pass, grid.get(), blockRowCounts);

  *contentsLevel = BccContentsLevelOf(histogram);
  return 1;
}
