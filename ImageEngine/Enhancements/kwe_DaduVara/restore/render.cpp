// The restoration's one resampling pass: each page rendered from the scan
// through its mapping, the gain lifting the paper, whitening beyond the
// outline.
//
//   RenderPage         per output column the frame column, edge curve, scan
//                      point and gain row; then one of the two renderers:
//   RenderAlongLines   a book needing no turn beyond quarter turns: each output
//                      column reads one scan line, straight columns sixteen at
//                      a time
//   RenderTurned       a turned book: 64 x 64 tiles in bands along the scan's
//                      lines, fixed-point samples (bilinear, the weights
//                      steepened)
//   WhitenRows         the rows of a column beyond its edges
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/bcc_cpu.h"
#include "common/bcc_parallel.h"
#include "common/row_loops.h"
#include "platform/platform.h"
#include "restore/restore_internal.h"

#if BCC_CPU_DISPATCH
#include <immintrin.h>
#endif

namespace restore {

namespace {

/// RenderAlongLines' bands of sixteen columns at a time (off: every column
/// by itself, as the bands must match).
std::atomic<bool> gRenderInBands{true};

constexpr double kWhitenTolerance = 0.5;  // px beyond the fitted outline before whitening

/// Any ink in the 3 x 3 cells around plane cell (i, j)?
inline bool InkAround(const Analysis& a, int32_t i, int32_t j) {
  const int32_t w = int32_t(a.plane.width), h = int32_t(a.plane.height);
  if (i > 0 && j > 0 && i + 1 < w && j + 1 < h) {
    const uint8_t* r = a.edges.ink.get() + size_t(j - 1) * w + size_t(i - 1);
    const size_t s = size_t(w);
    return (r[0] | r[1] | r[2] | r[s] | r[s + 1] | r[s + 2] | r[2 * s] | r[2 * s + 1] | r[2 * s + 2]) != 0;
  }
  for (int32_t dj = -1; dj <= 1; ++dj)
    for (int32_t di = -1; di <= 1; ++di) {
      const int32_t x = i + di, y = j + dj;
      if (x >= 0 && y >= 0 && x < w && y < h && a.edges.ink[size_t(y) * w + size_t(x)]) return true;
    }
  return false;
}

/// Below this share of the paper level around it an output pixel counts as
/// print: the whitening leaves it.
constexpr double kPrintShare = 0.75;

/// No whitening (above every level).
constexpr int32_t kWhitenNone = 256;

/// The whitening of plane cell (i, j): kWhitenNone when it is not background,
/// has ink beside it, or lies beyond the top or bottom edge at least
/// paper_lit bright with such a cell beyond it; else the level from which its pixels are whitened:
/// 0 (every pixel) unless strokes lie beside it on paper at least paper_lit
/// bright (print on shaded paper the background took in beyond an edge; away
/// is -1 beyond the top one, 1 beyond the bottom one, 0 beside the page),
/// where only the pixels as light as that paper are.
inline int32_t WhitenFrom(const Analysis& a, int32_t i, int32_t j, int32_t away, double paper_lit) {
  const int32_t w = int32_t(a.plane.width), h = int32_t(a.plane.height);
  if (!a.edges.background[size_t(j) * size_t(w) + size_t(i)] || InkAround(a, i, j)) return kWhitenNone;
  if (away == 0) return 0;  // beyond the paper's sides lies no print of the page
  const auto at = [w](int32_t x, int32_t y) { return size_t(y) * size_t(w) + size_t(x); };
  // Paper-bright itself, and so is the cell further from the page: shaded
  // paper (a page's corner curling away from the light) the background took
  // in beyond the edge, left as it is. (The edge's own cells, half paper,
  // have the lid beyond them.)
  const int32_t beyond = j + away;
  if (a.ill.normalised[at(i, j)] >= paper_lit && beyond >= 0 && beyond < h &&
      a.ill.normalised[at(i, beyond)] >= paper_lit)
    return kWhitenNone;
  bool stroke = false;
  for (int32_t y = std::max(j - 1, 0); y <= std::min(j + 1, h - 1) && !stroke; ++y)
    for (int32_t x = std::max(i - 1, 0); x <= std::min(i + 1, w - 1); ++x) stroke = stroke || a.edges.stroke[at(x, y)];
  if (!stroke) return 0;
  // The paper near it: the brightest cell as near as the strokes' own test looks.
  const int32_t r = int32_t(kStrokeNearRadius);
  int32_t paper = 0;
  for (int32_t y = std::max(j - r, 0); y <= std::min(j + r, h - 1); ++y)
    for (int32_t x = std::max(i - r, 0); x <= std::min(i + r, w - 1); ++x)
      paper = std::max<int32_t>(paper, a.ill.normalised[at(x, y)]);
  if (paper < paper_lit) return 0;
  // Paper-bright background a little further from the page down the column:
  // the print lies on shaded paper; a page's edge on a dark lid has none
  // beyond it, and its dark rim is whitened whole.
  bool shaded_paper = false;
  for (int32_t d = kShadedPaperNear; d <= kShadedPaperReach && !shaded_paper; ++d) {
    const int32_t y = j + away * d;
    if (y < 0 || y >= h) break;
    shaded_paper = a.edges.background[at(i, y)] && a.ill.normalised[at(i, y)] >= paper_lit;
  }
  if (!shaded_paper) return 0;
  return int32_t(std::ceil(kPrintShare * paper));
}

/// The per-column mapping of a page worked out by RenderPage: frame column,
/// edge curve, scan point and gain row as linear functions of yy.
struct PageColumns {
  const double *X, *T, *B, *Sx, *SxStep, *Sy, *SyStep, *Gy, *GyStep;
  const int32_t *I0, *I1;
  const float* Fx;
};

constexpr uint32_t kBandColumns = 16;  // output columns rendered together
constexpr int kPosBits = 24;           // fixed-point positions along a scan line
constexpr int kGainBits = 12;          // fixed-point gains

#if defined(__SSE2__)
/// r[y] = byte y of the 16 rows at in (in_stride apart): a 16 x 16 transposition.
inline void Transpose16(const uint8_t* in, ptrdiff_t in_stride, __m128i r[16]) {
  __m128i a[16], b[16];
  for (int k = 0; k < 16; ++k) a[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + in_stride * k));
  for (int k = 0; k < 8; ++k) {
    b[2 * k] = _mm_unpacklo_epi8(a[2 * k], a[2 * k + 1]);
    b[2 * k + 1] = _mm_unpackhi_epi8(a[2 * k], a[2 * k + 1]);
  }
  for (int m = 0; m < 4; ++m) {
    a[4 * m] = _mm_unpacklo_epi16(b[4 * m], b[4 * m + 2]);
    a[4 * m + 1] = _mm_unpackhi_epi16(b[4 * m], b[4 * m + 2]);
    a[4 * m + 2] = _mm_unpacklo_epi16(b[4 * m + 1], b[4 * m + 3]);
    a[4 * m + 3] = _mm_unpackhi_epi16(b[4 * m + 1], b[4 * m + 3]);
  }
  for (int n = 0; n < 2; ++n)
    for (int q = 0; q < 4; ++q) {
      b[8 * n + 2 * q] = _mm_unpacklo_epi32(a[8 * n + q], a[8 * n + 4 + q]);
      b[8 * n + 2 * q + 1] = _mm_unpackhi_epi32(a[8 * n + q], a[8 * n + 4 + q]);
    }
  for (int k = 0; k < 8; ++k) {
    r[2 * k] = _mm_unpacklo_epi64(b[k], b[8 + k]);
    r[2 * k + 1] = _mm_unpackhi_epi64(b[k], b[8 + k]);
  }
}

/// Eight gains of a band's gain table row g at fraction t (8 bits, shifted
/// 7): g + ((next - g) t) >> 8, next the following row, as RenderRun works
/// it out; the difference doubled fits 16 bits (gains 0.8 to 4 in kGainBits).
inline __m128i TableGains(const __m128i* g, __m128i t) {
  const __m128i g0 = _mm_loadu_si128(g), d = _mm_sub_epi16(_mm_loadu_si128(g + 2), g0);
  return _mm_add_epi16(g0, _mm_mulhi_epi16(_mm_add_epi16(d, d), t));
}

/// The gains of sixteen columns at output row y, in two halves of eight:
/// the band's gain table gb (per plane row, 16 columns, the last row twice)
/// at plane row gpos + y * gstep (16 fraction bits, clamped to gain_max).
inline void BandGains(const int16_t* gb, int64_t gpos, int64_t gstep, int64_t gain_max, uint32_t y, __m128i* lo,
                      __m128i* hi) {
  int64_t gp = gpos + gstep * y;
  gp = gp < 0 ? 0 : gp > gain_max ? gain_max : gp;
  const size_t j0 = static_cast<size_t>(gp >> 16) * 16;
  const __m128i t = _mm_set1_epi16(static_cast<int16_t>(((gp >> 8) & 255) << 7));
  const __m128i* g = reinterpret_cast<const __m128i*>(gb + j0);
  *lo = TableGains(g, t);
  *hi = TableGains(g + 1, t);
}

/// gb[j * 16 + c] = g[c][j] for j < n: sixteen gain columns into the rows of
/// a band's gain table (the gains lie within 16 bits: 0.8 to 4 in kGainBits).
void TableFromColumns(const int32_t* const g[16], uint32_t n, int16_t* gb) {
  uint32_t j = 0;
  for (; j + 4 <= n; j += 4) {
    __m128i t[4][4];  // t[q][k]: row j + k of columns 4 q .. 4 q + 3
    for (int q = 0; q < 4; ++q) {
      const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g[4 * q] + j));
      const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g[4 * q + 1] + j));
      const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g[4 * q + 2] + j));
      const __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g[4 * q + 3] + j));
      const __m128i a0 = _mm_unpacklo_epi32(r0, r1), a1 = _mm_unpacklo_epi32(r2, r3);
      const __m128i a2 = _mm_unpackhi_epi32(r0, r1), a3 = _mm_unpackhi_epi32(r2, r3);
      t[q][0] = _mm_unpacklo_epi64(a0, a1);
      t[q][1] = _mm_unpackhi_epi64(a0, a1);
      t[q][2] = _mm_unpacklo_epi64(a2, a3);
      t[q][3] = _mm_unpackhi_epi64(a2, a3);
    }
    for (int k = 0; k < 4; ++k) {
      __m128i* o = reinterpret_cast<__m128i*>(gb + size_t{j + k} * 16);
      _mm_storeu_si128(o, _mm_packs_epi32(t[0][k], t[1][k]));
      _mm_storeu_si128(o + 1, _mm_packs_epi32(t[2][k], t[3][k]));
    }
  }
  for (; j < n; ++j)
    for (uint32_t c = 0; c < 16; ++c) gb[size_t{j} * 16 + c] = static_cast<int16_t>(g[c][j]);
}

/// Sixteen grey columns copied from scan lines src0 + c * delta (c = 0 ..
/// 15), row y reading pixel pos + y of each (pixels `along` bytes apart on
/// a line: 1 on the scan's rows, its stride down its columns), times the
/// gain (BandGains). Rows outside [first, end) are white. The same bytes as
/// RenderRun<1, true>, sixteen at a time.
void RenderCopyBand16(const uint8_t* src0, ptrdiff_t delta, ptrdiff_t along, int64_t pos, int64_t gpos, int64_t gstep,
                      int64_t gain_max, const int16_t* gb, uint32_t first, uint32_t end, uint32_t rows, uint8_t* out,
                      size_t out_stride) {
  for (uint32_t y = 0; y < first; ++y) std::memset(out + y * out_stride, 255, 16);
  for (uint32_t y = end; y < rows; ++y) std::memset(out + y * out_stride, 255, 16);
  const __m128i zero = _mm_setzero_si128();
  // Row y: (v g + 2^11) >> 12 as ((32 v g) >> 16 + 1) >> 1.
  const auto finish = [&](__m128i v, uint32_t y) {
    __m128i g_lo, g_hi;
    BandGains(gb, gpos, gstep, gain_max, y, &g_lo, &g_hi);
    const __m128i v_lo = _mm_slli_epi16(_mm_unpacklo_epi8(v, zero), 5);
    const __m128i v_hi = _mm_slli_epi16(_mm_unpackhi_epi8(v, zero), 5);
    const __m128i o_lo = _mm_avg_epu16(_mm_mulhi_epu16(v_lo, g_lo), zero);
    const __m128i o_hi = _mm_avg_epu16(_mm_mulhi_epu16(v_hi, g_hi), zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + y * out_stride), _mm_packus_epi16(o_lo, o_hi));
  };
  uint32_t y = first;
  if (along == 1) {
    // Lines along the scan's rows: sixteen rows of sixteen lines at a time.
    for (; y + 16 <= end; y += 16) {
      __m128i r[16];
      Transpose16(src0 + pos + y, delta, r);
      for (uint32_t k = 0; k < 16; ++k) finish(r[k], y + k);
    }
  } else if (delta == 1) {
    // Lines down neighbouring columns of the scan: a row is sixteen pixels side by side.
    for (; y < end; ++y) finish(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src0 + (pos + y) * along)), y);
  }
  for (; y < end; ++y) {
    uint8_t v[16];
    for (int c = 0; c < 16; ++c) v[c] = src0[delta * c + (pos + y) * along];
    finish(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v)), y);
  }
}

/// luma (below 2^16, 32-bit lanes) (gain - 1) + kHalf, the gains' excess
/// over 1 given as pairs (2 d, d) of 16-bit lanes.
inline __m128i LumaLift4(__m128i luma, __m128i dd) {
  const __m128i split =
      _mm_or_si128(_mm_srli_epi32(luma, 1), _mm_slli_epi32(_mm_and_si128(luma, _mm_set1_epi32(1)), 16));
  return _mm_add_epi32(_mm_madd_epi16(split, dd), _mm_set1_epi32(1 << (kGainBits + 7)));
}

/// The lift that RenderRun<3, true> adds to each channel of eight pixels
/// (channels r, g, b and the gains in 16-bit lanes): luma (gain - 1) in
/// kGainBits + 8 fraction bits, rounded. luma < 2^16 does not fit a signed
/// lane, so luma gain' is taken as (luma >> 1) (2 gain') + (luma & 1) gain'.
inline __m128i ColourLift8(__m128i r, __m128i g, __m128i b, __m128i gain) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i k_rg = _mm_set1_epi32((9617 << 16) | 4899), k_b = _mm_set1_epi32(1868);
  const __m128i d = _mm_sub_epi16(gain, _mm_set1_epi16(1 << kGainBits));
  const __m128i d2 = _mm_add_epi16(d, d);
  const auto four = [&](__m128i rg, __m128i b0, __m128i dd) {
    const __m128i luma = _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(rg, k_rg), _mm_madd_epi16(b0, k_b)), 6);
    return _mm_srai_epi32(LumaLift4(luma, dd), kGainBits + 8);
  };
  const __m128i lo = four(_mm_unpacklo_epi16(r, g), _mm_unpacklo_epi16(b, zero), _mm_unpacklo_epi16(d2, d));
  const __m128i hi = four(_mm_unpackhi_epi16(r, g), _mm_unpackhi_epi16(b, zero), _mm_unpackhi_epi16(d2, d));
  return _mm_packs_epi32(lo, hi);
}

/// Sixteen colour pixels (one byte vector per channel) stored as 48 bytes
/// r g b r g b ...
inline void StoreRgb16(__m128i r, __m128i g, __m128i b, uint8_t* out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i rg_lo = _mm_unpacklo_epi8(r, g), rg_hi = _mm_unpackhi_epi8(r, g);
  const __m128i b_lo = _mm_unpacklo_epi8(b, zero), b_hi = _mm_unpackhi_epi8(b, zero);
  // Four pixels as r g b 0 words, then two to a 64-bit lane as six bytes.
  const __m128i words[4] = {_mm_unpacklo_epi16(rg_lo, b_lo), _mm_unpackhi_epi16(rg_lo, b_lo),
                            _mm_unpacklo_epi16(rg_hi, b_hi), _mm_unpackhi_epi16(rg_hi, b_hi)};
  const __m128i low = _mm_set1_epi64x(0xFFFFFF), high = _mm_set1_epi64x(0xFFFFFF000000);
  uint8_t packed[56];
  for (int k = 0; k < 4; ++k) {
    const __m128i q = _mm_or_si128(_mm_and_si128(words[k], low), _mm_and_si128(_mm_srli_epi64(words[k], 8), high));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(packed + 12 * k), q);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(packed + 12 * k + 6), _mm_srli_si128(q, 8));
  }
  std::memcpy(out, packed, 48);
}

/// Asks for the 48 bytes at p, a row read or written sixteen rows on (rows
/// of a page or a scan lie too far apart for the processor to see them
/// coming).
inline void PrefetchRow48(const uint8_t* p) {
  _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0);
  _mm_prefetch(reinterpret_cast<const char*>(p + 47), _MM_HINT_T0);
}

