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
#include "common/row_loops.h"

using bcc::u32;

BccEdgeExtent gBccEdgeExtent = {0, 0, 0, 0, false};

namespace {

constexpr uint16_t kStrongGradient = 50;  // strong pixel: counted for row, column, ink level
constexpr uint16_t kEdgeGradient = 28;    // edge pixel: one bit in the edge map
constexpr uint16_t kExtentGradient = 25;  // extent pixel: widens gBccEdgeExtent
constexpr uint32_t kContentsLevels = 50;  // the ink level is looked for in 0..49
constexpr uint32_t kGroupRows = 16;       // rows measured as one item of the parallel pass

/// The largest of the two gradients of each byte of the row (channel by
/// channel for colour, kS = 3) and whether the vertical one is more than twice
/// the horizontal one, for the bytes [kS, count - kS). Kept a function of its
/// own with the byte distance fixed, so that the compiler runs it many bytes
/// at a time.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
#define BCC_EDGE_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define BCC_EDGE_CLONES
#endif

template <uint32_t kS>
BCC_EDGE_CLONES BCC_ROW_FUNCTION void ByteGradients(const uint8_t* __restrict A, const uint8_t* __restrict M,
                                                    const uint8_t* __restrict B, uint32_t count,
                                                    uint16_t* __restrict largest, uint8_t* __restrict vertical) {
  for (uint32_t j = kS; j + kS < count; ++j) {
    const int16_t gx0 =
        static_cast<int16_t>((A[j + kS] - A[j - kS]) + (M[j + kS] - M[j - kS]) + (B[j + kS] - B[j - kS]));
    const int16_t gy0 = static_cast<int16_t>((A[j - kS] + A[j] + A[j + kS]) - (B[j - kS] + B[j] + B[j + kS]));
    const int16_t gx = gx0 < 0 ? static_cast<int16_t>(-gx0) : gx0;
    const int16_t gy = gy0 < 0 ? static_cast<int16_t>(-gy0) : gy0;
    largest[j] = static_cast<uint16_t>(gx > gy ? gx : gy);
    vertical[j] = gy > 2 * gx ? 1 : 0;
  }
}

/// Per colour pixel of the row: the luma, the largest gradient of its three
/// channels and whether any channel is vertical-dominant (pixels [1, width - 1)).
BCC_EDGE_CLONES BCC_ROW_FUNCTION void PixelsOfColourRow(const uint8_t* __restrict M, const uint16_t* __restrict largest,
                                                        const uint8_t* __restrict vertical, uint32_t width,
                                                        uint8_t* __restrict luma, uint16_t* __restrict pixelLargest,
                                                        uint8_t* __restrict pixelVertical) {
  // Three loops of one kind of element each, with indices that cannot wrap,
  // which the compiler runs many pixels at a time.
  const size_t n = width;
  for (size_t x = 1; x + 1 < n; ++x) {
    const uint32_t sum = 299u * M[3 * x] + 587u * M[3 * x + 1] + 114u * M[3 * x + 2];
    luma[x] = static_cast<uint8_t>((sum * 1048u + 524288u) >> 20);  // BccLuma; no wrap below 2^32
  }
  for (size_t x = 1; x + 1 < n; ++x) {
    const uint16_t a = largest[3 * x], b = largest[3 * x + 1], c = largest[3 * x + 2];
    const uint16_t ab = a > b ? a : b;
    pixelLargest[x] = ab > c ? ab : c;
  }
  for (size_t x = 1; x + 1 < n; ++x) {
    pixelVertical[x] = static_cast<uint8_t>(vertical[3 * x] | vertical[3 * x + 1] | vertical[3 * x + 2]);
  }
}

/// The brightest of l[begin .. end) (0 for none).
BCC_ROW_FUNCTION uint8_t Brightest(const uint8_t* __restrict l, uint32_t begin, uint32_t end) {
  uint8_t m = 0;
  for (uint32_t x = begin; x < end; ++x) m = l[x] > m ? l[x] : m;
  return m;
}

/// Rows at least this wide have segments of at least one column
/// ((width - 50) / 10 >= 1), every one closing inside the row.
constexpr uint32_t kPlainSegmentsWidth = 60;

/// What one worker adds up over the rows it measures.
struct WorkerTotals {
  uint32_t histogram[256];
  BccEdgeExtent extent;
};

/// The pass over the rows, shared by the workers.
struct EdgePass {
  const uint8_t* pixels;
  uint8_t* edgeBitmap;
  uint32_t* rowCounts;
  BccBrightSegment* segments;
  uint32_t width, height, ch, stride, q;
  uint8_t channels;
  size_t rowBytes;
  uint32_t checkpoints;  ///< ninth columns of a row (x = 8, 17, ... below width - 1)
  uint8_t* flags;        ///< per row: the flag of each checkpoint, then the row's tail
  uint8_t* scratch;      ///< per worker: three smoothed rows, the byte gradients
  size_t scratchBytes;
  uint32_t* columns;  ///< per worker: column counts
  WorkerTotals* totals;

  uint8_t* RowFlags(uint32_t y) const { return flags + size_t{y} * (checkpoints + 1); }

  /// Smoothed image row r: row 0 as it is, every other from its neighbours.
  void Smooth(uint32_t r, uint8_t* out) const {
    const uint8_t* row = pixels + rowBytes * r;
    if (r == 0) {
      std::memcpy(out, row, rowBytes);
    } else {
      BccSmoothRow(row - rowBytes, row, row + rowBytes, out, width, channels);
    }
  }

