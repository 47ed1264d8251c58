// Background, ink and the paper edges of a deskewed book.
//
//   FindEdges   the background that reaches the scan's border, the ink on the
//               paper, and the top and bottom paper edge of every book column
//   MarkPrint   the ink and the strokes alone, for edges found without them
//
// Method. On the illumination-corrected reduced image the background is
// what is darker than kPaperShare of the page's level and connected
// (4-neighbours) to the border of the scan: the lid, the cover boards, the
// notch at the fold; the paper and everything it encloses is not. It is found only when the scan's border is itself
// dark: on a white background there is no edge to follow, and nothing is
// taken for background. Ink is every other pixel clearly darker than the
// paper: it is never whitened and every page crop takes it in.
// The top edge of a column is the first pixel from the top that is not
// background; it is refined on the full-resolution scan, sampled along the
// column across kRefineBlocks reduced pixels, to the position where the
// luminance crosses halfway between the background next to it and the paper
// inside it (linear interpolation between samples). The bottom edge likewise
// from the bottom. A column whose edge touches the border has none, unless
// what touches it is something paper-bright apart from the pages (a region
// under kPageRegionShare of the largest): the edge is then the first cell of
// a page's region beyond it; so too beyond such a thing that is thin.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "common/bcc_pixel.h"
#include "common/row_loops.h"
#include "restore/restore_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace restore {

