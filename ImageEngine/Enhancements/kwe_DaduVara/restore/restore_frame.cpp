// The frames of the restoration and the reduced images it analyses.
//
//   RestoreFrame::Set / FromSource   the scan <-> deskewed frame mapping
//   ReduceLuma                       luminance of the scan's block means
//   BuildPlane                       the reduced luminance in the deskewed frame
//   MaxFilter / MaxDownColumns       brightest pixel of each neighbourhood
//   RestorePageMap                   an output page's point mapping
//
// The deskewed frame is an affine image of the scan: a quarter turn (exact)
// followed by a rotation about the centre onto a canvas that holds the whole
// rotated scan, so that no corner of the scan falls outside it.
#include <algorithm>
#include <cmath>

#include <cstring>

#include "common/bcc_cpu.h"
#include "common/bcc_pixel.h"
#include "common/row_loops.h"
#include "pipeline/pipeline.h"
#include "restore/restore_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if BCC_CPU_DISPATCH
#include <immintrin.h>
#endif

namespace restore {

namespace {
constexpr double kPi = 3.14159265358979323846;

/// One coordinate of a linear sample of the reduced image: the first pixel
/// (its offset: index times `scale`), the offset to the second, the weight of
/// the second, and whether the coordinate lies outside the image.
struct Tap {
  size_t at = 0, next = 0;
  double frac = 0;
  bool outside = false;
};

/// The tap of centre-based coordinate r over `size` pixels.
inline Tap MakeTap(double r, int32_t size, size_t scale) {
  Tap t;
  if (r < -0.5 || r > size - 0.5) {
    t.outside = true;
    return t;
  }
  // floor(r) from the truncation (r >= -0.5 here), without a library call.
  const auto truncated = static_cast<int32_t>(r);
  const int32_t i = std::clamp(truncated - (truncated > r ? 1 : 0), 0, size - 1);
  t.frac = std::clamp(r - i, 0.0, 1.0);
  t.at = size_t(i) * scale;
  t.next = i + 1 < size ? scale : 0;
  return t;
}
#if BCC_CPU_DISPATCH
/// MaxInto in AVX2, 32 bytes a step.
__attribute__((target("avx2"))) BCC_ROW_FUNCTION void MaxIntoAvx2(const uint8_t* __restrict row, uint8_t* __restrict e,
                                                                  uint32_t n) {
  constexpr size_t kChunk = 2 * kBccRowChunk;
  size_t i = 0;
  for (; i + kChunk <= n; i += kChunk) {
    const uint8_t* __restrict r = row + i;
    uint8_t* __restrict o = e + i;
    for (size_t t = 0; t < kChunk; ++t) o[t] = r[t] > o[t] ? r[t] : o[t];
  }
  for (; i < n; ++i) e[i] = row[i] > e[i] ? row[i] : e[i];
}
#endif

/// e = max(e, row) over n bytes (a loop the compiler runs many bytes at a time).
BCC_ROW_FUNCTION void MaxInto(const uint8_t* __restrict row, uint8_t* __restrict e, uint32_t n) {
#if BCC_CPU_DISPATCH
  if (BccCpuHasAvx2()) return MaxIntoAvx2(row, e, n);
#endif
  size_t i = 0;
  for (; i + kBccRowChunk <= n; i += kBccRowChunk) {
    const uint8_t* __restrict r = row + i;
    uint8_t* __restrict o = e + i;
    for (size_t t = 0; t < kBccRowChunk; ++t) o[t] = r[t] > o[t] ? r[t] : o[t];
  }
  for (; i < n; ++i) e[i] = row[i] > e[i] ? row[i] : e[i];
}

/// r[i] = (a[i] + b + c) / f - 0.5 over n columns: a plane row's reduced
/// coordinates.
BCC_ROW_FUNCTION void SourceRow(const double* __restrict a, double b, double c, double f, uint32_t n,
                                double* __restrict r) {
  // A division by a power of two is the multiplication by its inverse, exactly.
  int e = 0;
  if (std::frexp(f, &e) == 0.5) {
    const double inverse = 1.0 / f;
    for (uint32_t i = 0; i < n; ++i) r[i] = (a[i] + b + c) * inverse - 0.5;
  } else {
    for (uint32_t i = 0; i < n; ++i) r[i] = (a[i] + b + c) / f - 0.5;
  }
}

/// The reduced image L sampled at taps a (across) and b (down), rounded.
inline uint8_t Sample(const uint8_t* L, const Tap& a, const Tap& b) {
  const uint8_t* p = L + b.at + a.at;
  if (a.frac == 0.0 && b.frac == 0.0) return p[0];
  const double top = p[0] * (1 - a.frac) + p[a.next] * a.frac;
  const double bot = p[b.next] * (1 - a.frac) + p[b.next + a.next] * a.frac;
  return static_cast<uint8_t>(top * (1 - b.frac) + bot * b.frac + 0.5);
}
#if defined(__SSE2__)
/// Two neighbouring plane pixels at reduced coordinates (x, y), both with all
/// four neighbours inside the reduced image (w x h: 0 <= x < w - 1,
/// 0 <= y < h - 1): MakeTap and Sample on two lanes of the same double
/// arithmetic (no clamp takes effect there), so the same bytes; both
/// outside it (MakeTap's outside: r < -0.5 or r > size - 0.5): marked in
/// `outside`. Returns false, writing nothing, for any other pair.
inline bool SamplePair(const uint8_t* L, int32_t w, int32_t h, __m128d x, __m128d y, uint8_t* out, uint8_t* outside) {
  const __m128d zero = _mm_setzero_pd(), one = _mm_set1_pd(1.0);
  const __m128d wd = _mm_set1_pd(w);
  const __m128d inner = _mm_and_pd(_mm_and_pd(_mm_cmpge_pd(x, zero), _mm_cmplt_pd(x, _mm_set1_pd(w - 1))),
                                   _mm_and_pd(_mm_cmpge_pd(y, zero), _mm_cmplt_pd(y, _mm_set1_pd(h - 1))));
  if (_mm_movemask_pd(inner) != 3) {
    const __m128d low = _mm_set1_pd(-0.5);
    const __m128d away = _mm_or_pd(_mm_or_pd(_mm_cmplt_pd(x, low), _mm_cmpgt_pd(x, _mm_set1_pd(w - 0.5))),
                                   _mm_or_pd(_mm_cmplt_pd(y, low), _mm_cmpgt_pd(y, _mm_set1_pd(h - 0.5))));
    if (_mm_movemask_pd(away) != 3) return false;
    outside[0] = outside[1] = 1;
    return true;
  }
  // floor is the truncation here.
  const __m128d ia = _mm_cvtepi32_pd(_mm_cvttpd_epi32(x)), ib = _mm_cvtepi32_pd(_mm_cvttpd_epi32(y));
  const __m128d fa = _mm_sub_pd(x, ia), fb = _mm_sub_pd(y, ib);
  const __m128i at = _mm_cvttpd_epi32(_mm_add_pd(_mm_mul_pd(ib, wd), ia));
  const auto a0 = static_cast<uint32_t>(_mm_cvtsi128_si32(at));
  const auto a1 = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(at, 4)));
  const auto pair = [L](size_t k) {
    uint16_t v;
    std::memcpy(&v, L + k, 2);
    return static_cast<int>(v);
  };
  // Each pixel's (p00, p01) and (p10, p11) bytes, then as lanes of the two pixels.
  __m128i px = _mm_cvtsi32_si128(pair(a0));
  px = _mm_insert_epi16(px, pair(a1), 1);
  px = _mm_insert_epi16(px, pair(size_t{a0} + size_t(w)), 2);
  px = _mm_insert_epi16(px, pair(size_t{a1} + size_t(w)), 3);
  const __m128i bytes = _mm_unpacklo_epi8(px, _mm_setzero_si128());
  const __m128i top_px = _mm_shuffle_epi32(_mm_unpacklo_epi16(bytes, _mm_setzero_si128()), _MM_SHUFFLE(3, 1, 2, 0));
  const __m128i bot_px = _mm_shuffle_epi32(_mm_unpackhi_epi16(bytes, _mm_setzero_si128()), _MM_SHUFFLE(3, 1, 2, 0));
  const __m128d ra = _mm_sub_pd(one, fa), rb = _mm_sub_pd(one, fb);
  const __m128d top =
      _mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(top_px), ra), _mm_mul_pd(_mm_cvtepi32_pd(_mm_srli_si128(top_px, 8)), fa));
  const __m128d bot =
      _mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(bot_px), ra), _mm_mul_pd(_mm_cvtepi32_pd(_mm_srli_si128(bot_px, 8)), fa));
  const __m128i v =
      _mm_cvttpd_epi32(_mm_add_pd(_mm_add_pd(_mm_mul_pd(top, rb), _mm_mul_pd(bot, fb)), _mm_set1_pd(0.5)));
  out[0] = static_cast<uint8_t>(_mm_cvtsi128_si32(v));
  out[1] = static_cast<uint8_t>(_mm_cvtsi128_si32(_mm_srli_si128(v, 4)));
  return true;
}
#endif