/// The scan's pixels of RenderCopyBand16Colour's columns from row y on, a
/// vector of sixteen columns per channel: t[3 k + ch] channel ch of row
/// y + k. Returns the rows read: sixteen at a time where the lines are the
/// scan's rows and `end` allows, else one; asking for the output rows (and
/// the scan's, when side by side) sixteen rows on.
inline uint32_t ReadCopyRows(const uint8_t* src0, ptrdiff_t delta, ptrdiff_t along, int64_t pos, uint32_t y,
                             uint32_t end, const uint8_t* out, size_t out_stride, __m128i t[48]) {
  if (along == 3 && y + 16 <= end) {
    for (uint32_t k = 16; k < 32; ++k) PrefetchRow48(out + (y + k) * out_stride);
    // Byte k of the 48 read from each line: pixel k / 3, channel k % 3.
    const uint8_t* s = src0 + (pos + y) * 3;
    Transpose16(s, delta, t);
    Transpose16(s + 16, delta, t + 16);
    Transpose16(s + 32, delta, t + 32);
    return 16;
  }
  PrefetchRow48(out + (y + 16) * out_stride);
  if (delta == 3) PrefetchRow48(src0 + (pos + y + 16) * along);
  uint8_t v[3][16];
  for (int c = 0; c < 16; ++c)
    for (int ch = 0; ch < 3; ++ch) v[ch][c] = src0[delta * c + (pos + y) * along + ch];
  for (int ch = 0; ch < 3; ++ch) t[ch] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v[ch]));
  return 1;
}

/// Sixteen colour columns copied as RenderCopyBand16 copies grey ones, the
/// gain lifting each pixel's luminance (the same bytes as RenderRun<3, true>).
void RenderCopyBand16Colour(const uint8_t* src0, ptrdiff_t delta, ptrdiff_t along, int64_t pos, int64_t gpos,
                            int64_t gstep, int64_t gain_max, const int16_t* gb, uint32_t first, uint32_t end,
                            uint32_t rows, uint8_t* out, size_t out_stride) {
  for (uint32_t y = 0; y < first; ++y) std::memset(out + y * out_stride, 255, 48);
  for (uint32_t y = end; y < rows; ++y) std::memset(out + y * out_stride, 255, 48);
  const __m128i zero = _mm_setzero_si128();
  const auto finish = [&](__m128i r, __m128i g, __m128i b, uint32_t y) {
    __m128i g_lo, g_hi;
    BandGains(gb, gpos, gstep, gain_max, y, &g_lo, &g_hi);
    const __m128i r_lo = _mm_unpacklo_epi8(r, zero), r_hi = _mm_unpackhi_epi8(r, zero);
    const __m128i gg_lo = _mm_unpacklo_epi8(g, zero), gg_hi = _mm_unpackhi_epi8(g, zero);
    const __m128i b_lo = _mm_unpacklo_epi8(b, zero), b_hi = _mm_unpackhi_epi8(b, zero);
    const __m128i lift_lo = ColourLift8(r_lo, gg_lo, b_lo, g_lo), lift_hi = ColourLift8(r_hi, gg_hi, b_hi, g_hi);
    StoreRgb16(_mm_packus_epi16(_mm_add_epi16(r_lo, lift_lo), _mm_add_epi16(r_hi, lift_hi)),
               _mm_packus_epi16(_mm_add_epi16(gg_lo, lift_lo), _mm_add_epi16(gg_hi, lift_hi)),
               _mm_packus_epi16(_mm_add_epi16(b_lo, lift_lo), _mm_add_epi16(b_hi, lift_hi)), out + y * out_stride);
  };
  __m128i t[48];
  for (uint32_t y = first; y < end;) {
    const uint32_t n = ReadCopyRows(src0, delta, along, pos, y, end, out, out_stride, t);
    for (uint32_t k = 0; k < n; ++k) finish(t[3 * k], t[3 * k + 1], t[3 * k + 2], y + k);
    y += n;
  }
}

#if BCC_CPU_DISPATCH
/// Byte shuffles between sixteen pixels' channels (a vector each) and
/// their 48 bytes r g b r g b ...: to store, mask[m][ch] puts channel ch in
/// bytes 16 m .. 16 m + 15; to split, mask[ch][m] takes channel ch out of
/// them.
struct RgbMasks {
  alignas(16) int8_t mask[3][3][16];
};
constexpr RgbMasks MakeRgbMasks(bool split) {
  RgbMasks r{};
  for (auto& a : r.mask)
    for (auto& b : a)
      for (int8_t& v : b) v = -128;
  for (int p = 0; p < 16; ++p)
    for (int ch = 0; ch < 3; ++ch) {
      const int at = 3 * p + ch, m = at / 16, k = at % 16;
      if (split) {
        r.mask[ch][m][p] = static_cast<int8_t>(k);
      } else {
        r.mask[m][ch][k] = static_cast<int8_t>(p);
      }
    }
  return r;
}
constexpr RgbMasks kRgbMasks = MakeRgbMasks(false), kSplitMasks = MakeRgbMasks(true);

/// The channels of sixteen pixels side by side at p (48 bytes), a vector each.
__attribute__((target("avx2"))) inline void SplitRgb16Avx2(const uint8_t* p, __m128i rgb[3]) {
  const __m128i a[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p) + 1),
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p) + 2)};
  for (int ch = 0; ch < 3; ++ch) {
    const auto mask = [ch](int m) { return _mm_load_si128(reinterpret_cast<const __m128i*>(kSplitMasks.mask[ch][m])); };
    rgb[ch] = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a[0], mask(0)), _mm_shuffle_epi8(a[1], mask(1))),
                           _mm_shuffle_epi8(a[2], mask(2)));
  }
}

/// StoreRgb16 by byte shuffles.
__attribute__((target("avx2"))) inline void StoreRgb16Avx2(__m128i r, __m128i g, __m128i b, uint8_t* out) {
  for (int m = 0; m < 3; ++m) {
    const auto mask = [m](int ch) { return _mm_load_si128(reinterpret_cast<const __m128i*>(kRgbMasks.mask[m][ch])); };
    const __m128i v = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(r, mask(0)), _mm_shuffle_epi8(g, mask(1))),
                                   _mm_shuffle_epi8(b, mask(2)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out) + m, v);
  }
}
#endif
#endif

/// Writes `columns` rendered grey columns (each `rows` pixels, `line` bytes
/// apart in lines) into the page as its columns x0 ...
void WriteBand(const uint8_t* lines, size_t line, uint32_t columns, uint32_t rows, uint8_t* page, uint32_t page_width,
               uint32_t x0) {
  const size_t stride = page_width;
  uint32_t y = 0;
#if defined(__SSE2__)
  if (columns == 16)
    for (; y + 16 <= rows; y += 16) {
      __m128i r[16];
      Transpose16(lines + y, static_cast<ptrdiff_t>(line), r);
      for (size_t k = 0; k < 16; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(page + (y + k) * stride + x0), r[k]);
    }
#endif
  for (; y < rows; ++y) {
    uint8_t* o = page + size_t{y} * stride + x0;
    const uint8_t* in = lines + y;
    for (uint32_t c = 0; c < columns; ++c, in += line) o[c] = *in;
  }
}

/// v clamped to 0..255.
inline uint8_t ClampByte(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

/// gc = g0 + fx (g1 - g0), rounded, over n entries (a loop the compiler runs
/// several entries at a time).
BCC_ROW_FUNCTION void BlendColumns(const float* __restrict g0, const float* __restrict g1, float fx, uint32_t n,
                                   int32_t* __restrict gc) {
  for (uint32_t j = 0; j < n; ++j) gc[j] = static_cast<int32_t>(g0[j] + fx * (g1[j] - g0[j]) + 0.5f);
}

/// d[j] = g[j + 1] - g[j] for j < n - 1, d[n - 1] = 0.
BCC_ROW_FUNCTION void Differences(const int32_t* __restrict g, uint32_t n, int32_t* __restrict d) {
  size_t j = 0;
  for (; j + kBccRowChunk < n; j += kBccRowChunk) {
    const int32_t* __restrict a = g + j;
    int32_t* __restrict o = d + j;
    for (size_t t = 0; t < kBccRowChunk; ++t) o[t] = a[t + 1] - a[t];
  }
  for (; j + 1 < n; ++j) d[j] = g[j + 1] - g[j];
  d[n - 1] = 0;
}

/// floor(a / b) for b > 0.
inline int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

/// The rows y of [0, rows) with lo < start + y * step < hi: [*first, *end).
void RowsInside(int64_t start, int64_t step, int64_t lo, int64_t hi, uint32_t rows, uint32_t* first, uint32_t* end) {
  int64_t a = 0, b = rows;
  if (step == 0) {
    if (!(lo < start && start < hi)) b = 0;
  } else if (step > 0) {
    a = FloorDiv(lo - start, step) + 1;
    b = -FloorDiv(start - hi, step);  // ceil((hi - start) / step)
  } else {
    a = FloorDiv(start - hi, -step) + 1;
    b = -FloorDiv(lo - start, -step);  // ceil((start - lo) / -step)
  }
  a = std::clamp<int64_t>(a, 0, rows);
  b = std::clamp<int64_t>(b, a, rows);
  *first = static_cast<uint32_t>(a);
  *end = static_cast<uint32_t>(b);
}

/// Writes a sample v (8 fraction bits a channel) lifted by gain g
/// (kGainBits fraction bits): grey times the gain; colour with the gain
/// lifting its luminance, the lift added to each channel.
template <uint8_t kChannels>
inline void PutLifted(const int32_t* v, int32_t g, uint8_t* out) {
  constexpr int32_t kHalf = 1 << (kGainBits + 7);
  if constexpr (kChannels == 1) {
    out[0] = ClampByte((v[0] * g + kHalf) >> (kGainBits + 8));
  } else {
    const int32_t luma = (v[0] * 4899 + v[1] * 9617 + v[2] * 1868) >> 14;
    const int32_t lift = luma * (g - (1 << kGainBits)) + kHalf;
    for (uint8_t c = 0; c < kChannels; ++c) out[c] = ClampByte(((v[c] << kGainBits) + lift) >> (kGainBits + 8));
  }
}

/// One run of a column: rows [first, end) of the line buffer `out`, the scan
/// line at `src` (`step` bytes a pixel, `length` pixels), position
/// pos + y * pstep (kPosBits fraction bits; whole pixels when kCopy), gain
/// from the gain column gc / its differences dc at plane row gpos + y * gstep
/// (16 fraction bits, clamped to gain_max).
template <uint8_t kChannels, bool kCopy>
void RenderRun(const uint8_t* src, ptrdiff_t step, uint32_t length, int64_t pos, int64_t pstep, const int32_t* gc,
               const int32_t* dc, int64_t gpos, int64_t gstep, int64_t gain_max, uint32_t first, uint32_t end,
               uint8_t* out, size_t ystep) {
  constexpr int32_t kHalf = 1 << (kGainBits + 7);
  pos += pstep * first;
  gpos += gstep * first;
  out += first * ystep;
  for (uint32_t y = first; y < end; ++y, pos += pstep, gpos += gstep, out += ystep) {
    const int64_t gp = gpos < 0 ? 0 : gpos > gain_max ? gain_max : gpos;
    const auto j0 = static_cast<size_t>(gp >> 16);
    const int32_t g = gc[j0] + ((dc[j0] * static_cast<int32_t>((gp >> 8) & 255)) >> 8);
    if constexpr (kCopy && kChannels == 3) {
      // Whole values: (s << 20 + lift) >> 20 is s + (lift >> 20).
      const uint8_t* s = src + pos * step;
      const int32_t luma = (s[0] * 4899 + s[1] * 9617 + s[2] * 1868) >> 6;
      const int32_t lift = (luma * (g - (1 << kGainBits)) + kHalf) >> (kGainBits + 8);
      out[0] = ClampByte(s[0] + lift);
      out[1] = ClampByte(s[1] + lift);
      out[2] = ClampByte(s[2] + lift);
      continue;
    }
    // The value in 8 fraction bits.
    int32_t v[kChannels];
    if constexpr (kCopy) {
      const uint8_t* s = src + pos * step;
      for (uint8_t c = 0; c < kChannels; ++c) v[c] = int32_t{s[c]} << 8;
    } else {
      const int64_t i = pos > 0 ? pos >> kPosBits : 0;
      const auto fr = pos > 0 ? static_cast<int32_t>((pos >> (kPosBits - 8)) & 255) : 0;
      const uint8_t* s = src + i * step;
      const ptrdiff_t next = i + 1 < int64_t{length} ? step : 0;
      for (uint8_t c = 0; c < kChannels; ++c) v[c] = (int32_t{s[c]} << 8) + fr * (int32_t{s[c + next]} - s[c]);
    }
    PutLifted<kChannels>(v, g, out);
  }
}

#if defined(__SSE2__)
/// One column of a band rendered by RenderBand16: its scan row, its
/// position (kPosBits fraction bits) and gain row (16 fraction bits) at row
/// 0 and their steps, its gain column and differences (as RenderRun takes
/// them) and the rows reading inside the scan.
struct BandColumn {
  const uint8_t* src;
  int64_t pos, pstep, gpos, gstep;
  const int32_t *gc, *dc;
  uint32_t first, end;
};

/// The state of RenderBand16's rows where every column goes the fast way:
/// per column the position (whole, for the reads), and in 32-bit lanes its
/// low bits (for the fraction) and the gain row, with their steps.
struct BandState {
  ptrdiff_t step;  // bytes from a pixel to the next on the columns' lines
  int64_t pos[kBandColumns], pstep[kBandColumns];
  alignas(32) int32_t lo[kBandColumns], lo_step[kBandColumns], gp[kBandColumns], gp_step[kBandColumns];
};

/// The two pixels each column reads at its position, low byte first; the
/// positions step on.
inline void ReadPairs(const BandColumn* cols, BandState* st, uint16_t* pair) {
  for (uint32_t c = 0; c < kBandColumns; ++c) {
    std::memcpy(&pair[c], cols[c].src + (st->pos[c] >> kPosBits), 2);
    st->pos[c] += st->pstep[c];
  }
}

/// The two colour pixels each column reads at its position, r g b r g b in
/// the low six bytes of eight (the next pixel on a line along the scan's
/// rows, beyond them: inside the scan line); the positions step on.
inline void ReadColourPairs(const BandColumn* cols, BandState* st, uint64_t* pair) {
  if (st->step == 3) {
    for (uint32_t c = 0; c < kBandColumns; ++c) {
      std::memcpy(&pair[c], cols[c].src + (st->pos[c] >> kPosBits) * 3, 8);
      st->pos[c] += st->pstep[c];
    }
    return;
  }
  // Down the scan's columns: four bytes at each pixel (the fourth inside the
  // scan: the pixel after the second lies in the scan line).
  for (uint32_t c = 0; c < kBandColumns; ++c) {
    const uint8_t* p = cols[c].src + (st->pos[c] >> kPosBits) * st->step;
    uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + st->step, 4);
    pair[c] = (a & 0xFFFFFFu) | uint64_t{b & 0xFFFFFFu} << 24;
    st->pos[c] += st->pstep[c];
  }
}

/// The pixels each column of a band reads in a row: ReadPairs' (grey) or
/// ReadColourPairs' (colour).
template <uint8_t kChannels>
struct BandPairs {
  alignas(32) std::conditional_t<kChannels == 1, uint16_t, uint64_t> v[kBandColumns];
  void Read(const BandColumn* cols, BandState* st) {
    if constexpr (kChannels == 1) {
      ReadPairs(cols, st, v);
    } else {
      ReadColourPairs(cols, st, v);
    }
  }
};

/// Bytes 0 to 5 of sixteen eight-byte values (those of ReadColourPairs), one
/// vector each, the values' bytes in order: a 16 x 8 transposition.
inline void SplitColourPairs(const uint64_t* pair, __m128i b[6]) {
  __m128i y[8], lo[4], hi[4];
  for (int j = 0; j < 8; ++j)
    y[j] = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pair + 2 * j)),
                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pair + 2 * j + 1)));
  for (int j = 0; j < 4; ++j) {
    lo[j] = _mm_unpacklo_epi16(y[2 * j], y[2 * j + 1]);  // bytes 0-3 of values 4 j .. 4 j + 3
    hi[j] = _mm_unpackhi_epi16(y[2 * j], y[2 * j + 1]);  // bytes 4-7
  }
  // Two bytes to a vector (of values 0-7 in its low half, 8-15 in its high one): bytes 0 and 1, 2 and 3, 4 and 5.
  const __m128i q[3][2] = {{_mm_unpacklo_epi32(lo[0], lo[1]), _mm_unpacklo_epi32(lo[2], lo[3])},
                           {_mm_unpackhi_epi32(lo[0], lo[1]), _mm_unpackhi_epi32(lo[2], lo[3])},
                           {_mm_unpacklo_epi32(hi[0], hi[1]), _mm_unpacklo_epi32(hi[2], hi[3])}};
  for (int k = 0; k < 3; ++k) {
    b[2 * k] = _mm_unpacklo_epi64(q[k][0], q[k][1]);
    b[2 * k + 1] = _mm_unpackhi_epi64(q[k][0], q[k][1]);
  }
}