namespace {

constexpr double kDarkBorderShare = 0.7;  // border below this share of the paper: dark background
constexpr double kPaperShare = 0.8;       // corrected paper is at least this share of its page's level
constexpr double kInkShare = 0.72;
constexpr double kRefineBlocks = 1.5;
constexpr double kThingShare = 0.125;      // a thing beyond a page is thinner than this share of the plane's height
constexpr double kPageRegionShare = 0.25;  // a region of the paper this share of the largest one's size is a page's
constexpr int kStrokeContrast = 40;
constexpr double kStrokePaperShare = 0.6;
constexpr double kLightDropLevels = 6;  // on a light background: this much darker is no longer background
constexpr double kLightDropShare = 0.03;
constexpr double kLightBefore = 4.0, kLightAfter = 5.0;  // refinement window around it, in plane pixels
constexpr double kLightStepLevels = 12;                  // the step at the paper's edge, at least
constexpr int kLightFit = 6;                             // samples fitted either side of it
constexpr double kLightFitShare = 0.2;                   // largest rms misfit, as a share of the step
constexpr double kLightGapInches = 0.6;
constexpr double kLightBookShare = 0.5;     // edges over less of the illumination's book do not bound it
constexpr double kNotchWidthInches = 0.5;   // the edges beside a notch are compared this far and twice as far from it
constexpr double kNotchDepthInches = 0.06;  // the two edges dip by this much together, at least
constexpr double kBandInches = 0.4;         // a gutter without print is at least this wide
constexpr double kBandShare = 0.1;          // print in it, at most, as a share of the text columns' median
constexpr double kBandSideInches = 1.0;     // the pages beside it carry print over this much of their width

double SampleLuma(const uint8_t* px, uint8_t ch, uint32_t w, uint32_t h, double sx, double sy) {
  const double x = sx - 0.5, y = sy - 0.5;
  // floor from the truncation toward zero, without a library call.
  const auto floor_of = [](double v) {
    const auto t = static_cast<int32_t>(v);
    return t - (static_cast<double>(t) > v ? 1 : 0);
  };
  const int32_t x0 = std::clamp(floor_of(x), 0, int32_t(w) - 1);
  const int32_t y0 = std::clamp(floor_of(y), 0, int32_t(h) - 1);
  const int32_t x1 = std::min(x0 + 1, int32_t(w) - 1), y1 = std::min(y0 + 1, int32_t(h) - 1);
  const double fx = std::clamp(x - x0, 0.0, 1.0), fy = std::clamp(y - y0, 0.0, 1.0);
  const auto at = [&](int32_t xx, int32_t yy) -> double {
    const uint8_t* p = px + (size_t(yy) * w + size_t(xx)) * ch;
    return ch == 1 ? p[0] : BccLuma(p[0], p[1], p[2]);
  };
  return (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) + (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
}

/// flags[i] = 1 for the pixels of inner plane row `row` (w >= 2 pixels, void
/// mask rows up, row and down) on the scan's border: the row's ends, or next to
/// the canvas void a rotation leaves around the scan. Void pixels are not on it.
BCC_ROW_FUNCTION void BorderRow(const uint8_t* __restrict up, const uint8_t* __restrict row,
                                const uint8_t* __restrict down, uint32_t w, uint8_t* __restrict flags) {
  flags[0] = row[0] == 0;
  for (uint32_t i = 1; i + 1 < w; ++i)
    flags[i] = static_cast<uint8_t>((row[i] == 0) & ((row[i - 1] | row[i + 1] | up[i] | down[i]) != 0));
  flags[w - 1] = row[w - 1] == 0;
}

/// The full-resolution luminance along canonical column X from Y = start in
/// steps of dir, each sample the mean across f columns around X.
void ColumnProfile(const uint8_t* pixels, uint8_t channels, const RestoreFrame& frame, double f, double X, double start,
                   double dir, std::vector<double>* profile) {
  for (size_t k = 0; k < profile->size(); ++k) {
    const double Y = start + dir * static_cast<double>(k);
    double s = 0;
    int cnt = 0;
    for (double dx = -f / 2 + 0.5; dx < f / 2; dx += 1.0) {
      double sx, sy;
      frame.ToSource(X + dx, Y, &sx, &sy);
      s += SampleLuma(pixels, channels, frame.source_width, frame.source_height, sx, sy);
      ++cnt;
    }
    (*profile)[k] = s / std::max(cnt, 1);
  }
}

/// The paper's edge in a profile running from outside into the paper: the
/// split that a straight line over the kLightFit samples before it (the
/// background, or the shadow the book casts on it, falling toward the page)
/// and one level over the kLightFit samples after it (the paper) fit best,
/// with a step of at least kLightStepLevels between them and the samples
/// within kLightFitShare of it. The sample at the split may hold both: its
/// share of paper places the edge inside it. at is in samples (sample k
/// centred at k).
bool StepCentre(const std::vector<double>& profile, double* at) {
  const int n = static_cast<int>(profile.size()), m = kLightFit;
  double best = 1e300, best_at = 0;
  for (int s = m; s + m < n; ++s) {
    // Line over [s - m, s - 1], level over [s + 1, s + m].
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (int k = s - m; k < s; ++k) {
      const double x = k - s, y = profile[size_t(k)];
      sx += x;
      sy += y;
      sxx += x * x;
      sxy += x * y;
    }
    const double den = m * sxx - sx * sx;
    const double slope = (m * sxy - sx * sy) / den, icpt = (sy - slope * sx) / m;
    double level = 0;
    for (int k = s + 1; k <= s + m; ++k) level += profile[size_t(k)];
    level /= m;
    const double step = level - icpt;  // the line at the split against the paper
    if (std::fabs(step) < kLightStepLevels) continue;
    double sse = 0;
    for (int k = s - m; k < s; ++k) {
      const double r = profile[size_t(k)] - (icpt + slope * (k - s));
      sse += r * r;
    }
    for (int k = s + 1; k <= s + m; ++k) sse += (profile[size_t(k)] - level) * (profile[size_t(k)] - level);
    const double rms = std::sqrt(sse / (2 * m));
    if (rms > kLightFitShare * std::fabs(step)) continue;
    const double score = sse / (step * step);
    if (score < best) {
      best = score;
      const double share = std::clamp((profile[size_t(s)] - icpt) / step, 0.0, 1.0);
      best_at = s + 0.5 - share;
    }
  }
  if (best == 1e300) return false;
  *at = best_at;
  return true;
}

/// Edges on a light background. Walking in from the border, the first plane
/// pixel clearly darker than the background (kLightDrop) with paper-dark
/// pixels after it places the edge within a few plane pixels; on the full
/// resolution scan the edge is the largest step there between the paper and
/// what lies beyond it (the shadow the book casts, or the background),
/// refined to the crossing halfway between the levels on either side of the
/// step. Where the paper is about as dark as its shadow (next to the fold)
/// there is no step and no edge. The book's columns are the longest run of
/// columns with both edges (gaps as wide as the fold's allowed), when it
/// spans at least kLightBookShare of the illumination's book.
void FindLightEdges(const uint8_t* pixels, uint8_t channels, const RestoreFrame& frame, const RestorePlane& plane,
                    const RestoreIllumination& ill, double border_level, RestoreEdges* edges) {
  const uint32_t w = plane.width, h = plane.height;
  const double f = plane.factor;
  const double drop = std::max(kLightDropLevels, kLightDropShare * border_level);
  const auto light = [&](uint32_t i, int64_t j) {
    const size_t at = plane.At(i, uint32_t(j));
    return plane.void_mask[at] || plane.luma[at] >= border_level - drop;
  };
  // The window takes the fit on either side of a split anywhere in it.
  const int before = static_cast<int>(std::ceil(kLightBefore * f)) + kLightFit;
  const int after = static_cast<int>(std::ceil(kLightAfter * f)) + kLightFit;
  std::vector<double> profile(static_cast<size_t>(before + after) + 1);
  for (uint32_t i = ill.book_first; i <= ill.book_last; ++i) {
    for (int side = 0; side < 2; ++side) {
      const int64_t dir = side == 0 ? 1 : -1;
      int64_t j = side == 0 ? 0 : int64_t{h} - 1;
      while (j >= 0 && j < int64_t{h} && light(i, j)) j += dir;
      if (j < 0 || j >= int64_t{h}) continue;
      const int64_t outside = j - dir;
      if (outside < 0 || outside >= int64_t{h} || plane.void_mask[plane.At(i, uint32_t(outside))]) continue;
      // Paper after it, not one dark stroke on the background.
      int dark = 0;
      for (int q = 1; q <= 4; ++q) {
        const int64_t jj = j + dir * q;
        if (jj >= 0 && jj < int64_t{h} && !light(i, jj)) ++dark;
      }
      if (dark < 3) continue;
      const double X = (i + 0.5) * f, dd = static_cast<double>(dir);
      const double first = side == 0 ? static_cast<double>(j) * f + f / 2 : (static_cast<double>(j) + 1) * f - f / 2;
      const double start = first - dd * before;
      // Each full-resolution column of the cell on its own (a curved edge
      // blurs over an average of several), the positions averaged.
      double sum = 0;
      int found = 0;
      for (double dx = -f / 2 + 0.5; dx < f / 2; dx += 1.0) {
        ColumnProfile(pixels, channels, frame, 1.0, X + dx, start, dd, &profile);
        double at;
        if (!StepCentre(profile, &at)) continue;
        sum += at;
        ++found;
      }
      if (2 * found >= f) (side == 0 ? edges->top : edges->bottom)[i] = start + dd * (sum / found);
    }
  }
  // The book: the longest run of columns with both edges.
  const auto gap = static_cast<uint32_t>(kLightGapInches * plane.dpi);
  uint32_t best_first = 0, best_last = 0;
  const uint32_t best_len = LongestRun(
      w, gap, [edges](uint32_t i) { return !std::isnan(edges->top[i]) && !std::isnan(edges->bottom[i]); }, &best_first,
      &best_last);
  if (best_len < 16) return;
  for (uint32_t i = 0; i < w; ++i)
    if (i < best_first || i > best_last) edges->top[i] = edges->bottom[i] = std::numeric_limits<double>::quiet_NaN();
  edges->light_background = true;
  // Edges over a small part of the book alone (the book running off the
  // scan elsewhere, background showing beside one corner) do not bound it:
  // the book keeps the illumination's columns, and a page whose edges are
  // not found whole is cropped by its content.
  if (best_len < kLightBookShare * (ill.book_last - ill.book_first + 1.0)) return;
  edges->book_first = best_first;
  edges->book_last = best_last;
}

/// The first byte level (0..256) at least `limit`: for a byte v, `v >= limit`
/// is `v >= FirstLevelAtLeast(limit)` and `v < limit` is `v < FirstLevelAtLeast(limit)`.
/// A NaN limit holds for no byte either way, so it takes `nan_level` (256
/// for a test `v >=`, 0 for a test `v <`).
uint16_t FirstLevelAtLeast(double limit, uint16_t nan_level) {
  if (std::isnan(limit)) return nan_level;
  return static_cast<uint16_t>(std::clamp(std::ceil(limit), 0.0, 256.0));
}

/// Calls visit(i, j) for every pixel of the scan on its border (the plane's
/// edge, or next to the canvas void a rotation leaves around the scan), row by
/// row. Without void (no rotation) that is the plane's outer ring alone.
template <class Visit>
void ForBorder(const RestorePlane& plane, Visit&& visit) {
  const uint32_t w = plane.width, h = plane.height;
  const uint8_t* vm = plane.void_mask.get();
  const bool any_void = std::memchr(vm, 1, size_t{w} * h) != nullptr;
  std::vector<uint8_t> flags(any_void ? w : 0);
  for (uint32_t j = 0; j < h; ++j) {
    const uint8_t* row = vm + plane.At(0, j);
    if (j == 0 || j + 1 == h || w < 2) {
      for (uint32_t i = 0; i < w; ++i)
        if (!row[i]) visit(i, j);
    } else if (!any_void) {
      visit(0, j);
      visit(w - 1, j);
    } else {
      BorderRow(row - w, row, row + w, w, flags.data());
      for (uint32_t i = 0; i < w; ++i)
        if (flags[i]) visit(i, j);
    }
  }
}

}  // namespace

#if defined(__SSE2__)
/// All bits set in the bytes of m[0..15] below level[0..15] (levels up to
/// 256 compare as signed words).
inline __m128i Below16(__m128i m, const uint16_t* level) {
  const __m128i zero = _mm_setzero_si128();
  const auto load = [](const uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  return _mm_packs_epi16(_mm_cmplt_epi16(_mm_unpacklo_epi8(m, zero), load(level)),
                         _mm_cmplt_epi16(_mm_unpackhi_epi8(m, zero), load(level + 8)));
}
#endif

/// out[i] = `open` where pixel i is not void and below level[i], else 0.
BCC_ROW_FUNCTION void OpenRow(const uint8_t* __restrict vm, const uint8_t* __restrict nm,
                              const uint16_t* __restrict level, uint8_t open, uint32_t n, uint8_t* __restrict out) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128(), mark = _mm_set1_epi8(static_cast<char>(open));
  const auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  for (; i + 16 <= n; i += 16) {
    const __m128i inside = _mm_cmpeq_epi8(load(vm + i), zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_and_si128(_mm_and_si128(inside, Below16(load(nm + i), level + i)), mark));
  }
#endif
  for (; i + kBccRowChunk <= n; i += kBccRowChunk) {
    const uint8_t* __restrict v = vm + i;
    const uint8_t* __restrict m = nm + i;
    const uint16_t* __restrict l = level + i;
    uint8_t* __restrict o = out + i;
    for (size_t t = 0; t < kBccRowChunk; ++t) o[t] = static_cast<uint8_t>(((v[t] == 0) & (m[t] < l[t])) * open);
  }
  for (; i < n; ++i) out[i] = static_cast<uint8_t>(((vm[i] == 0) & (nm[i] < level[i])) * open);
}

/// out[i] = 1 where pixel i is neither void nor background and below
/// level[i]; adds the pixels that are neither to *open and returns the
/// count of those marked.
BCC_ROW_FUNCTION uint32_t InkRow(const uint8_t* __restrict vm, const uint8_t* __restrict bg,
                                 const uint8_t* __restrict nm, const uint16_t* __restrict level, uint32_t n,
                                 uint8_t* __restrict out, uint64_t* __restrict open) {
  uint32_t ink = 0, other = 0;
  size_t i = 0;
#if defined(__SSE2__)
  // Sixteen pixels at a time, the marks counted by sums of absolute
  // differences.
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1);
  __m128i ink16 = zero, other16 = zero;
  const auto load = [](const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); };
  for (; i + 16 <= n; i += 16) {
    const __m128i clear = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(load(vm + i), load(bg + i)), zero), one);
    const __m128i is_ink = _mm_and_si128(clear, Below16(load(nm + i), level + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), is_ink);
    ink16 = _mm_add_epi64(ink16, _mm_sad_epu8(is_ink, zero));
    other16 = _mm_add_epi64(other16, _mm_sad_epu8(clear, zero));
  }
  ink += static_cast<uint32_t>(_mm_cvtsi128_si32(ink16) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(ink16, ink16)));
  other += static_cast<uint32_t>(_mm_cvtsi128_si32(other16) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(other16, other16)));