  /// Rows [1 + group * kGroupRows, ...) below height - 4.
  void Group(uint32_t group, uint32_t worker) const {
    const uint32_t y0 = 1 + group * kGroupRows;
    const uint32_t y1 = y0 + kGroupRows < height - 4 ? y0 + kGroupRows : height - 4;
    uint8_t* base = scratch + scratchBytes * worker;
    uint8_t* ring[3] = {base, base + rowBytes, base + 2 * rowBytes};
    const uintptr_t after = reinterpret_cast<uintptr_t>(base + 3 * rowBytes);
    auto* largest = reinterpret_cast<uint16_t*>(after + (8 - after % 8) % 8);
    uint8_t* vertical = reinterpret_cast<uint8_t*>(largest + rowBytes);
    auto* pixelLargest = reinterpret_cast<uint16_t*>(vertical + rowBytes + (rowBytes & 1));
    uint8_t* pixelVertical = reinterpret_cast<uint8_t*>(pixelLargest + width);
    uint8_t* luma = pixelVertical + width;
    Smooth(y0 - 1, ring[0]);
    Smooth(y0, ring[1]);
    for (uint32_t y = y0; y < y1; ++y) {
      Smooth(y + 1, ring[2]);
      Row(y, ring[0], ring[1], ring[2], largest, vertical, pixelLargest, pixelVertical, luma, worker);
      uint8_t* oldest = ring[0];
      ring[0] = ring[1];
      ring[1] = ring[2];
      ring[2] = oldest;
    }
  }

  /// One row from its smoothed neighbours A (above) and B (below).
  void Row(uint32_t y, const uint8_t* A, const uint8_t* M, const uint8_t* B, uint16_t* largest, uint8_t* vertical,
           uint16_t* pixelLargest, uint8_t* pixelVertical, uint8_t* luma, uint32_t worker) const {
    // Per pixel: largest gradient, vertical dominance, luma (grey: the byte
    // arrays are already per pixel).
    const uint16_t* g = largest;
    const uint8_t* v = vertical;
    const uint8_t* l = M;
    if (ch == 3) {
      ByteGradients<3>(A, M, B, width * 3, largest, vertical);
      PixelsOfColourRow(M, largest, vertical, width, luma, pixelLargest, pixelVertical);
      g = pixelLargest;
      v = pixelVertical;
      l = luma;
    } else {
      ByteGradients<1>(A, M, B, width, largest, vertical);
    }
    BccBrightSegment* rowSegments = segments + size_t{y} * kBccSegmentsPerRow;
    if (width >= kPlainSegmentsWidth) {
      Events(y, g, v, l, worker);
      Segments(l, rowSegments);
    } else {
      PixelByPixel(y, g, v, l, rowSegments, worker);
    }
  }

  /// The pixels above the extent threshold of a row (most are below): the
  /// extent, the edge bits, the strong counts and the horizontal-edge flags.
  /// A pixel's 9-column group is x / 9 (group i ends at its ninth column
  /// x = 8 + 9 i; the last group is the row's tail).
  void Events(uint32_t y, const uint16_t* g, const uint8_t* v, const uint8_t* l, uint32_t worker) const {
    uint32_t* columnCounts = columns + size_t{width} * worker;
    WorkerTotals& total = totals[worker];
    uint8_t* rowFlags = RowFlags(y);
    std::memset(rowFlags, 0, checkpoints + 1);
    uint32_t strong = 0;
    for (uint32_t x = 1; x < width - 1; ++x) {
      const uint16_t maxGradient = g[x];
      if (maxGradient <= kExtentGradient) continue;
      BccGrowEdgeExtent(total.extent, x, y);
      if (maxGradient <= kEdgeGradient) continue;
      BccSetBit(edgeBitmap, x, y, stride, 1);
      if (v[x] != 0) rowFlags[x / 9] = 1;
      if (maxGradient > kStrongGradient) {
        ++strong;
        ++columnCounts[x];
        ++total.histogram[l[x]];
      }
    }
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
    WorkerTotals& total = totals[worker];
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
  pass.channels = channels;
  pass.ch = channels >= 2 ? 3u : 1u;
  pass.rowBytes = size_t{width} * pass.ch;
  pass.stride = BccEdgeBitmapStride(width);
  pass.q = u32(int64_t{width} - 50) / 10u;
  pass.checkpoints = (width - 1) / 9;  // x = 8 + 9 i < width - 1
  const uint32_t groups = (height - 5 + kGroupRows - 1) / kGroupRows;
  const uint32_t workers = BccWorkersFor(groups);
  // Three smoothed rows, the byte gradients (16-bit, aligned), the pixel
  // gradients and lumas.
  pass.scratchBytes = 3 * pass.rowBytes + 8 + pass.rowBytes * 3 + 1 + size_t{width} * 4 + 8;
  auto scratch = BccTake<uint8_t>(pass.scratchBytes * workers);
  auto flags = BccTake<uint8_t>(size_t{height} * (pass.checkpoints + 1));
  auto columns = BccTakeZeroed<uint32_t>(size_t{width} * workers);
  auto totals = BccTakeZeroed<WorkerTotals>(workers);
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
  for (uint32_t w = 0; w < workers; ++w) {
    const uint32_t* counts = pass.columns + size_t{width} * w;
    for (uint32_t x = 0; x < width; ++x) columnCounts[x] += counts[x];
    const WorkerTotals& t = totals[w];
    for (uint32_t L = 0; L < 256; ++L) histogram[L] += t.histogram[L];
    if (t.extent.Right > extent.Right) extent.Right = t.extent.Right;
    if (t.extent.Left < extent.Left) extent.Left = t.extent.Left;
    if (t.extent.Bottom > extent.Bottom) extent.Bottom = t.extent.Bottom;
    if (t.extent.TopFound && (!extent.TopFound || t.extent.Top < extent.Top)) {
      extent.Top = t.extent.Top;
      extent.TopFound = true;
    }
  }
  CountBlockRows(pass, grid.get(), blockRowCounts);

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
