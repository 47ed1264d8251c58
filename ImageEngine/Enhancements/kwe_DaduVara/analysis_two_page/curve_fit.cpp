// Quadrant curve fit: the parabola from the end of a straight piece to the fold.
//
//   BccFitQuadrantCurve   samples the side profile between the curve point
//                         and the fold row (at most 20 samples)
//   BccSearchCurveCoefs   three-stage integer grid search for A, B, C
//   BccAnchorCurve        shifts the parabola onto the straight piece
//
// The curve, in full-resolution pixels, is
//   column(y) = C + ((((A * d) >> 2) * (d >> 1)) >> 17),  d = y - B,
// in signed 32-bit arithmetic with wrap-around and arithmetic shifts: A is the
// curvature in 2^-20 columns per row squared, B the vertex row, C the vertex
// column. The search is exhaustive on a coarse grid (C, B by 128, A by 8),
// then refines around the best candidate; the error is the sum of squared
// column differences, cut short as soon as it exceeds the best so far.
#include <cstring>
#include <memory>

// The AVX-512 screen is chosen at run time where the processor has it; build
// with -DBCC_CURVE_AVX512=0 to run the portable one everywhere.
#ifndef BCC_CURVE_AVX512
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
#define BCC_CURVE_AVX512 1
#else
#define BCC_CURVE_AVX512 0
#endif
#endif
#if BCC_CURVE_AVX512
#include <immintrin.h>
#endif

#include "analysis_two_page/boundary.h"
#include "analysis_two_page/landmarks.h"
#include "common/bcc_alloc.h"
#include "common/bcc_int.h"
#include "common/row_loops.h"

using bcc::asr;
using bcc::s32;
using bcc::u32;

namespace {

constexpr uint32_t kMaxSamples = 20;
/// Search windows; the upper ends are exclusive.
constexpr int32_t kBLow = -4096, kBHigh = 10239;
constexpr int32_t kCLow = -4096, kCHigh = 12287;
constexpr int32_t kALow = -1024, kAHigh = 1023;
constexpr int32_t kCoarseStep = 128;
constexpr int32_t kCoarseAStep = 8;
constexpr int32_t kInset = 3;

/// The curve's offset from its vertex column at a row.
inline int32_t CurveOffset(int32_t a, int32_t b, int32_t y) {
  const int32_t d = s32(int64_t{y} - b);
  return asr(s32(int64_t{asr(s32(int64_t{d} * a), 2)} * asr(d, 1)), 17);
}

/// Squared-difference sum of the candidate whose offsets minus samples are
/// residual[0], residual[stride], ... (count of them), cut short once it
/// exceeds best.
inline int32_t ErrorOf(const int32_t* residual, size_t stride, uint32_t count, int32_t c, int32_t best) {
  int32_t sum = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const int32_t diff = s32(int64_t{c} + residual[i * stride]);
    sum = s32(int64_t{sum} + s32(int64_t{diff} * diff));
    if (sum > best) return sum;
  }
  return sum;
}

// The coarse stage tries its candidates kLanes at a time: a group is the
// kLanes values of A that follow each other for one B and C.
//
// Why this gives the same result as trying them one by one. A candidate is
// taken when ErrorOf returns at most the best error so far and not less than
// 0; ErrorOf returns a partial sum above the best as soon as there is one, so
// a candidate with a partial sum above the best error is never taken, and the
// best error never grows (it is replaced only by one at most as large). If
// every candidate of a group has a partial sum above the best error at the
// group's start, none of them is taken one by one either, and the best stays
// as it was. FirstOpenGroup skips only such groups, finding the partial sum in
// every lane in the same wrapping 32-bit arithmetic as ErrorOf; every other
// group is tried one by one, in order, exactly as before. (A lane past the
// last A of a group only makes the group open: it is never tried.)
//
// Most groups fail on their first squared difference. ScreenFirstTerm marks,
// for one column C, the groups where some lane's first one is at most the best
// error at the column's start; since the best error never grows, an unmarked
// group fails against the best of its own turn too, and only the marked ones
// go through FirstOpenGroup.
constexpr uint32_t kLanes = 16;

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
#define BCC_CURVE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define BCC_CURVE_CLONES
#endif

