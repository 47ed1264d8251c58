// The bare-paper level of a deskewed book and the gain that lifts its shadows.
//
//   EstimateIllumination   column levels, the book's columns, the fold, the
//                          paper estimate and the gain
//
// Method. In the deskewed frame the fold runs along the columns, and so does
// the gutter shadow: it changes fast across the fold and slowly along it.
//  1. Upper envelope along the fold: the brightest pixel within
//     kEnvelopeInches up and down the column. Text lines are at most a line
//     pitch apart, so the envelope is bare paper wherever there is text; it
//     is never taken across the fold, so a sharp crease keeps its depth.
//  2. Each column's own level C: the kColumnRank quantile of its envelope
//     over the middle half of the rows.
//     Envelope pixels more than max(kOutlierLevels, kOutlierShare * C) below
//     it are not paper (figures, photographs, the lid beyond the page edge),
//     nor are those clearly above it (a white background); they are left out; the paper estimate P is the mean of the
//     remaining envelope within kSmoothInches along the column (C where none remain). A figure therefore gets the gain
//     of the paper around it: it is never hollowed out. Envelope pixels below the limit that the paper reaches
//     along the column without a step (at most kSoftStepLevels a row, over kSoftRunInches at least: a soft shadow
//     over blank paper) stay paper.
//  3. A thin dark column that is not the fold (a vertical rule, a column
//     separator) is closed across the columns, so that it is not taken for
//     shadowed paper and lifted to white.
//  4. The book is the longest run of columns whose level is at least
//     kBookShare of the scan's paper level (gaps as wide as a deep crease allowed); the fold
//     the darkest column in its middle part, when it is clearly darker than
//     the pages. Each page's own level is the median column level of its part
//     away from the fold; the gain is that level over P, luminance only.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "common/row_loops.h"
#include "restore/restore_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace restore {

namespace {

constexpr double kEnvelopeInches = 0.13;
constexpr double kColumnRank = 0.75;
constexpr double kOutlierLevels = 12;
constexpr double kOutlierShare = 0.10;
constexpr double kSmoothInches = 0.5;
constexpr double kSoftStepLevels = 12;    // an envelope falling by at most this per row (at 75 dpi) is shaded paper
constexpr double kSoftFloorShare = 0.55;  // ... down to this share of its column's level
constexpr double kSoftRunInches =
    1.5;  // ... over this much of the column at least (a cast shadow, not a figure's shading)
constexpr double kFoldKeepInches = 0.4;  // no closing this near the fold
constexpr double kBookGapInches = 0.6;
constexpr double kBookShare = 0.75;  // a book column's level, at least, as a share of the scan's
constexpr double kAboveLevels = 10;  // envelope this far above the column level: not paper (a white lid)
constexpr double kAboveShare = 0.06;
constexpr double kFoldDipShare = 0.12;    // fold at least this much darker than the paper on both sides
constexpr double kValleyInches = 1.5;     // ... within this distance
constexpr double kFloorEdgeInches = 0.2;  // ... its floor this near the middle part's end: the columns beyond looked at
constexpr double kOuterFoldShare = 0.1;   // a fold this near the book's side, at least (share of its columns)
constexpr double kOuterPaperShare = 0.9;  // ... and the paper beside it this bright (share of the book's level)
constexpr double kOuterValleyInches = 0.3;  // ... within this distance on either side
constexpr double kDeepOuterDips = 2.0;      // ... a valley this many dips deep may be half as wide as a rule
constexpr double kOuterDipShare = 0.10;     // ... and at least this much darker than the book (its narrow, steep
                                            // sides onto bright paper make up for the shallower dip)
constexpr double kAwayFromFoldInches = 1.0;
constexpr double kMinGain = 0.8, kMaxGain = 4.0;
constexpr double kShadeShare = 0.02;  // a column this much darker than its page's level is shadowed
constexpr double kShadeMargin = 0.3;  // a shadowed run is lifted this share of its width further

#if defined(__SSE2__)
/// All bits set in the lanes whose byte of b[0..3] is not 0.
inline __m128 ByteMask4(const uint8_t* b) {
  int32_t v = 0;
  std::memcpy(&v, b, 4);
  const __m128i zero = _mm_setzero_si128();
  const __m128i w = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(v), zero), zero);
  return _mm_castsi128_ps(_mm_xor_si128(_mm_cmpeq_epi32(w, zero), _mm_set1_epi32(-1)));
}

/// a where the mask is set, else b.
inline __m128 Select4(__m128 mask, __m128 a, __m128 b) {
  return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}
#endif

/// The state of an envelope cell in the paper estimate.
enum PaperState : uint8_t {
  kPaper = 0,     // within its column's paper levels
  kNotPaper = 1,  // void, or outside its column's levels
  kGrown = 2,     // outside them, but reached by the paper along the column without a step
};

/// The cells of one envelope row: kNotPaper where void or outside
/// lowest .. highest of their column, else kPaper.
BCC_ROW_FUNCTION void PaperStateRow(const uint8_t* __restrict e, const uint8_t* __restrict vm,
                                    const uint8_t* __restrict lowest, const uint8_t* __restrict highest, uint32_t n,
                                    uint8_t* __restrict state) {
  const auto one = [](uint8_t v, uint8_t m, uint8_t lo, uint8_t hi) {
    return static_cast<uint8_t>((m != 0) | (v < lo) | (v > hi));
  };
  size_t i = 0;
  for (; i + kBccRowChunk <= n; i += kBccRowChunk) {
    const uint8_t* __restrict ev = e + i;
    const uint8_t* __restrict m = vm + i;
    const uint8_t* __restrict lo = lowest + i;
    const uint8_t* __restrict hi = highest + i;
    uint8_t* __restrict o = state + i;
    for (size_t t = 0; t < kBccRowChunk; ++t) o[t] = one(ev[t], m[t], lo[t], hi[t]);
  }
  for (; i < n; ++i) state[i] = one(e[i], vm[i], lowest[i], highest[i]);
}