#endif
  for (; i + kBccRowChunk <= n; i += kBccRowChunk) {
    const uint8_t* __restrict v = vm + i;
    const uint8_t* __restrict b = bg + i;
    const uint8_t* __restrict m = nm + i;
    const uint16_t* __restrict l = level + i;
    uint8_t* __restrict o = out + i;
    for (size_t t = 0; t < kBccRowChunk; ++t) {
      const uint8_t clear = (v[t] | b[t]) == 0;
      const uint8_t is_ink = clear & (m[t] < l[t]);
      o[t] = is_ink;
      other += clear;
      ink += is_ink;
    }
  }
  for (; i < n; ++i) {
    const uint8_t clear = (vm[i] | bg[i]) == 0;
    const uint8_t is_ink = clear & (nm[i] < level[i]);
    out[i] = is_ink;
    other += clear;
    ink += is_ink;
  }
  *open += other;
  return ink;
}

/// out[i] = 1 where pixel i is not void, its near maximum lm[i] is at least
/// level[i] and at least kStrokeContrast above luma[i].
BCC_ROW_FUNCTION void StrokeRow(const uint8_t* __restrict vm, const uint8_t* __restrict lm,
                                const uint8_t* __restrict luma, const uint16_t* __restrict level, uint32_t n,
                                uint8_t* __restrict out) {
  const auto stroke = [](uint8_t v, uint8_t m, uint8_t y, uint16_t l) {
    return static_cast<uint8_t>((v == 0) & (m >= l) & (int(m) - int(y) >= kStrokeContrast));
  };
  size_t i = 0;
#if defined(__SSE2__)
  // Sixteen at a time: the contrast as the saturated difference against
  // kStrokeContrast (a darker near maximum gives 0).
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1);
  const __m128i contrast = _mm_set1_epi8(static_cast<char>(kStrokeContrast));
  const auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  for (; i + 16 <= n; i += 16) {
    const __m128i m = load(lm + i), d = _mm_subs_epu8(m, load(luma + i));
    const __m128i inside = _mm_cmpeq_epi8(load(vm + i), zero);
    const __m128i strong = _mm_cmpeq_epi8(_mm_max_epu8(d, contrast), d);
    const __m128i bright = _mm_andnot_si128(Below16(m, level + i), inside);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_and_si128(_mm_and_si128(bright, strong), one));
  }
