// The edge map of the orientation-0 analysis.
//
//   BccEdgeMapOrientation0   edge counts, contents level, edge extent and the
//                            bright segments down each column
//
// The pass is the two-page analysis's edge map without its edge bitmap and
// block bookkeeping: every row is smoothed from its neighbours, the two
// Prewitt gradients are measured on the smoothed rows, and every pixel whose
// gradient exceeds 50 (strong) adds to its row and column count and to the
// luminance histogram from which the contents level (the ink) is taken; any
// gradient above 25 widens the edge extent. Because the fold runs down the
// image, the paper brightness is sampled in ten segments down each column:
// segment k closes on the row 25 + (k + 1) * len, len = (height - 50) / 10,
// and records the highest smoothed luminance of the len rows up to it.
//
// How it runs: the rows are measured in groups on the run's threads, with
// per-thread column counts, histograms and extents added up after; each row
// keeps its smoothed lumas, and the segments are then walked down the rows in
// order. Whether a row closes a segment, raises it or leaves it depends on the
// row alone, so the walk does one thing to every column of the row.
#include <cstring>

#include "analysis_orientation0/orientation0_steps.h"
#include "common/bcc_alloc.h"
#include "common/bcc_int.h"
#include "common/bcc_parallel.h"
#include "common/edge_rows.h"
#include "common/row_loops.h"

using bcc::u32;

namespace {

constexpr uint16_t kStrongGradient = 50;    // a strong pixel: counted and put in the histogram
constexpr uint32_t kSegmentRowOffset = 25;  // segments start below the top 25 rows
constexpr uint32_t kSegmentMargin = 50;     // rows left out of the ten segments

/// The pass over the rows, shared by the workers.
struct EdgePass0 {
  const uint8_t* pixels;
  uint32_t* rowCounts;
  uint8_t* lumas;  ///< per row: the smoothed lumas of its pixels [1, width - 1); null without segments
  uint32_t width, height, ch;
  uint8_t* scratch;  ///< per worker
  size_t scratchBytes;
  uint32_t* columns;  ///< per worker: column counts
  BccEdgeTotals* totals;

  /// One group of rows.
  void Group(uint32_t group, uint32_t worker) const {
    BccMeasureRowGroup(pixels, width, height, ch, group, scratch + scratchBytes * worker,
                       [this, worker](uint32_t y, const BccRowMeasures& m) { Row(y, m, worker); });
  }

  /// The pixels above the extent threshold of a row (most are below): the
  /// extent and the strong counts; and the row's lumas.
  void Row(uint32_t y, const BccRowMeasures& m, uint32_t worker) const {
    uint32_t* columnCounts = columns + size_t{width} * worker;
    BccEdgeTotals& total = totals[worker];
    uint32_t strong = 0;
    BccForEachBusyPixel(m, width, [&](uint32_t x) {
      BccGrowEdgeExtent(total.extent, x, y);
      if (m.largest[x] > kStrongGradient) {
        ++strong;
        ++columnCounts[x];
        ++total.histogram[m.luma[x]];
      }
    });
    rowCounts[y] += strong;
    if (lumas != nullptr) std::memcpy(lumas + size_t{y} * width + 1, m.luma + 1, width - 2);
  }
};

/// The brighter of each column's level and the row's luma, for [1, width - 1).
BCC_ROW_FUNCTION void Brighten(uint8_t* __restrict level, const uint8_t* __restrict luma, uint32_t width) {
  for (uint32_t x = 1; x + 1 < width; ++x) level[x] = luma[x] > level[x] ? luma[x] : level[x];
}

/// The segment walk down the columns: one segment index k for the whole image
/// (not reset per row); segment k spans rows openAt .. closeAt - 1 counted from
/// row 25 (t = y - 25, wrapping above row 25 so that it matches nothing) and
/// is closed on the row t == closeAt, which sets its rows; the rows before it
/// raise its MaxLuma. The levels of the segment being raised are kept in
/// level[] and written back when the walk leaves it.
void WalkSegments(BccBrightSegment* segments, const uint8_t* lumas, uint8_t* level, uint32_t width, uint32_t height) {
  const uint32_t len = (height - kSegmentMargin) / kBccSegmentsPerColumn;
  uint32_t k = 0;
  uint32_t raised = kBccSegmentsPerColumn;  // the segment whose levels are in level[]; none
  const auto writeBack = [&]() {
    if (raised == kBccSegmentsPerColumn) return;
    for (uint32_t x = 1; x + 1 < width; ++x) segments[size_t{x} * kBccSegmentsPerColumn + raised].MaxLuma = level[x];
    raised = kBccSegmentsPerColumn;
  };
  for (uint32_t y = 1; y < height - 4 && k < kBccSegmentsPerColumn; ++y) {
    const uint32_t t = u32(int64_t{y} - kSegmentRowOffset);
    const uint32_t closeAt = (k + 1) * len;
    const uint32_t openAt = k * len;
    if (t == closeAt) {
      for (uint32_t x = 1; x + 1 < width; ++x) {
        BccBrightSegment& entry = segments[size_t{x} * kBccSegmentsPerColumn + k];
        entry.Start = y - len + 1;
        entry.End = y;
      }
      ++k;
    } else if (openAt <= t && t < closeAt) {
      if (raised != k) {
        writeBack();
        for (uint32_t x = 1; x + 1 < width; ++x) level[x] = segments[size_t{x} * kBccSegmentsPerColumn + k].MaxLuma;
        raised = k;
      }
      Brighten(level, lumas + size_t{y} * width, width);
    }
  }
  writeBack();
}

}  // namespace

int32_t BccEdgeMapOrientation0(const uint8_t* pixels, uint32_t* rowCounts, uint32_t* columnCounts,
                               uint8_t* contentsLevel, BccBrightSegment* segments, uint32_t width, uint32_t height,
                               uint8_t channels) {
  gBccEdgeExtent = BccEdgeExtent{width, 0, height, 0, false};
  *contentsLevel = 0;
  if (pixels == nullptr || height < 5 || width < 3) return 1;

  EdgePass0 pass{};
  pass.pixels = pixels;
  pass.rowCounts = rowCounts;
  pass.width = width;
  pass.height = height;
  pass.ch = channels >= 2 ? 3u : 1u;
  const bool walk = height >= kSegmentMargin;
  const uint32_t groups = BccRowGroups(height);
  const uint32_t workers = BccWorkersFor(groups);
  pass.scratchBytes = BccRowScratchBytes(width, pass.ch);
  auto scratch = BccTake<uint8_t>(pass.scratchBytes * workers);
  auto columns = BccTakeZeroed<uint32_t>(size_t{width} * workers);
  auto totals = BccTakeZeroed<BccEdgeTotals>(workers);
  auto lumas = BccTake<uint8_t>(walk ? size_t{width} * height : 1);
  auto level = BccTake<uint8_t>(width);
  if (!scratch || !columns || !totals || !lumas || !level) return 1;
  for (uint32_t w = 0; w < workers; ++w) totals[w].extent = gBccEdgeExtent;
  pass.scratch = scratch.get();
  pass.columns = columns.get();
  pass.totals = totals.get();
  pass.lumas = walk ? lumas.get() : nullptr;

  BccParallelFor(groups, [&pass](uint32_t group, uint32_t worker) { pass.Group(group, worker); });

  uint32_t histogram[256] = {};
  BccAddUpWorkers(pass.columns, totals.get(), workers, width, columnCounts, histogram, gBccEdgeExtent);
  if (walk) WalkSegments(segments, lumas.get(), level.get(), width, height);
  *contentsLevel = BccContentsLevelOf(histogram);
  return 1;
}