#if BCC_CPU_DISPATCH
/// SamplePair four plane pixels at a time in AVX2 (the same double
/// arithmetic) from column i of a row on, while all four of a step have
/// their four neighbours inside or all four lie outside: returns the column
/// where it stopped (the first of four that do neither, or the last columns
/// fewer than four).
__attribute__((target("avx2"))) uint32_t SampleQuads(const uint8_t* L, int32_t w, int32_t h, const double* rx,
                                                     const double* ry, uint32_t i, uint32_t n, uint8_t* out,
                                                     uint8_t* outside) {
  const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0), half = _mm256_set1_pd(0.5);
  const __m256d wd = _mm256_set1_pd(w), x_end = _mm256_set1_pd(w - 1), y_end = _mm256_set1_pd(h - 1);
  const __m256d low = _mm256_set1_pd(-0.5), x_high = _mm256_set1_pd(w - 0.5), y_high = _mm256_set1_pd(h - 0.5);
  const __m128i low8 = _mm_set1_epi32(255);
  for (; i + 4 <= n; i += 4) {
    const __m256d x = _mm256_loadu_pd(rx + i), y = _mm256_loadu_pd(ry + i);
    const __m256d inner =
        _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(x, zero, _CMP_GE_OQ), _mm256_cmp_pd(x, x_end, _CMP_LT_OQ)),
                      _mm256_and_pd(_mm256_cmp_pd(y, zero, _CMP_GE_OQ), _mm256_cmp_pd(y, y_end, _CMP_LT_OQ)));
    if (_mm256_movemask_pd(inner) != 15) {
      const __m256d away =
          _mm256_or_pd(_mm256_or_pd(_mm256_cmp_pd(x, low, _CMP_LT_OQ), _mm256_cmp_pd(x, x_high, _CMP_GT_OQ)),
                       _mm256_or_pd(_mm256_cmp_pd(y, low, _CMP_LT_OQ), _mm256_cmp_pd(y, y_high, _CMP_GT_OQ)));
      if (_mm256_movemask_pd(away) != 15) break;
      std::memset(outside + i, 1, 4);
      continue;
    }
    const __m256d ia = _mm256_cvtepi32_pd(_mm256_cvttpd_epi32(x)), ib = _mm256_cvtepi32_pd(_mm256_cvttpd_epi32(y));
    const __m256d fa = _mm256_sub_pd(x, ia), fb = _mm256_sub_pd(y, ib);
    alignas(16) uint32_t at[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(at), _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_mul_pd(ib, wd), ia)));
    // Each pixel's (p00, p01) and (p10, p11) bytes as 16-bit lanes.
    const auto pair = [L](size_t k) {
      uint16_t v;
      std::memcpy(&v, L + k, 2);
      return static_cast<int>(v);
    };
    __m128i top = _mm_cvtsi32_si128(pair(at[0])), bot = _mm_cvtsi32_si128(pair(size_t{at[0]} + size_t(w)));
    top = _mm_insert_epi32(top, pair(at[1]), 1);
    bot = _mm_insert_epi32(bot, pair(size_t{at[1]} + size_t(w)), 1);
    top = _mm_insert_epi32(top, pair(at[2]), 2);
    bot = _mm_insert_epi32(bot, pair(size_t{at[2]} + size_t(w)), 2);
    top = _mm_insert_epi32(top, pair(at[3]), 3);
    bot = _mm_insert_epi32(bot, pair(size_t{at[3]} + size_t(w)), 3);
    const __m256d ra = _mm256_sub_pd(one, fa), rb = _mm256_sub_pd(one, fb);
    const __m256d t = _mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm_and_si128(top, low8)), ra),
                                    _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_srli_epi32(top, 8)), fa));
    const __m256d b = _mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm_and_si128(bot, low8)), ra),
                                    _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_srli_epi32(bot, 8)), fa));
    const __m128i v =
        _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(t, rb), _mm256_mul_pd(b, fb)), half));
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(v, v), v);
    const auto word = static_cast<uint32_t>(_mm_cvtsi128_si32(bytes));
    std::memcpy(out + i, &word, 4);
  }
  return i;
}
#endif
}  // namespace