/// v k for 16-bit v (unsigned) and k (below 2^15), eight lanes, as two
/// halves of four 32-bit lanes.
inline void Products(__m128i v, __m128i k, __m128i* lo, __m128i* hi) {
  const __m128i pl = _mm_mullo_epi16(v, k), ph = _mm_mulhi_epu16(v, k);
  *lo = _mm_unpacklo_epi16(pl, ph);
  *hi = _mm_unpackhi_epi16(pl, ph);
}

/// One channel of four pixels as PutLifted works it out, in 32-bit lanes:
/// ((v << kGainBits) + lift) >> (kGainBits + 8), v its values (8 fraction
/// bits), lift LumaLift4's (not yet clamped to a byte).
inline __m128i LiftedChannel4(__m128i v, __m128i lift) {
  return _mm_srai_epi32(_mm_add_epi32(_mm_slli_epi32(v, kGainBits), lift), kGainBits + 8);
}

/// Eight colour pixels as RenderRun<3, false> works them out: the values v
/// (three channels, 8 fraction bits, below 2^16) and gains g in 16-bit
/// lanes; the bytes in 16-bit lanes, per channel.
inline void ColourPixels8(const __m128i v[3], __m128i g, __m128i o[3]) {
  const __m128i k[3] = {_mm_set1_epi16(4899), _mm_set1_epi16(9617), _mm_set1_epi16(1868)};
  __m128i l_lo = _mm_setzero_si128(), l_hi = _mm_setzero_si128();
  for (int c = 0; c < 3; ++c) {
    __m128i lo, hi;
    Products(v[c], k[c], &lo, &hi);
    l_lo = _mm_add_epi32(l_lo, lo);
    l_hi = _mm_add_epi32(l_hi, hi);
  }
  const __m128i d = _mm_sub_epi16(g, _mm_set1_epi16(1 << kGainBits)), d2 = _mm_add_epi16(d, d);
  const __m128i lift_lo = LumaLift4(_mm_srli_epi32(l_lo, 14), _mm_unpacklo_epi16(d2, d));
  const __m128i lift_hi = LumaLift4(_mm_srli_epi32(l_hi, 14), _mm_unpackhi_epi16(d2, d));
  const __m128i zero = _mm_setzero_si128();
  for (int c = 0; c < 3; ++c)
    o[c] = _mm_packs_epi32(LiftedChannel4(_mm_unpacklo_epi16(v[c], zero), lift_lo),
                           LiftedChannel4(_mm_unpackhi_epi16(v[c], zero), lift_hi));
}

/// The gains of the columns at gain rows gp (16 fraction bits), each from
/// its own gain column, as RenderRun works them out.
inline void ColumnGains(const BandColumn* cols, const int32_t* gp, int16_t* g) {
  for (uint32_t c = 0; c < kBandColumns; ++c) {
    const int32_t q = gp[c];
    const auto j = static_cast<size_t>(q >> 16);
    g[c] = static_cast<int16_t>(cols[c].gc[j] + ((cols[c].dc[j] * ((q >> 8) & 255)) >> 8));
  }
}

/// Sixteen colour pixels of a band's row into out (48 bytes): the pixel
/// pairs (ReadColourPairs), their fractions fr and gains g, eight columns
/// to a vector in 16-bit lanes; as RenderRun<3, false> works them out.
inline void ColourBandRow(const uint64_t* pair, const __m128i fr[2], const __m128i g[2], uint8_t* out) {
  __m128i b[6];
  SplitColourPairs(pair, b);
  const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi16(256);
  __m128i o[2][3];
  for (int h = 0; h < 2; ++h) {
    const auto half = [&](__m128i x) { return h == 0 ? _mm_unpacklo_epi8(x, zero) : _mm_unpackhi_epi8(x, zero); };
    // v = s0 (256 - fr) + s1 fr, below 2^16.
    const __m128i w0 = _mm_sub_epi16(full, fr[h]);
    __m128i v[3];
    for (int c = 0; c < 3; ++c)
      v[c] = _mm_add_epi16(_mm_mullo_epi16(half(b[c]), w0), _mm_mullo_epi16(half(b[c + 3]), fr[h]));
    ColourPixels8(v, g[h], o[h]);
  }
  StoreRgb16(_mm_packus_epi16(o[0][0], o[1][0]), _mm_packus_epi16(o[0][1], o[1][1]), _mm_packus_epi16(o[0][2], o[1][2]),
             out);
}

/// Rows [ya, yb) of RenderBand16 where every column goes the fast way,
/// eight columns to a vector.
template <uint8_t kChannels>
void BandRows(const BandColumn* cols, const int16_t* gb, BandState* st, uint32_t ya, uint32_t yb, uint8_t* out,
              size_t out_stride) {
  const auto load = [](const int32_t* p, int k) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p) + k); };
  __m128i vlo[4], vlo_step[4], vgp[4], vgp_step[4];
  for (int k = 0; k < 4; ++k) {
    vlo[k] = load(st->lo, k);
    vlo_step[k] = load(st->lo_step, k);
    vgp[k] = load(st->gp, k);
    vgp_step[k] = load(st->gp_step, k);
  }
  const __m128i byte = _mm_set1_epi32(255), low_byte = _mm_set1_epi16(255), full = _mm_set1_epi16(256);
  const __m128i half = _mm_set1_epi32(1 << (kGainBits + 7));
  BandPairs<kChannels> pairs;
  alignas(32) int32_t gp_now[kBandColumns];
  alignas(32) int16_t g_slow[kBandColumns];
  for (uint32_t y = ya; y < yb; ++y) {
    // The two pixels each column reads, low byte first.
    pairs.Read(cols, st);
    // Fractions (8 bits) and gain rows' fractions (8 bits, shifted 7 for
    // the products' high halves), as 16-bit lanes.
    __m128i fr[2], t[2];
    for (int h = 0; h < 2; ++h) {
      const auto frac = [&](__m128i v, int s) { return _mm_and_si128(_mm_srli_epi32(v, s), byte); };
      fr[h] = _mm_packs_epi32(frac(vlo[2 * h], kPosBits - 8), frac(vlo[2 * h + 1], kPosBits - 8));
      t[h] = _mm_slli_epi16(_mm_packs_epi32(frac(vgp[2 * h], 8), frac(vgp[2 * h + 1], 8)), 7);
    }
    // The gains: from the band's table when the columns' plane rows are one
    // row or two next to each other (jmin, jmin + 1), else column by column
    // from each one's gain column.
    const __m128i ja = _mm_packs_epi32(_mm_srai_epi32(vgp[0], 16), _mm_srai_epi32(vgp[1], 16));
    const __m128i jb = _mm_packs_epi32(_mm_srai_epi32(vgp[2], 16), _mm_srai_epi32(vgp[3], 16));
    __m128i jm = _mm_min_epi16(ja, jb);
    jm = _mm_min_epi16(jm, _mm_shuffle_epi32(jm, _MM_SHUFFLE(1, 0, 3, 2)));
    jm = _mm_min_epi16(jm, _mm_shuffle_epi32(jm, _MM_SHUFFLE(2, 3, 0, 1)));
    jm = _mm_min_epi16(jm, _mm_shufflelo_epi16(jm, _MM_SHUFFLE(2, 3, 0, 1)));
    const int jmin = _mm_extract_epi16(jm, 0);
    const __m128i j_lo = _mm_set1_epi16(static_cast<int16_t>(jmin)),
                  j_hi = _mm_set1_epi16(static_cast<int16_t>(jmin + 1));
    const __m128i at_lo[2] = {_mm_cmpeq_epi16(ja, j_lo), _mm_cmpeq_epi16(jb, j_lo)};
    const __m128i either = _mm_and_si128(_mm_or_si128(at_lo[0], _mm_cmpeq_epi16(ja, j_hi)),
                                         _mm_or_si128(at_lo[1], _mm_cmpeq_epi16(jb, j_hi)));
    __m128i g[2];
    if (_mm_movemask_epi8(either) == 0xFFFF) {
      const __m128i* g0 = reinterpret_cast<const __m128i*>(gb + size_t(jmin) * kBandColumns);
      for (int h = 0; h < 2; ++h) {
        const __m128i lo_g = TableGains(g0 + h, t[h]), hi_g = TableGains(g0 + 2 + h, t[h]);
        g[h] = _mm_or_si128(_mm_and_si128(at_lo[h], lo_g), _mm_andnot_si128(at_lo[h], hi_g));
      }
    } else {
      for (int k = 0; k < 4; ++k) _mm_store_si128(reinterpret_cast<__m128i*>(gp_now) + k, vgp[k]);
      ColumnGains(cols, gp_now, g_slow);
      g[0] = _mm_load_si128(reinterpret_cast<const __m128i*>(g_slow));
      g[1] = _mm_load_si128(reinterpret_cast<const __m128i*>(g_slow) + 1);
    }
    if constexpr (kChannels == 1) {
      // v = (s0 << 8) + fr (s1 - s0) = s0 (256 - fr) + s1 fr, below 2^16; then
      // (v g + kHalf) >> (kGainBits + 8) clamped to a byte, v g (g at most 4
      // in kGainBits) whole from the products' low and high halves.
      __m128i o[2];
      for (int h = 0; h < 2; ++h) {
        const __m128i pr = _mm_load_si128(reinterpret_cast<const __m128i*>(pairs.v) + h);
        const __m128i s0 = _mm_and_si128(pr, low_byte), s1 = _mm_srli_epi16(pr, 8);
        const __m128i v = _mm_add_epi16(_mm_mullo_epi16(s0, _mm_sub_epi16(full, fr[h])), _mm_mullo_epi16(s1, fr[h]));
        const __m128i pl = _mm_mullo_epi16(v, g[h]), ph = _mm_mulhi_epu16(v, g[h]);
        const __m128i p0 = _mm_srli_epi32(_mm_add_epi32(_mm_unpacklo_epi16(pl, ph), half), kGainBits + 8);
        const __m128i p1 = _mm_srli_epi32(_mm_add_epi32(_mm_unpackhi_epi16(pl, ph), half), kGainBits + 8);
        o[h] = _mm_packs_epi32(p0, p1);
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + y * out_stride), _mm_packus_epi16(o[0], o[1]));
    } else {
      ColourBandRow(pairs.v, fr, g, out + y * out_stride);
    }
    for (int k = 0; k < 4; ++k) {
      vlo[k] = _mm_add_epi32(vlo[k], vlo_step[k]);
      vgp[k] = _mm_add_epi32(vgp[k], vgp_step[k]);
    }
  }
}

#if BCC_CPU_DISPATCH
/// 32-bit lanes (columns 0-7 in a, 8-15 in b) into 16-bit lanes in column order.
__attribute__((target("avx2"))) inline __m256i PackColumnsAvx2(__m256i a, __m256i b) {
  return _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), _MM_SHUFFLE(3, 1, 2, 0));
}

/// Bits s to s + 7 of each 32-bit lane.
__attribute__((target("avx2"))) inline __m256i ByteAtAvx2(__m256i v, int s) {
  return _mm256_and_si256(_mm256_srli_epi32(v, s), _mm256_set1_epi32(255));
}

/// TableGains for sixteen columns: gain rows a and b (the next) at fraction t.
__attribute__((target("avx2"))) inline __m256i TableGainsAvx2(__m256i a, __m256i b, __m256i t) {
  const __m256i d = _mm256_sub_epi16(b, a);
  return _mm256_add_epi16(a, _mm256_mulhi_epi16(_mm256_add_epi16(d, d), t));
}

/// luma (below 2^16, 32-bit lanes) (gain - 1) + kHalf from pairs (2 d, d) as LumaLift4.
__attribute__((target("avx2"))) inline __m256i LumaLiftAvx2(__m256i luma, __m256i dd) {
  const __m256i odd = _mm256_slli_epi32(_mm256_and_si256(luma, _mm256_set1_epi32(1)), 16);
  const __m256i split = _mm256_or_si256(_mm256_srli_epi32(luma, 1), odd);
  return _mm256_add_epi32(_mm256_madd_epi16(split, dd), _mm256_set1_epi32(1 << (kGainBits + 7)));
}

/// LiftedChannel4 on eight 32-bit lanes.
__attribute__((target("avx2"))) inline __m256i LiftedAvx2(__m256i v, __m256i lift) {
  return _mm256_srai_epi32(_mm256_add_epi32(_mm256_slli_epi32(v, kGainBits), lift), kGainBits + 8);
}

/// One channel's 16-bit values v (8 fraction bits) lifted as LiftedChannel4,
/// back in 16-bit lanes (lift_lo, lift_hi for the lanes unpacked low and high).
__attribute__((target("avx2"))) inline __m256i LiftedChannelAvx2(__m256i v, __m256i lift_lo, __m256i lift_hi) {
  const __m256i zero = _mm256_setzero_si256();
  return _mm256_packs_epi32(LiftedAvx2(_mm256_unpacklo_epi16(v, zero), lift_lo),
                            LiftedAvx2(_mm256_unpackhi_epi16(v, zero), lift_hi));
}

/// ColourBandRow in AVX2, sixteen columns to a vector: the same arithmetic.
__attribute__((target("avx2"))) inline void ColourBandRowAvx2(const uint64_t* pair, __m256i fr, __m256i g,
                                                              uint8_t* out) {
  __m128i b[6];
  SplitColourPairs(pair, b);
  const __m256i w0 = _mm256_sub_epi16(_mm256_set1_epi16(256), fr);
  const int16_t k[3] = {4899, 9617, 1868};
  __m256i v[3], l_lo = _mm256_setzero_si256(), l_hi = _mm256_setzero_si256();
  for (int c = 0; c < 3; ++c) {
    v[c] = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_cvtepu8_epi16(b[c]), w0),
                            _mm256_mullo_epi16(_mm256_cvtepu8_epi16(b[c + 3]), fr));
    const __m256i kc = _mm256_set1_epi16(k[c]);
    const __m256i pl = _mm256_mullo_epi16(v[c], kc), ph = _mm256_mulhi_epu16(v[c], kc);
    l_lo = _mm256_add_epi32(l_lo, _mm256_unpacklo_epi16(pl, ph));
    l_hi = _mm256_add_epi32(l_hi, _mm256_unpackhi_epi16(pl, ph));
  }
  const __m256i d = _mm256_sub_epi16(g, _mm256_set1_epi16(1 << kGainBits)), d2 = _mm256_add_epi16(d, d);
  const __m256i lift_lo = LumaLiftAvx2(_mm256_srli_epi32(l_lo, 14), _mm256_unpacklo_epi16(d2, d));
  const __m256i lift_hi = LumaLiftAvx2(_mm256_srli_epi32(l_hi, 14), _mm256_unpackhi_epi16(d2, d));
  __m128i o[3];
  for (int c = 0; c < 3; ++c) {
    const __m256i w = LiftedChannelAvx2(v[c], lift_lo, lift_hi);
    o[c] = _mm_packus_epi16(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1));
  }
  StoreRgb16Avx2(o[0], o[1], o[2], out);
}

/// BandGains in one vector of sixteen.
__attribute__((target("avx2"))) inline __m256i BandGainsAvx2(const int16_t* gb, int64_t gpos, int64_t gstep,
                                                             int64_t gain_max, uint32_t y) {
  int64_t gp = gpos + gstep * y;
  gp = gp < 0 ? 0 : gp > gain_max ? gain_max : gp;
  const __m256i* g = reinterpret_cast<const __m256i*>(gb + static_cast<size_t>(gp >> 16) * 16);
  const __m256i t = _mm256_set1_epi16(static_cast<int16_t>(((gp >> 8) & 255) << 7));
  return TableGainsAvx2(_mm256_loadu_si256(g), _mm256_loadu_si256(g + 1), t);
}

/// ColourLift8 for sixteen pixels in one vector.
__attribute__((target("avx2"))) inline __m256i ColourLiftAvx2(__m256i r, __m256i g, __m256i b, __m256i gain) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i k_rg = _mm256_set1_epi32((9617 << 16) | 4899), k_b = _mm256_set1_epi32(1868);
  const __m256i d = _mm256_sub_epi16(gain, _mm256_set1_epi16(1 << kGainBits)), d2 = _mm256_add_epi16(d, d);
  const __m256i luma_lo = _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(r, g), k_rg),
                                                             _mm256_madd_epi16(_mm256_unpacklo_epi16(b, zero), k_b)),
                                            6);
  const __m256i luma_hi = _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(r, g), k_rg),
                                                             _mm256_madd_epi16(_mm256_unpackhi_epi16(b, zero), k_b)),
                                            6);
  return _mm256_packs_epi32(_mm256_srai_epi32(LumaLiftAvx2(luma_lo, _mm256_unpacklo_epi16(d2, d)), kGainBits + 8),
                            _mm256_srai_epi32(LumaLiftAvx2(luma_hi, _mm256_unpackhi_epi16(d2, d)), kGainBits + 8));
}