/// The first group g in [from, to) (residual i of its lane l at
/// table[i * stride + g * kLanes + l]) in which some lane keeps every partial
/// sum of its error at column c at most best; to when there is none.
#if defined(__GNUC__)
typedef uint32_t LaneWord __attribute__((vector_size(kLanes * 4)));
typedef int32_t LaneSigned __attribute__((vector_size(kLanes * 4)));

inline bool AnyLane(const LaneSigned& v) {
  uint64_t words[kLanes / 2];
  std::memcpy(words, &v, sizeof words);
  uint64_t any = 0;
  for (uint64_t w : words) any |= w;
  return any != 0;
}

BCC_CURVE_CLONES BCC_ROW_FUNCTION uint32_t FirstOpenGroupLanes(const int32_t* table, size_t stride, uint32_t count,
                                                               uint32_t from, uint32_t to, int32_t c, int32_t best) {
  const uint32_t column = static_cast<uint32_t>(c);
  for (uint32_t g = from; g < to; ++g) {
    const int32_t* group = table + size_t{g} * kLanes;
    LaneSigned alive = LaneSigned{} == LaneSigned{};
    LaneWord sum = {};
    for (uint32_t i = 0; i < count && AnyLane(alive); ++i) {
      LaneWord r;
      std::memcpy(&r, group + i * stride, sizeof r);
      const LaneWord diff = column + r;
      sum += diff * diff;
      alive &= reinterpret_cast<LaneSigned&>(sum) <= best;
    }
    if (AnyLane(alive)) return g;
  }
  return to;
}
#else
uint32_t FirstOpenGroupLanes(const int32_t* table, size_t stride, uint32_t count, uint32_t from, uint32_t to, int32_t c,
                             int32_t best) {
  for (uint32_t g = from; g < to; ++g) {
    for (uint32_t l = 0; l < kLanes; ++l) {
      if (ErrorOf(table + size_t{g} * kLanes + l, stride, count, c, best) <= best) return g;
    }
  }
  return to;
}
#endif

#if BCC_CURVE_AVX512
__attribute__((target("avx512f"))) BCC_ROW_FUNCTION uint32_t FirstOpenGroup512(const int32_t* table, size_t stride,
                                                                               uint32_t count, uint32_t from,
                                                                               uint32_t to, int32_t c, int32_t best) {
  const __m512i column = _mm512_set1_epi32(c);
  const __m512i limit = _mm512_set1_epi32(best);
  for (uint32_t g = from; g < to; ++g) {
    const int32_t* group = table + size_t{g} * kLanes;
    __mmask16 alive = 0xFFFF;
    __m512i sum = _mm512_setzero_si512();
    for (uint32_t i = 0; i < count && alive != 0; ++i) {
      const __m512i diff = _mm512_add_epi32(column, _mm512_loadu_si512(group + i * stride));
      sum = _mm512_add_epi32(sum, _mm512_mullo_epi32(diff, diff));
      alive = _mm512_mask_cmple_epi32_mask(alive, sum, limit);
    }
    if (alive != 0) return g;
  }
  return to;
}
#endif

/// Bit g % 64 of open[g / 64], for the groups g < total, set unless every
/// lane's first squared difference at column c exceeds best (always set
/// without samples). The words past the last group's are cleared.
#if defined(__GNUC__)
BCC_CURVE_CLONES BCC_ROW_FUNCTION void ScreenFirstTermLanes(const int32_t* table, uint32_t count, uint32_t total,
                                                            int32_t c, int32_t best, uint64_t* open) {
  const uint32_t column = static_cast<uint32_t>(c);
  for (uint32_t w = 0; w < (total + 63) / 64; ++w) open[w] = 0;
  for (uint32_t g = 0; g < total; ++g) {
    bool any = true;
    if (count != 0) {
      LaneWord r;
      std::memcpy(&r, table + size_t{g} * kLanes, sizeof r);
      const LaneWord diff = column + r;
      const LaneWord square = diff * diff;
      any = AnyLane(reinterpret_cast<const LaneSigned&>(square) <= best);
    }
    open[g / 64] |= uint64_t{any ? 1u : 0u} << (g % 64);
  }
}
#else
void ScreenFirstTermLanes(const int32_t* table, uint32_t count, uint32_t total, int32_t c, int32_t best,
                          uint64_t* open) {
  for (uint32_t w = 0; w < (total + 63) / 64; ++w) open[w] = 0;
  for (uint32_t g = 0; g < total; ++g) {
    bool any = count == 0;
    for (uint32_t l = 0; l < kLanes && !any; ++l) any = ErrorOf(table + size_t{g} * kLanes + l, 0, 1, c, best) <= best;
    open[g / 64] |= uint64_t{any ? 1u : 0u} << (g % 64);
  }
}
#endif