void RestoreFrame::Set(uint32_t width, uint32_t height, uint8_t quarter, double skew) {
  source_width = width;
  source_height = height;
  quarter_turns = static_cast<uint8_t>(quarter & 3u);
  skew_deg = skew;
  const bool turned = (quarter_turns & 1u) != 0;
  const double wu = turned ? height : width;
  const double hu = turned ? width : height;
  const double t = skew * kPi / 180.0;
  const double c = std::cos(t), s = std::sin(t);
  canvas_width = std::ceil(wu * std::fabs(c) + hu * std::fabs(s) - 1e-9);
  canvas_height = std::ceil(wu * std::fabs(s) + hu * std::fabs(c) - 1e-9);
  // Of the upright scan's parity, so that the centres of the canvas and the
  // scan coincide on the same pixel phase and the frame's pixel centres land
  // on the scan's where the turn moves them least.
  if (std::fmod(canvas_width - wu, 2.0) != 0.0) canvas_width += 1;
  if (std::fmod(canvas_height - hu, 2.0) != 0.0) canvas_height += 1;
  // canonical -> upright: u = wu/2 + dx c - dy s, v = hu/2 + dx s + dy c.
  const double ux = c, uy = -s, u0 = wu / 2 - c * canvas_width / 2 + s * canvas_height / 2;
  const double vx = s, vy = c, v0 = hu / 2 - s * canvas_width / 2 - c * canvas_height / 2;
  const double W = width, H = height;
  // upright -> source by the quarter turns (clockwise): 1: x = v, y = H - u;
  // 2: x = W - u, y = H - v; 3: x = W - v, y = u.
  switch (quarter_turns) {
    case 0:
      ax = ux;
      bx = uy;
      cx = u0;
      ay = vx;
      by = vy;
      cy = v0;
      break;
    case 1:
      ax = vx;
      bx = vy;
      cx = v0;
      ay = -ux;
      by = -uy;
      cy = H - u0;
      break;
    case 2:
      ax = -ux;
      bx = -uy;
      cx = W - u0;
      ay = -vx;
      by = -vy;
      cy = H - v0;
      break;
    default:
      ax = -vx;
      bx = -vy;
      cx = W - v0;
      ay = ux;
      by = uy;
      cy = u0;
      break;
  }
}