#endif
  for (; i + kBccRowChunk <= n; i += kBccRowChunk) {
    const uint8_t* __restrict v = vm + i;
    const uint8_t* __restrict m = lm + i;
    const uint8_t* __restrict y = luma + i;
    const uint16_t* __restrict l = level + i;
    uint8_t* __restrict o = out + i;
    for (size_t t = 0; t < kBccRowChunk; ++t) o[t] = stroke(v[t], m[t], y[t], l[t]);
  }
  for (; i < n; ++i) out[i] = stroke(vm[i], lm[i], luma[i], level[i]);
}

namespace {

/// count[i] += 1 where pixel i is print: ink or stroke, neither background
/// nor void.
BCC_ROW_FUNCTION void CountPrintRow(const uint8_t* __restrict bg, const uint8_t* __restrict vm,
                                    const uint8_t* __restrict ink, const uint8_t* __restrict stroke, uint32_t n,
                                    uint16_t* __restrict count) {
  const auto one = [](uint8_t b, uint8_t v, uint8_t k, uint8_t s) {
    return static_cast<uint16_t>(((b | v) == 0) & ((k | s) != 0));
  };
  size_t i = 0;
  for (; i + kBccRowChunk <= n; i += kBccRowChunk) {
    const uint8_t* __restrict b = bg + i;
    const uint8_t* __restrict v = vm + i;
    const uint8_t* __restrict k = ink + i;
    const uint8_t* __restrict s = stroke + i;
    uint16_t* __restrict c = count + i;
    for (size_t t = 0; t < kBccRowChunk; ++t) c[t] = static_cast<uint16_t>(c[t] + one(b[t], v[t], k[t], s[t]));
  }
  for (; i < n; ++i) count[i] = static_cast<uint16_t>(count[i] + one(bg[i], vm[i], ink[i], stroke[i]));
}

/// The first index from k on, below end, whose byte is not `value` (end
/// when there is none).
uint32_t SkipBytes(const uint8_t* row, uint32_t k, uint32_t end, uint8_t value) {
#if defined(__SSE2__)
  const __m128i v = _mm_set1_epi8(static_cast<char>(value));
  while (k + 16 <= end &&
         _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + k)), v)) == 0xFFFF)
    k += 16;