#if BCC_CURVE_AVX512
__attribute__((target("avx512f"))) BCC_ROW_FUNCTION void ScreenFirstTerm512(const int32_t* table, uint32_t count,
                                                                            uint32_t total, int32_t c, int32_t best,
                                                                            uint64_t* open) {
  const __m512i column = _mm512_set1_epi32(c);
  const __m512i limit = _mm512_set1_epi32(best);
  for (uint32_t w = 0; w < (total + 63) / 64; ++w) open[w] = 0;
  for (uint32_t g = 0; g < total; ++g) {
    bool any = true;
    if (count != 0) {
      const __m512i diff = _mm512_add_epi32(column, _mm512_loadu_si512(table + size_t{g} * kLanes));
      any = _mm512_cmple_epi32_mask(_mm512_mullo_epi32(diff, diff), limit) != 0;
    }
    open[g / 64] |= uint64_t{any ? 1u : 0u} << (g % 64);
  }
}
#endif

void ScreenFirstTerm(const int32_t* table, uint32_t count, uint32_t total, int32_t c, int32_t best, uint64_t* open) {
#if BCC_CURVE_AVX512
  if (__builtin_cpu_supports("avx512f")) return ScreenFirstTerm512(table, count, total, c, best, open);
#endif
  ScreenFirstTermLanes(table, count, total, c, best, open);
}

/// The index of the lowest set bit of a non-zero word.
inline uint32_t LowestBit(uint64_t bits) {
#if defined(__GNUC__)
  return static_cast<uint32_t>(__builtin_ctzll(bits));
#else
  uint32_t i = 0;
  while ((bits & 1u) == 0) {
    bits >>= 1;
    ++i;
  }
  return i;
#endif
}

uint32_t FirstOpenGroup(const int32_t* table, size_t stride, uint32_t count, uint32_t from, uint32_t to, int32_t c,
                        int32_t best) {
#if BCC_CURVE_AVX512
  if (__builtin_cpu_supports("avx512f")) return FirstOpenGroup512(table, stride, count, from, to, c, best);
#endif
  return FirstOpenGroupLanes(table, stride, count, from, to, c, best);
}

/// Residuals of the coarse candidates A = aLo + k * kCoarseAStep, k < aCount,
/// at one sample: CurveOffset at d = row - B, minus the sample.
BCC_CURVE_CLONES BCC_ROW_FUNCTION void ResidualRow(int32_t* __restrict out, uint32_t aCount, int32_t aLo, int32_t d,
                                                   int32_t sample) {
  const uint32_t half = static_cast<uint32_t>(asr(d, 1));
  for (uint32_t k = 0; k < aCount; ++k) {
    const uint32_t a = static_cast<uint32_t>(aLo) + k * static_cast<uint32_t>(kCoarseAStep);
    const int32_t quarter = asr(static_cast<int32_t>(static_cast<uint32_t>(d) * a), 2);
    const int32_t offset = asr(static_cast<int32_t>(static_cast<uint32_t>(quarter) * half), 17);
    out[k] = static_cast<int32_t>(static_cast<uint32_t>(offset) - static_cast<uint32_t>(sample));
  }
}

/// The last value of lo, lo + step, ... below hi (hi > lo).
constexpr int32_t LastOf(int32_t lo, int32_t hi, int32_t step) { return lo + (hi - lo - 1) / step * step; }

struct Search {
  const int32_t* samples;
  uint32_t count;
  int32_t startRow;
  int32_t rowStep;
  BccCurveCoefs best{kALow, kBLow, kCLow};
  int32_t bestError = INT32_MAX;

  int32_t Row(uint32_t i) const { return s32(int64_t{startRow} + int64_t{i} * rowStep); }

  void Residuals(int32_t a, int32_t b, int32_t* out) const {
    for (uint32_t i = 0; i < count; ++i) {
      out[i] = s32(int64_t{CurveOffset(a, b, Row(i))} - samples[i]);
    }
  }

  void Consider(int32_t a, int32_t b, int32_t c, const int32_t* residual) { ConsiderStrided(a, b, c, residual, 1); }