void RestoreFrame::FromSource(double sx, double sy, double* X, double* Y) const {
  const double det = ax * by - bx * ay;
  const double dx = sx - cx, dy = sy - cy;
  *X = (by * dx - bx * dy) / det;
  *Y = (-ay * dx + ax * dy) / det;
}

bool ReduceLuma(const uint8_t* pixels, uint32_t width, uint32_t height, uint8_t channels, uint32_t factor,
                RestoreReduced* out) {
  out->factor = factor;
  out->width = (width + factor - 1) / factor;
  out->height = (height + factor - 1) / factor;
  const size_t n = size_t{out->width} * out->height;
  if (!out->luma.TakeUnset(n)) return false;
  // Factors above 255 (beyond 19 000 dpi) are refused before this.
  const auto k = static_cast<uint8_t>(factor);
  if (channels == 1) {
    BccReduceImage(pixels, out->luma.get(), width, height, 1, k);
    return true;
  }
  // The luminance of each block's mean colour.
  RestoreBuffer<uint8_t> colour;
  if (!colour.TakeUnset(n * channels)) return false;
  BccReduceImage(pixels, colour.get(), width, height, channels, k);
  const uint8_t* c = colour.get();
  for (size_t i = 0; i < n; ++i, c += channels) out->luma[i] = BccLuma(c[0], c[1], c[2]);
  return true;
}

