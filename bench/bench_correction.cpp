// Benchmarks of the page corrections on the 300 dpi spread with an outline
// set by hand: a book inset 300 pixels into the image, its fold across the
// middle, and on each side a straight page edge that curves 60 pixels in
// toward the centre over the tenth of the height on each side of the fold.
// So the outline, both curve zones and the stretch are all exercised, what
// ever the analysis found on the spread.
//
// Counters as in bench_pipeline.cpp: ms (per run), floor_ms (one copy of the
// image, the least a pass that reads and writes it can cost), x_floor.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_spread.h"
#include "correction/correction.h"

namespace {

struct CurvedBook {
  BccPageSetting setting{};
  std::vector<uint8_t> profile1, profile2;
};

/// The hand-set record for an image of width w and height h at 300 dpi.
const CurvedBook& Book(uint32_t w, uint32_t h) {
  static CurvedBook book = [w, h] {
    CurvedBook b;
    BccPageSetting& s = b.setting;
    const uint32_t inset = 300, fold = h / 2, zone = h / 10;
    s.BCC_BOUNDARY_ESTIMATION = 1;
    s.BCC_SC_MBR_PT_X = inset;
    s.BCC_SC_MBR_END_X = w - inset;
    s.BCC_SC_MBR_PT_Y = inset;
    s.BCC_SC_MBR_END_Y = h - inset;
    s.BCC_SC_U_FOLDING_PT_Y = s.BCC_SC_L_FOLDING_PT_Y = fold;
    s.BCC_SC_UR_LINE_PT_Y = s.BCC_SC_LR_LINE_PT_Y = inset + 20;
    s.BCC_SC_UR_CURVE_PT_Y = s.BCC_SC_LR_CURVE_PT_Y = fold - zone;
    s.BCC_SC_UL_CURVE_PT_Y = s.BCC_SC_LL_CURVE_PT_Y = fold + zone;
    s.BCC_SC_UL_LINE_PT_Y = s.BCC_SC_LL_LINE_PT_Y = h - inset - 20;
    const auto left = static_cast<int32_t>(inset + 20), right = static_cast<int32_t>(w - inset - 20);
    // 60 columns over `zone` rows: A = 60 * 2^20 / zone^2.
    const auto bend = static_cast<int32_t>((int64_t{60} << 20) / (int64_t{zone} * zone));
    s.BCC_SC_UR_LINE_COEF_B = s.BCC_SC_UL_LINE_COEF_B = left;
    s.BCC_SC_LR_LINE_COEF_B = s.BCC_SC_LL_LINE_COEF_B = right;
    s.BCC_SC_UR_CURVE_COEF_A = s.BCC_SC_UL_CURVE_COEF_A = -bend;
    s.BCC_SC_LR_CURVE_COEF_A = s.BCC_SC_LL_CURVE_COEF_A = bend;
    s.BCC_SC_UR_CURVE_COEF_B = s.BCC_SC_UL_CURVE_COEF_B = static_cast<int32_t>(fold);
    s.BCC_SC_LR_CURVE_COEF_B = s.BCC_SC_LL_CURVE_COEF_B = static_cast<int32_t>(fold);
    s.BCC_SC_UR_CURVE_COEF_C = s.BCC_SC_UL_CURVE_COEF_C = left + 60;
    s.BCC_SC_LR_CURVE_COEF_C = s.BCC_SC_LL_CURVE_COEF_C = right - 60;
    // Paper at 235, darkening to 150 toward the fold, a little more on one side.
    const uint32_t f = 4, length = (h + f - 1) / f;
    b.profile1.resize(length);
    b.profile2.resize(length);
    for (uint32_t i = 0; i < length; ++i) {
      const uint32_t dist = i * f > fold ? i * f - fold : fold - i * f;
      const uint32_t shade = dist >= zone ? 0 : 85 * (zone - dist) / zone;
      b.profile1[i] = static_cast<uint8_t>(235 - shade);
      b.profile2[i] = static_cast<uint8_t>(235 - shade * 9 / 10);
    }
    s.BCC_SC_SHADOW_PRFL_1 = b.profile1.data();
    s.BCC_SC_SHADOW_PRFL_2 = b.profile2.data();
    s.BCC_SC_SHADOW_PRFL_LENGTH = static_cast<int32_t>(length);
    s.BCC_SC_BACKGROUND_LV = 235;
    s.BCC_SC_CONTENTS_LV = 30;
    s.BCC_SC_MBR_LENGTH_BSHIFT = static_cast<int32_t>((1u << 20) / (w - 2 * inset));
    s.BCC_SC_BACKGROUND_LV_BSHIFT = (1 << 20) / 235;
    return b;
  }();
  return book;
}

void Run(benchmark::State& state, bench::Correction which) {
  const bench::Spread& spread = bench::Spread300(1);
  const CurvedBook& book = Book(spread.image.width, spread.image.height);
  BccPageSetting setting = book.setting;
  if (which == bench::Correction::kShadowOrientation0) {  // the upright reading of the same record
    setting.BCC_SC_MBR_LENGTH_BSHIFT =
        static_cast<int32_t>((1u << 20) / (setting.BCC_SC_MBR_END_Y - setting.BCC_SC_MBR_PT_Y));
  }
  bench::TimeCorrection(state, spread, which, setting);
}

void BM_CurvedCorrectShadow(benchmark::State& state) { Run(state, bench::Correction::kShadow); }
void BM_CurvedCorrectShadowOrientation0(benchmark::State& state) { Run(state, bench::Correction::kShadowOrientation0); }
void BM_CurvedStraightenPageEdges(benchmark::State& state) { Run(state, bench::Correction::kStraighten); }
BENCHMARK(BM_CurvedCorrectShadow)->Name("Correction/CorrectShadow")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurvedCorrectShadowOrientation0)
    ->Name("Correction/CorrectShadowOrientation0")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_CurvedStraightenPageEdges)
    ->Name("Correction/StraightenPageEdges")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