  void ConsiderStrided(int32_t a, int32_t b, int32_t c, const int32_t* residual, size_t stride) {
    const int32_t error = ErrorOf(residual, stride, count, c, bestError);
    if (error <= bestError && error >= 0) {
      bestError = error;
      best = BccCurveCoefs{a, b, c};
    }
  }

  /// One stage over [lo, hi) windows with the given steps; C outer, B, A inner.
  void Stage(int32_t aLo, int32_t aHi, int32_t aStep, int32_t bLo, int32_t bHi, int32_t bStep, int32_t cLo, int32_t cHi,
             int32_t cStep) {
    int32_t residual[kMaxSamples];
    for (int32_t c = cLo; c < cHi; c += cStep) {
      for (int32_t b = bLo; b < bHi; b += bStep) {
        for (int32_t a = aLo; a < aHi; a += aStep) {
          Residuals(a, b, residual);
          Consider(a, b, c, residual);
        }
      }
    }
  }

  /// The coarse stage, with the residuals of every (B, A) taken once and
  /// reused for every C, and tried a group of kLanes values of A at a time.
  /// The table holds, for sample i, group g (of B index g / groups, first A
  /// index (g % groups) * kLanes): table[(i * bCount * groups + g) * kLanes +
  /// lane]. Falls back to the plain stage without the table.
  void CoarseStage(int32_t aLo, int32_t aHi) {
    if (count == 0) {
      // Every error is 0, so every candidate is taken in turn: the last one
      // is the result.
      if (aLo < aHi) {
        best = BccCurveCoefs{LastOf(aLo, aHi, kCoarseAStep), LastOf(kBLow, kBHigh, kCoarseStep),
                             LastOf(kCLow, kCHigh, kCoarseStep)};
        bestError = 0;
      }
      return;
    }
    const uint32_t bCount = u32((kBHigh - kBLow + kCoarseStep - 1) / kCoarseStep);
    const uint32_t aCount = u32((aHi - aLo + kCoarseAStep - 1) / kCoarseAStep);
    const uint32_t groups = (aCount + kLanes - 1) / kLanes;
    const size_t stride = size_t{bCount} * groups * kLanes;
    auto table = BccTakeZeroed<int32_t>(stride * (count == 0 ? 1 : count));
    if (!table) {
      Stage(aLo, aHi, kCoarseAStep, kBLow, kBHigh, kCoarseStep, kCLow, kCHigh, kCoarseStep);
      return;
    }
    for (uint32_t i = 0; i < count; ++i) {
      for (uint32_t bi = 0; bi < bCount; ++bi) {
        const int32_t d = s32(int64_t{Row(i)} - (kBLow + s32(bi) * kCoarseStep));
        ResidualRow(table.get() + i * stride + size_t{bi} * groups * kLanes, aCount, aLo, d, samples[i]);
      }
    }
    const uint32_t total = bCount * groups;
    const uint32_t words = (total + 63) / 64;
    auto open = BccTake<uint64_t>(words);
    if (!open) {
      Stage(aLo, aHi, kCoarseAStep, kBLow, kBHigh, kCoarseStep, kCLow, kCHigh, kCoarseStep);
      return;
    }
    for (int32_t c = kCLow; c < kCHigh; c += kCoarseStep) {
      ScreenFirstTerm(table.get(), count, total, c, bestError, open.get());
      for (uint32_t w = 0; w < words; ++w) {
        for (uint64_t bits = open[w]; bits != 0; bits &= bits - 1) {
          const uint32_t g = w * 64 + LowestBit(bits);
          if (FirstOpenGroup(table.get(), stride, count, g, g + 1, c, bestError) != g) continue;
          const int32_t b = kBLow + s32(g / groups) * kCoarseStep;
          const uint32_t first = (g % groups) * kLanes;
          const uint32_t lanes = aCount - first < kLanes ? aCount - first : kLanes;
          for (uint32_t l = 0; l < lanes; ++l) {
            ConsiderStrided(aLo + s32(first + l) * kCoarseAStep, b, c, table.get() + size_t{g} * kLanes + l, stride);
          }
        }
      }
    }
  }
};

int32_t AtLeast(int32_t v, int32_t lo) { return v < lo ? lo : v; }
int32_t AtMost(int32_t v, int32_t hi) { return v > hi ? hi : v; }

}  // namespace