bool BuildPlane(const RestoreReduced& reduced, const RestoreFrame& frame, double source_dpi, RestorePlane* plane) {
  const double f = reduced.factor;
  plane->factor = reduced.factor;
  plane->dpi = source_dpi / f;
  plane->width = static_cast<uint32_t>(std::ceil(frame.canvas_width / f));
  plane->height = static_cast<uint32_t>(std::ceil(frame.canvas_height / f));
  const size_t n = size_t{plane->width} * plane->height;
  if (!plane->luma.Take(n) || !plane->void_mask.Take(n)) return false;
  const int32_t rw = static_cast<int32_t>(reduced.width), rh = static_cast<int32_t>(reduced.height);
  // The frame's products by column and by row, worked out once:
  // sx = (ax X + bx Y) + cx, sy = (ay X + by Y) + cy.
  RestoreBuffer<double> ax_i, ay_i, bx_j, by_j;
  if (!ax_i.Take(plane->width) || !ay_i.Take(plane->width) || !bx_j.Take(plane->height) || !by_j.Take(plane->height))
    return false;
  for (uint32_t i = 0; i < plane->width; ++i) {
    ax_i[i] = frame.ax * ((i + 0.5) * f);
    ay_i[i] = frame.ay * ((i + 0.5) * f);
  }
  for (uint32_t j = 0; j < plane->height; ++j) {
    bx_j[j] = frame.bx * ((j + 0.5) * f);
    by_j[j] = frame.by * ((j + 0.5) * f);
  }
  const uint8_t* L = reduced.luma.get();
  // Quarter turns only: each reduced coordinate depends on the column or on
  // the row alone (the other product is zero), so its sample is worked out
  // once for it.
  const bool straight = frame.bx == 0.0 && frame.ay == 0.0;
  const bool turned = frame.ax == 0.0 && frame.by == 0.0;
  if (straight || turned) {
    const uint32_t nx = straight ? plane->width : plane->height, ny = straight ? plane->height : plane->width;
    RestoreBuffer<Tap> tx, ty;
    if (!tx.Take(nx) || !ty.Take(ny)) return false;
    for (uint32_t k = 0; k < nx; ++k) tx[k] = MakeTap(((straight ? ax_i[k] : bx_j[k]) + frame.cx) / f - 0.5, rw, 1);
    for (uint32_t k = 0; k < ny; ++k) ty[k] = MakeTap(((straight ? by_j[k] : ay_i[k]) + frame.cy) / f - 0.5, rh, rw);
    // Every tap inside and on a whole reduced pixel (the plane at the reduced
    // image's own grid): each plane pixel is one reduced pixel, found from
    // its column's and its row's offsets.
    const auto whole = [](const Tap& t) { return !t.outside && t.frac == 0.0; };
    if (std::all_of(tx.get(), tx.get() + nx, whole) && std::all_of(ty.get(), ty.get() + ny, whole)) {
      RestoreBuffer<size_t> at_i, at_j;
      if (!at_i.TakeUnset(plane->width) || !at_j.TakeUnset(plane->height)) return false;
      for (uint32_t i = 0; i < plane->width; ++i) at_i[i] = (straight ? tx[i] : ty[i]).at;
      for (uint32_t j = 0; j < plane->height; ++j) at_j[j] = (straight ? ty[j] : tx[j]).at;
      for (uint32_t j = 0; j < plane->height; ++j) {
        const uint8_t* in = L + at_j[j];
        uint8_t* out = plane->luma.get() + size_t{j} * plane->width;
        for (uint32_t i = 0; i < plane->width; ++i) out[i] = in[at_i[i]];
      }
      return true;
    }
    for (uint32_t j = 0; j < plane->height; ++j) {
      uint8_t* out = plane->luma.get() + size_t{j} * plane->width;
      uint8_t* outside = plane->void_mask.get() + size_t{j} * plane->width;
      for (uint32_t i = 0; i < plane->width; ++i) {
        const Tap& a = tx[straight ? i : j];
        const Tap& b = ty[straight ? j : i];
        if (a.outside || b.outside) {
          outside[i] = 1;
          continue;
        }
        out[i] = Sample(L, a, b);
      }
    }
    return true;
  }
  // Any other angle: a row's reduced source coordinates (centre-based for the
  // interpolation) first, in a loop the compiler runs several at a time, then
  // their taps and samples.
  RestoreBuffer<double> rx, ry;
  if (!rx.TakeUnset(plane->width) || !ry.TakeUnset(plane->width)) return false;
#if BCC_CPU_DISPATCH
  const bool avx2 = BccCpuHasAvx2();
#endif
  for (uint32_t j = 0; j < plane->height; ++j) {
    uint8_t* out = plane->luma.get() + size_t{j} * plane->width;
    uint8_t* outside = plane->void_mask.get() + size_t{j} * plane->width;
    SourceRow(ax_i.get(), bx_j[j], frame.cx, f, plane->width, rx.get());
    SourceRow(ay_i.get(), by_j[j], frame.cy, f, plane->width, ry.get());
    const auto one = [&](uint32_t i) {
      const Tap a = MakeTap(rx[i], rw, 1);
      const Tap b = MakeTap(ry[i], rh, rw);
      if (a.outside || b.outside)
        outside[i] = 1;
      else
        out[i] = Sample(L, a, b);
    };
    uint32_t i = 0;
#if BCC_CPU_DISPATCH
    while (avx2 && i + 4 <= plane->width) {
      i = SampleQuads(L, rw, rh, rx.get(), ry.get(), i, plane->width, out, outside);
      if (i + 4 > plane->width) break;
      for (uint32_t k = 0; k < 4; ++k) one(i + k);
      i += 4;
    }
#endif
#if defined(__SSE2__)
    for (; i + 2 <= plane->width; i += 2)
      if (!SamplePair(L, rw, rh, _mm_loadu_pd(rx.get() + i), _mm_loadu_pd(ry.get() + i), out + i, outside + i)) {
        one(i);
        one(i + 1);
      }
#endif
    for (; i < plane->width; ++i) one(i);
  }
  return true;
}