/// One step of the growing along the columns: a kNotPaper cell of row e
/// (not void, at most highest and at least floor of its column, at most
/// `step` below the cell of row `from`, which is paper) becomes kGrown.
BCC_ROW_FUNCTION void GrowPaperRow(const uint8_t* __restrict e, const uint8_t* __restrict from,
                                   const uint8_t* __restrict from_state, const uint8_t* __restrict vm,
                                   const uint8_t* __restrict highest, const uint8_t* __restrict floor, uint8_t step,
                                   uint32_t n, uint8_t* __restrict state) {
  const auto one = [step](uint8_t s, uint8_t v, uint8_t f, uint8_t fs, uint8_t m, uint8_t hi, uint8_t fl) {
    const bool grows = (s == kNotPaper) & (fs != kNotPaper) & (m == 0) & (v <= hi) & (v >= fl) &
                       (static_cast<uint8_t>(f - std::min(f, v)) <= step);
    return grows ? uint8_t{kGrown} : s;
  };
  size_t i = 0;
  for (; i + kBccRowChunk <= n; i += kBccRowChunk) {
    const uint8_t* __restrict ev = e + i;
    const uint8_t* __restrict fv = from + i;
    const uint8_t* __restrict fs = from_state + i;
    const uint8_t* __restrict m = vm + i;
    const uint8_t* __restrict hi = highest + i;
    const uint8_t* __restrict fl = floor + i;
    uint8_t* __restrict o = state + i;
    for (size_t t = 0; t < kBccRowChunk; ++t) o[t] = one(o[t], ev[t], fv[t], fs[t], m[t], hi[t], fl[t]);
  }
  for (; i < n; ++i) state[i] = one(state[i], e[i], from[i], from_state[i], vm[i], highest[i], floor[i]);
}

/// Adds the paper cells (not kNotPaper) of envelope row `in` to sum and
/// count, and takes away those of row `out` (either may be null).
BCC_ROW_FUNCTION void AddPaperRow(const uint8_t* __restrict in, const uint8_t* __restrict in_state,
                                  const uint8_t* __restrict out, const uint8_t* __restrict out_state, uint32_t n,
                                  int32_t* __restrict sum, int32_t* __restrict count) {
  size_t i = 0;
  if (in != nullptr && out != nullptr) {
    for (; i + kBccRowChunk <= n; i += kBccRowChunk) {
      const uint8_t* __restrict a = in + i;
      const uint8_t* __restrict as = in_state + i;
      const uint8_t* __restrict b = out + i;
      const uint8_t* __restrict bs = out_state + i;
      int32_t* __restrict s = sum + i;
      int32_t* __restrict c = count + i;
      for (size_t t = 0; t < kBccRowChunk; ++t) {
        const int32_t ta = as[t] != kNotPaper, tb = bs[t] != kNotPaper;
        s[t] += ta * a[t] - tb * b[t];
        c[t] += ta - tb;
      }
    }
  } else if (in != nullptr || out != nullptr) {
    const int32_t sign = in != nullptr ? 1 : -1;
    const uint8_t* __restrict row = in != nullptr ? in : out;
    const uint8_t* __restrict row_state = in != nullptr ? in_state : out_state;
    for (; i + kBccRowChunk <= n; i += kBccRowChunk) {
      const uint8_t* __restrict a = row + i;
      const uint8_t* __restrict as = row_state + i;
      int32_t* __restrict s = sum + i;
      int32_t* __restrict c = count + i;
      for (size_t t = 0; t < kBccRowChunk; ++t) {
        const int32_t take = sign * (as[t] != kNotPaper);
        s[t] += take * a[t];
        c[t] += take;
      }
    }
  }
  for (; i < n; ++i) {
    const int32_t ta = in != nullptr && in_state[i] != kNotPaper, tb = out != nullptr && out_state[i] != kNotPaper;
    sum[i] += (ta ? in[i] : 0) - (tb ? out[i] : 0);
    count[i] += ta - tb;
  }
}

/// e = max(e, v) (kMax) or min(e, v) over n floats.
template <bool kMax>
BCC_ROW_FUNCTION void FoldFloats(const float* __restrict v, float* __restrict e, uint32_t n) {
  size_t i = 0;
  for (; i + kBccRowChunk <= n; i += kBccRowChunk) {
    const float* __restrict a = v + i;
    float* __restrict o = e + i;
    for (size_t t = 0; t < kBccRowChunk; ++t) o[t] = (kMax ? a[t] > o[t] : a[t] < o[t]) ? a[t] : o[t];
  }
  for (; i < n; ++i) e[i] = (kMax ? v[i] > e[i] : v[i] < e[i]) ? v[i] : e[i];
}

/// p = sum / count per column, the column's level (as a float) where nothing
/// was counted. The division is done in floats: sum and count are whole
/// numbers below 2^24, so they are floats exactly, and the float quotient is
/// the double quotient rounded to a float (a double carries more than twice
/// a float's digits and two, so rounding twice never differs from once).
BCC_ROW_FUNCTION void MeanRow(const int32_t* __restrict sum, const int32_t* __restrict count,
                              const float* __restrict level, uint32_t n, float* __restrict p) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi32(1);
  for (; i + 4 <= n; i += 4) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sum + i));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(count + i));
    const __m128i counted = _mm_cmpgt_epi32(c, zero);
    const __m128i d = _mm_or_si128(_mm_and_si128(counted, c), _mm_andnot_si128(counted, one));
    const __m128 q = _mm_div_ps(_mm_cvtepi32_ps(s), _mm_cvtepi32_ps(d));
    const __m128 m = _mm_castsi128_ps(counted);
    _mm_storeu_ps(p + i, _mm_or_ps(_mm_and_ps(m, q), _mm_andnot_ps(m, _mm_loadu_ps(level + i))));
  }
#endif
  for (; i + kBccRowChunk <= n; i += kBccRowChunk) {
    const int32_t* __restrict s = sum + i;
    const int32_t* __restrict c = count + i;
    const float* __restrict l = level + i;
    float* __restrict o = p + i;
    for (size_t t = 0; t < kBccRowChunk; ++t)
      o[t] = c[t] > 0 ? static_cast<float>(s[t]) / static_cast<float>(c[t] > 0 ? c[t] : 1) : l[t];
  }
  for (; i < n; ++i) p[i] = count[i] > 0 ? static_cast<float>(sum[i]) / static_cast<float>(count[i]) : level[i];
}