/// Sixteen bytes of v (16-bit lanes) plus lift, clamped to bytes.
__attribute__((target("avx2"))) inline __m128i LiftedBytesAvx2(__m256i v, __m256i lift) {
  const __m256i w = _mm256_add_epi16(v, lift);
  return _mm_packus_epi16(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1));
}

/// RenderCopyBand16Colour in AVX2, sixteen pixels to a vector: the same arithmetic.
__attribute__((target("avx2"))) void RenderCopyBand16ColourAvx2(const uint8_t* src0, ptrdiff_t delta, ptrdiff_t along,
                                                                int64_t pos, int64_t gpos, int64_t gstep,
                                                                int64_t gain_max, const int16_t* gb, uint32_t first,
                                                                uint32_t end, uint32_t rows, uint8_t* out,
                                                                size_t out_stride) {
  for (uint32_t y = 0; y < first; ++y) std::memset(out + y * out_stride, 255, 48);
  for (uint32_t y = end; y < rows; ++y) std::memset(out + y * out_stride, 255, 48);
  __m128i t[48];
  // Lines down neighbouring columns of the scan: a row is sixteen pixels side by side.
  const bool side_by_side = along != 3 && delta == 3;
  for (uint32_t y = first; y < end;) {
    uint32_t n = 1;
    if (side_by_side) {
      PrefetchRow48(src0 + (pos + y + 16) * along);
      PrefetchRow48(out + (y + 16) * out_stride);
      SplitRgb16Avx2(src0 + (pos + y) * along, t);
    } else {
      n = ReadCopyRows(src0, delta, along, pos, y, end, out, out_stride, t);
    }
    for (uint32_t k = 0; k < n; ++k) {
      const __m256i gain = BandGainsAvx2(gb, gpos, gstep, gain_max, y + k);
      const __m256i r = _mm256_cvtepu8_epi16(t[3 * k]), g = _mm256_cvtepu8_epi16(t[3 * k + 1]);
      const __m256i b = _mm256_cvtepu8_epi16(t[3 * k + 2]);
      const __m256i lift = ColourLiftAvx2(r, g, b, gain);
      StoreRgb16Avx2(LiftedBytesAvx2(r, lift), LiftedBytesAvx2(g, lift), LiftedBytesAvx2(b, lift),
                     out + (y + k) * out_stride);
    }
    y += n;
  }
}

/// BandRows sixteen columns to a vector in AVX2: the same arithmetic.
template <uint8_t kChannels>
__attribute__((target("avx2"))) void BandRowsAvx2(const BandColumn* cols, const int16_t* gb, BandState* st, uint32_t ya,
                                                  uint32_t yb, uint8_t* out, size_t out_stride) {
  __m256i vlo[2], vlo_step[2], vgp[2], vgp_step[2];
  for (int k = 0; k < 2; ++k) {
    vlo[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(st->lo) + k);
    vlo_step[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(st->lo_step) + k);
    vgp[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(st->gp) + k);
    vgp_step[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(st->gp_step) + k);
  }
  const __m256i low_byte = _mm256_set1_epi16(255), full = _mm256_set1_epi16(256);
  const __m256i half = _mm256_set1_epi32(1 << (kGainBits + 7));
  BandPairs<kChannels> pairs;
  alignas(32) int32_t gp_now[kBandColumns];
  alignas(32) int16_t g_slow[kBandColumns];
  for (uint32_t y = ya; y < yb; ++y) {
    pairs.Read(cols, st);
    const __m256i fr = PackColumnsAvx2(ByteAtAvx2(vlo[0], kPosBits - 8), ByteAtAvx2(vlo[1], kPosBits - 8));
    const __m256i t = _mm256_slli_epi16(PackColumnsAvx2(ByteAtAvx2(vgp[0], 8), ByteAtAvx2(vgp[1], 8)), 7);
    const __m256i j = PackColumnsAvx2(_mm256_srai_epi32(vgp[0], 16), _mm256_srai_epi32(vgp[1], 16));
    __m128i jm = _mm_min_epi16(_mm256_castsi256_si128(j), _mm256_extracti128_si256(j, 1));
    jm = _mm_min_epi16(jm, _mm_shuffle_epi32(jm, _MM_SHUFFLE(1, 0, 3, 2)));
    jm = _mm_min_epi16(jm, _mm_shuffle_epi32(jm, _MM_SHUFFLE(2, 3, 0, 1)));
    jm = _mm_min_epi16(jm, _mm_shufflelo_epi16(jm, _MM_SHUFFLE(2, 3, 0, 1)));
    const int jmin = _mm_extract_epi16(jm, 0);
    const __m256i at_lo = _mm256_cmpeq_epi16(j, _mm256_set1_epi16(static_cast<int16_t>(jmin)));
    const __m256i at_hi = _mm256_cmpeq_epi16(j, _mm256_set1_epi16(static_cast<int16_t>(jmin + 1)));
    __m256i g;
    if (_mm256_movemask_epi8(_mm256_or_si256(at_lo, at_hi)) == -1) {
      const __m256i* g0 = reinterpret_cast<const __m256i*>(gb + size_t(jmin) * kBandColumns);
      const __m256i r0 = _mm256_loadu_si256(g0), r1 = _mm256_loadu_si256(g0 + 1), r2 = _mm256_loadu_si256(g0 + 2);
      g = _mm256_blendv_epi8(TableGainsAvx2(r1, r2, t), TableGainsAvx2(r0, r1, t), at_lo);
    } else {
      for (int k = 0; k < 2; ++k) _mm256_store_si256(reinterpret_cast<__m256i*>(gp_now) + k, vgp[k]);
      ColumnGains(cols, gp_now, g_slow);
      g = _mm256_load_si256(reinterpret_cast<const __m256i*>(g_slow));
    }
    if constexpr (kChannels == 1) {
      const __m256i pr = _mm256_load_si256(reinterpret_cast<const __m256i*>(pairs.v));
      const __m256i s0 = _mm256_and_si256(pr, low_byte), s1 = _mm256_srli_epi16(pr, 8);
      const __m256i v =
          _mm256_add_epi16(_mm256_mullo_epi16(s0, _mm256_sub_epi16(full, fr)), _mm256_mullo_epi16(s1, fr));
      const __m256i pl = _mm256_mullo_epi16(v, g), ph = _mm256_mulhi_epu16(v, g);
      // Within each 128-bit lane: columns 0-3 (8-11) low, 4-7 (12-15) high.
      const __m256i p0 = _mm256_srli_epi32(_mm256_add_epi32(_mm256_unpacklo_epi16(pl, ph), half), kGainBits + 8);
      const __m256i p1 = _mm256_srli_epi32(_mm256_add_epi32(_mm256_unpackhi_epi16(pl, ph), half), kGainBits + 8);
      const __m256i o = _mm256_packs_epi32(p0, p1);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + y * out_stride),
                       _mm_packus_epi16(_mm256_castsi256_si128(o), _mm256_extracti128_si256(o, 1)));
    } else {
      ColourBandRowAvx2(pairs.v, fr, g, out + y * out_stride);
    }
    for (int k = 0; k < 2; ++k) {
      vlo[k] = _mm256_add_epi32(vlo[k], vlo_step[k]);
      vgp[k] = _mm256_add_epi32(vgp[k], vgp_step[k]);
    }
  }
}
#endif

/// Sixteen columns (grey or colour), each reading its own line of the scan
/// (`length` pixels `step` bytes apart; grey ones along the scan's rows) at
/// its own position, into the page (columns `out`, rows out_stride apart):
/// the same bytes as RenderRun<kChannels, false> column by column. gb is the
/// band's gain table as BandGains reads it. Rows outside a column's
/// [first, end) are white. Where every column reads its pixels inside its
/// line and its gain row needs no clamping, the pixel pairs are read one by
/// one and the rest goes sixteen at a time; the other rows are RenderRun's.
template <uint8_t kChannels>
void RenderBand16(const BandColumn* cols, ptrdiff_t step, uint32_t length, const int16_t* gb, int64_t gain_max,
                  uint32_t rows, uint8_t* out, size_t out_stride) {
  uint32_t ya = 0, yb = rows;  // rows where every column may go the fast way
  const int64_t one = int64_t{1} << kPosBits;
  // The pixels read: grey two, colour two and the next (ReadColourPairs' bytes beyond them).
  const int64_t reach = kChannels == 1 ? 1 : 2;
  for (uint32_t c = 0; c < kBandColumns; ++c) {
    const BandColumn& k = cols[c];
    for (uint32_t y = 0; y < k.first; ++y) std::memset(out + y * out_stride + c * kChannels, 255, kChannels);
    for (uint32_t y = k.end; y < rows; ++y) std::memset(out + y * out_stride + c * kChannels, 255, kChannels);
    uint32_t a0, a1, b0, b1;
    RowsInside(k.pos, k.pstep, -1, (int64_t{length} - reach) * one, rows, &a0, &a1);  // the pixels read inside
    RowsInside(k.gpos, k.gstep, -1, gain_max + 1, rows, &b0, &b1);                    // no clamping
    ya = std::max({ya, k.first, a0, b0});
    yb = std::min({yb, k.end, a1, b1});
  }
  if (ya > yb) ya = yb;
  for (uint32_t c = 0; c < kBandColumns; ++c) {
    const BandColumn& k = cols[c];
    const auto run = [&](uint32_t from, uint32_t to) {
      RenderRun<kChannels, false>(k.src, step, length, k.pos, k.pstep, k.gc, k.dc, k.gpos, k.gstep, gain_max, from, to,
                                  out + c * kChannels, out_stride);
    };
    if (ya >= yb) {
      run(k.first, k.end);
    } else {
      run(k.first, std::max(k.first, ya));
      run(std::max(k.first, yb), k.end);
    }
  }
  if (ya >= yb) return;
  BandState st;
  st.step = step;
  for (uint32_t c = 0; c < kBandColumns; ++c) {
    st.pos[c] = cols[c].pos + cols[c].pstep * ya;
    st.pstep[c] = cols[c].pstep;
    st.lo[c] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(st.pos[c])));
    st.lo_step[c] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(st.pstep[c])));
    st.gp[c] = static_cast<int32_t>(cols[c].gpos + cols[c].gstep * ya);
    st.gp_step[c] = static_cast<int32_t>(cols[c].gstep);
  }
#if BCC_CPU_DISPATCH
  if (BccCpuHasAvx2()) {
    BandRowsAvx2<kChannels>(cols, gb, &st, ya, yb, out, out_stride);
    return;
  }
#endif
  BandRows<kChannels>(cols, gb, &st, ya, yb, out, out_stride);
}
#endif

/// The frame row of output row y in column x, as the rotated kernel works it
/// out (the same arithmetic, so that both whiten the same pixels).
inline double FrameY(const RestorePageMap& map, const PageColumns& col, uint32_t x, uint32_t y, double base,
                     uint32_t ph, double f) {
  const double yy = map.y0 + y + 0.5 - base;
  double gy = col.Gy[x] + yy * col.GyStep[x];
  gy = gy < 0 ? 0 : gy > ph - 1 ? ph - 1 : gy;
  return (gy + 0.5) * f;
}

/// What whitening the background beyond the paper needs in one output
/// column: whether it lies beyond the paper's sides, its plane column, the
/// frame rows of its edges widened by the tolerance, and the rows known to
/// lie between them (none when the frame row may fall as the row grows).
struct ColumnWhitening {
  bool side = false;
  int32_t cell = 0;
  double ylo = 0, yhi = 0;
  int64_t inside_first = 0, inside_last = -1;
  bool run = false;  // the rows between the edges were found as one run
};

ColumnWhitening PlanWhitening(const RestorePageMap& map, const PageColumns& col, const RestorePlane& plane, uint32_t x,
                              bool outline, double base) {
  const double f = plane.factor;
  const uint32_t ph = plane.height, H = map.height;
  ColumnWhitening w;
  const double X = col.X[x];
  w.side = X < map.left - kWhitenTolerance || X > map.right + kWhitenTolerance;
  w.cell = std::min<int32_t>(int32_t(X / f), int32_t(plane.width) - 1);
  w.ylo = col.T[x] - kWhitenTolerance;
  w.yhi = col.B[x] + kWhitenTolerance;
  if (outline && !w.side && col.GyStep[x] > 0) {
    // The frame row never falls as y grows: the rows between the edges are
    // one run, found by bisection.
    const auto first_at_least = [&](double limit, bool strict) {
      uint32_t lo = 0, hi = H;  // first y in [0, H] with FrameY(y) >= limit (> when strict)
      while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        const double Y = FrameY(map, col, x, mid, base, ph, f);
        if (strict ? Y > limit : Y >= limit) {
          hi = mid;
        } else {
          lo = mid + 1;
        }
      }
      return int64_t{lo};
    };
    w.inside_first = first_at_least(w.ylo, false);
    w.inside_last = first_at_least(w.yhi, true) - 1;
    w.run = true;
  }
  return w;
}

/// Whitens rows [from, to) of `count` neighbouring output columns (the first
/// at `out`, pixels `channels` bytes apart in a row, rows `ystep` apart)
/// from `level` (WhitenFrom): every pixel at 0, else the pixels whose
/// luminance reaches it; nothing at kWhitenNone.
void WhitenColumns(uint32_t from, uint32_t to, int32_t level, uint8_t channels, uint32_t count, uint8_t* out,
                   size_t ystep) {
  if (level >= kWhitenNone) return;
  const size_t width = size_t{count} * channels;
  if (level == 0) {
    if (width == 1) {
      for (uint32_t y = from; y < to; ++y) out[size_t{y} * ystep] = 255;
    } else {
      for (uint32_t y = from; y < to; ++y) std::memset(out + size_t{y} * ystep, 255, width);
    }
    return;
  }
  for (uint32_t y = from; y < to; ++y) {
    uint8_t* row = out + size_t{y} * ystep;
    for (size_t i = 0; i < width; i += channels) {
      uint8_t* p = row + i;
      const int32_t v = channels == 1 ? p[0] : (77 * p[0] + 150 * p[1] + 29 * p[2] + 128) >> 8;
      if (v >= level) std::memset(p, 255, channels);
    }
  }
}

/// The whitening of rows [y0, y1) of output column x where they show
/// background beyond the paper with no ink in the plane cells around, one
/// decision per plane cell: whiten(from, to, level) for each stretch of rows
/// (WhitenColumns' level). It reads the column only through its frame rows
/// (col.Gy, col.GyStep) and w.
template <class Whiten>
void WhitenRowsBy(const RestorePageMap& map, const PageColumns& col, const Analysis& a, const ColumnWhitening& w,
                  uint32_t x, double base, uint32_t y0, uint32_t y1, const Whiten& whiten) {
  const RestorePlane& plane = a.plane;
  const double f = plane.factor;
  const uint32_t ph = plane.height;
  const double paper_lit = kPaperBackgroundShare * std::max(a.ill.level_left, a.ill.level_right);
  // From which level the pixels of plane cell cj of the column are whitened.
  // away: the way from the page (-1 up beyond the top edge, 1 down beyond the bottom one).
  const auto decide = [&](int32_t cj, int32_t away) { return WhitenFrom(a, w.cell, cj, away, paper_lit); };
  if (w.side || w.run) {
    // Every row outside the run between the edges is beyond them, and the
    // frame row is monotonic in y, so the rows of a stretch of plane cells
    // with one decision are one run: found by bisection where it changes.
    const auto cell = [&](uint32_t y) {
      return std::clamp<int32_t>(int32_t(FrameY(map, col, x, y, base, ph, f) / f), 0, int32_t(ph) - 1);
    };
    const auto rows_in = [&](uint32_t from, uint32_t to, int32_t away) {
      if (from >= to) return;
      const int32_t last = cell(to - 1);
      uint32_t y = from;
      int32_t c = cell(y);
      while (y < to) {
        const int32_t white = decide(c, away);
        const int32_t dir = last > c ? 1 : -1;
        int32_t k = c;  // the first cell on the way to `last` deciding otherwise
        while (k != last && decide(k + dir, away) == white) k += dir;
        uint32_t e = to;
        if (k != last) {
          // The first row reaching cell k + dir.
          const int32_t next = k + dir;
          uint32_t lo = y, hi = to - 1;  // lo short of it, hi at or past it
          while (hi - lo > 1) {
            const uint32_t mid = lo + (hi - lo) / 2;
            const int32_t cm = cell(mid);
            ((dir > 0 ? cm >= next : cm <= next) ? hi : lo) = mid;
          }
          e = hi;
        }
        whiten(y, e, white);
        if (e < to) c = cell(e);
        y = e;
      }
    };
    if (w.side) {
      rows_in(y0, y1, 0);
    } else {
      const auto clip = [&](int64_t v) { return static_cast<uint32_t>(std::clamp<int64_t>(v, y0, y1)); };
      rows_in(y0, clip(w.inside_first), -1);
      rows_in(clip(w.inside_last + 1), y1, 1);
    }
    return;
  }
  // Frame rows this far inside last_cell's span give last_cell again: the
  // division is needed only near the cells' borders.
  int32_t last_cell = -1;
  int32_t last_white = kWhitenNone;
  double same_lo = 0, same_hi = 0;
  for (uint32_t y = y0; y < y1; ++y) {
    const double Y = FrameY(map, col, x, y, base, ph, f);
    if (Y < w.ylo || Y > w.yhi) {
      if (!(Y > same_lo && Y < same_hi)) {
        const int32_t cj = std::clamp<int32_t>(int32_t(Y / f), 0, int32_t(ph) - 1);
        same_lo = cj * f * (1 + 1e-9);
        same_hi = (cj + 1) * f * (1 - 1e-9);
        if (cj != last_cell) {  // one decision per plane cell
          last_cell = cj;
          last_white = decide(cj, Y < w.ylo ? -1 : 1);
        }
      }
      whiten(y, y + 1, last_white);
    }
  }
}