#endif
  while (k < end && row[k] == value) ++k;
  return k;
}

/// Marks with 1 in bg (n bytes, zero on entry) the pixels that are neither
/// void nor paper (normalised below the column's paper_from) and are
/// connected (4-neighbours) to such a pixel on the border. A scanline fill:
/// each run of open pixels in a row is marked at once, and the rows above
/// and below are searched along it for the runs it reaches.
void FillBackground(const RestorePlane& plane, const RestoreIllumination& ill, const uint16_t* paper_from,
                    uint8_t* bg) {
  constexpr uint8_t kOpen = 2;  // open, not reached yet
  const uint32_t w = plane.width, h = plane.height;
  for (uint32_t j = 0; j < h; ++j) {
    const size_t row = plane.At(0, j);
    const uint8_t *vm = plane.void_mask.get() + row, *nm = ill.normalised.get() + row;
    OpenRow(vm, nm, paper_from, kOpen, w, bg + row);
  }
  std::vector<uint32_t> seeds;
  seeds.reserve(size_t{w} + h);
  ForBorder(plane, [&](uint32_t i, uint32_t j) {
    if (bg[plane.At(i, j)] == kOpen) seeds.push_back(static_cast<uint32_t>(plane.At(i, j)));
  });
  // Pushes the start of every run of open pixels of row j within [l, r]
  // (each one found is a start: the byte before it is not open, or is
  // before l).
  const auto seed_runs = [&](uint32_t j, uint32_t l, uint32_t r) {
    const uint8_t* row = bg + plane.At(0, j);
    for (uint32_t k = l; k <= r;) {
      const void* hit = std::memchr(row + k, kOpen, r + 1 - k);
      if (hit == nullptr) break;
      k = static_cast<uint32_t>(static_cast<const uint8_t*>(hit) - row);
      seeds.push_back(static_cast<uint32_t>(plane.At(k, j)));
      k = SkipBytes(row, k + 1, r + 1, kOpen);
    }
  };
  while (!seeds.empty()) {
    const uint32_t at = seeds.back();
    seeds.pop_back();
    if (bg[at] != kOpen) continue;
    const uint32_t j = at / w, i = at % w;
    uint8_t* row = bg + plane.At(0, j);
    uint32_t l = i, r = i;
    while (l > 0 && row[l - 1] == kOpen) --l;
    r = SkipBytes(row, i + 1, w, kOpen) - 1;
    std::fill(row + l, row + r + 1, uint8_t{1});
    if (j > 0) seed_runs(j - 1, l, r);
    if (j + 1 < h) seed_runs(j + 1, l, r);
  }
  for (size_t k = 0, n = size_t{w} * h; k < n; ++k) bg[k] = bg[k] == 1;
}

/// The level of the page that column i of the plane belongs to.
inline double PageLevel(const RestoreIllumination& ill, uint32_t i) {
  return ill.fold_found && i + 0.5 > ill.fold ? ill.level_right : ill.level_left;
}

}  // namespace

bool MarkPrint(const RestorePlane& plane, const RestoreIllumination& ill, RestoreEdges* edges,
               const uint8_t* near_max) {
  const uint32_t w = plane.width, h = plane.height;
  const size_t n = size_t{w} * h;
  if (!edges->ink.TakeUnset(n) || !edges->stroke.TakeUnset(n)) return false;
  // Ink: darker than the paper, not background.
  std::vector<uint16_t> ink_below(w);
  for (uint32_t i = 0; i < w; ++i) ink_below[i] = FirstLevelAtLeast(kInkShare * PageLevel(ill, i), 0);
  uint64_t ink = 0, other = 0;
  for (uint32_t j = 0; j < h; ++j) {
    const size_t row = plane.At(0, j);
    const uint8_t *vm = plane.void_mask.get() + row, *bg = edges->background.get() + row;
    const uint8_t* nm = ill.normalised.get() + row;
    ink += InkRow(vm, bg, nm, ink_below.data(), w, edges->ink.get() + row, &other);
  }
  edges->ink_count = ink;
  edges->ink_fraction = other > 0 ? static_cast<double>(ink) / static_cast<double>(other) : 0.0;
  // Strokes: at least kStrokeContrast below the brightest pixel within
  // kStrokeNearRadius, that pixel at least kStrokePaperShare of its column's level.
  RestoreBuffer<uint8_t> own;
  if (!near_max) {
    if (!own.TakeUnset(n) || !MaxFilter(plane.luma.get(), w, h, kStrokeNearRadius, own.get())) return false;
    near_max = own.get();
  }
  std::vector<uint16_t> stroke_paper(w);
  for (uint32_t i = 0; i < w; ++i) stroke_paper[i] = FirstLevelAtLeast(kStrokePaperShare * ill.column_level[i], 256);
  for (uint32_t j = 0; j < h; ++j) {
    const size_t row = plane.At(0, j);
    const uint8_t *vm = plane.void_mask.get() + row, *lm = near_max + row, *luma = plane.luma.get() + row;
    StrokeRow(vm, lm, luma, stroke_paper.data(), w, edges->stroke.get() + row);
  }
  return true;
}