/// The same in doubles, for windows of more than 2^24 / 255 rows.
void MeanRowWide(const int32_t* sum, const int32_t* count, const double* level, uint32_t n, float* p) {
  for (uint32_t i = 0; i < n; ++i)
    p[i] = static_cast<float>(count[i] > 0 ? double(sum[i]) / double(count[i]) : level[i]);
}

}  // namespace

/// The gain of one row (target over the paper estimate within kMinGain ..
/// kMaxGain on the book's columns, 1 elsewhere) and the normalised row. With
/// kOwn every column is a book column whose target is its own paper within
/// lo .. hi (target and book are not read).
template <bool kOwn>
BCC_ROW_FUNCTION void GainRow(const float* __restrict paper, const uint8_t* __restrict luma,
                              const double* __restrict target, const uint8_t* __restrict book, double lo, double hi,
                              uint32_t n, float* __restrict gain, uint8_t* __restrict normalised) {
  const auto one = [lo, hi](double p, uint8_t l, double t, uint8_t b, float* g_out, uint8_t* n_out) {
    if (kOwn) {
      t = p < lo ? lo : p > hi ? hi : p;
      b = 1;
    }
    const double g = b && p > 1 ? std::clamp(t / (p > 1 ? p : 1.0), kMinGain, kMaxGain) : 1.0;
    *g_out = static_cast<float>(g);
    *n_out = static_cast<uint8_t>(std::min(255.0, l * g + 0.5));
  };
  size_t i = 0;
#if defined(__SSE2__)
  // Four columns at a time in the same double operations (max(lo, v) and
  // min(hi, v) as the clamp: v where v is neither below nor above).
  const __m128d lo_g = _mm_set1_pd(kMinGain), hi_g = _mm_set1_pd(kMaxGain), unit = _mm_set1_pd(1.0);
  const __m128d half = _mm_set1_pd(0.5), top = _mm_set1_pd(255.0);
  const __m128d lo2 = _mm_set1_pd(lo), hi2 = _mm_set1_pd(hi);
  const __m128i zero = _mm_setzero_si128();
  for (; i + 4 <= n; i += 4) {
    const __m128 p4 = _mm_loadu_ps(paper + i);
    int32_t l4 = 0, b4 = 0;
    std::memcpy(&l4, luma + i, 4);
    if (!kOwn) std::memcpy(&b4, book + i, 4);
    const __m128i l32 = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(l4), zero), zero);
    const __m128i b32 =
        kOwn ? zero : _mm_cmpeq_epi32(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(b4), zero), zero), zero);
    const auto two = [&](__m128d p2, __m128i l2, __m128i not_book, const double* t, __m128i* v) {
      const __m128d on = _mm_andnot_pd(_mm_castsi128_pd(not_book), _mm_cmpgt_pd(p2, unit));
      // The own target: minpd(hi, p) is p > hi ? hi : p, then lo where p < lo.
      const __m128d below = _mm_cmplt_pd(p2, lo2);
      const __m128d t2 =
          kOwn ? _mm_or_pd(_mm_and_pd(below, lo2), _mm_andnot_pd(below, _mm_min_pd(hi2, p2))) : _mm_loadu_pd(t);
      const __m128d q = _mm_min_pd(hi_g, _mm_max_pd(lo_g, _mm_div_pd(t2, p2)));
      const __m128d g = _mm_or_pd(_mm_and_pd(on, q), _mm_andnot_pd(on, unit));
      *v = _mm_cvttpd_epi32(_mm_min_pd(_mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(l2), g), half), top));
      return _mm_cvtpd_ps(g);
    };
    __m128i v_lo, v_hi;
    const __m128 g_lo = two(_mm_cvtps_pd(p4), l32, _mm_unpacklo_epi32(b32, b32), target + i, &v_lo);
    const __m128 g_hi = two(_mm_cvtps_pd(_mm_movehl_ps(p4, p4)), _mm_shuffle_epi32(l32, 0xEE),
                            _mm_unpackhi_epi32(b32, b32), target + i + 2, &v_hi);
    _mm_storeu_ps(gain + i, _mm_movelh_ps(g_lo, g_hi));
    const __m128i v16 = _mm_packs_epi32(_mm_unpacklo_epi64(v_lo, v_hi), zero);
    const int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(v16, zero));
    std::memcpy(normalised + i, &bytes, 4);
  }
#endif
  for (; i + kBccRowChunk <= n; i += kBccRowChunk) {
    const float* __restrict p = paper + i;
    const uint8_t* __restrict l = luma + i;
    const double* __restrict t = target + i;
    const uint8_t* __restrict b = book + i;
    float* __restrict g = gain + i;
    uint8_t* __restrict o = normalised + i;
    for (size_t k = 0; k < kBccRowChunk; ++k)
      one(static_cast<double>(p[k]), l[k], kOwn ? 0.0 : t[k], kOwn ? 1 : b[k], g + k, o + k);
  }
  for (; i < n; ++i)
    one(static_cast<double>(paper[i]), luma[i], kOwn ? 0.0 : target[i], kOwn ? 1 : book[i], gain + i, normalised + i);
}

template void GainRow<false>(const float*, const uint8_t*, const double*, const uint8_t*, double, double, uint32_t,
                             float*, uint8_t*);
template void GainRow<true>(const float*, const uint8_t*, const double*, const uint8_t*, double, double, uint32_t,
                            float*, uint8_t*);