/// Whitens rows [y0, y1) of output column x (pixels `ystep` bytes apart from
/// `out`) as WhitenRowsBy decides.
void WhitenRows(const RestorePageMap& map, const PageColumns& col, const Analysis& a, const ColumnWhitening& w,
                uint32_t x, double base, uint32_t y0, uint32_t y1, uint8_t channels, uint8_t* out, size_t ystep) {
  WhitenRowsBy(map, col, a, w, x, base, y0, y1, [&](uint32_t from, uint32_t to, int32_t level) {
    WhitenColumns(from, to, level, channels, 1, out, ystep);
  });
}

/// out[i * (rows + 1) + j] = gain[j * stride + i] in fixed point, for the
/// first `count` columns of `rows` rows (4 x 4 blocks at a time).
void TransposeGains(const float* gain, size_t stride, uint32_t rows, uint32_t count, float* out) {
  const size_t column = size_t{rows} + 1;
  const float scale = float(1 << kGainBits);
  uint32_t j = 0;
#if defined(__SSE2__)
  const __m128 vscale = _mm_set1_ps(scale);
  for (; j + 4 <= rows; j += 4) {
    const float* r = gain + size_t{j} * stride;
    uint32_t i = 0;
    for (; i + 4 <= count; i += 4) {
      __m128 r0 = _mm_mul_ps(_mm_loadu_ps(r + i), vscale);
      __m128 r1 = _mm_mul_ps(_mm_loadu_ps(r + stride + i), vscale);
      __m128 r2 = _mm_mul_ps(_mm_loadu_ps(r + 2 * stride + i), vscale);
      __m128 r3 = _mm_mul_ps(_mm_loadu_ps(r + 3 * stride + i), vscale);
      _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
      _mm_storeu_ps(out + size_t{i} * column + j, r0);
      _mm_storeu_ps(out + size_t{i + 1} * column + j, r1);
      _mm_storeu_ps(out + size_t{i + 2} * column + j, r2);
      _mm_storeu_ps(out + size_t{i + 3} * column + j, r3);
    }
    for (; i < count; ++i)
      for (uint32_t k = 0; k < 4; ++k) out[size_t{i} * column + j + k] = r[k * stride + i] * scale;
  }
#endif
  for (; j < rows; ++j) {
    const float* r = gain + size_t{j} * stride;
    for (uint32_t i = 0; i < count; ++i) out[size_t{i} * column + j] = r[i] * scale;
  }
}

/// Renders a page whose columns each read one line of the scan: a book
/// turned upright by quarter turns only. Per output column the scan line is
/// a row (or a column) of the scan, the position along it a linear function
/// of the output row, sampled linearly between the two nearest pixels (a
/// copy where the column is straight); the gain is the plane's, bilinear.
/// Columns are rendered in bands of sixteen, grey or colour, sixteen at a
/// time straight into the page: the straight ones of a band, and the curved
/// ones (grey ones when they read the scan's rows); otherwise grey ones into line buffers
/// along the scan line, then transposed into the page, and colour ones
/// straight into the page's columns.
bool RenderAlongLines(const uint8_t* pixels, uint8_t channels, const RestoreFrame& frame, const Analysis& a,
                      const RestorePageMap& map, const PageColumns& col, bool outline, BccRestorePage* page) {
  const uint32_t W = map.width, H = map.height;
  const RestorePlane& plane = a.plane;
  const uint32_t pw = plane.width, ph = plane.height;
  const uint32_t sw = frame.source_width, sh = frame.source_height;
  const size_t stride = size_t{sw} * channels;
  // Does the output row move along the scan's rows (the scan line is a row)?
  const bool along_rows = frame.bx != 0.0;
  const ptrdiff_t step = along_rows ? ptrdiff_t{channels} : static_cast<ptrdiff_t>(stride);
  const uint32_t length = along_rows ? sw : sh;
  const double base = map.straightened ? map.top : 0.0;
  const double ybase = map.y0 + 0.5 - base;
  // The gain plane's columns of this page, transposed and in fixed point.
  const int32_t lo_col = std::min(col.I0[0], col.I0[W - 1]), hi_col = std::max(col.I1[0], col.I1[W - 1]);
  const uint32_t g_first = uint32_t(lo_col), g_count = uint32_t(hi_col - lo_col + 1);
  RestoreBuffer<float> gain_t;
  if (!gain_t.TakeUnset(size_t{g_count} * (ph + 1))) return false;
  const float* gain = a.ill.gain.get();
  TransposeGains(gain + g_first, pw, ph, g_count, gain_t.get());
  for (uint32_t i = 0; i < g_count; ++i) gain_t[size_t{i} * (ph + 1) + ph] = gain_t[size_t{i} * (ph + 1) + ph - 1];
  const uint32_t bands = (W + kBandColumns - 1) / kBandColumns;
  const uint32_t workers = BccWorkersFor(bands);
  const size_t line = size_t{H} * channels;
  RestoreBuffer<uint8_t> lines;
  RestoreBuffer<int32_t> gain_columns;
  RestoreBuffer<int16_t> band_gain;  // gains of sixteen columns side by side, per plane row
  if (!lines.TakeUnset(channels == 1 ? line * kBandColumns * workers : 1) ||
      !gain_columns.Take(size_t{ph + 1} * 2 * kBandColumns * workers) ||
      !band_gain.TakeUnset(size_t{ph + 2} * kBandColumns * workers))
    return false;
  const double maxx = sw - 0.5, maxy = sh - 0.5;
  const int64_t one = int64_t{1} << kPosBits;
  const int64_t pos_lo = -one / 2, pos_hi = int64_t{length} * one - one / 2;
  const int64_t gain_max = int64_t{ph - 1} << 16;
  // Per output column: where it reads, which rows read inside the scan, its
  // gain row, and what whitening needs.
  struct Plan {
    bool blank = false;  // the scan line lies outside the scan: all white
    const uint8_t* src = nullptr;
    bool copy = false;
    int64_t pos = 0, pstep = 0, gpos = 0, gstep = 0;
    uint32_t first = 0, end = 0;  // rows reading inside the scan
    ColumnWhitening whitening;
  };
  const auto plan_column = [&](uint32_t x, Plan* pl) {
    // The scan line: its fixed coordinate, and the position along it.
    const double cross = along_rows ? col.Sy[x] : col.Sx[x];
    const double cross_max = along_rows ? maxy : maxx;
    const double p0 = (along_rows ? col.Sx[x] : col.Sy[x]) + ybase * (along_rows ? col.SxStep[x] : col.SyStep[x]);
    const double dp = along_rows ? col.SxStep[x] : col.SyStep[x];
    pl->blank = !(cross > -0.5 && cross < cross_max);
    if (pl->blank) return;
    const size_t ci = cross > 0 ? static_cast<size_t>(cross) : 0;
    pl->src = pixels + (along_rows ? ci * stride : ci * channels);
    pl->gpos = std::llround((col.Gy[x] + ybase * col.GyStep[x]) * 65536.0);
    pl->gstep = std::llround(col.GyStep[x] * 65536.0);
    pl->whitening = PlanWhitening(map, col, plane, x, outline, base);
    const double whole = std::round(p0);
    pl->copy = std::fabs(dp) == 1.0 && std::fabs(p0 - whole) < 1e-6;
    pl->pos = pl->copy ? static_cast<int64_t>(whole) : std::llround(p0 * double(one));
    pl->pstep = pl->copy ? static_cast<int64_t>(dp) : std::llround(dp * double(one));
    if (pl->copy) {
      RowsInside(pl->pos, pl->pstep, -1, length, H, &pl->first, &pl->end);
    } else {
      RowsInside(pl->pos, pl->pstep, pos_lo, pos_hi, H, &pl->first, &pl->end);
    }
  };
  // Whitening of the background beyond the paper in column x (pixels `ystep` bytes apart).
  const auto whiten_column = [&](uint32_t x, const Plan& pl, uint8_t* out, size_t ystep) {
    if (outline) WhitenRows(map, col, a, pl.whitening, x, base, pl.first, pl.end, channels, out, ystep);
  };
  // The whitening of a band of columns straight in the page (the first at
  // out, rows ystep bytes apart): neighbouring columns whose whitening reads
  // the same rows, frame rows and plane cells are decided once and whitened
  // together, row by row.
  const auto same_whitening = [&](uint32_t x, const Plan& p, uint32_t x2, const Plan& q) {
    const ColumnWhitening &u = p.whitening, &v = q.whitening;
    return p.first == q.first && p.end == q.end && col.Gy[x] == col.Gy[x2] && col.GyStep[x] == col.GyStep[x2] &&
           u.side == v.side && u.cell == v.cell && u.ylo == v.ylo && u.yhi == v.yhi &&
           u.inside_first == v.inside_first && u.inside_last == v.inside_last && u.run == v.run;
  };
  const auto whiten_band = [&](uint32_t bx0, const Plan* plans, uint8_t* out, size_t ystep) {
    if (!outline) return;
    for (uint32_t c = 0; c < kBandColumns;) {
      uint32_t e = c + 1;
      while (e < kBandColumns && same_whitening(bx0 + c, plans[c], bx0 + e, plans[e])) ++e;
      uint8_t* first = out + size_t{c} * channels;
      WhitenRowsBy(map, col, a, plans[c].whitening, bx0 + c, base, plans[c].first, plans[c].end,
                   [&](uint32_t from, uint32_t to, int32_t level) {
                     WhitenColumns(from, to, level, channels, e - c, first, ystep);
                   });
      c = e;
    }
  };
  BccParallelFor(bands, [&](uint32_t band, uint32_t worker) {
    uint8_t* band_lines = lines.get() + line * kBandColumns * worker;
    int32_t* gc = gain_columns.get() + size_t{ph + 1} * 2 * kBandColumns * worker;
    int32_t* dc = gc + ph + 1;
    const uint32_t bx0 = band * kBandColumns, bx1 = std::min(W, bx0 + kBandColumns);
    Plan plans[kBandColumns];
    for (uint32_t x = bx0; x < bx1; ++x) plan_column(x, &plans[x - bx0]);
    const auto gain_column = [&](uint32_t x) {
      // The gain column: the plane's two nearest columns blended.
      BlendColumns(gain_t.get() + size_t(col.I0[x] - lo_col) * (ph + 1),
                   gain_t.get() + size_t(col.I1[x] - lo_col) * (ph + 1), col.Fx[x], ph + 1, gc);
      Differences(gc, ph + 1, dc);
    };
#if defined(__SSE2__)
    // Sixteen copies reading the same positions of evenly spaced scan lines
    // with the same gain rows (the straight columns of a page): sixteen at a
    // time, straight into the page.
    bool same = bx1 - bx0 == kBandColumns && gRenderInBands.load(std::memory_order_relaxed);
    const ptrdiff_t delta = same && !plans[0].blank && !plans[1].blank ? plans[1].src - plans[0].src : 0;
    for (uint32_t c = 0; c < kBandColumns && same; ++c) {
      const Plan& pl = plans[c];
      same = !pl.blank && pl.copy && pl.pstep == 1 && pl.pos == plans[0].pos && pl.gpos == plans[0].gpos &&
             pl.gstep == plans[0].gstep && pl.first == plans[0].first && pl.end == plans[0].end &&
             pl.src == plans[0].src + delta * ptrdiff_t(c);
    }
    int16_t* gb = band_gain.get() + size_t{ph + 2} * kBandColumns * worker;
    // The band's sixteen gain columns (slot c of gc: the column, then with
    // `differences` its differences as RenderRun reads them), and from them
    // the band's gain table as BandGains reads it, row by row.
    const auto band_gains = [&](bool differences) {
      const int32_t* g[kBandColumns];
      for (uint32_t c = 0; c < kBandColumns; ++c) {
        const uint32_t x = bx0 + c;
        int32_t* gx = gc + size_t{ph + 1} * 2 * c;
        BlendColumns(gain_t.get() + size_t(col.I0[x] - lo_col) * (ph + 1),
                     gain_t.get() + size_t(col.I1[x] - lo_col) * (ph + 1), col.Fx[x], ph + 1, gx);
        if (differences) Differences(gx, ph + 1, gx + ph + 1);
        g[c] = gx;
      }
      TableFromColumns(g, ph + 1, gb);
      std::memcpy(gb + size_t{ph + 1} * kBandColumns, gb + size_t{ph} * kBandColumns, kBandColumns * sizeof(int16_t));
    };
    if (same) {
      band_gains(false);
      const Plan& p0 = plans[0];
      const size_t row_bytes = size_t{W} * channels;
      uint8_t* out = page->pixels + size_t{bx0} * channels;
      auto copy = channels == 1 ? RenderCopyBand16 : RenderCopyBand16Colour;
#if BCC_CPU_DISPATCH
      if (channels == 3 && BccCpuHasAvx2()) copy = RenderCopyBand16ColourAvx2;
#endif
      copy(p0.src, delta, step, p0.pos, p0.gpos, p0.gstep, gain_max, gb, p0.first, p0.end, H, out, row_bytes);
      whiten_band(bx0, plans, out, row_bytes);
      return;
    }
    // Sixteen columns reading lines of the scan each its own way (the curved
    // columns of a page; grey ones along the scan's rows): straight into the page.
    bool rows16 =
        (along_rows || channels == 3) && bx1 - bx0 == kBandColumns && gRenderInBands.load(std::memory_order_relaxed);
    for (uint32_t c = 0; c < kBandColumns && rows16; ++c) rows16 = !plans[c].blank;
    if (rows16) {
      band_gains(true);
      BandColumn cols[kBandColumns];
      for (uint32_t c = 0; c < kBandColumns; ++c) {
        const Plan& pl = plans[c];
        const int32_t* g = gc + size_t{ph + 1} * 2 * c;
        // A copy's whole positions in fixed point read the same pixels.
        const int64_t scale = pl.copy ? int64_t{1} << kPosBits : 1;
        cols[c] = {pl.src, pl.pos * scale, pl.pstep * scale, pl.gpos, pl.gstep, g, g + ph + 1, pl.first, pl.end};
      }
      const size_t row_bytes = size_t{W} * channels;
      uint8_t* out = page->pixels + size_t{bx0} * channels;
      (channels == 1 ? RenderBand16<1> : RenderBand16<3>)(cols, step, length, gb, gain_max, H, out, row_bytes);
      whiten_band(bx0, plans, out, row_bytes);
      return;
    }
#else
    (void)whiten_band;  // only the sixteen-column paths whiten a band at once
#endif
    for (uint32_t x = bx0; x < bx1; ++x) {
      const Plan& pl = plans[x - bx0];
      // Grey columns go through line buffers (transposed sixteen at a time);
      // colour pixels are written straight into the page's column.
      uint8_t* out = channels == 1 ? band_lines + line * (x - bx0) : page->pixels + size_t{x} * channels;
      const size_t ystep = channels == 1 ? channels : size_t{W} * channels;
      const auto white = [&](uint32_t y0, uint32_t y1) {
        for (uint32_t y = y0; y < y1; ++y) std::memset(out + y * ystep, 255, channels);
      };
      if (pl.blank) {
        white(0, H);
        continue;
      }
      gain_column(x);
      white(0, pl.first);
      white(pl.end, H);
      const auto run = channels == 1 ? (pl.copy ? RenderRun<1, true> : RenderRun<1, false>)
                                     : (pl.copy ? RenderRun<3, true> : RenderRun<3, false>);
      run(pl.src, step, length, pl.pos, pl.pstep, gc, dc, pl.gpos, pl.gstep, gain_max, pl.first, pl.end, out, ystep);
      whiten_column(x, pl, out, ystep);
    }
    if (channels == 1) WriteBand(band_lines, line, bx1 - bx0, H, page->pixels, W, bx0);
  });
  return true;
}

/// std::llround(v) (halves away from zero) for finite |v| < 2^62, inline.
inline int64_t RoundToInt64(double v) {
  const auto t = static_cast<int64_t>(v);
  const double rest = v - static_cast<double>(t);  // exact: v's fraction
  return t + (rest >= 0.5 ? 1 : 0) - (rest <= -0.5 ? 1 : 0);
}