bool LabelRegions(const RestorePlane& plane, const RestoreEdges& edges, RestoreBuffer<uint32_t>* label,
                  uint32_t* count) {
  const uint32_t w = plane.width, h = plane.height;
  const size_t n = size_t{w} * h;
  RestoreBuffer<size_t> stack;
  if (!label->Take(n) || !stack.TakeUnset(n)) return false;
  const auto open = [&](size_t c) { return !edges.background[c] && !plane.void_mask[c] && (*label)[c] == 0; };
  uint32_t next = 0;
  for (size_t s = 0; s < n; ++s) {
    if (!open(s)) continue;
    (*label)[s] = ++next;
    size_t top = 0;
    stack[top++] = s;
    const auto push = [&](size_t c) {
      if (!open(c)) return;
      (*label)[c] = next;
      stack[top++] = c;
    };
    while (top > 0) {
      const size_t c = stack[--top];
      const size_t i = c % w;
      if (i > 0) push(c - 1);
      if (i + 1 < w) push(c + 1);
      if (c >= w) push(c - w);
      if (c + w < n) push(c + w);
    }
  }
  *count = next;
  return true;
}

bool FindEdges(const uint8_t* pixels, uint8_t channels, const RestoreFrame& frame, const RestorePlane& plane,
               const RestoreIllumination& ill, RestoreEdges* edges, const uint8_t* near_max, bool print) {
  const uint32_t w = plane.width, h = plane.height;
  const size_t n = size_t{w} * h;
  if (!edges->background.Take(n) || !edges->top.Take(w) || !edges->bottom.Take(w)) return false;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (uint32_t i = 0; i < w; ++i) edges->top[i] = edges->bottom[i] = nan;
  const double level = ill.global_level;

  // Is the border of the scan dark?
  std::vector<uint8_t> border;
  ForBorder(plane, [&](uint32_t i, uint32_t j) { border.push_back(plane.luma[plane.At(i, j)]); });
  double border_level = 255;
  if (!border.empty()) {
    std::nth_element(border.begin(), border.begin() + static_cast<std::ptrdiff_t>(border.size() / 2), border.end());
    border_level = border[border.size() / 2];
  }
  edges->dark_background = ill.has_book && border_level < kDarkBorderShare * level;

  // Each column's page level, and the paper and ink limits it gives, as the
  // first byte levels at or above them.
  std::vector<uint16_t> paper_from(w);
  for (uint32_t i = 0; i < w; ++i) paper_from[i] = FirstLevelAtLeast(kPaperShare * PageLevel(ill, i), 256);
  // Background: not paper and connected to the border (void counts as border).
  if (edges->dark_background) FillBackground(plane, ill, paper_from.data(), edges->background.get());
  if ((print || !edges->dark_background) && !MarkPrint(plane, ill, edges, near_max)) return false;
  edges->book_first = ill.book_first;
  edges->book_last = ill.book_last;
  if (!edges->dark_background) {
    if (ill.has_book) FindLightEdges(pixels, channels, frame, plane, ill, border_level, edges);
    return true;
  }

  // Edges of every book column.
  const double f = plane.factor;
  const int steps = static_cast<int>(std::ceil(2 * kRefineBlocks * f));
  std::vector<double> profile(static_cast<size_t>(steps) + 1);
  // The regions of the paper and their sizes in cells, labelled once a
  // column's first run from a side reaches the border.
  RestoreBuffer<uint32_t> region;
  std::vector<uint64_t> region_size;
  uint64_t largest = 0;
  const auto label_regions = [&] {
    if (!region_size.empty()) return true;
    uint32_t count = 0;
    if (!LabelRegions(plane, *edges, &region, &count)) return false;
    region_size.assign(size_t{count} + 1, 0);
    for (size_t c = 0; c < n; ++c) ++region_size[region[c]];
    largest = count > 0 ? *std::max_element(region_size.begin() + 1, region_size.end()) : 0;
    return true;
  };
  // A page's region: at least kPageRegionShare of the largest one.
  const auto is_page = [&](uint32_t r) {
    return r != 0 && static_cast<double>(region_size[r]) >= kPageRegionShare * static_cast<double>(largest);
  };
  for (uint32_t i = ill.book_first; i <= ill.book_last; ++i) {
    for (int side = 0; side < 2; ++side) {
      // Beyond the scan's border or in the canvas void.
      const auto off_scan = [&](int64_t q) {
        return q < 0 || q >= int64_t{h} || plane.void_mask[plane.At(i, uint32_t(q))];
      };
      const auto background = [&](int64_t q) { return edges->background[plane.At(i, uint32_t(q))] != 0; };
      // The first non-background pixel from this side.
      int64_t j = side == 0 ? 0 : int64_t{h} - 1;
      const int64_t dir = side == 0 ? 1 : -1;
      while (j >= 0 && j < int64_t{h} && (background(j) || off_scan(j))) j += dir;
      if (j < 0 || j >= int64_t{h}) continue;
      // Something as bright as paper but apart from the pages (a keyboard's
      // rim on the desk, a lamp's foot) is passed over, with the background
      // and anything else apart from the pages after it, to the first cell
      // of a page's region: where it reaches the scan's border, or where it
      // is thin (background within kThingShare of the plane's height). The
      // paper running off the border itself is kept: it has no edge there.
      const auto thin = [&] {
        int64_t q = j;
        while (!off_scan(q) && !background(q) && double(std::llabs(q - j)) < kThingShare * h) q += dir;
        return q >= 0 && q < int64_t{h} && background(q);
      };
      if (off_scan(j - dir) || thin()) {
        if (!label_regions()) return false;
        const auto label = [&](int64_t q) { return region[plane.At(i, uint32_t(q))]; };
        const uint32_t thing = label(j);
        uint8_t brightest = 0;
        for (int64_t q = j; q >= 0 && q < int64_t{h} && label(q) == thing; q += dir)
          brightest = std::max(brightest, plane.luma[plane.At(i, uint32_t(q))]);
        if (!is_page(thing) && brightest >= kPaperShare * level) {
          int64_t q = j;
          while (q >= 0 && q < int64_t{h} && !is_page(label(q))) q += dir;
          if (q >= 0 && q < int64_t{h}) j = q;
        }
      }
      // Touching the scan's border (or the canvas void): no edge.
      if (off_scan(j - dir)) continue;
      // Sample the full-resolution column from outside (background) inward.
      const double X = (i + 0.5) * f;
      const double jd = static_cast<double>(j), dd = static_cast<double>(dir);
      const double start = side == 0 ? (jd - kRefineBlocks) * f + f / 2 : (jd + 1 + kRefineBlocks) * f - f / 2;
      ColumnProfile(pixels, channels, frame, f, X, start, dd, &profile);
      const double lo = profile[0];
      const uint32_t inside = static_cast<uint32_t>(std::clamp<int64_t>(j + 2 * dir, 0, int64_t{h} - 1));
      const double hi = std::max(static_cast<double>(plane.luma[plane.At(i, inside)]),
                                 static_cast<double>(ill.paper[plane.At(i, inside)]) * 0.9);
      const double mid = (lo + hi) / 2;
      double pos = nan;
      for (int k = 1; k <= steps; ++k) {
        const double a = profile[static_cast<size_t>(k - 1)], b = profile[static_cast<size_t>(k)];
        if (a < mid && b >= mid) {
          const double t = (mid - a) / (b - a);
          // The sample at k is centred at start + dir * k; the crossing is the edge.
          pos = start + dd * (k - 1 + t);
          break;
        }
      }
      if (std::isnan(pos) || hi - lo < 0.25 * level) continue;
      (side == 0 ? edges->top : edges->bottom)[i] = pos;
    }
  }
  return true;
}