namespace {

/// out = 0 where vm is set, else v (n entries).
BCC_ROW_FUNCTION void ClearMasked(const uint8_t* __restrict v, const uint8_t* __restrict vm, size_t n,
                                  uint8_t* __restrict out) {
  size_t i = 0;
  for (; i + kBccRowChunk <= n; i += kBccRowChunk) {
    const uint8_t* __restrict a = v + i;
    const uint8_t* __restrict m = vm + i;
    uint8_t* __restrict o = out + i;
    for (size_t t = 0; t < kBccRowChunk; ++t) o[t] = m[t] ? 0 : a[t];
  }
  for (; i < n; ++i) out[i] = vm[i] ? 0 : v[i];
}

/// out = a where pick is set, else b (n entries).
BCC_ROW_FUNCTION void PickFloats(const uint8_t* __restrict pick, const float* __restrict a, const float* __restrict b,
                                 uint32_t n, float* __restrict out) {
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 4 <= n; i += 4)
    _mm_storeu_ps(out + i, Select4(ByteMask4(pick + i), _mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
#endif
  for (; i + kBccRowChunk <= n; i += kBccRowChunk) {
    const uint8_t* __restrict k = pick + i;
    const float* __restrict x = a + i;
    const float* __restrict y = b + i;
    float* __restrict o = out + i;
    for (size_t t = 0; t < kBccRowChunk; ++t) o[t] = k[t] ? x[t] : y[t];
  }
  for (; i < n; ++i) out[i] = pick[i] ? a[i] : b[i];
}

}  // namespace

/// p = (left + 2 centre + right) / 4 over row (n >= 1 entries, the ends
/// taking themselves for the missing neighbour), row itself where keep is set.
BCC_ROW_FUNCTION void SmoothAcross(const float* __restrict row, const uint8_t* __restrict keep, uint32_t n,
                                   float* __restrict p) {
  const auto one = [&](size_t i, float l, float r) { p[i] = keep[i] ? row[i] : (l + 2 * row[i] + r) / 4; };
  if (n == 0) return;
  if (n == 1) {
    one(0, row[0], row[0]);
    return;
  }
  one(0, row[0], row[1]);
  size_t i = 1;
#if defined(__SSE2__)
  // Four at a time: ((l + 2 c) + r) / 4 in the same order (2 c as c + c,
  // the quarter as a multiply: both exact).
  const __m128 quarter = _mm_set1_ps(0.25f);
  for (; i + 4 < n; i += 4) {
    const __m128 c = _mm_loadu_ps(row + i);
    const __m128 sum = _mm_add_ps(_mm_add_ps(_mm_loadu_ps(row + i - 1), _mm_add_ps(c, c)), _mm_loadu_ps(row + i + 1));
    _mm_storeu_ps(p + i, Select4(ByteMask4(keep + i), c, _mm_mul_ps(sum, quarter)));
  }
#endif
  for (; i + kBccRowChunk < n; i += kBccRowChunk) {
    // Each neighbour through its own pointer: c[t - 1] would add a wrapped offset at t = 0.
    const float* __restrict l = row + i - 1;
    const float* __restrict c = row + i;
    const float* __restrict r = row + i + 1;
    const uint8_t* __restrict k = keep + i;
    float* __restrict o = p + i;
    for (size_t t = 0; t < kBccRowChunk; ++t) o[t] = k[t] ? c[t] : (l[t] + 2 * c[t] + r[t]) / 4;
  }
  for (; i + 1 < n; ++i) one(i, row[i - 1], row[i + 1]);
  one(n - 1, row[n - 2], row[n - 1]);
}

namespace {

double Quantile(std::vector<double>& v, double q) {
  if (v.empty()) return 0;
  const size_t k = std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

/// 1. The upper envelope along each column (void pixels count as black).
bool Envelope(const RestorePlane& plane, uint8_t* envelope) {
  const uint32_t w = plane.width, h = plane.height;
  const size_t n = size_t{w} * h;
  const auto ra = static_cast<uint32_t>(std::max(1.0, std::round(kEnvelopeInches * plane.dpi)));
  RestoreBuffer<uint8_t> lit;
  if (!lit.TakeUnset(n)) return false;
  const uint8_t *vm = plane.void_mask.get(), *luma = plane.luma.get();
  ClearMasked(luma, vm, n, lit.get());
  return MaxDownColumns(lit.get(), w, h, ra, envelope);
}

/// 2. Each column's level: from a histogram of its envelope over the middle
/// half of the rows (where the pages are, clear of the notches the curled
/// page edges leave at the fold); then the scan's paper level.
bool ColumnLevels(const RestorePlane& plane, const uint8_t* envelope, RestoreIllumination* ill) {
  const uint32_t w = plane.width, h = plane.height;
  RestoreBuffer<uint32_t> hist;
  if (!hist.Take(size_t{w} * 256)) return false;
  // In blocks of columns, so that their histograms stay in the cache.
  constexpr uint32_t kBlock = 32;
  for (uint32_t i0 = 0; i0 < w; i0 += kBlock) {
    const uint32_t i1 = std::min(w, i0 + kBlock);
    for (uint32_t j = h / 4; j < h - h / 4; ++j) {
      const uint8_t* e = envelope + size_t{j} * w;
      const uint8_t* vm = plane.void_mask.get() + size_t{j} * w;
      for (uint32_t i = i0; i < i1; ++i)
        if (!vm[i]) ++hist[size_t{i} * 256 + e[i]];
    }
  }
  for (uint32_t i = 0; i < w; ++i) {
    const uint32_t* hc = hist.get() + size_t{i} * 256;
    uint32_t total = 0;
    for (int v = 0; v < 256; ++v) total += hc[v];
    double level = 0.0;
    if (total >= 8) {
      const auto rank = static_cast<uint32_t>(kColumnRank * total);
      uint32_t acc = 0;
      for (int v = 0; v < 256; ++v) {
        acc += hc[v];
        if (acc > rank) {
          level = v;
          break;
        }
      }
    }
    ill->column_level[i] = level;
  }
  std::vector<double> values;
  values.assign(ill->column_level.get(), ill->column_level.get() + w);
  ill->global_level = Quantile(values, 0.9);
  ill->has_book = ill->global_level >= 40;

  return true;
}

/// Half the width of the thin dark columns (rules) that are closed.
uint32_t ThinColumnRadius(const RestorePlane& plane) {
  return static_cast<uint32_t>(std::max(2L, std::lround(0.04 * plane.dpi)));
}

/// 4 (first half). The book's columns: the longest run at kBookShare of the
/// scan's level or more.
void FindBook(const RestorePlane& plane, RestoreIllumination* ill) {
  const uint32_t w = plane.width;
  const double half = ill->global_level * kBookShare;
  const auto gap = static_cast<uint32_t>(kBookGapInches * plane.dpi);
  uint32_t best_first = 0, best_last = 0;
  const uint32_t best_len = LongestRun(
      w, gap, [ill, half](uint32_t i) { return ill->column_level[i] >= half; }, &best_first, &best_last);
  ill->book_first = best_first;
  ill->book_last = best_last;
  if (best_len < 8) ill->has_book = false;
}

/// The fold: the darkest (smoothed) column level in the middle 60 % of the
/// book, when the paper rises clearly on both sides of it. A book photographed
/// with little of one page showing has its fold nearer the side: without a
/// fold in the middle, a narrow valley between kOuterFoldShare and 20 % of
/// the book from either side, with bare paper beyond it, is the fold.
void FindFold(const RestorePlane& plane, RestoreIllumination* ill) {
  const uint32_t best_first = ill->book_first, best_last = ill->book_last;
  std::vector<double> values;
  ill->fold_found = false;
  ill->fold_source = 0;
  if (!ill->has_book) return;
  const uint32_t len = best_last - best_first + 1;
  if (len < 8) return;
  const uint32_t s0 = best_first + len / 5, s1 = best_last - len / 5;
  values.assign(ill->column_level.get() + best_first, ill->column_level.get() + best_last + 1);
  const double book_level = Quantile(values, 0.5);
  const auto smoothed = [ill](uint32_t i) {
    return (ill->column_level[i - 1] + 2.0 * ill->column_level[i] + ill->column_level[i + 1]) / 4.0;
  };
  // A gutter is a valley: the paper rises clearly on both sides of it
  // within kValleyInches (a lighting gradient falls to one side only). The
  // rise, and the lower of the two peaks.
  const auto valley = static_cast<uint32_t>(kValleyInches * plane.dpi);
  // stop_darker: walking out from the floor, a column clearly darker than
  // it ends the side (a dark band with a bright sliver beyond is no rise).
  const double dip = kFoldDipShare * book_level;
  const auto rise_at = [&](uint32_t at, double lo, uint32_t reach, double* lower_peak, bool stop_darker = false) {
    double peaks[2] = {0, 0};
    for (int side = 0; side < 2; ++side) {
      const int64_t dir = side == 0 ? -1 : 1;
      for (int64_t i = int64_t{at} + dir, d = 1; i >= best_first && i <= best_last && d <= reach; i += dir, ++d) {
        if (stop_darker && i > 0 && i + 1 < int64_t{plane.width} && smoothed(uint32_t(i)) < lo - dip / 2) break;
        peaks[side] = std::max(peaks[side], ill->column_level[size_t(i)]);
      }
    }
    *lower_peak = std::min(peaks[0], peaks[1]);
    return *lower_peak - lo;
  };
  double lo = 1e9;
  uint32_t at = s0;
  for (uint32_t i = s0; i <= s1; ++i) {
    const double v = smoothed(i);
    if (v < lo) {
      lo = v;
      at = i;
    }
  }
  double peak = 0;
  double rise = rise_at(at, lo, valley, &peak);
  // A floor next to an end of the part searched is the valley's only when
  // the columns just beyond that end are no darker (else the valley goes on
  // deeper out there: a shading toward the book's side, not a fold).
  const auto edge = static_cast<uint32_t>(std::ceil(kFloorEdgeInches * plane.dpi));
  const auto deeper_beyond = [&](uint32_t end, int64_t dir) {
    for (int64_t i = int64_t{end} + dir, d = 1; i > best_first && i < best_last && d <= edge; i += dir, ++d)
      if (smoothed(uint32_t(i)) < lo) return true;
    return false;
  };
  bool found = (ill->refused_folds & kFoldInMiddle) == 0 && rise >= dip && at > s0 && at < s1 &&
               !(at < s0 + edge && deeper_beyond(s0, -1)) && !(at + edge > s1 && deeper_beyond(s1, 1));
  uint8_t source = found ? kFoldInMiddle : 0;
  // Without one there, the outer bands: the deepest valley that rises
  // within kOuterValleyInches on both sides (a shadow falling off to one
  // side, or ending at a page's edge, does not), bare paper beside it,
  // wider than a rule (a ruled frame is no fold); a valley kDeepOuterDips
  // times as deep as the fold's dip (a tight book's deep crease) need be
  // only half as wide.
  if (!found && (ill->refused_folds & kFoldNearSide) == 0) {
    const uint32_t margin = std::max<uint32_t>(2, static_cast<uint32_t>(kOuterFoldShare * len));
    const uint32_t o0 = best_first + margin, o1 = best_last - margin;
    const auto narrow = static_cast<uint32_t>(std::max(2.0, kOuterValleyInches * plane.dpi));
    const uint32_t rule = 2 * ThinColumnRadius(plane) + 1;
    const double outer_dip = kOuterDipShare * book_level;
    double best = 0;
    for (uint32_t i = o0; i <= o1; ++i) {
      if (i == s0) i = s1 + 1;  // the middle was searched above
      if (i > o1) break;
      const double v = smoothed(i);
      double p = 0;
      const double r = rise_at(i, v, narrow, &p, true);
      if (r < outer_dip || r <= best || p < kOuterPaperShare * book_level) continue;
      uint32_t a = i, b = i;
      while (a > best_first + 1 && smoothed(a - 1) <= v + r / 2) --a;
      while (b + 2 < best_last + 1 && smoothed(b + 1) <= v + r / 2) ++b;
      if (b - a + 1 < (r >= kDeepOuterDips * dip ? rule / 2 + 1 : rule)) continue;
      best = r;
      at = i;
      found = true;
      source = kFoldNearSide;
    }
  }
  if (found) {
    // Sub-column position from a parabola through the three levels.
    const double a = ill->column_level[at - 1], b = ill->column_level[at], c = ill->column_level[at + 1];
    const double den = a - 2 * b + c;
    const double off = den > 0 ? std::clamp(0.5 * (a - c) / den, -0.5, 0.5) : 0.0;
    ill->fold_found = true;
    ill->fold_source = source;
    ill->fold = at + 0.5 + off;
    ill->fold_level = b;
  }
}

/// Each page's own level, away from the fold.
void PageLevels(const RestorePlane& plane, RestoreIllumination* ill) {
  const uint32_t best_first = ill->book_first, best_last = ill->book_last;
  std::vector<double> values;
  const double away = kAwayFromFoldInches * plane.dpi;
  const auto side_level = [&](double from, double to) {
    values.clear();
    for (uint32_t i = best_first; i <= best_last; ++i) {
      if (i + 0.5 >= from && i + 0.5 <= to) values.push_back(ill->column_level[i]);
    }
    return values.size() >= 4 ? Quantile(values, 0.5) : -1.0;
  };
  if (ill->fold_found) {
    ill->level_left = side_level(best_first, ill->fold - away);
    ill->level_right = side_level(ill->fold + away, best_last + 1.0);
    if (ill->level_left < 0) ill->level_left = side_level(best_first, ill->fold - 2);
    if (ill->level_right < 0) ill->level_right = side_level(ill->fold + 2, best_last + 1.0);
  } else {
    ill->level_left = ill->level_right = side_level(best_first, best_last + 1.0);
  }
  if (ill->level_left <= 0) ill->level_left = ill->global_level;
  if (ill->level_right <= 0) ill->level_right = ill->global_level;
}

/// 2 (second half). The paper estimate: outliers out, mean along the column
/// (a sliding window over the rows, all columns at once).
bool PaperEstimate(const RestorePlane& plane, const uint8_t* envelope, RestoreIllumination* ill) {
  const uint32_t w = plane.width, h = plane.height;
  const auto rs = static_cast<uint32_t>(std::max(1.0, kSmoothInches * plane.dpi));
  // Paper levels of a column: lowest[i] .. highest[i] (whole levels: an
  // envelope value e is below the float limit c exactly when e < ceil(c)).
  // Column levels lie within 0 .. 255, so lowest is at most 243 and highest
  // at least 10: held as bytes (clamped to 0 .. 255) they keep every
  // comparison with an envelope byte. floor: the soft shadow's lowest level.
  RestoreBuffer<uint8_t> lowest, highest, floor;
  RestoreBuffer<int32_t> sum, count;
  if (!lowest.Take(w) || !highest.Take(w) || !floor.Take(w) || !sum.Take(w) || !count.Take(w)) return false;
  for (uint32_t i = 0; i < w; ++i) {
    const double c = ill->column_level[i];
    const auto lo =
        static_cast<int32_t>(std::ceil(static_cast<float>(c - std::max(kOutlierLevels, kOutlierShare * c))));
    const auto hi = static_cast<int32_t>(std::floor(static_cast<float>(c + std::max(kAboveLevels, kAboveShare * c))));
    lowest[i] = static_cast<uint8_t>(std::clamp(lo, 0, 255));
    highest[i] = static_cast<uint8_t>(std::clamp(hi, 0, 255));
    floor[i] = static_cast<uint8_t>(std::clamp(static_cast<int32_t>(std::ceil(kSoftFloorShare * c)), 0, 255));
  }
  // Not paper: outside the scan or the column's levels, unless the paper
  // goes on down to it along the column without a step (a soft shadow over
  // blank paper; a figure's envelope drops at its edge): grown, down the
  // rows and then up.
  RestoreBuffer<uint8_t> state;
  if (!state.TakeUnset(size_t{w} * h)) return false;
  const uint8_t* vm = plane.void_mask.get();
  for (uint32_t j = 0; j < h; ++j) {
    const size_t r = size_t{j} * w;
    PaperStateRow(envelope + r, vm + r, lowest.get(), highest.get(), w, state.get() + r);
  }
  const auto step = static_cast<int32_t>(std::max(1.0, std::round(kSoftStepLevels * 75.0 / plane.dpi)));
  const auto grow = [&](uint32_t j, uint32_t from) {
    const size_t r = size_t{j} * w, f = size_t{from} * w;
    GrowPaperRow(envelope + r, envelope + f, state.get() + f, vm + r, highest.get(), floor.get(),
                 static_cast<uint8_t>(std::min(step, 255)), w, state.get() + r);
  };
  for (uint32_t j = 1; j < h; ++j) grow(j, j - 1);
  for (uint32_t j = h - 1; j-- > 0;) grow(j, j + 1);
  // A grown run shorter than kSoftRunInches along its column is a figure's
  // shading, not a cast shadow: not paper. The runs are followed down all
  // columns at once, eight at a time while none starts or ends.
  const auto run_min = static_cast<uint32_t>(kSoftRunInches * plane.dpi);
  RestoreBuffer<uint8_t> open;
  RestoreBuffer<uint32_t> start;
  if (!open.Take(w) || !start.Take(w)) return false;
  const auto close = [&](uint32_t i, uint32_t end) {
    open[i] = 0;
    if (end - start[i] < run_min)
      for (uint32_t k = start[i]; k < end; ++k) state[size_t{k} * w + i] = kNotPaper;
  };
  const auto follow = [&](uint32_t j, uint32_t i) {
    const bool grown = state[size_t{j} * w + i] == kGrown;
    if (grown == (open[i] != 0)) return;
    if (grown) {
      open[i] = 1;
      start[i] = j;
    } else {
      close(i, j);
    }
  };
  for (uint32_t j = 0; j < h; ++j) {
    const uint8_t* row = state.get() + size_t{j} * w;
    uint32_t i = 0;
    for (; i + 8 <= w; i += 8) {
      uint64_t s8 = 0, o8 = 0;
      std::memcpy(&s8, row + i, 8);
      std::memcpy(&o8, open.get() + i, 8);
      // Bit 1 of each byte is set exactly on kGrown (0, 1, 2 are the states).
      if (((s8 >> 1) & 0x0101010101010101ull) == o8) continue;
      for (uint32_t t = i; t < i + 8; ++t) follow(j, t);
    }
    for (; i < w; ++i) follow(j, i);
  }
  for (uint32_t i = 0; i < w; ++i)
    if (open[i]) close(i, h);
  // The mean of the paper cells within rs rows along each column (the sums
  // at most 255 (2 rs + 1)).
  RestoreBuffer<float> level;
  if (!level.Take(w)) return false;
  for (uint32_t i = 0; i < w; ++i) level[i] = static_cast<float>(ill->column_level[i]);
  const bool in_floats = 255.0 * (2.0 * rs + 1) < 16777216.0;
  const uint8_t* st = state.get();
  const auto row_of = [&](const uint8_t* base, uint32_t k) { return base + size_t{k} * w; };
  for (uint32_t k = 0; k <= std::min(h - 1, rs); ++k)
    AddPaperRow(row_of(envelope, k), row_of(st, k), nullptr, nullptr, w, sum.get(), count.get());
  for (uint32_t j = 0; j < h; ++j) {
    const bool in = j > 0 && j + rs < h;
    const bool out = j > rs;
    if (in || out)
      AddPaperRow(in ? row_of(envelope, j + rs) : nullptr, in ? row_of(st, j + rs) : nullptr,
                  out ? row_of(envelope, j - rs - 1) : nullptr, out ? row_of(st, j - rs - 1) : nullptr, w, sum.get(),
                  count.get());
    float* p = ill->paper.get() + size_t{j} * w;
    if (in_floats)
      MeanRow(sum.get(), count.get(), level.get(), w, p);
    else
      MeanRowWide(sum.get(), count.get(), ill->column_level.get(), w, p);
  }
  return true;
}

/// 3. Thin dark columns closed (not near the fold), then a light smoothing
/// across.
bool CloseThinColumns(const RestorePlane& plane, RestoreIllumination* ill) {
  const uint32_t w = plane.width, h = plane.height;
  const uint32_t best_first = ill->book_first, best_last = ill->book_last;
  const uint32_t keep = static_cast<uint32_t>(kFoldKeepInches * plane.dpi);
  const uint32_t rc = ThinColumnRadius(plane);
  RestoreBuffer<float> row, grown, shrunk;
  RestoreBuffer<uint8_t> closed, at_fold;
  if (!row.Take(w) || !grown.Take(w) || !shrunk.Take(w) || !closed.Take(w) || !at_fold.Take(w)) return false;
  for (uint32_t i = 0; i < w; ++i) {
    const bool near_fold = ill->fold_found && std::fabs(i + 0.5 - ill->fold) < keep;
    closed[i] = i >= best_first && i <= best_last && !near_fold;
    // The crease keeps its depth: no smoothing right at the fold.
    at_fold[i] = ill->fold_found && std::fabs(i + 0.5 - ill->fold) < 3.0;
  }
  // Max, then min, over the columns within rc inside the book.
  const uint32_t bn = best_last - best_first + 1;
  float* g = grown.get() + best_first;
  float* m = shrunk.get() + best_first;
  for (uint32_t j = 0; j < h; ++j) {
    float* p = ill->paper.get() + size_t{j} * w;
    const float* pb = p + best_first;
    std::copy(pb, pb + bn, g);
    for (uint32_t d = 1; d <= rc && d < bn; ++d) {
      FoldFloats<true>(pb + d, g, bn - d);
      FoldFloats<true>(pb, g + d, bn - d);
    }
    std::copy(g, g + bn, m);
    for (uint32_t d = 1; d <= rc && d < bn; ++d) {
      FoldFloats<false>(g + d, m, bn - d);
      FoldFloats<false>(g, m + d, bn - d);
    }
    PickFloats(closed.get(), shrunk.get(), p, w, row.get());
    SmoothAcross(row.get(), at_fold.get(), w, p);
  }
  return true;
}

/// Where a column's paper is lifted to, row by row: left as it is (kOwn),
/// the page's level (kLevel), or the paper of columns c0 and c1 blended by w
/// (c0 == c1 for one).
struct ShadeTarget {
  enum Kind : uint8_t { kOwn, kLevel, kBeside } kind = kOwn;
  uint32_t c0 = 0, c1 = 0;
  double w = 0;
};

/// The targets of the columns first .. last of one side of the fold, whose
/// own level is `level`: the runs of shadowed columns (darker than the level
/// by more than kShadeShare), each taken kShadeMargin of its width further
/// where it does not end at the side's end, are lifted to the paper beside
/// them (both sides blended across the run; the one side for a run at an end;
/// the level when the run fills the side). Every other column is left alone.
void ShadeTargets(const RestoreIllumination& ill, uint32_t first, uint32_t last, double level, ShadeTarget* out) {
  for (uint32_t i = first; i <= last; ++i) out[i - first] = ShadeTarget{};
  const double dark = level * (1.0 - kShadeShare);
  uint32_t i = first;
  uint32_t covered = first;  // columns below this one already belong to a run
  while (i <= last) {
    if (ill.column_level[i] >= dark) {
      ++i;
      continue;
    }
    // The run, and the margin beyond it (a shadowed column within the margin
    // continues it).
    uint32_t b = i;
    while (b < last && ill.column_level[b + 1] < dark) ++b;
    const auto m = static_cast<uint32_t>(std::ceil(kShadeMargin * (b - i + 1)));
    const uint32_t a = i == first ? first : std::max(covered, i - std::min(i - first, m));
    uint32_t end = b == last ? last : std::min(last, b + m);
    for (uint32_t k = b + 1; k <= end; ++k)
      if (ill.column_level[k] < dark) end = std::min(last, k + m);
    b = end;
    const bool open0 = a == first, open1 = b == last;
    for (uint32_t k = a; k <= b; ++k) {
      ShadeTarget& t = out[k - first];
      if (open0 && open1) {
        t.kind = ShadeTarget::kLevel;
        continue;
      }
      t.kind = ShadeTarget::kBeside;
      t.c0 = open0 ? b + 1 : a - 1;
      t.c1 = open1 ? a - 1 : b + 1;
      t.w = t.c1 == t.c0 ? 0.0 : (k - t.c0) / double(t.c1 - t.c0);
    }
    covered = b + 1;
    i = b + 1;
  }
}

/// The target of unshadowed paper p on a page of level `level`: itself
/// within kShadeShare of the level, else the nearer end of that band.
inline double OwnTarget(double p, double level) {
  const double band = kShadeShare * level;
  return p < level - band ? level - band : p > level + band ? level + band : p;
}

/// The target of a column on row p of the paper estimate.
inline double TargetAt(const ShadeTarget& t, const float* p, uint32_t i, double level) {
  switch (t.kind) {
    case ShadeTarget::kOwn: return OwnTarget(static_cast<double>(p[i]), level);
    case ShadeTarget::kLevel: return level;
    case ShadeTarget::kBeside: break;
  }
  return OwnTarget(static_cast<double>(p[t.c0]), level) * (1 - t.w) +
         OwnTarget(static_cast<double>(p[t.c1]), level) * t.w;
}

/// 4 (second half). The gain, and the normalised image. Only shadowed paper
/// is lifted (to the paper beside the shadow, row by row); the rest of the
/// page keeps its own gentle tone.
bool GainAndNormalised(const RestorePlane& plane, RestoreIllumination* ill) {
  const uint32_t w = plane.width, h = plane.height;
  const uint32_t best_first = ill->book_first, best_last = ill->book_last;
  RestoreBuffer<double> target, blend;
  RestoreBuffer<uint8_t> book;
  RestoreBuffer<ShadeTarget> left, right;
  if (!target.Take(w) || !blend.Take(w) || !book.Take(w) || !left.Take(w) || !right.Take(w)) return false;
  // Each side's columns (the fold's own column on both), and how much of the
  // right-hand side's target a column takes.
  const uint32_t fold_col =
      ill->fold_found ? std::clamp(static_cast<uint32_t>(std::max(0.0, ill->fold)), best_first, best_last) : best_last;
  for (uint32_t i = 0; i < w; ++i) {
    book[i] = ill->has_book && i >= best_first && i <= best_last;
    blend[i] = ill->fold_found ? std::clamp(i + 0.5 - ill->fold + 0.5, 0.0, 1.0) : 0.0;
  }
  if (ill->has_book) {
    ShadeTargets(*ill, best_first, fold_col, ill->level_left, left.get());
    if (ill->fold_found) ShadeTargets(*ill, fold_col, best_last, ill->level_right, right.get());
  }
  const auto target_at = [&](const float* p, uint32_t i) {
    const double l = i <= fold_col ? TargetAt(left[i - best_first], p, i, ill->level_left) : 0.0;
    const double r = ill->fold_found && i >= fold_col ? TargetAt(right[i - fold_col], p, i, ill->level_right) : 0.0;
    return i < fold_col || !ill->fold_found ? l : i > fold_col ? r : l * (1 - blend[i]) + r * blend[i];
  };
  // The book's columns in runs: those left as they are on one side (their
  // targets, the band, taken with the gain), and those of other kinds.
  struct Run {
    uint32_t first, last;
    bool own;
    double lo, hi;
  };
  std::vector<Run> runs;
  if (ill->has_book) {
    const auto own_side = [&](uint32_t i) {
      if (ill->fold_found && i == fold_col) return 0;
      const bool on_left = i < fold_col || !ill->fold_found;
      const ShadeTarget& t = on_left ? left[i - best_first] : right[i - fold_col];
      return t.kind != ShadeTarget::kOwn ? 0 : on_left ? 1 : 2;
    };
    for (uint32_t i = best_first; i <= best_last; ++i) {
      const int side = own_side(i);
      if (i > best_first && own_side(i - 1) == side) {
        runs.back().last = i;
        continue;
      }
      const double level = side == 1 ? ill->level_left : ill->level_right;
      const double band = kShadeShare * level;
      runs.push_back(Run{i, i, side != 0, level - band, level + band});
    }
  }
  for (uint32_t j = 0; j < h; ++j) {
    const size_t row = size_t{j} * w;
    const float* p = ill->paper.get() + row;
    const uint8_t* luma = plane.luma.get() + row;
    float* gain = ill->gain.get() + row;
    uint8_t* normalised = ill->normalised.get() + row;
    // Columns a .. b - 1 from their targets.
    const auto from_targets = [&](uint32_t a, uint32_t b) {
      if (b > a)
        GainRow<false>(p + a, luma + a, target.get() + a, book.get() + a, 0.0, 0.0, b - a, gain + a, normalised + a);
    };
    // Beyond the book the gain is 1 and the row is its luminance (l + 0.5
    // rounds down to l).
    const auto unchanged = [&](uint32_t a, uint32_t b) {
      std::fill(gain + a, gain + b, 1.0f);
      std::copy(luma + a, luma + b, normalised + a);
    };
    if (runs.empty()) {
      unchanged(0, w);
      continue;
    }
    unchanged(0, best_first);
    for (const Run& run : runs) {
      const uint32_t a = run.first, n = run.last - run.first + 1;
      if (run.own) {
        GainRow<true>(p + a, luma + a, target.get() + a, book.get() + a, run.lo, run.hi, n, gain + a, normalised + a);
      } else {
        for (uint32_t i = a; i <= run.last; ++i) target[i] = target_at(p, i);
        from_targets(a, run.last + 1);
      }
    }
    unchanged(best_last + 1, w);
  }
  return true;
}

}  // namespace

bool EstimateIllumination(const RestorePlane& plane, RestoreIllumination* ill) {
  const uint32_t w = plane.width, h = plane.height;
  const size_t n = size_t{w} * h;
  if (!ill->column_level.Take(w) || !ill->paper.TakeUnset(n) || !ill->gain.TakeUnset(n) ||
      !ill->normalised.TakeUnset(n))
    return false;
  RestoreBuffer<uint8_t> envelope;
  if (!envelope.TakeUnset(n) || !Envelope(plane, envelope.get()) || !ColumnLevels(plane, envelope.get(), ill))
    return false;
  FindBook(plane, ill);
  FindFold(plane, ill);
  PageLevels(plane, ill);
  return PaperEstimate(plane, envelope.get(), ill) && (!ill->has_book || CloseThinColumns(plane, ill)) &&
         GainAndNormalised(plane, ill);
}

}  // namespace restore