/// The scan and the gain plane as a turned page reads them: positions in
/// kPosBits fixed point, inside the scan when lo < p < *_hi.
struct TurnedSource {
  const uint8_t* pixels;
  size_t stride;
  uint32_t sw, sh;
  int64_t lo, x_hi, y_hi;
  const float* gain;  // the plane's gains
  uint32_t pw, ph;
  int64_t gain_max;  // the last plane row, 16 fraction bits
  const PageColumns* col;

  /// The gain of output column x at plane row j, in kGainBits fixed point.
  int32_t GainAt(uint32_t x, int64_t j) const {
    const float* r = gain + size_t(j) * pw;
    const float g0 = r[col->I0[x]] * float(1 << kGainBits), g1 = r[col->I1[x]] * float(1 << kGainBits);
    return static_cast<int32_t>(g0 + col->Fx[x] * (g1 - g0) + 0.5f);
  }
};

/// The weight of the second of two neighbours a turned page's sample takes,
/// from its fraction (8 bits): the fraction steepened 1.5 times about the
/// middle, clamped to 0 .. 256. A sharper edge than bilinear's from a hard-edged
/// scan, and no ringing: the sample stays between its neighbours.
inline int32_t SteepWeight(int32_t fraction) { return std::clamp((3 * fraction - 128) >> 1, 0, 256); }

/// One column of a turned tile: its scan point and gain row at the current
/// row, their steps per row, and the gain at the plane row it last entered
/// (g0, and gd to the next row).
struct TurnedColumn {
  int64_t px = 0, py = 0, gpos = 0, dpx = 0, dpy = 0, dg = 0;
  int64_t row = -1;
  int32_t g0 = 0, gd = 0;
};

/// Renders `rows` rows of the tile's n columns (output column x0 + c reads
/// cols[c]) from `out` on, row by row so that the columns wait on the scan's
/// memory together. kInside: every point of the tile lies at least a pixel
/// within the scan (no bounds or edge tests).
template <uint8_t kChannels, bool kInside>
void RenderTurnedTile(const TurnedSource& s, TurnedColumn* cols, uint32_t x0, uint32_t n, uint32_t rows, uint8_t* out,
                      size_t ystep) {
  for (uint32_t y = 0; y < rows; ++y, out += ystep) {
    uint8_t* o = out;
    for (uint32_t c = 0; c < n; ++c, o += kChannels) {
      TurnedColumn& t = cols[c];
      const int64_t px = t.px, py = t.py, gpos = t.gpos;
      t.px += t.dpx;
      t.py += t.dpy;
      t.gpos += t.dg;
      if (!kInside && !(px > s.lo && py > s.lo && px < s.x_hi && py < s.y_hi)) {
        std::memset(o, 255, kChannels);
        continue;
      }
      const int64_t gp = gpos < 0 ? 0 : gpos > s.gain_max ? s.gain_max : gpos;
      if ((gp >> 16) != t.row) {
        t.row = gp >> 16;
        t.g0 = s.GainAt(x0 + c, t.row);
        t.gd = t.row + 1 < int64_t{s.ph} ? s.GainAt(x0 + c, t.row + 1) - t.g0 : 0;
      }
      const int32_t g = t.g0 + ((t.gd * static_cast<int32_t>((gp >> 8) & 255)) >> 8);
      const bool right = kInside || px > 0, down = kInside || py > 0;
      const int64_t ix = right ? px >> kPosBits : 0, iy = down ? py >> kPosBits : 0;
      const auto fx = SteepWeight(right ? static_cast<int32_t>((px >> (kPosBits - 8)) & 255) : 0);
      const auto fy = SteepWeight(down ? static_cast<int32_t>((py >> (kPosBits - 8)) & 255) : 0);
      const uint8_t* p00 = s.pixels + size_t(iy) * s.stride + size_t(ix) * kChannels;
      const size_t dx = kInside || ix + 1 < int64_t{s.sw} ? kChannels : 0;
      const size_t dy = kInside || iy + 1 < int64_t{s.sh} ? s.stride : 0;
      // The sample in 8 fraction bits.
      int32_t v[kChannels];
      for (uint8_t k = 0; k < kChannels; ++k) {
        const int32_t top = (int32_t{p00[k]} << 8) + fx * (int32_t{p00[k + dx]} - p00[k]);
        const int32_t bot = (int32_t{p00[k + dy]} << 8) + fx * (int32_t{p00[k + dy + dx]} - p00[k + dy]);
        v[k] = ((top << 8) + fy * (bot - top) + 128) >> 8;
      }
      PutLifted<kChannels>(v, g, o);
    }
  }
}

#if defined(__SSE2__)
/// a * b in each 32-bit lane (the products fit in 32 bits, either sign).
inline __m128i MulLo32(__m128i a, __m128i b) {
  const __m128i even = _mm_mul_epu32(a, b), odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                            _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

/// The columns of an inside tile as RenderTurnedTileSse (four lanes a group)
/// and RenderTurnedTileAvx2 (eight) read them, lanes past n up to a whole
/// eight repeating the last column (and not written):
/// positions in 32-bit lanes from a base (whole pixels, whole plane rows)
/// common to the tile, and the gain steps of every column for every plane
/// row the tile enters (row k from the base's at steps[k * kMax + lane]): the
/// gain on entering the row (g0, as RenderTurnedTile takes it) and its step
/// to the next row (gd) as the 16-bit pair (g0, gd).
struct TurnedLanes {
  static constexpr uint32_t kMax = 64, kRows = 80;
  alignas(16) int32_t px[kMax], py[kMax], gp[kMax], dpx[kMax], dpy[kMax], dg[kMax];
  alignas(16) uint32_t steps[kRows * kMax];
  const uint8_t* origin = nullptr;  // the base's scan pixel
  uint32_t groups = 0;

  /// The lanes set for n columns: whole groups of eight (the AVX2 tiles'
  /// groups; the SSE2 ones take every four).
  static uint32_t Padded(uint32_t n) { return (n + 7) / 8 * 8; }

  /// Whether a row of a group's points may lie a pixel apart each on one
  /// scan line: neighbouring columns about a pixel apart along the scan's
  /// lines (a small angle, no quarter turn).
  bool MayRun(uint32_t n) const {
    constexpr int32_t kOne = int32_t{1} << kPosBits;
    return n > 1 && std::abs(px[1] - px[0] - kOne) < kOne / 4 && std::abs(py[1] - py[0]) < kOne / 4;
  }

  /// False for a tile outside these bounds: positions spread over 2^31 or
  /// more, gain rows leaving the plane, moving more than a plane row per
  /// output row or spanning more than kRows.
  /// wide: the gain steps eight columns at a time (SetGainsAvx2).
  bool Set(const TurnedSource& s, const TurnedColumn* cols, uint32_t x0, uint32_t n, uint32_t rows, uint8_t channels,
           bool wide = false) {
    constexpr int64_t kSpan = int64_t{1} << 31;
    if (n == 0 || n > kMax || rows == 0 || rows > kMax || s.sw >= (1u << 23) || s.sh >= (1u << 23) ||
        s.ph >= (1u << 23) || uint64_t{s.stride} * s.sh >= (uint64_t{1} << 31))
      return false;
    const int64_t last_row = rows - 1;
    int64_t x_lo = INT64_MAX, x_hi = INT64_MIN, y_lo = INT64_MAX, y_hi = INT64_MIN, g_lo = INT64_MAX, g_hi = INT64_MIN;
    for (uint32_t c = 0; c < n; ++c) {
      const TurnedColumn& t = cols[c];
      if (t.dg > 65536 || t.dg < -65536 || t.dpx >= kSpan || t.dpx <= -kSpan || t.dpy >= kSpan || t.dpy <= -kSpan)
        return false;
      const int64_t xl = t.px + t.dpx * last_row, yl = t.py + t.dpy * last_row, gl = t.gpos + t.dg * last_row;
      x_lo = std::min({x_lo, t.px, xl});
      x_hi = std::max({x_hi, t.px, xl});
      y_lo = std::min({y_lo, t.py, yl});
      y_hi = std::max({y_hi, t.py, yl});
      g_lo = std::min({g_lo, t.gpos, gl});
      g_hi = std::max({g_hi, t.gpos, gl});
    }
    if (g_lo < 0 || g_hi > s.gain_max || (g_hi >> 16) - (g_lo >> 16) >= int64_t{kRows}) return false;
    const int64_t bx = x_lo >> kPosBits << kPosBits, by = y_lo >> kPosBits << kPosBits, bg = g_lo >> 16 << 16;
    if (x_hi - bx >= kSpan || y_hi - by >= kSpan || g_hi - bg >= kSpan) return false;
    groups = (n + 3) / 4;
    for (uint32_t c = 0; c < Padded(n); ++c) {
      const TurnedColumn& t = cols[std::min(c, n - 1)];
      px[c] = static_cast<int32_t>(t.px - bx);
      py[c] = static_cast<int32_t>(t.py - by);
      gp[c] = static_cast<int32_t>(t.gpos - bg);
      dpx[c] = static_cast<int32_t>(t.dpx);
      dpy[c] = static_cast<int32_t>(t.dpy);
      dg[c] = static_cast<int32_t>(t.dg);
    }
#if BCC_CPU_DISPATCH
    if (!(wide ? SetGainsAvx2(s, x0, n, bg >> 16, g_hi >> 16) : SetGains(s, x0, n, bg >> 16, g_hi >> 16))) return false;
#else
    (void)wide;
    if (!SetGains(s, x0, n, bg >> 16, g_hi >> 16)) return false;
#endif
    origin = s.pixels + size_t(by >> kPosBits) * s.stride + size_t(bx >> kPosBits) * channels;
    return true;
  }

  /// The plane columns and fraction of group g's kLanes columns (the last
  /// column repeated past n), for the gain steps.
  template <uint32_t kLanes>
  static void GroupColumns(const TurnedSource& s, uint32_t x0, uint32_t n, uint32_t g, int32_t* i0, int32_t* i1,
                           float* fx) {
    for (uint32_t k = 0; k < kLanes; ++k) {
      const uint32_t x = x0 + std::min(kLanes * g + k, n - 1);
      i0[k] = s.col->I0[x];
      i1[k] = s.col->I1[x];
      fx[k] = s.col->Fx[x];
    }
  }

  /// The steps of plane rows r0 .. r1 (r1 < ph): TurnedSource::GainAt four
  /// columns at a time in the same single-precision operations. False when
  /// a gain or step does not fit in 16 bits (a gain of 8 or more).
  bool SetGains(const TurnedSource& s, uint32_t x0, uint32_t n, int64_t r0, int64_t r1) {
    const __m128 scale = _mm_set1_ps(float(1 << kGainBits)), half = _mm_set1_ps(0.5f);
    const __m128i lo = _mm_set1_epi32(-32768), hi = _mm_set1_epi32(32767);
    __m128i beyond = _mm_setzero_si128();
    // Row by row, each of the plane's rows (far apart) read once for all the
    // groups rather than once per group.
    const uint32_t groups4 = Padded(n) / 4;
    int32_t i0[kMax / 4][4], i1[kMax / 4][4];
    alignas(16) float fx[kMax / 4][4];
    __m128i next[kMax / 4];
    const auto gain = [&](const float* r, uint32_t g) {
      const int32_t *a0 = i0[g], *a1 = i1[g];
      const __m128 a = _mm_mul_ps(_mm_set_ps(r[a0[3]], r[a0[2]], r[a0[1]], r[a0[0]]), scale);
      const __m128 b = _mm_mul_ps(_mm_set_ps(r[a1[3]], r[a1[2]], r[a1[1]], r[a1[0]]), scale);
      return _mm_cvttps_epi32(_mm_add_ps(_mm_add_ps(a, _mm_mul_ps(_mm_load_ps(fx[g]), _mm_sub_ps(b, a))), half));
    };
    const float* row = s.gain + size_t(r0) * s.pw;
    for (uint32_t g = 0; g < groups4; ++g) {
      GroupColumns<4>(s, x0, n, g, i0[g], i1[g], fx[g]);
      next[g] = gain(row, g);
    }
    for (int64_t r = r0; r <= r1; ++r) {
      const bool more = r + 1 < int64_t{s.ph};
      if (more) row += s.pw;
      uint32_t* out = steps + size_t(r - r0) * kMax;
      for (uint32_t g = 0; g < groups4; ++g) {
        const __m128i g0 = next[g];
        if (more) next[g] = gain(row, g);
        const __m128i gd = _mm_sub_epi32(next[g], g0);
        beyond = _mm_or_si128(beyond, _mm_or_si128(_mm_or_si128(_mm_cmplt_epi32(g0, lo), _mm_cmpgt_epi32(g0, hi)),
                                                   _mm_or_si128(_mm_cmplt_epi32(gd, lo), _mm_cmpgt_epi32(gd, hi))));
        _mm_store_si128(reinterpret_cast<__m128i*>(out + 4 * g),
                        _mm_unpacklo_epi16(_mm_packs_epi32(g0, g0), _mm_packs_epi32(gd, gd)));
      }
    }
    return _mm_movemask_epi8(beyond) == 0;
  }

#if BCC_CPU_DISPATCH
  /// TurnedSource::GainAt of eight columns (plane columns i0, i1, fractions
  /// f) in plane row `row`.
  __attribute__((target("avx2"))) static __m256i GainsAvx2(const float* row, const int32_t* i0, const int32_t* i1,
                                                           __m256 f, __m256 scale, __m256 half) {
    return GainsAvx2(
        _mm256_setr_ps(row[i0[0]], row[i0[1]], row[i0[2]], row[i0[3]], row[i0[4]], row[i0[5]], row[i0[6]], row[i0[7]]),
        _mm256_setr_ps(row[i1[0]], row[i1[1]], row[i1[2]], row[i1[3]], row[i1[4]], row[i1[5]], row[i1[6]], row[i1[7]]),
        f, scale, half);
  }

  /// The same from the gains of the columns' plane columns (g0 of i0, g1 of i1).
  __attribute__((target("avx2"))) static __m256i GainsAvx2(__m256 g0, __m256 g1, __m256 f, __m256 scale, __m256 half) {
    const __m256 a = _mm256_mul_ps(g0, scale), b = _mm256_mul_ps(g1, scale);
    return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_add_ps(a, _mm256_mul_ps(f, _mm256_sub_ps(b, a))), half));
  }

  /// The same, near: the plane columns lie within eight from `first`, at
  /// first + pick0 and first + pick1 (one read of eight gains).
  __attribute__((target("avx2"))) static __m256i GainsAvx2(const float* row, bool near, int32_t first, __m256i pick0,
                                                           __m256i pick1, const int32_t* i0, const int32_t* i1,
                                                           __m256 f, __m256 scale, __m256 half) {
    if (!near) return GainsAvx2(row, i0, i1, f, scale, half);
    const __m256 v = _mm256_loadu_ps(row + first);
    return GainsAvx2(_mm256_permutevar8x32_ps(v, pick0), _mm256_permutevar8x32_ps(v, pick1), f, scale, half);
  }

  /// SetGains eight columns at a time in AVX2 (the same single-precision
  /// operations).
  __attribute__((target("avx2"))) bool SetGainsAvx2(const TurnedSource& s, uint32_t x0, uint32_t n, int64_t r0,
                                                    int64_t r1) {
    const __m256 scale = _mm256_set1_ps(float(1 << kGainBits)), half = _mm256_set1_ps(0.5f);
    const __m256i lo = _mm256_set1_epi32(-32768), hi = _mm256_set1_epi32(32767);
    __m256i beyond = _mm256_setzero_si256();
    // Row by row, each of the plane's rows (far apart) read once for all the
    // groups rather than once per group.
    const uint32_t groups8 = Padded(n) / 8;
    alignas(32) int32_t i0[kMax / 8][8], i1[kMax / 8][8];
    alignas(32) float fx[kMax / 8][8];
    __m256 f[kMax / 8];
    __m256i pick0[kMax / 8], pick1[kMax / 8], next[kMax / 8];
    int32_t first[kMax / 8];
    bool near[kMax / 8];
    const float* row = s.gain + size_t(r0) * s.pw;
    for (uint32_t g = 0; g < groups8; ++g) {
      GroupColumns<8>(s, x0, n, g, i0[g], i1[g], fx[g]);
      f[g] = _mm256_load_ps(fx[g]);
      // The eight columns' plane columns within eight from the first: one
      // read of eight gains a row, each column's two picked from it.
      first[g] = *std::min_element(i0[g], i0[g] + 8);
      near[g] = *std::max_element(i1[g], i1[g] + 8) - first[g] < 8 && uint32_t(first[g]) + 8 <= s.pw;
      const __m256i base = _mm256_set1_epi32(first[g]);
      pick0[g] = _mm256_sub_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(i0[g])), base);
      pick1[g] = _mm256_sub_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(i1[g])), base);
      next[g] = GainsAvx2(row, near[g], first[g], pick0[g], pick1[g], i0[g], i1[g], f[g], scale, half);
    }
    for (int64_t r = r0; r <= r1; ++r) {
      const bool more = r + 1 < int64_t{s.ph};
      if (more) row += s.pw;
      uint32_t* out = steps + size_t(r - r0) * kMax;
      for (uint32_t g = 0; g < groups8; ++g) {
        const __m256i g0 = next[g];
        if (more) next[g] = GainsAvx2(row, near[g], first[g], pick0[g], pick1[g], i0[g], i1[g], f[g], scale, half);
        const __m256i gd = _mm256_sub_epi32(next[g], g0);
        beyond = _mm256_or_si256(
            beyond, _mm256_or_si256(_mm256_or_si256(_mm256_cmpgt_epi32(lo, g0), _mm256_cmpgt_epi32(g0, hi)),
                                    _mm256_or_si256(_mm256_cmpgt_epi32(lo, gd), _mm256_cmpgt_epi32(gd, hi))));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * g),
                            _mm256_unpacklo_epi16(_mm256_packs_epi32(g0, g0), _mm256_packs_epi32(gd, gd)));
      }
    }
    return _mm256_movemask_epi8(beyond) == 0;
  }
