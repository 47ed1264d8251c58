// The two-page analysis by step group, on the reduced 300 dpi spread
// (825 x 1275 at about 75 dpi): the edge map pass; the landmark steps that
// follow it (bounding rectangle, side profiles, shadow profiles, the
// block-row fold and the fold vote); and the boundary model with its curve
// search (boundary lines, page rectangles, page outline with the quadrant
// checks and parabola fits). The whole analysis is Stage/Analysis/OR:1 in
// bench_pipeline.cpp.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "analysis_two_page/boundary.h"
#include "analysis_two_page/landmarks.h"
#include "bench_spread.h"

namespace {

using Clock = std::chrono::steady_clock;

/// The working buffers of one two-page analysis, sized for the reduced image.
struct EdgeMapBuffers {
  explicit EdgeMapBuffers(uint32_t w, uint32_t h)
      : width(w),
        height(h),
        bitmap(std::size_t{h} * BccEdgeBitmapStride(w)),
        block_rows(BccBlockCount(h)),
        row_counts(h),
        column_counts(w),
        segments(std::size_t{h} * kBccSegmentsPerRow) {}
  void Clear() {
    std::fill(bitmap.begin(), bitmap.end(), 0);
    std::fill(block_rows.begin(), block_rows.end(), 0);
    std::fill(row_counts.begin(), row_counts.end(), 0);
    std::fill(column_counts.begin(), column_counts.end(), 0);
    std::fill(segments.begin(), segments.end(), BccBrightSegment{0, 0, 0});
  }
  void Run(const uint8_t* pixels, uint8_t channels) {
    BccComputeEdgeMap(pixels, bitmap.data(), block_rows.data(), row_counts.data(), column_counts.data(), &contents,
                      segments.data(), width, height, channels);
  }
  uint32_t width, height;
  std::vector<uint8_t> bitmap;
  std::vector<uint32_t> block_rows, row_counts, column_counts;
  std::vector<BccBrightSegment> segments;
  uint8_t contents = 0;
};

double MsSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

void BM_EdgeMap(benchmark::State& state) {
  const bench::Spread& s = bench::Spread300(1);
  EdgeMapBuffers buffers(s.reduced_width, s.reduced_height);
  double total = 0;
  for (auto _ : state) {
    buffers.Clear();
    const auto t0 = Clock::now();
    buffers.Run(s.reduced.data(), s.image.channels);
    total += MsSince(t0);
    benchmark::DoNotOptimize(buffers.contents);
  }
  state.counters["ms"] = total / static_cast<double>(state.iterations());
  state.counters["reduced_MP/s"] = benchmark::Counter(static_cast<double>(s.reduced_width) * s.reduced_height / 1e6,
                                                      benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_EdgeMap)->Name("TwoPage/EdgeMap")->Unit(benchmark::kMillisecond)->UseRealTime();

// Everything from the bounding rectangle to the fold vote, on one edge map
// (made once; the steps only read it). The side profiles are taken fresh per
// run, as the driver does.
void BM_Landmarks(benchmark::State& state) {
  const bench::Spread& s = bench::Spread300(1);
  const uint32_t w = s.reduced_width, h = s.reduced_height;
  const uint32_t f = static_cast<uint32_t>(s.image.dpi / 75);
  EdgeMapBuffers buffers(w, h);
  buffers.Clear();
  std::vector<uint8_t> shadow0(h), shadow1(h);
  double total = 0;
  int32_t fold = 0;
  buffers.Run(s.reduced.data(), s.image.channels);  // also sets gBccEdgeExtent, read below
  for (auto _ : state) {
    std::fill(shadow0.begin(), shadow0.end(), 0);
    std::fill(shadow1.begin(), shadow1.end(), 0);
    const auto t0 = Clock::now();
    BccMbrNearExtent near{};
    const BccMbr mbr = BccDetectMbr(&near, buffers.column_counts.data(), buffers.row_counts.data(), w, h);
    const uint32_t rows = BccMbrRows(mbr);
    std::vector<uint32_t> p0(rows), p1(rows);
    BccSideProfiles profiles{{p0.data(), p1.data()}, rows};
    BccFoldingPoints notch{}, dip{}, blocks{}, combined{};
    BccTraceSideProfiles(buffers.bitmap.data(), &notch, &profiles, mbr, near, w, h);
    BccShadowProfile shadow{};
    shadow.Profile[0] = shadow0.data();
    shadow.Profile[1] = shadow1.data();
    BccExtractShadowProfiles(&shadow, &dip, buffers.segments.data(), profiles, buffers.contents, mbr, w, h, f);
    BccFindFoldByBlocks(profiles, buffers.block_rows.data(), mbr, &blocks, w, h);
    BccSkewFlags skew{};
    BccCombineFoldingPoints(&combined, notch, dip, blocks, profiles, mbr, &skew);
    total += MsSince(t0);
    fold = combined.Y[0];
    benchmark::DoNotOptimize(fold);
  }
  state.counters["ms"] = total / static_cast<double>(state.iterations());
  state.counters["fold_row"] = fold;  // reduced pixels; the spread's fold is at 1275 / 2
}
BENCHMARK(BM_Landmarks)->Name("TwoPage/Landmarks")->Unit(benchmark::kMillisecond)->UseRealTime();

/// The landmarks of one spread, found once, for the boundary-model case.
struct Landmarks {
  explicit Landmarks(const bench::Spread& s) : buffers(s.reduced_width, s.reduced_height) {
    const uint32_t w = s.reduced_width, h = s.reduced_height;
    f = static_cast<uint32_t>(s.image.dpi / 75);
    buffers.Clear();
    buffers.Run(s.reduced.data(), s.image.channels);
    mbr = BccDetectMbr(&near, buffers.column_counts.data(), buffers.row_counts.data(), w, h);
    const uint32_t rows = BccMbrRows(mbr);
    p0.assign(rows, 0);
    p1.assign(rows, 0);
    profiles = BccSideProfiles{{p0.data(), p1.data()}, rows};
    shadow0.assign(h, 0);
    shadow1.assign(h, 0);
    BccFoldingPoints notch{}, dip{}, blocks{};
    BccTraceSideProfiles(buffers.bitmap.data(), &notch, &profiles, mbr, near, w, h);
    BccShadowProfile shadow{};
    shadow.Profile[0] = shadow0.data();
    shadow.Profile[1] = shadow1.data();
    BccExtractShadowProfiles(&shadow, &dip, buffers.segments.data(), profiles, buffers.contents, mbr, w, h, f);
    BccFindFoldByBlocks(profiles, buffers.block_rows.data(), mbr, &blocks, w, h);
    BccCombineFoldingPoints(&folding, notch, dip, blocks, profiles, mbr, &skew);
  }
  EdgeMapBuffers buffers;
  uint32_t f = 1;
  BccMbrNearExtent near{};
  BccMbr mbr{};
  std::vector<uint32_t> p0, p1;
  BccSideProfiles profiles{};
  std::vector<uint8_t> shadow0, shadow1;
  BccFoldingPoints folding{};
  BccSkewFlags skew{};
};

// Boundary lines, page rectangles and the page outline (quadrant checks,
// straight pieces, the parabola grid search) on the landmarks of the spread.
void BM_BoundaryModel(benchmark::State& state) {
  const Landmarks lm(bench::Spread300(1));
  double total = 0;
  int32_t success = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    BccBoundaryLines lines{};
    BccFitBoundaryLines(&lines, lm.profiles, lm.folding, lm.mbr, lm.near, lm.skew.Clockwise, lm.skew.CounterClockwise);
    BccPageRect left{}, right{};
    BccComputePageRects(&left, &right, lm.folding, lines, lm.mbr);
    BccOutlinePoints points{};
    BccOutlineCoefs coefs{};
    success = BccFitPageOutline(&points, &coefs, lm.profiles, lm.folding, lines, lm.mbr, left, right, lm.f);
    total += MsSince(t0);
    benchmark::DoNotOptimize(coefs);
  }
  state.counters["ms"] = total / static_cast<double>(state.iterations());
  state.counters["outline_found"] = success;  // 1 expected on the synthetic spread
}
BENCHMARK(BM_BoundaryModel)->Name("TwoPage/BoundaryModel")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