bool FindNotchFold(const RestorePlane& plane, const RestoreIllumination& ill, const RestoreEdges& edges, double* fold) {
  if (!(edges.dark_background || edges.light_background) || !ill.has_book) return false;
  const uint32_t first = edges.book_first, last = edges.book_last;
  const auto width = static_cast<int64_t>(std::lround(kNotchWidthInches * plane.dpi));
  if (last < first + 10 * width) return false;
  // The depth of the notch at column i: how far each edge lies inward of
  // the higher of the medians of the two bands beside it (a straight edge,
  // sloping or not, gives none).
  std::vector<double> band;
  const auto side = [&](const RestoreBuffer<double>& e, int64_t from, int64_t to) {
    band.clear();
    for (int64_t k = std::max<int64_t>(from, first); k <= std::min<int64_t>(to, last); ++k)
      if (!std::isnan(e[size_t(k)])) band.push_back(e[size_t(k)]);
    if (band.size() < size_t(width) / 2) return std::numeric_limits<double>::quiet_NaN();
    std::nth_element(band.begin(), band.begin() + static_cast<std::ptrdiff_t>(band.size() / 2), band.end());
    return band[band.size() / 2];
  };
  const int64_t len = int64_t{last} - first + 1;
  const int64_t s0 = first + len / 5, s1 = last - len / 5;
  std::vector<double> depth(size_t(s1 - s0 + 1), -1e300);
  for (int64_t i = s0; i <= s1; ++i) {
    const double t = edges.top[size_t(i)], b = edges.bottom[size_t(i)];
    if (std::isnan(t) || std::isnan(b)) continue;
    const double tl = side(edges.top, i - 2 * width, i - width), tr = side(edges.top, i + width, i + 2 * width);
    const double bl = side(edges.bottom, i - 2 * width, i - width), br = side(edges.bottom, i + width, i + 2 * width);
    if (std::isnan(tl) || std::isnan(tr) || std::isnan(bl) || std::isnan(br)) continue;
    const double dt = t - std::max(tl, tr), db = std::min(bl, br) - b;
    if (dt <= 0 || db <= 0) continue;  // both edges dip
    depth[size_t(i - s0)] = dt + db;
  }
  size_t best = 0;
  for (size_t k = 1; k < depth.size(); ++k)
    if (depth[k] > depth[best]) best = k;
  if (depth[best] < kNotchDepthInches * plane.dpi * plane.factor) return false;
  // The deepest column of the notch; where several are as deep (a flat
  // bottom), their middle.
  size_t lo = best, hi = best;
  while (lo > 0 && depth[lo - 1] >= depth[best] - plane.factor) --lo;
  while (hi + 1 < depth.size() && depth[hi + 1] >= depth[best] - plane.factor) ++hi;
  *fold = double(s0) + (double(lo) + double(hi)) / 2 + 0.5;
  return true;
}