#endif
};

/// Four points of a group at one output row: their top-left pixels' offsets
/// from the origin, the x weights (256 - fx, fx) as 16-bit pairs, fy, and the
/// gain (g0 + (gd * fraction of the plane row >> 8)).
struct TurnedPoints {
  alignas(16) uint32_t off[4];
  __m128i wx, gain;
  __m128 fy;
};

/// SteepWeight of eight fractions (16-bit lanes).
inline __m128i SteepWeights(__m128i f) {
  const __m128i w = _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(f, _mm_add_epi16(f, f)), _mm_set1_epi16(128)), 1);
  return _mm_min_epi16(_mm_max_epi16(w, _mm_setzero_si128()), _mm_set1_epi16(256));
}

inline TurnedPoints PointsAt(const TurnedLanes& l, __m128i x, __m128i y, __m128i gy, __m128i lane, __m128i stride,
                             int channels) {
  const __m128i low8 = _mm_set1_epi32(255);
  TurnedPoints p;
  __m128i ix = _mm_srli_epi32(x, kPosBits);
  if (channels == 3) ix = _mm_add_epi32(ix, _mm_slli_epi32(ix, 1));
  const __m128i off = _mm_add_epi32(MulLo32(_mm_srli_epi32(y, kPosBits), stride), ix);
  static_assert(TurnedLanes::kMax == 64, "steps rows of 64 lanes");
  alignas(16) int32_t at[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(at), _mm_add_epi32(_mm_slli_epi32(_mm_srli_epi32(gy, 16), 6), lane));
  _mm_store_si128(reinterpret_cast<__m128i*>(p.off), off);
  // The weights of x and of y in 16-bit lanes (positions >> 16 are below 2^15).
  const __m128i w = SteepWeights(_mm_and_si128(
      _mm_packs_epi32(_mm_srli_epi32(x, kPosBits - 8), _mm_srli_epi32(y, kPosBits - 8)), _mm_set1_epi16(255)));
  p.wx = _mm_unpacklo_epi16(_mm_sub_epi16(_mm_set1_epi16(256), w), w);
  p.fy = _mm_cvtepi32_ps(_mm_unpackhi_epi16(w, _mm_setzero_si128()));
  // The gain: (g0 * 256 + gd * fraction of the plane row) >> 8, that is
  // g0 + (gd * fraction >> 8), as one pair product.
  const auto entry = [&l](int32_t a) { return _mm_cvtsi32_si128(static_cast<int>(l.steps[a])); };
  const __m128i pairs = _mm_unpacklo_epi64(_mm_unpacklo_epi32(entry(at[0]), entry(at[1])),
                                           _mm_unpacklo_epi32(entry(at[2]), entry(at[3])));
  const __m128i weights =
      _mm_or_si128(_mm_set1_epi32(256), _mm_slli_epi32(_mm_and_si128(_mm_srli_epi32(gy, 8), low8), 16));
  p.gain = _mm_srai_epi32(_mm_madd_epi16(pairs, weights), 8);
  return p;
}

/// The bilinear sample in 8 fraction bits from the top and bottom
/// interpolations t and b (x weights applied): exact in single precision,
/// every value below 2^24.
inline __m128i Vertical(__m128i t, __m128i b, __m128 fy) {
  const __m128 sum = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(t), _mm_sub_ps(_mm_set1_ps(256.0f), fy)),
                                           _mm_mul_ps(_mm_cvtepi32_ps(b), fy)),
                                _mm_set1_ps(128.0f));
  return _mm_cvttps_epi32(_mm_mul_ps(sum, _mm_set1_ps(1.0f / 256.0f)));
}

/// The two bytes at p as a 32-bit lane.
inline int BytePair(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return static_cast<int>(v);
}

/// The pixel pairs of four points a pixel apart on one scan line, the first
/// at p, as the low four 16-bit lanes (two reads of four bytes interleaved).
inline __m128i GreyRun4(const uint8_t* p) {
  int32_t a, b;
  std::memcpy(&a, p, 4);
  std::memcpy(&b, p + 1, 4);
  return _mm_unpacklo_epi8(_mm_cvtsi32_si128(a), _mm_cvtsi32_si128(b));
}

/// The channels of the pixel at p and of the one beside it as 16-bit pairs
/// (c of p, c of the next pixel) in lanes 0..2 of 32 bits.
inline __m128i ChannelPairs(const uint8_t* p) {
  const __m128i a = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
  return _mm_unpacklo_epi16(a, _mm_srli_si128(a, 6));
}

/// RenderTurnedTile<kChannels, true> four columns at a time, the same
/// integers: each group of four columns runs down the tile (TurnedLanes,
/// TurnedPoints), the x interpolations as 16-bit pair products, the y
/// interpolation exact in single precision. Returns false, writing nothing,
/// when TurnedLanes::Set refuses the tile.
template <uint8_t kChannels>
bool RenderTurnedTileSse(const TurnedSource& s, const TurnedColumn* cols, uint32_t x0, uint32_t n, uint32_t rows,
                         uint8_t* out, size_t ystep) {
  TurnedLanes l;
  if (!l.Set(s, cols, x0, n, rows, kChannels)) return false;
  const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi32(1 << (kGainBits + 7));
  const __m128i stride = _mm_set1_epi32(static_cast<int32_t>(s.stride));
  const auto load = [](const int32_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); };
  const uint8_t *top = l.origin, *bot = l.origin + s.stride;
  const bool may_run = l.MayRun(n);
  for (uint32_t g = 0; g < l.groups; ++g) {
    const uint32_t c = 4 * g, valid = std::min<uint32_t>(4, n - c);
    __m128i x = load(l.px + c), y = load(l.py + c), gy = load(l.gp + c);
    const __m128i sx = load(l.dpx + c), sy = load(l.dpy + c), sg = load(l.dg + c);
    const __m128i lane = _mm_setr_epi32(int(c), int(c + 1), int(c + 2), int(c + 3));
    uint8_t* o = out + size_t{c} * kChannels;
    for (uint32_t r = 0; r < rows; ++r, o += ystep) {
      const TurnedPoints p = PointsAt(l, x, y, gy, lane, stride, kChannels);
      x = _mm_add_epi32(x, sx);
      y = _mm_add_epi32(y, sy);
      gy = _mm_add_epi32(gy, sg);
      if constexpr (kChannels == 1) {
        // Four points a pixel apart on one scan line: their pairs from two
        // reads of four bytes a line (GreyRun4), else one by one.
        __m128i t, b;
        if (may_run && p.off[1] == p.off[0] + 1 && p.off[2] == p.off[0] + 2 && p.off[3] == p.off[0] + 3) {
          t = GreyRun4(top + p.off[0]);
          b = GreyRun4(bot + p.off[0]);
        } else {
          t = _mm_cvtsi32_si128(BytePair(top + p.off[0]));
          t = _mm_insert_epi16(t, BytePair(top + p.off[1]), 1);
          t = _mm_insert_epi16(t, BytePair(top + p.off[2]), 2);
          t = _mm_insert_epi16(t, BytePair(top + p.off[3]), 3);
          b = _mm_cvtsi32_si128(BytePair(bot + p.off[0]));
          b = _mm_insert_epi16(b, BytePair(bot + p.off[1]), 1);
          b = _mm_insert_epi16(b, BytePair(bot + p.off[2]), 2);
          b = _mm_insert_epi16(b, BytePair(bot + p.off[3]), 3);
        }
        const __m128i v = Vertical(_mm_madd_epi16(_mm_unpacklo_epi8(t, zero), p.wx),
                                   _mm_madd_epi16(_mm_unpacklo_epi8(b, zero), p.wx), p.fy);
        const __m128i level = _mm_srai_epi32(_mm_add_epi32(MulLo32(v, p.gain), half), kGainBits + 8);
        const auto word =
            static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(level, level), zero)));
        if (valid == 4)
          std::memcpy(o, &word, 4);
        else
          for (uint32_t k = 0; k < valid; ++k) o[k] = static_cast<uint8_t>(word >> (8 * k));
      } else {
        // Per channel, the four points' x interpolations on the top and the
        // bottom row (the channel pairs of the four points transposed).
        const auto rows_of = [&p](const uint8_t* base, __m128i ch[3]) {
          const __m128i p0 = ChannelPairs(base + p.off[0]), p1 = ChannelPairs(base + p.off[1]);
          const __m128i p2 = ChannelPairs(base + p.off[2]), p3 = ChannelPairs(base + p.off[3]);
          const __m128i lo01 = _mm_unpacklo_epi32(p0, p1), lo23 = _mm_unpacklo_epi32(p2, p3);
          const __m128i hi01 = _mm_unpackhi_epi32(p0, p1), hi23 = _mm_unpackhi_epi32(p2, p3);
          ch[0] = _mm_madd_epi16(_mm_unpacklo_epi64(lo01, lo23), p.wx);
          ch[1] = _mm_madd_epi16(_mm_unpackhi_epi64(lo01, lo23), p.wx);
          ch[2] = _mm_madd_epi16(_mm_unpacklo_epi64(hi01, hi23), p.wx);
        };
        __m128i t[3], b[3], v[3];
        rows_of(top, t);
        rows_of(bot, b);
        for (int k = 0; k < 3; ++k) v[k] = Vertical(t[k], b[k], p.fy);
        // Luminance (8 fraction bits) lifted by the gain, added to each channel.
        const __m128i luma = _mm_srai_epi32(
            _mm_add_epi32(_mm_add_epi32(MulLo32(v[0], _mm_set1_epi32(4899)), MulLo32(v[1], _mm_set1_epi32(9617))),
                          MulLo32(v[2], _mm_set1_epi32(1868))),
            14);
        const __m128i lift = _mm_add_epi32(MulLo32(luma, _mm_sub_epi32(p.gain, _mm_set1_epi32(1 << kGainBits))), half);
        __m128i ch[3];
        for (int k = 0; k < 3; ++k)
          ch[k] = _mm_srai_epi32(_mm_add_epi32(_mm_slli_epi32(v[k], kGainBits), lift), kGainBits + 8);
        // Bytes R0..R3 G0..G3 B0..B3, then each point's R G B (and a zero).
        const __m128i q = _mm_packus_epi16(_mm_packs_epi32(ch[0], ch[1]), _mm_packs_epi32(ch[2], ch[2]));
        const __m128i rg = _mm_unpacklo_epi8(q, _mm_srli_si128(q, 4));
        const __m128i rgbx = _mm_unpacklo_epi16(rg, _mm_unpacklo_epi8(_mm_srli_si128(q, 8), zero));
        alignas(16) uint8_t px4[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(px4), rgbx);
        for (uint32_t k = 0; k < valid; ++k) std::memcpy(o + 3 * k, px4 + 4 * k, 3);
      }
    }
  }
  return true;
}

#if BCC_CPU_DISPATCH
/// ChannelPairs as one byte shuffle: (R0, R1), (G0, G1), (B0, B1) and zero.
__attribute__((target("avx2"))) inline __m128i ChannelPairsAvx2(const uint8_t* p) {
  return _mm_shuffle_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                          _mm_setr_epi8(0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1));
}

/// The x interpolations of eight points on one scan row (their top-left
/// pixels at base + at[k]): per channel, the channel pairs of each point
/// (ChannelPairs, four points transposed at a time as RenderTurnedTileSse
/// does) times the x weights.
__attribute__((target("avx2"))) inline void ColourRows8(const uint8_t* base, const uint32_t* at, __m256i wx,
                                                        __m256i ch[3]) {
  __m128i lo[3], hi[3];
  for (int half = 0; half < 2; ++half) {
    const uint32_t* a = at + 4 * half;
    const __m128i p0 = ChannelPairsAvx2(base + a[0]), p1 = ChannelPairsAvx2(base + a[1]);
    const __m128i p2 = ChannelPairsAvx2(base + a[2]), p3 = ChannelPairsAvx2(base + a[3]);
    const __m128i lo01 = _mm_unpacklo_epi32(p0, p1), lo23 = _mm_unpacklo_epi32(p2, p3);
    const __m128i hi01 = _mm_unpackhi_epi32(p0, p1), hi23 = _mm_unpackhi_epi32(p2, p3);
    __m128i* to = half == 0 ? lo : hi;
    to[0] = _mm_unpacklo_epi64(lo01, lo23);
    to[1] = _mm_unpackhi_epi64(lo01, lo23);
    to[2] = _mm_unpacklo_epi64(hi01, hi23);
  }
  for (int k = 0; k < 3; ++k)
    ch[k] = _mm256_madd_epi16(_mm256_inserti128_si256(_mm256_castsi128_si256(lo[k]), hi[k], 1), wx);
}

/// The grey x interpolations of eight points on one scan row (their pixel
/// pairs at base + at[k]).
__attribute__((target("avx2"))) inline __m256i GreyRow8(const uint8_t* base, const uint32_t* at, __m256i wx) {
  __m128i v = _mm_cvtsi32_si128(BytePair(base + at[0]));
  v = _mm_insert_epi16(v, BytePair(base + at[1]), 1);
  v = _mm_insert_epi16(v, BytePair(base + at[2]), 2);
  v = _mm_insert_epi16(v, BytePair(base + at[3]), 3);
  v = _mm_insert_epi16(v, BytePair(base + at[4]), 4);
  v = _mm_insert_epi16(v, BytePair(base + at[5]), 5);
  v = _mm_insert_epi16(v, BytePair(base + at[6]), 6);
  v = _mm_insert_epi16(v, BytePair(base + at[7]), 7);
  return _mm256_madd_epi16(_mm256_cvtepu8_epi16(v), wx);
}

/// GreyRow8 of eight consecutive points, the first's pixel pair at p: the
/// eight pairs from two reads of eight bytes (p and p + 1) interleaved.
__attribute__((target("avx2"))) inline __m256i GreyRun8(const uint8_t* p, __m256i wx) {
  const __m128i v = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 1)));
  return _mm256_madd_epi16(_mm256_cvtepu8_epi16(v), wx);
}

/// ColourRows8 of eight consecutive points, the first's pixel at p: the 27
/// bytes they read as p[0..15] (points 0 to 3) and p[11..26] (points 4 to 7),
/// each channel's pairs picked from them by one byte shuffle.
__attribute__((target("avx2"))) inline void ColourRun8(const uint8_t* p, __m256i wx, __m256i ch[3]) {
  const __m256i v =
      _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 11)), 1);
  for (int k = 0; k < 3; ++k) {
    const auto c = static_cast<char>(k);
    const __m256i pick =
        _mm256_setr_epi8(c, -1, char(c + 3), -1, char(c + 3), -1, char(c + 6), -1, char(c + 6), -1, char(c + 9), -1,
                         char(c + 9), -1, char(c + 12), -1, char(c + 1), -1, char(c + 4), -1, char(c + 4), -1,
                         char(c + 7), -1, char(c + 7), -1, char(c + 10), -1, char(c + 10), -1, char(c + 13), -1);
    ch[k] = _mm256_madd_epi16(_mm256_shuffle_epi8(v, pick), wx);
  }
}

__attribute__((target("avx2"))) inline __m256i Load8(const int32_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

/// Vertical for eight lanes.
__attribute__((target("avx2"))) inline __m256i Vertical8(__m256i t, __m256i b, __m256 fy) {
  const __m256 sum =
      _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(t), _mm256_sub_ps(_mm256_set1_ps(256.0f), fy)),
                                  _mm256_mul_ps(_mm256_cvtepi32_ps(b), fy)),
                    _mm256_set1_ps(128.0f));
  return _mm256_cvttps_epi32(_mm256_mul_ps(sum, _mm256_set1_ps(1.0f / 256.0f)));
}