bool MaxFilter(const uint8_t* in, uint32_t w, uint32_t h, uint32_t r, uint8_t* out) {
  RestoreBuffer<uint8_t> across;
  if (!across.TakeUnset(size_t{w} * h)) return false;
  // Along the rows: shifted copies of the row folded in; the window is cut
  // at the row's ends.
  for (uint32_t j = 0; j < h; ++j) {
    const uint8_t* row = in + size_t{j} * w;
    uint8_t* m = across.get() + size_t{j} * w;
    std::memcpy(m, row, w);
    for (uint32_t d = 1; d <= r && d < w; ++d) {
      MaxInto(row + d, m, w - d);  // right neighbours
      MaxInto(row, m + d, w - d);  // left neighbours
    }
  }
  return MaxDownColumns(across.get(), w, h, r, out);
}

bool MaxDownColumns(const uint8_t* in, uint32_t w, uint32_t h, uint32_t r, uint8_t* out) {
  const auto row = [w](const uint8_t* p, uint32_t j) { return p + size_t{j} * w; };
  if (r < 4) {
    for (uint32_t j = 0; j < h; ++j) {
      const uint32_t j0 = j >= r ? j - r : 0, j1 = std::min(h - 1, j + r);
      uint8_t* m = out + size_t{j} * w;
      std::memcpy(m, row(in, j0), w);
      for (uint32_t k = j0 + 1; k <= j1; ++k) MaxInto(row(in, k), m, w);
    }
    return true;
  }
  // Wide windows: blocks of 2r + 1 rows, the running maximum from each
  // block's start (ahead) and toward it from its end (behind); a window
  // reaches over at most two blocks and is the larger of the two
  // (van Herk, Gil and Werman: three passes whatever r).
  RestoreBuffer<uint8_t> ahead, behind;
  if (!ahead.TakeUnset(size_t{w} * h) || !behind.TakeUnset(size_t{w} * h)) return false;
  const uint32_t block = 2 * r + 1;
  for (uint32_t j = 0; j < h; ++j) {
    uint8_t* a = ahead.get() + size_t{j} * w;
    std::memcpy(a, row(in, j), w);
    if (j % block != 0) MaxInto(a - w, a, w);
  }
  for (uint32_t j = h; j-- > 0;) {
    uint8_t* b = behind.get() + size_t{j} * w;
    std::memcpy(b, row(in, j), w);
    if ((j + 1) % block != 0 && j + 1 < h) MaxInto(b + w, b, w);
  }
  for (uint32_t j = 0; j < h; ++j) {
    const uint32_t lo = j >= r ? j - r : 0, hi = std::min(h - 1, j + r);
    uint8_t* m = out + size_t{j} * w;
    if (lo / block != hi / block) {
      std::memcpy(m, row(behind.get(), lo), w);
      MaxInto(row(ahead.get(), hi), m, w);
    } else if (lo % block == 0) {
      std::memcpy(m, row(ahead.get(), hi), w);  // from the block's start
    } else {
      std::memcpy(m, row(behind.get(), lo), w);  // to the image's last row
    }
  }
  return true;
}

void RestorePageMap::Curve(double X, double* t, double* b) const {
  if (!straightened || columns == 0) {
    *t = top;
    *b = bottom;
    return;
  }
  const double c = X / factor - 0.5 - first_column;
  if (c <= 0) {
    *t = curve_top[0];
    *b = curve_bottom[0];
    return;
  }
  const auto k = static_cast<uint32_t>(c);
  if (k + 1 >= columns) {
    *t = curve_top[columns - 1];
    *b = curve_bottom[columns - 1];
    return;
  }
  const double w = c - k;
  *t = curve_top[k] * (1 - w) + curve_top[k + 1] * w;
  *b = curve_bottom[k] * (1 - w) + curve_bottom[k + 1] * w;
}

void RestorePageMap::ToCanonical(double x, double y, double* X, double* Y) const {
  *X = x0 + x;
  double t, b;
  Curve(*X, &t, &b);
  const double span = bottom - top;
  *Y = span > 0 ? t + (y0 + y - top) * (b - t) / span : y0 + y;
}

}  // namespace restore