void BccSearchCurveCoefs(BccCurveCoefs* result, const int32_t* samples, uint32_t count, int32_t /*endRow*/,
                         int32_t startRow, int32_t rowStep, int side) {
  if (result == nullptr) return;
  if (samples == nullptr || count > kMaxSamples) count = 0;
  Search search{samples, count, startRow, rowStep};

  // Stage 1 (coarse). Side 0 bends toward larger columns, side 1 toward smaller.
  const int32_t aLo = side == 0 ? 0 : kALow;
  const int32_t aHi = side == 0 ? kAHigh : 0;
  search.CoarseStage(aLo, aHi);

  // Stage 2: one A, B and C in steps of 16 within 64.
  const BccCurveCoefs s1 = search.best;
  search.Stage(AtLeast(s1.A - 4, kALow), AtMost(s1.A + 4, kAHigh), 8, AtLeast(s1.B - 64, kBLow),
               AtMost(s1.B + 64, kBHigh), 16, AtLeast(s1.C - 64, kCLow), AtMost(s1.C + 64, kCHigh), 16);

  // Stage 3 (fine): every value around the best.
  const BccCurveCoefs s2 = search.best;
  search.Stage(AtLeast(s2.A - 4, kALow), AtMost(s2.A + 4, kAHigh), 1, AtLeast(s2.B - 8, kBLow),
               AtMost(s2.B + 8, kBHigh), 1, AtLeast(s2.C - 8, kCLow), AtMost(s2.C + 8, kCHigh), 1);
  *result = search.best;
}

void BccFitQuadrantCurve(BccOutlineCoefs* coefs, const BccOutlinePoints& points, const BccSideProfiles& profiles,
                         const BccFoldingPoints& folding, const BccMbr& mbr, BccQuadrant quadrant, uint32_t f) {
  if (coefs == nullptr || quadrant > BCC_LL) return;
  const uint32_t curveRow = u32(points.Quadrant[quadrant].Curve.Y);
  uint32_t ys = 0;
  uint32_t ye = 0;
  int side = 0;
  switch (quadrant) {
    case BCC_UR:
      ys = curveRow;
      ye = u32(folding.Y[0]);
      side = 0;
      break;
    case BCC_LR:
      ys = curveRow;
      ye = u32(folding.Y[1]);
      side = 1;
      break;
    case BCC_UL:
      ys = u32(folding.Y[0]);
      ye = curveRow;
      side = 0;
      break;
    default:
      ys = u32(folding.Y[1]);
      ye = curveRow;
      side = 1;
      break;
  }
  const int32_t inset = side == 0 ? kInset : -kInset;

  const uint32_t n = ye - ys;
  uint32_t count = 0;
  uint32_t step = 0;
  if (n < 21) {
    count = n;
    step = n == 0 ? 0 : 1;
  } else {
    count = kMaxSamples;
    step = u32((uint64_t{n} + 10) / 20);
  }

  int32_t samples[kMaxSamples] = {};
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t r = u32(uint64_t{ys} + uint64_t{i} * step);
    const uint32_t column = BccSideProfileAt(profiles, mbr, side, int64_t{r});
    samples[i] = s32((int64_t{column} + inset) * f);
  }

  BccCurveCoefs found{};
  BccSearchCurveCoefs(&found, samples, count, s32(int64_t{ye} * f), s32(int64_t{ys} * f), s32(int64_t{step} * f), side);
  BccOutlineCoef& entry = coefs->Entry[quadrant];
  entry.CurveA = found.A;
  entry.CurveB = found.B;
  entry.CurveC = found.C;
}

void BccAnchorCurve(BccOutlineCoefs* coefs, const BccOutlinePoints& points, BccQuadrant quadrant, uint32_t f) {
  if (coefs == nullptr || quadrant > BCC_LL) return;
  BccOutlineCoef& entry = coefs->Entry[quadrant];
  const int32_t y = s32(int64_t{points.Quadrant[quadrant].Curve.Y} * f);
  const int32_t round = entry.LineA >= 0 ? 32768 : -32768;
  const int32_t line = s32(int64_t{asr(s32(int64_t{entry.LineA} * y + round), 16)} + entry.LineB);
  entry.CurveC = s32(int64_t{line} - CurveOffset(entry.CurveA, entry.CurveB, y));
}