/// RenderTurnedTileSse eight columns at a time in AVX2: the same integers
/// and the same single-precision y interpolation (the gain steps gathered;
/// eight points a pixel apart on a scan line read with two loads a row, other
/// points' pixels loaded one by one, gathering them is slower).
template <uint8_t kChannels>
__attribute__((target("avx2"))) bool RenderTurnedTileAvx2(const TurnedSource& s, const TurnedColumn* cols, uint32_t x0,
                                                          uint32_t n, uint32_t rows, uint8_t* out, size_t ystep) {
  TurnedLanes l;
  if (!l.Set(s, cols, x0, n, rows, kChannels, true)) return false;
  const __m256i zero = _mm256_setzero_si256(), half = _mm256_set1_epi32(1 << (kGainBits + 7));
  const __m256i stride = _mm256_set1_epi32(static_cast<int32_t>(s.stride));
  const __m256i low8 = _mm256_set1_epi32(255), low8w = _mm256_set1_epi16(255), whole = _mm256_set1_epi16(256);
  const __m256i mid = _mm256_set1_epi16(128), row_weight = _mm256_set1_epi32(256);
  const __m256i run_steps = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(kChannels));
  // Rows of eight points a pixel apart on one scan line (read together below)
  // come about where neighbouring columns lie about a pixel apart along the
  // scan's lines (a small angle, no quarter turn); elsewhere the rows are
  // read point by point without looking for such runs.
  const bool may_run = l.MayRun(n);
  const int* steps = reinterpret_cast<const int*>(l.steps);
  const uint8_t *top = l.origin, *bot = l.origin + s.stride;
  for (uint32_t c = 0; c < n; c += 8) {
    const uint32_t valid = std::min<uint32_t>(8, n - c);
    __m256i x = Load8(l.px + c), y = Load8(l.py + c), gy = Load8(l.gp + c);
    const __m256i sx = Load8(l.dpx + c), sy = Load8(l.dpy + c), sg = Load8(l.dg + c);
    const __m256i lane =
        _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(c)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    uint8_t* o = out + size_t{c} * kChannels;
    for (uint32_t r = 0; r < rows; ++r, o += ystep) {
      // As PointsAt: the top-left pixels' offsets, the x and y weights (x in
      // the low words of each 128-bit lane, y in the high ones), the gain.
      __m256i ix = _mm256_srli_epi32(x, kPosBits);
      if constexpr (kChannels == 3) ix = _mm256_add_epi32(ix, _mm256_slli_epi32(ix, 1));
      // Eight points on one scan line, a pixel apart (the usual case at a
      // small angle): read together (GreyRun8, ColourRun8), else one by one.
      const __m256i offsets = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srli_epi32(y, kPosBits), stride), ix);
      const auto first = static_cast<uint32_t>(_mm256_cvtsi256_si32(offsets));
      const bool run =
          may_run && _mm256_movemask_epi8(_mm256_cmpeq_epi32(
                         offsets, _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(first)), run_steps))) == -1;
      alignas(32) uint32_t at[8];
      if (!run) _mm256_store_si256(reinterpret_cast<__m256i*>(at), offsets);
      const __m256i f = _mm256_and_si256(
          _mm256_packs_epi32(_mm256_srli_epi32(x, kPosBits - 8), _mm256_srli_epi32(y, kPosBits - 8)), low8w);
      const __m256i w = _mm256_min_epi16(
          _mm256_max_epi16(_mm256_srai_epi16(_mm256_sub_epi16(_mm256_add_epi16(f, _mm256_add_epi16(f, f)), mid), 1),
                           zero),
          whole);
      const __m256i wx = _mm256_unpacklo_epi16(_mm256_sub_epi16(whole, w), w);
      const __m256 fy = _mm256_cvtepi32_ps(_mm256_unpackhi_epi16(w, zero));
      const __m256i entry = _mm256_add_epi32(_mm256_slli_epi32(_mm256_srli_epi32(gy, 16), 6), lane);
      const __m256i weights =
          _mm256_or_si256(row_weight, _mm256_slli_epi32(_mm256_and_si256(_mm256_srli_epi32(gy, 8), low8), 16));
      // The eight gain steps: one read where the eight columns are in the
      // same plane row (their entries side by side), else gathered.
      const __m256i plane_row = _mm256_srli_epi32(gy, 16);
      const __m256i same =
          _mm256_cmpeq_epi32(plane_row, _mm256_permutevar8x32_epi32(plane_row, _mm256_setzero_si256()));
      const __m256i pairs = _mm256_movemask_epi8(same) == -1
                                ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(
                                      steps + (static_cast<uint32_t>(_mm256_cvtsi256_si32(plane_row)) << 6) + c))
                                : _mm256_i32gather_epi32(steps, entry, 4);
      const __m256i gain = _mm256_srai_epi32(_mm256_madd_epi16(pairs, weights), 8);
      x = _mm256_add_epi32(x, sx);
      y = _mm256_add_epi32(y, sy);
      gy = _mm256_add_epi32(gy, sg);
      if constexpr (kChannels == 1) {
        const __m256i v = run ? Vertical8(GreyRun8(top + first, wx), GreyRun8(bot + first, wx), fy)
                              : Vertical8(GreyRow8(top, at, wx), GreyRow8(bot, at, wx), fy);
        const __m256i level = _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(v, gain), half), kGainBits + 8);
        const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(level), _mm256_extracti128_si256(level, 1));
        const __m128i bytes = _mm_packus_epi16(words, words);
        if (valid == 8) {
          _mm_storel_epi64(reinterpret_cast<__m128i*>(o), bytes);
        } else {
          const auto word = static_cast<uint64_t>(_mm_cvtsi128_si64(bytes));
          for (uint32_t k = 0; k < valid; ++k) o[k] = static_cast<uint8_t>(word >> (8 * k));
        }
      } else {
        __m256i t[3], b[3], v[3];
        if (run) {
          ColourRun8(top + first, wx, t);
          ColourRun8(bot + first, wx, b);
        } else {
          ColourRows8(top, at, wx, t);
          ColourRows8(bot, at, wx, b);
        }
        for (int k = 0; k < 3; ++k) v[k] = Vertical8(t[k], b[k], fy);
        const __m256i luma =
            _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(v[0], _mm256_set1_epi32(4899)),
                                                                _mm256_mullo_epi32(v[1], _mm256_set1_epi32(9617))),
                                               _mm256_mullo_epi32(v[2], _mm256_set1_epi32(1868))),
                              14);
        const __m256i lift =
            _mm256_add_epi32(_mm256_mullo_epi32(luma, _mm256_sub_epi32(gain, _mm256_set1_epi32(1 << kGainBits))), half);
        __m256i ch[3];
        for (int k = 0; k < 3; ++k)
          ch[k] = _mm256_srai_epi32(_mm256_add_epi32(_mm256_slli_epi32(v[k], kGainBits), lift), kGainBits + 8);
        // Per 128-bit lane (four points) the bytes R G B B, then each point's
        // R G B packed: twelve bytes a lane.
        const __m256i q = _mm256_packus_epi16(_mm256_packs_epi32(ch[0], ch[1]), _mm256_packs_epi32(ch[2], ch[2]));
        const __m256i rgb =
            _mm256_shuffle_epi8(q, _mm256_setr_epi8(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1, 0, 4, 8, 1, 5,
                                                    9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1));
        alignas(32) uint8_t px8[32];
        _mm256_store_si256(reinterpret_cast<__m256i*>(px8), rgb);
        if (valid == 8) {
          std::memcpy(o, px8, 12);
          std::memcpy(o + 12, px8 + 16, 12);
        } else {
          std::memcpy(o, px8, 3 * std::min<uint32_t>(valid, 4));
          if (valid > 4) std::memcpy(o + 12, px8 + 16, 3 * (valid - 4));
        }
      }
    }
  }
  return true;
}
#endif
#endif

/// Renders a page turned by any angle. Each output column reads the scan
/// along a straight line, its point and gain row linear in the output row:
/// the page is rendered in tiles, each column's point stepped in fixed point
/// from the tile's first row, sampled between the four nearest pixels with
/// the steepened bilinear weights (SteepWeight, 8 fraction bits), the gain blended from the plane once per plane
/// row a column enters. Whitening follows per column, over the rows beyond
/// the edges only.
bool RenderTurned(const uint8_t* pixels, uint8_t channels, const RestoreFrame& frame, const Analysis& a,
                  const RestorePageMap& map, const PageColumns& col, bool outline, BccRestorePage* page) {
  const uint32_t W = map.width, H = map.height;
  const RestorePlane& plane = a.plane;
  const double base = map.straightened ? map.top : 0.0;
  const int64_t one = int64_t{1} << kPosBits;
  const uint32_t sw = frame.source_width, sh = frame.source_height;
  const TurnedSource src{pixels,
                         size_t{sw} * channels,
                         sw,
                         sh,
                         -one / 2,
                         int64_t{sw} * one - one / 2,
                         int64_t{sh} * one - one / 2,
                         a.ill.gain.get(),
                         plane.width,
                         plane.height,
                         int64_t{plane.height - 1} << 16,
                         &col};
  RestoreBuffer<ColumnWhitening> whitening;
  if (outline) {
    if (!whitening.Take(W)) return false;
    for (uint32_t x = 0; x < W; ++x) whitening[x] = PlanWhitening(map, col, plane, x, outline, base);
  }
  constexpr uint32_t kTile = 64;
  const int64_t x_in = int64_t{sw} * one - 2 * one, y_in = int64_t{sh} * one - 2 * one;
  const size_t ystep = size_t{W} * channels;
  // The columns' steps per row (TurnedColumn's dpx, dpy, dg), the same in
  // every tile down a column.
  struct ColumnSteps {
    int64_t dpx, dpy, dg;
  };
  RestoreBuffer<ColumnSteps> col_steps;
  if (!col_steps.TakeUnset(W)) return false;
  for (uint32_t x = 0; x < W; ++x)
    col_steps[x] = {RoundToInt64(col.SxStep[x] * double(one)), RoundToInt64(col.SyStep[x] * double(one)),
                    RoundToInt64(col.GyStep[x] * 65536.0)};
#if BCC_CPU_DISPATCH
  const bool avx2 = BccCpuHasAvx2();
#endif
  const auto render_tile = [&](uint32_t tx, uint32_t ty) {
    const uint32_t x1 = std::min(W, tx + kTile), y1 = std::min(H, ty + kTile);
    const double yy = map.y0 + ty + 0.5 - base;
    TurnedColumn cols[kTile];
    // Every point from 0 to the last pixel but one: the four neighbours lie inside.
    bool inside = sw >= 2 && sh >= 2;
    for (uint32_t x = tx; x < x1; ++x) {
      TurnedColumn& c = cols[x - tx];
      c.px = RoundToInt64((col.Sx[x] + yy * col.SxStep[x]) * double(one));
      c.py = RoundToInt64((col.Sy[x] + yy * col.SyStep[x]) * double(one));
      c.gpos = RoundToInt64((col.Gy[x] + yy * col.GyStep[x]) * 65536.0);
      c.dpx = col_steps[x].dpx;
      c.dpy = col_steps[x].dpy;
      c.dg = col_steps[x].dg;
      // Linear in the row: the tile's first and last rows bound it.
      const int64_t px1 = c.px + c.dpx * (y1 - ty - 1), py1 = c.py + c.dpy * (y1 - ty - 1);
      inside = inside && std::min(c.px, px1) >= 0 && std::max(c.px, px1) < x_in && std::min(c.py, py1) >= 0 &&
               std::max(c.py, py1) < y_in;
    }
    uint8_t* out = page->pixels + size_t{ty} * ystep + size_t{tx} * channels;
#if BCC_CPU_DISPATCH
    if (inside && avx2 &&
        (channels == 1 ? RenderTurnedTileAvx2<1> : RenderTurnedTileAvx2<3>)(src, cols, tx, x1 - tx, y1 - ty, out,
                                                                            ystep))
      return;
#endif
#if defined(__SSE2__)
    if (inside &&
        (channels == 1 ? RenderTurnedTileSse<1> : RenderTurnedTileSse<3>)(src, cols, tx, x1 - tx, y1 - ty, out, ystep))
      return;
#endif
    const auto tile = channels == 1 ? (inside ? RenderTurnedTile<1, true> : RenderTurnedTile<1, false>)
                                    : (inside ? RenderTurnedTile<3, true> : RenderTurnedTile<3, false>);
    tile(src, cols, tx, x1 - tx, y1 - ty, out, ystep);
  };
  // Bands of tiles along the way the scan's lines run through the page (a
  // band reads a strip of whole scan lines in order), on the run's threads:
  // each writes its own pixels, so the bytes are the same for any thread
  // count.
  const bool column_bands = std::fabs(frame.bx) > std::fabs(frame.by);
  const uint32_t tiles_x = (W + kTile - 1) / kTile, tiles_y = (H + kTile - 1) / kTile;
  BccParallelFor(column_bands ? tiles_x : tiles_y, [&](uint32_t band, uint32_t) {
    for (uint32_t t = 0; t < (column_bands ? tiles_y : tiles_x); ++t)
      render_tile((column_bands ? band : t) * kTile, (column_bands ? t : band) * kTile);
    if (!outline) return;
    const uint32_t x0 = column_bands ? band * kTile : 0, x1 = column_bands ? std::min(W, x0 + kTile) : W;
    const uint32_t y0 = column_bands ? 0 : band * kTile, y1 = column_bands ? H : std::min(H, y0 + kTile);
    for (uint32_t x = x0; x < x1; ++x)
      WhitenRows(map, col, a, whitening[x], x, base, y0, y1, channels, page->pixels + size_t{x} * channels, ystep);
  });
  return true;
}

}  // namespace

void RenderInBands(bool bands) { gRenderInBands.store(bands, std::memory_order_relaxed); }

/// Renders one page: the mapping, the gain on luminance, whitening. The page
/// is rendered in tiles so that the scan is read in small neighbourhoods
/// whichever way the page lies in it; per output column the frame column, the
/// edge curve and the gain column are worked out once.
bool RenderPage(const uint8_t* pixels, uint8_t channels, const RestoreFrame& frame, const Analysis& a,
                const RestorePageMap& map, bool whiten, BccRestorePage* page) {
  const size_t bytes = size_t{map.width} * map.height * channels;
  page->pixels = static_cast<uint8_t*>(PlatformGlobalAllocLarge(bytes));
  if (!page->pixels) return false;
  page->width = map.width;
  page->height = map.height;
  page->channels = channels;
  const RestorePlane& plane = a.plane;
  const double f = plane.factor;
  const auto pw = int32_t(plane.width);
  // Per output column: the frame column X, the edge curve, and the scan
  // point and gain row as linear functions of yy (the row measured from the
  // straight top edge): s = A + yy * B.
  const uint32_t W = map.width;
  RestoreBuffer<double> colX, colT, colB, colSx, colSxStep, colSy, colSyStep, colGy, colGyStep;
  RestoreBuffer<int32_t> colI0, colI1;
  RestoreBuffer<float> colFx;
  for (RestoreBuffer<double>* b : {&colX, &colT, &colB, &colSx, &colSxStep, &colSy, &colSyStep, &colGy, &colGyStep})
    if (!b->Take(W)) return false;
  if (!colI0.Take(W) || !colI1.Take(W) || !colFx.Take(W)) return false;
  const double span = map.bottom - map.top;
  for (uint32_t x = 0; x < W; ++x) {
    const double X = map.x0 + x + 0.5;
    double t, b;
    map.Curve(X, &t, &b);
    const double k = map.straightened && span > 0 ? (b - t) / span : 1.0;
    const double t0 = map.straightened ? t : 0.0;  // Y = t0 + yy * k
    colX[x] = X;
    colT[x] = t;
    colB[x] = b;
    // Source point minus half a pixel (the interpolation's centre offset).
    colSx[x] = frame.ax * X + frame.bx * t0 + frame.cx - 0.5;
    colSxStep[x] = frame.bx * k;
    colSy[x] = frame.ay * X + frame.by * t0 + frame.cy - 0.5;
    colSyStep[x] = frame.by * k;
    colGy[x] = t0 / f - 0.5;
    colGyStep[x] = k / f;
    const double gx = std::clamp(X / f - 0.5, 0.0, pw - 1.0);
    colI0[x] = static_cast<int32_t>(gx);
    colI1[x] = std::min(colI0[x] + 1, pw - 1);
    colFx[x] = static_cast<float>(gx - colI0[x]);
  }
  const bool outline = whiten && map.straightened;
  // No rotation beyond quarter turns: every output column reads one line of
  // the scan (whole-pixel across it).
  bool along_lines = frame.skew_deg == 0.0 && W > 0;
  for (uint32_t x = 0; x < W && along_lines; ++x) {
    const bool along_rows = frame.bx != 0.0;
    const double cross = along_rows ? colSy[x] : colSx[x];
    along_lines = (along_rows ? colSyStep[x] : colSxStep[x]) == 0.0 && (cross <= 0 || cross == std::floor(cross));
  }
  const PageColumns col{colX.get(),      colT.get(),  colB.get(),      colSx.get(), colSxStep.get(), colSy.get(),
                        colSyStep.get(), colGy.get(), colGyStep.get(), colI0.get(), colI1.get(),     colFx.get()};
  if (along_lines) return RenderAlongLines(pixels, channels, frame, a, map, col, outline, page);
  return RenderTurned(pixels, channels, frame, a, map, col, outline, page);
}

}  // namespace restore