std::vector<double> PrintPerColumn(const RestorePlane& plane, const RestoreEdges& edges) {
  std::vector<double> print(plane.width, 0.0);
  if (edges.book_first >= plane.width || edges.book_last < edges.book_first) return print;
  const uint32_t first = edges.book_first, n = std::min(edges.book_last, plane.width - 1) - first + 1;
  // Counted in words over blocks of at most 65535 rows.
  std::vector<uint16_t> count(n);
  for (uint32_t j0 = 0; j0 < plane.height; j0 += 65535) {
    std::fill(count.begin(), count.end(), uint16_t{0});
    for (uint32_t j = j0; j < plane.height && j - j0 < 65535; ++j) {
      const size_t a = plane.At(first, j);
      CountPrintRow(edges.background.get() + a, plane.void_mask.get() + a, edges.ink.get() + a, edges.stroke.get() + a,
                    n, count.data());
    }
    for (uint32_t k = 0; k < n; ++k) print[first + k] += count[k];
  }
  return print;
}

double PrintedColumnLevel(const std::vector<double>& print, const RestoreEdges& edges) {
  std::vector<double> printed;
  for (uint32_t i = edges.book_first; i <= edges.book_last && i < print.size(); ++i)
    if (print[i] > 0) printed.push_back(print[i]);
  if (printed.empty()) return 0;
  std::nth_element(printed.begin(), printed.begin() + static_cast<std::ptrdiff_t>(printed.size() / 2), printed.end());
  return printed[printed.size() / 2];
}

bool FoldCutsPrint(const RestorePlane& plane, const RestoreEdges& edges, double fold) {
  if (plane.width == 0) return false;
  const std::vector<double> print = PrintPerColumn(plane, edges);
  const double limit = kCutPrintShare * PrintedColumnLevel(print, edges);
  const auto snap = static_cast<int64_t>(std::ceil(kFoldSnapInches * plane.dpi));
  const auto column = static_cast<int64_t>(std::floor(fold));
  for (int64_t i = column - snap; i <= column + snap; ++i)
    if (i < 0 || i >= int64_t{plane.width} || print[size_t(i)] <= limit) return false;
  return true;
}

bool FindGutterBand(const RestorePlane& plane, const RestoreIllumination& ill, const RestoreEdges& edges,
                    double* fold) {
  if (!ill.has_book) return false;
  const uint32_t first = edges.book_first, last = edges.book_last;
  if (last < first + 16) return false;
  const std::vector<double> print = PrintPerColumn(plane, edges);
  const std::vector<double> count(print.begin() + first, print.begin() + last + 1);
  std::vector<double> sorted;
  for (double c : count)
    if (c > 0) sorted.push_back(c);
  if (sorted.size() < 16) return false;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
  const double limit = kBandShare * sorted[sorted.size() / 2];
  const size_t len = count.size(), s0 = len / 4, s1 = len - len / 4;
  const auto band = static_cast<size_t>(std::ceil(kBandInches * plane.dpi));
  const auto beside = static_cast<size_t>(std::ceil(kBandSideInches * plane.dpi));
  // The widest run of columns without print that begins and ends in the
  // middle half of the book, print on either side of it.
  size_t best_lo = 0, best_hi = 0;
  for (size_t k = s0; k < s1;) {
    if (count[k] > limit) {
      ++k;
      continue;
    }
    size_t e = k;
    while (e + 1 < len && count[e + 1] <= limit) ++e;
    size_t lo = k;
    while (lo > 0 && count[lo - 1] <= limit) --lo;
    if (e - lo + 1 > best_hi - best_lo && e < s1) {
      best_lo = lo;
      best_hi = e + 1;
    }
    k = e + 1;
  }
  if (best_hi - best_lo < band || best_lo < beside || best_hi + beside > len) return false;
  const auto printed = [&](size_t from, size_t to) {
    size_t n = 0;
    for (size_t k = from; k < to; ++k) n += count[k] > limit;
    return n >= (to - from) / 2;
  };
  if (!printed(best_lo - beside, best_lo) || !printed(best_hi, best_hi + beside)) return false;
  *fold = double(first) + (double(best_lo) + double(best_hi)) / 2;
  return true;
}

}  // namespace restore
