// The restoration driver: analysis and page layout; the resampling pass is render.cpp.
//
//   BccRestore              runs the stages of restore.h in order
//   BccRestoreFree          releases a result
//   BccRestoreMapToSource   output page point -> scan point
//   BccRestoreStatusText    status names
//
// Page layout. The book's columns are split at the fold; each page's crop is
// its paper (columns, straight top and bottom edges) with the margin, grown
// to take in every ink pixel and every stroke of its side of the fold (mapped
// through the page's edge stretch) with the margin again. Nothing dark on the
// paper can therefore fall outside a page.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "common/row_loops.h"
#include "platform/platform.h"
#include "restore/restore_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using restore::Analysis;
using restore::RestoreBuffer;
using restore::RestoreEdges;
using restore::RestoreFrame;
using restore::RestoreIllumination;
using restore::RestorePageMap;
using restore::RestorePlane;
using restore::RestoreReduced;

namespace {

constexpr double kSkewLimitDeg = 10.0;
constexpr int32_t kMinResolution = 75, kMaxResolution = 75 * 256 - 1;
constexpr uint32_t kMinReducedSize = 64;         // reduced pixels on each side, at least
constexpr double kWrongOrientationRatio = 1.6;   // column over row projection score
constexpr double kNoBookInkShare = 0.5;          // more ink than this: not a page
constexpr double kNoiseRoughness = 20.0;         // neighbours differ by more on average: noise, not a scan
constexpr double kMinEdgeShare = 0.7;            // edge found in this share of a page's columns
constexpr double kMaxCurlShare = 0.2;            // of the page height
constexpr double kEdgeSkewMaxDeg = 2.0;          // largest correction the edges may make to the text angle
constexpr double kEdgeSkewMinChangeDeg = 0.002;  // smallest one worth a second analysis (0.1 px over 3000 px)
constexpr int kSmoothColumns = 2;
constexpr double kStraightPx = 0.3;
constexpr double kOutwardJumpPx = 1.0;
// An edge at a page's outer end this far from the median of the next
// kStartColumns found ones is something else's.
constexpr double kStrayStartInches = 0.25;
constexpr size_t kStartColumns = 16;
constexpr double kTailFitInches = 0.3;
constexpr double kInwardJumpInches = 0.03;  // an edge jumping inward by more from one column to the next saw print
constexpr double kTailTravelInches = 0.1;   // ... and moves inward by at most this much
constexpr double kKeepLevelShare = 0.75;
constexpr double kEdgeStrokeCells = 3.5;  // the contrast of a paper edge reaches this far from it (plane cells) // the
                                          // edge toward the fold continues the fit over this much of it
constexpr double kNegligibleSkewDeg = 0.03;  // below this the book is taken as straight
constexpr double kDetachedInches = 0.25;     // a crop grown further beyond its paper takes in only what joins the page

/// floor(v) as an integer, for |v| < 2^62.
inline int64_t FloorInt(double v) {
  const auto t = static_cast<int64_t>(v);
  return t - (static_cast<double>(t) > v ? 1 : 0);
}

void SetMessage(BccRestoreResult* r, const char* text) { std::snprintf(r->message, sizeof r->message, "%s", text); }

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

/// The analysis in frame; the plane is built unless a->plane already holds
/// it (plane_ready). Without print, edges on a dark background are found
/// without their ink and strokes (see AddPrint).
/// The upright plane's near maxima, kept from the skew search, when the
/// analysis uses that plane (plane_ready); else null.
const uint8_t* NearMax(const Analysis& a, bool plane_ready) { return plane_ready ? a.near_max.get() : nullptr; }

bool Analyse(const uint8_t* pixels, uint8_t channels, const RestoreReduced& reduced, const RestoreFrame& frame,
             double dpi, Analysis* a, bool plane_ready = false, bool print = true) {
  return (plane_ready || restore::BuildPlane(reduced, frame, dpi, &a->plane)) &&
         restore::EstimateIllumination(a->plane, &a->ill) &&
         restore::FindEdges(pixels, channels, frame, a->plane, a->ill, &a->edges, NearMax(*a, plane_ready), print);
}

/// The ink and strokes of an analysis made without print (plane_ready as
/// it was made).
bool AddPrint(Analysis* a, bool plane_ready) {
  return !a->edges.dark_background || restore::MarkPrint(a->plane, a->ill, &a->edges, NearMax(*a, plane_ready));
}

/// Slope (canonical Y per X) of the straight parts of the top and bottom
/// edges: the columns farther than 40 % of the book's width from the fold
/// (or the whole book without one). Returns false without enough of them.
bool EdgeSlope(const Analysis& a, double* slope) {
  const RestoreIllumination& ill = a.ill;
  const double width = ill.book_last - ill.book_first + 1.0;
  const double centre = ill.fold_found ? ill.fold : (ill.book_first + ill.book_last + 1.0) / 2;
  const double keep = ill.fold_found ? 0.2 * width : 0.0;
  double sum = 0, weight = 0;
  for (int side = 0; side < 2; ++side) {
    const RestoreBuffer<double>& e = side == 0 ? a.edges.top : a.edges.bottom;
    // Least squares, separately on each page's part so that curl cannot tilt it.
    for (int part = 0; part < 2; ++part) {
      double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
      for (uint32_t i = ill.book_first; i <= ill.book_last; ++i) {
        const double x = i + 0.5;
        if (std::isnan(e[i])) continue;
        if (part == 0 ? x > centre - keep : x < centre + keep) continue;
        n += 1;
        sx += x;
        sy += e[i] / a.plane.factor;
        sxx += x * x;
        sxy += x * e[i] / a.plane.factor;
      }
      const double den = n * sxx - sx * sx;
      if (n < 20 || den <= 0) continue;
      sum += (n * sxy - sx * sy) / den * n;
      weight += n;
    }
  }
  if (weight < 40) return false;
  *slope = sum / weight;
  return true;
}

/// A list of doubles indexed by signed column numbers that lie inside it.
class ColumnValues {
 public:
  explicit ColumnValues(std::vector<double>* values) : values_(*values) {}
  double& operator[](int64_t k) const {
    assert(k >= 0 && static_cast<uint64_t>(k) < values_.size());
    return values_[static_cast<size_t>(k)];
  }

 private:
  std::vector<double>& values_;
};

/// Cleans one fitted edge of a page in place (NaN: not found). With the fold
/// at the high end of the columns (fold_dir 1) or the low end (-1), columns
/// that are missing or bend outward walking toward the fold are dropped; the
/// stretch between the last kept column and the fold (where the paper is as
/// dark as what lies beyond it) continues the kept edge by a quadratic fitted
/// over the kept columns within fit_cols of its end. Other missing columns
/// are interpolated between their kept neighbours; then a median and a mean
/// over 2 * kSmoothColumns + 1 columns. inward is +1 for a top edge (inward
/// is down), -1 for a bottom one. The continued stretch moves inward by at
/// most max_travel.
void CleanEdge(std::vector<double>* edge, int fold_dir, double inward, double fit_cols, double max_travel,
               double max_jump) {
  const ColumnValues e(edge);
  const int64_t cols = static_cast<int64_t>(edge->size());
  int64_t tail = -1;  // first column of the fold-side stretch left to extrapolate
  if (fold_dir != 0) {
    const int64_t first = fold_dir > 0 ? 0 : cols - 1;
    // Compared with the median of the last three kept columns, so that one
    // stray column inward does not drop the ones after it; a jump inward by
    // more than max_jump is dropped as well (print or a shadow inside the
    // paper taken for its edge).
    // Three such jumps in neighbouring columns that agree are the edge
    // itself moving (a step of the outline): they are taken back.
    double recent[3] = {0, 0, 0};
    int kept = 0;
    int64_t last_kept = -1;
    int64_t streak[3] = {0, 0, 0};
    double streak_value[3] = {0, 0, 0};
    int streak_len = 0;
    const auto keep = [&](int64_t k) {
      recent[kept % 3] = e[k];
      ++kept;
      last_kept = k;
    };
    for (int64_t k = first; k >= 0 && k < cols; k += fold_dir) {
      if (std::isnan(e[k])) continue;
      if (kept > 0) {
        const int m = std::min(kept, 3);
        double r[3] = {recent[0], recent[1], recent[2]};
        std::sort(r, r + m);
        const double jump = inward * (e[k] - r[m / 2]);
        if (jump < -kOutwardJumpPx || jump > max_jump) {
          if (jump > max_jump) {
            // Only neighbouring columns make a step: a jump after a gap
            // starts a streak of its own.
            if (streak_len > 0 && streak[(streak_len - 1) % 3] != k - fold_dir) streak_len = 0;
            streak[streak_len % 3] = k;
            streak_value[streak_len % 3] = e[k];
            ++streak_len;
          } else {
            streak_len = 0;
          }
          e[k] = std::numeric_limits<double>::quiet_NaN();
          if (streak_len >= 3) {
            const double lo = std::min({streak_value[0], streak_value[1], streak_value[2]});
            const double hi = std::max({streak_value[0], streak_value[1], streak_value[2]});
            if (hi - lo <= max_jump) {
              for (int q = 0; q < 3; ++q) e[streak[(streak_len + q) % 3]] = streak_value[(streak_len + q) % 3];
              for (int q = 0; q < 3; ++q) keep(streak[(streak_len + q) % 3]);
              streak_len = 0;
            }
          }
          continue;
        }
      }
      streak_len = 0;
      keep(k);
    }
    if (last_kept >= 0 && last_kept != (fold_dir > 0 ? cols - 1 : 0)) tail = last_kept + fold_dir;
    if (tail >= 0) {
      // Quadratic in the distance from the last kept column, least squares.
      double m[3][4] = {};
      int n = 0;
      for (int64_t k = last_kept; k >= 0 && k < cols && std::fabs(double(k - last_kept)) <= fit_cols; k -= fold_dir) {
        if (std::isnan(e[k])) continue;
        const double x = double(k - last_kept) * fold_dir, v[3] = {1, x, x * x};
        for (int r = 0; r < 3; ++r) {
          for (int c = 0; c < 3; ++c) m[r][c] += v[r] * v[c];
          m[r][3] += v[r] * e[k];
        }
        ++n;
      }
      double coef[3] = {e[last_kept], 0, 0};
      const int terms = n >= 12 ? 3 : n >= 4 ? 2 : 1;
      if (terms > 1) {
        for (int col = 0; col < terms; ++col) {  // Gauss-Jordan on the leading terms x terms block
          int pivot = col;
          for (int r = col + 1; r < terms; ++r)
            if (std::fabs(m[r][col]) > std::fabs(m[pivot][col])) pivot = r;
          if (std::fabs(m[pivot][col]) < 1e-12) break;
          for (int c = 0; c < 4; ++c) std::swap(m[col][c], m[pivot][c]);
          for (int r = 0; r < terms; ++r) {
            if (r == col) continue;
            const double q = m[r][col] / m[col][col];
            for (int c = 0; c < 4; ++c)
              if (c < terms || c == 3) m[r][c] -= q * m[col][c];
          }
        }
        bool solved = true;
        for (int r = 0; r < terms; ++r) solved = solved && std::fabs(m[r][r]) >= 1e-12;
        if (solved)
          for (int r = 0; r < terms; ++r) coef[r] = m[r][3] / m[r][r];
      }
      // Continuing inward only: the slope at the end of the kept part is kept
      // from turning outward.
      double prev = coef[0];
      for (int64_t k = tail; k >= 0 && k < cols; k += fold_dir) {
        // Beyond fit_cols the curve goes on along its tangent there.
        const double x = double(k - last_kept) * fold_dir, xc = std::min(x, fit_cols);
        double v = coef[0] + coef[1] * xc + coef[2] * xc * xc + (coef[1] + 2 * coef[2] * xc) * (x - xc);
        if (inward * (v - prev) < 0) v = prev;
        // A real page may end its curl otherwise than the fit says: the
        // stretch moves at most max_travel beyond the last kept edge.
        if (inward * (v - coef[0]) > max_travel) v = coef[0] + inward * max_travel;
        e[k] = prev = v;
      }
    }
  }
  // Missing columns from their nearest kept neighbours, then smoothing.
  int64_t last = -1;
  for (int64_t k = 0; k < cols; ++k) {
    if (std::isnan(e[k])) continue;
    for (int64_t q = last + 1; q < k; ++q)
      e[q] = last < 0 ? e[k] : e[last] + (e[k] - e[last]) * double(q - last) / double(k - last);
    last = k;
  }
  for (int64_t q = last + 1; q < cols; ++q) e[q] = e[last];
  // The windows shrink symmetrically at the ends, so that an edge still
  // bending at the fold is not pulled toward the columns before it.
  const auto half = [cols](int64_t k) { return std::min<int64_t>({kSmoothColumns, k, cols - 1 - k}); };
  std::vector<double> medians(edge->size()), win;
  const ColumnValues med(&medians);
  for (int64_t k = 0; k < cols; ++k) {
    const double* w = &e[k - half(k)];
    win.assign(w, w + static_cast<size_t>(2 * half(k) + 1));
    med[k] = Median(win);
  }
  for (int64_t k = 0; k < cols; ++k) {
    double s = 0;
    for (int64_t q = k - half(k); q <= k + half(k); ++q) s += med[q];
    e[k] = s / double(2 * half(k) + 1);
  }
}

/// Where the walk toward the fold starts: the found edges at the page's
/// outer end that lie farther than tol from the median of the next
/// kStartColumns found ones (a finger over the page's corner, a thing on the
/// desk) are dropped, up to the first that lies within it.
void DropStrayStart(std::vector<double>* edge, int fold_dir, double tol) {
  if (fold_dir == 0) return;
  const ColumnValues e(edge);
  const int64_t cols = static_cast<int64_t>(edge->size());
  std::vector<double> next;
  for (int64_t k = fold_dir > 0 ? 0 : cols - 1; k >= 0 && k < cols; k += fold_dir) {
    if (std::isnan(e[k])) continue;
    next.clear();
    for (int64_t q = k + fold_dir; q >= 0 && q < cols && next.size() < kStartColumns; q += fold_dir)
      if (!std::isnan(e[q])) next.push_back(e[q]);
    if (next.size() < kStartColumns || std::fabs(e[k] - Median(next)) <= tol) return;
    e[k] = std::numeric_limits<double>::quiet_NaN();
  }
}

/// Fills one page's map: columns, edge curves and straight edges.
void LayoutPage(const Analysis& a, double X0, double X1, bool fold_on_right, bool fold_on_left,
                const BccRestoreOptions& options, RestorePageMap* map, BccRestorePageGeometry* geom, bool* has_curves) {
  const RestorePlane& plane = a.plane;
  const double f = plane.factor;
  map->factor = plane.factor;
  map->left = X0;
  map->right = X1;
  const auto c0 = static_cast<uint32_t>(std::max(0.0, std::ceil(X0 / f - 0.5)));
  const auto c1 = static_cast<uint32_t>(std::min<double>(plane.width - 1, std::floor(X1 / f - 0.5)));
  *has_curves = false;
  map->straightened = false;
  if (!(a.edges.dark_background || a.edges.light_background) || c1 < c0 + 8) return;
  const uint32_t cols = c1 - c0 + 1;
  std::vector<double> t(cols), b(cols);
  uint32_t found = 0;
  for (uint32_t k = 0; k < cols; ++k) {
    t[k] = a.edges.top[c0 + k];
    b[k] = a.edges.bottom[c0 + k];
    if (!std::isnan(t[k]) && !std::isnan(b[k]) && b[k] > t[k]) ++found;
  }
  if (found < kMinEdgeShare * cols) return;
  // Toward the fold the edges only bend inward: walking to it, a column
  // whose edge is missing or lies farther out than the ones before it saw
  // something else there (cover boards in the notch brighter than a deep
  // crease, paper as dark as the shadow beside it) and is left out.
  const int fold_dir = fold_on_right ? 1 : fold_on_left ? -1 : 0;
  const double reach_cols = kTailFitInches * plane.dpi;
  const double travel = kTailTravelInches * plane.dpi * f;
  const double jump = kInwardJumpInches * plane.dpi * f;
  const double stray = kStrayStartInches * plane.dpi * f;
  DropStrayStart(&t, fold_dir, stray);
  DropStrayStart(&b, fold_dir, stray);
  CleanEdge(&t, fold_dir, 1.0, reach_cols, travel, jump);
  CleanEdge(&b, fold_dir, -1.0, reach_cols, travel, jump);
  // The straight edges: medians over the half of the page away from the fold.
  std::vector<double> tt, bb;
  for (uint32_t k = 0; k < cols; ++k) {
    const bool outer = fold_on_right ? k < cols / 2 : fold_on_left ? k >= cols / 2 : true;
    if (outer) {
      tt.push_back(t[k]);
      bb.push_back(b[k]);
    }
  }
  map->top = Median(tt);
  map->bottom = Median(bb);
  // Where the fitted edges lie within kStraightPx of the straight ones they
  // are taken as straight: no stretch there (the pixels are copied, not
  // interpolated), and no jitter of the fit in it.
  for (uint32_t k = 0; k < cols; ++k) {
    if (std::fabs(t[k] - map->top) < kStraightPx && std::fabs(b[k] - map->bottom) < kStraightPx) {
      t[k] = map->top;
      b[k] = map->bottom;
    }
  }
  double curl = 0, reach = 0;
  for (uint32_t k = 0; k < cols; ++k) {
    const double d = std::max(std::fabs(t[k] - map->top), std::fabs(b[k] - map->bottom));
    curl = std::max(curl, d);
    if (d > 1.0) {
      const double X = (c0 + k + 0.5) * f;
      const double from_fold = fold_on_right ? X1 - X : fold_on_left ? X - X0 : 0.0;
      reach = std::max(reach, from_fold);
    }
  }
  geom->edges_found = true;
  geom->max_curl_px = curl;
  geom->curl_reach_px = reach;
  *has_curves = true;
  if (!options.straighten || curl > kMaxCurlShare * (map->bottom - map->top)) return;
  if (!map->curve_top.Take(cols) || !map->curve_bottom.Take(cols)) return;
  map->first_column = c0;
  map->columns = cols;
  for (uint32_t k = 0; k < cols; ++k) {
    map->curve_top[k] = t[k];
    map->curve_bottom[k] = b[k];
  }
  map->straightened = true;
}

/// Print on shadowed paper can lie in the background the flood took in
/// from the border; where such strokes lie beyond a page's fitted edges by
/// more than kEdgeStrokeCells (farther than the edge's own contrast), on
/// paper that goes on further from the page (a page's edge on a dark lid has
/// none beyond it), they count as ink from here on: never whitened, and in
/// the crop (not in the columns of a deep crease, darker than
/// kKeepLevelShare of the paper).
void KeepStrokesBeyond(const RestorePageMap& map, Analysis* a) {
  const RestorePlane& plane = a->plane;
  const uint32_t h = plane.height;
  const double f = plane.factor, gap = kEdgeStrokeCells * f;
  const double lit = kKeepLevelShare * std::max(a->ill.level_left, a->ill.level_right);
  const double paper_lit = restore::kPaperBackgroundShare * std::max(a->ill.level_left, a->ill.level_right);
  // The first row at which a test that turns true down the column (and
  // stays true) holds, by bisection on the row centres.
  const auto first_row = [h](const auto& holds) {
    uint32_t lo = 0, hi = h;
    while (lo < hi) {
      const uint32_t mid = lo + (hi - lo) / 2;
      if (holds(mid))
        hi = mid;
      else
        lo = mid + 1;
    }
    return lo;
  };
  // Per column: the rows above the top edge's limit, and from where the rows
  // below the bottom edge's limit begin (none in a deep crease, where the
  // cover boards in the notch pass for paper).
  std::vector<uint32_t> above(map.columns, 0), below(map.columns, h);
  uint32_t above_max = 0, below_min = h;
  for (uint32_t k = 0; k < map.columns; ++k) {
    if (a->ill.column_level[map.first_column + k] < lit) continue;
    const double top = map.curve_top[k] - gap, bottom = map.curve_bottom[k] + gap;
    above[k] = first_row([&](uint32_t j) { return !((j + 0.5) * f < top); });
    below[k] = first_row([&](uint32_t j) { return (j + 0.5) * f > bottom; });
    above_max = std::max(above_max, above[k]);
    below_min = std::min(below_min, below[k]);
  }
  RestoreEdges& e = a->edges;
  // away: the way from the page (-1 up beyond the top edge, 1 down beyond the bottom one).
  const auto keep = [&](uint32_t j, uint32_t k, int32_t away) {
    const uint32_t i = map.first_column + k;
    const size_t at = plane.At(i, j);
    if (!e.stroke[at] || !e.background[at]) return;
    for (int32_t d = restore::kShadedPaperNear; d <= restore::kShadedPaperReach; ++d) {
      const int64_t y = int64_t{j} + away * d;
      if (y < 0 || y >= int64_t{h}) return;
      const size_t beyond = plane.At(i, uint32_t(y));
      if (e.background[beyond] && a->ill.normalised[beyond] >= paper_lit) {
        e.ink[at] = 1;
        return;
      }
    }
  };
  for (uint32_t j = 0; j < above_max; ++j)
    for (uint32_t k = 0; k < map.columns; ++k)
      if (j < above[k]) keep(j, k, -1);
  for (uint32_t j = below_min; j < h; ++j)
    for (uint32_t k = 0; k < map.columns; ++k)
      if (j >= below[k]) keep(j, k, 1);
}

/// Why a scan cannot be restored, or null. The reduced image (about 75 dpi)
/// must hold the smallest book the analysis looks for.
const char* InputError(const uint8_t* pixels, uint32_t width, uint32_t height, uint8_t channels, int32_t resolution) {
  if (!pixels || width == 0 || height == 0) return "the image has no pixels";
  if (channels != 1 && channels != 3) return "the image is neither grey nor RGB";
  if (uint64_t{width} * height * channels > 0x7FFFFFFFu) return "the image is too large";
  if (resolution < kMinResolution || resolution > kMaxResolution) return "the resolution is outside 75 to 19199 dpi";
  const uint32_t f = static_cast<uint32_t>(resolution / 75);
  if ((width + f - 1) / f < kMinReducedSize || (height + f - 1) / f < kMinReducedSize)
    return "the image is too small to find a book in";
  return nullptr;
}

/// Sum of |l[i] - l[i + 1]| over the neighbours of a row of w pixels that
/// both lie inside the scan (v = 0), and their number.
BCC_ROW_FUNCTION uint64_t RowRoughness(const uint8_t* __restrict l, const uint8_t* __restrict v, uint32_t w,
                                       uint32_t* count) {
  uint32_t sum = 0, n = 0;
  size_t i = 0;
  const size_t pairs = w > 0 ? w - 1 : 0;
#if defined(__SSE2__)
  // Sixteen pairs at a time: both pixels of a pair outside the scan set to
  // 0, the sums of absolute differences add up the rest.
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1);
  __m128i s16 = zero, c16 = zero;
  const auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  for (; i + 16 <= pairs; i += 16) {
    const __m128i inside = _mm_cmpeq_epi8(_mm_or_si128(load(v + i), load(v + i + 1)), zero);
    s16 = _mm_add_epi64(s16, _mm_sad_epu8(_mm_and_si128(load(l + i), inside), _mm_and_si128(load(l + i + 1), inside)));
    c16 = _mm_add_epi64(c16, _mm_sad_epu8(_mm_and_si128(inside, one), zero));
  }
  sum += static_cast<uint32_t>(_mm_cvtsi128_si32(s16) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(s16, s16)));
  n += static_cast<uint32_t>(_mm_cvtsi128_si32(c16) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(c16, c16)));
#endif
  for (; i + kBccRowChunk <= pairs; i += kBccRowChunk) {
    const uint8_t* __restrict a = l + i;
    const uint8_t* __restrict o = v + i;
    uint32_t s = 0, c = 0;
    for (size_t t = 0; t < kBccRowChunk; ++t) {
      const uint32_t inside = (o[t] | o[t + 1]) == 0;
      const uint32_t d = a[t] > a[t + 1] ? a[t] - a[t + 1] : a[t + 1] - a[t];
      s += inside * d;
      c += inside;
    }
    sum += s;
    n += c;
  }
  for (; i < pairs; ++i) {
    const uint32_t inside = (v[i] | v[i + 1]) == 0;
    sum += inside * static_cast<uint32_t>(l[i] > l[i + 1] ? l[i] - l[i + 1] : l[i + 1] - l[i]);
    n += inside;
  }
  *count = n;
  return sum;
}

/// Mean difference of horizontally neighbouring pixels of the plane: a few
/// levels on paper, lid and print alike; tens on noise.
double Roughness(const RestorePlane& plane) {
  uint64_t sum = 0, n = 0;
  for (uint32_t j = 0; j < plane.height; ++j) {
    uint32_t count = 0;
    sum += RowRoughness(plane.luma.get() + plane.At(0, j), plane.void_mask.get() + plane.At(0, j), plane.width, &count);
    n += count;
  }
  return n > 0 ? static_cast<double>(sum) / static_cast<double>(n) : 0.0;
}

/// The same between vertically neighbouring pixels. Small dense print is
/// rough across its strokes, one way only; noise is rough both ways.
double RoughnessDown(const RestorePlane& plane) {
  uint64_t sum = 0, n = 0;
  for (uint32_t j = 0; j + 1 < plane.height; ++j) {
    const uint8_t *a = plane.luma.get() + plane.At(0, j), *b = a + plane.width;
    const uint8_t *va = plane.void_mask.get() + plane.At(0, j), *vb = va + plane.width;
    for (uint32_t i = 0; i < plane.width; ++i) {
      if (va[i] | vb[i]) continue;
      sum += static_cast<uint32_t>(a[i] > b[i] ? a[i] - b[i] : b[i] - a[i]);
      ++n;
    }
  }
  return n > 0 ? static_cast<double>(sum) / static_cast<double>(n) : 0.0;
}

/// The scan turned upright, unchanged otherwise: the uncorrected result.
bool UprightCopy(const uint8_t* pixels, uint32_t w, uint32_t h, uint8_t ch, uint8_t quarter, BccRestorePage* page) {
  RestoreFrame frame;
  frame.Set(w, h, quarter, 0.0);
  const bool turned = (quarter & 1u) != 0;
  page->width = turned ? h : w;
  page->height = turned ? w : h;
  page->channels = ch;
  page->pixels = static_cast<uint8_t*>(PlatformGlobalAllocLarge(size_t{w} * h * ch));
  if (!page->pixels) return false;
  for (uint32_t y = 0; y < page->height; ++y) {
    for (uint32_t x = 0; x < page->width; ++x) {
      double sx, sy;
      frame.ToSource(x + 0.5, y + 0.5, &sx, &sy);
      const auto ix = static_cast<uint32_t>(std::clamp<long>(std::lround(sx - 0.5), 0, long(w) - 1));
      const auto iy = static_cast<uint32_t>(std::clamp<long>(std::lround(sy - 0.5), 0, long(h) - 1));
      std::memcpy(page->pixels + (size_t{y} * page->width + x) * ch, pixels + (size_t{iy} * w + ix) * ch, ch);
    }
  }
  return true;
}

bool Uncorrected(const uint8_t* pixels, uint32_t w, uint32_t h, uint8_t ch, const BccRestoreOptions& o, const char* why,
                 BccRestoreResult* r) {
  r->status = BCC_RESTORE_UNCORRECTED;
  std::snprintf(r->message, sizeof r->message, "not restored: %s; the scan is handed back upright and unchanged", why);
  if (!UprightCopy(pixels, w, h, ch, o.quarter_turns, &r->pages[0])) {
    r->status = BCC_RESTORE_NO_MEMORY;
    SetMessage(r, "not restored: out of memory");
    return false;
  }
  r->page_count = 1;
  return true;
}

}  // namespace

const char* BccRestoreStatusText(BccRestoreStatus status) {
  switch (status) {
    case BCC_RESTORE_OK: return "restored";
    case BCC_RESTORE_PARTIAL: return "partly restored";
    case BCC_RESTORE_UNCORRECTED: return "uncorrected";
    case BCC_RESTORE_REFUSED: return "refused";
    case BCC_RESTORE_NO_MEMORY: return "out of memory";
  }
  return "unknown";
}

void BccRestoreFree(BccRestoreResult* result) {
  if (!result) return;
  for (BccRestorePage& p : result->pages) PlatformGlobalFree(p.pixels);
  PlatformGlobalFree(result->paper_map);
  delete result->model;
  *result = BccRestoreResult{};
}

bool BccRestoreMapToSource(const BccRestoreResult& result, int page, double x, double y, double* sx, double* sy) {
  if (!result.model || page < 0 || page >= result.page_count) return false;
  const RestorePageMap& map = result.model->pages[page];
  double X, Y;
  if (map.straightened) {
    map.ToCanonical(x, y, &X, &Y);
  } else {
    X = map.x0 + x;
    Y = map.y0 + y;
  }
  result.model->frame.ToSource(X, Y, sx, sy);
  return true;
}

bool BccRestoreMapFromSource(const BccRestoreResult& result, int page, double sx, double sy, double* x, double* y) {
  if (!result.model || page < 0 || page >= result.page_count) return false;
  const RestorePageMap& map = result.model->pages[page];
  double X, Y;
  result.model->frame.FromSource(sx, sy, &X, &Y);
  *x = X - map.x0;
  *y = Y - map.y0;
  if (map.straightened) {
    double t, b;
    map.Curve(X, &t, &b);
    if (b > t) *y = map.top + (Y - t) * (map.bottom - map.top) / (b - t) - map.y0;
  }
  return true;
}

namespace {

/// The plane columns on page k's side of the fold (first .. end), with one
/// column of slack either way.
void PageColumns(const Analysis& a, bool split, int k, uint32_t* i_first, uint32_t* i_end) {
  *i_first = 0;
  *i_end = a.plane.width;
  if (!split) return;
  const auto at_fold = static_cast<uint32_t>(std::clamp(std::ceil(a.ill.fold - 0.5), 0.0, double(a.plane.width)));
  if (k == 0) *i_end = std::min(a.plane.width, at_fold + 1);
  if (k == 1) *i_first = at_fold > 0 ? at_fold - 1 : 0;
}

/// The cells a straightened page's crop may grow over (plane size, 1 where
/// it may): those within slack of the page (columns X0 .. X1, between its
/// curved top and bottom edges) and every region with a cell on the page.
/// Things apart from the book (a hand beside it, a keyboard behind it) are
/// left out. False when memory fails.
bool JoinedToPage(const Analysis& a, const RestorePageMap& map, double X0, double X1, double slack,
                  const uint32_t* label, uint32_t regions, RestoreBuffer<uint8_t>* joined) {
  const RestorePlane& plane = a.plane;
  const uint32_t w = plane.width, h = plane.height;
  const double f = plane.factor;
  RestoreBuffer<uint8_t> on_page, touches;
  if (!joined->Take(size_t{w} * h) || !on_page.Take(size_t{w} * h) || !touches.Take(size_t{regions} + 1)) return false;
  for (uint32_t i = 0; i < w; ++i) {
    const double X = (i + 0.5) * f;
    if (X < X0 - slack || X > X1 + slack) continue;
    double t = 0, b = 0;
    map.Curve(std::clamp(X, X0, X1), &t, &b);
    const bool inside = X >= X0 && X <= X1;
    for (uint32_t j = 0; j < h; ++j) {
      const double Y = (j + 0.5) * f;
      if (Y < t - slack || Y > b + slack) continue;
      const size_t cell = plane.At(i, j);
      on_page[cell] = 1;
      if (inside && Y >= t && Y <= b) touches[label[cell]] = 1;
    }
  }
  touches[0] = 0;  // the background is no region
  for (size_t cell = 0; cell < size_t{w} * h; ++cell) (*joined)[cell] = on_page[cell] | touches[label[cell]];
  return true;
}

/// Where a paper edge (edge, one value per plane column, NaN where not
/// found) is missing in a run of columns no wider than twice the slack,
/// between columns where it was found, something narrow runs from the book
/// across the background to the scan's border there (a bookmark's ribbon, a
/// finger). Sets bound[i] in those columns to the outer of the edges either
/// side of the run moved out by the slack (outward -1 for the top edge, +1
/// for the bottom one), and to outward * inf elsewhere.
void NarrowGapBounds(const double* edge, uint32_t width, double slack_cols, double slack, int outward, double* bound) {
  const double none = outward * std::numeric_limits<double>::infinity();
  for (uint32_t i = 0; i < width; ++i) bound[i] = none;
  for (uint32_t i = 0; i < width;) {
    if (!std::isnan(edge[i])) {
      ++i;
      continue;
    }
    uint32_t e = i;
    while (e < width && std::isnan(edge[e])) ++e;
    if (i > 0 && e < width && double(e - i) <= 2 * slack_cols) {
      const double outer = outward < 0 ? std::min(edge[i - 1], edge[e]) : std::max(edge[i - 1], edge[e]);
      for (uint32_t q = i; q < e; ++q) bound[q] = outer + outward * slack;
    }
    i = e;
  }
}

/// Grows page k's crop (cx0 .. cx1, cy0 .. cy1, canonical pixels) over every
/// ink pixel and counted stroke on its side of the fold (where joined, when
/// given, allows), with the margin; false when memory fails.
bool GrowCropOverInk(const Analysis& a, const RestorePageMap& map, bool split, int k, double margin,
                     const uint8_t* joined, double* cx0, double* cx1, double* cy0, double* cy1) {
  const RestorePlane& plane = a.plane;
  const RestoreIllumination& ill = a.ill;
  const RestoreEdges& edges = a.edges;
  const double f = plane.factor;
  const double span = map.bottom - map.top;
  uint32_t i_first = 0, i_end = plane.width;
  PageColumns(a, split, k, &i_first, &i_end);
  // Per column the first and last row holding ink or a stroke that counts
  // (a stroke on the background beyond the fitted edges, or on an
  // unstraightened page beyond the edges found in that column, is the edge
  // or lies apart from the page; nothing counts beyond a narrow gap's
  // bound); the page's rows then follow from those two, the edge stretch of
  // a column being monotonic.
  RestoreBuffer<uint32_t> first_row, last_row;
  RestoreBuffer<double> col_t, col_b, gap_t, gap_b;
  RestoreBuffer<uint8_t> counts;
  if (!first_row.Take(plane.width) || !last_row.Take(plane.width) || !col_t.Take(plane.width) ||
      !col_b.Take(plane.width) || !counts.Take(plane.width) || !gap_t.Take(plane.width) || !gap_b.Take(plane.width))
    return false;
  const double slack_cols = kDetachedInches * plane.dpi, slack = slack_cols * f;
  NarrowGapBounds(edges.top.get(), plane.width, slack_cols, slack, -1, gap_t.get());
  NarrowGapBounds(edges.bottom.get(), plane.width, slack_cols, slack, 1, gap_b.get());
  for (uint32_t i = i_first; i < i_end; ++i) {
    const double X = (i + 0.5) * f;
    counts[i] = !(split && (k == 0 ? X >= ill.fold * f : X < ill.fold * f));
    first_row[i] = UINT32_MAX;
    if (map.straightened) {
      map.Curve(X, &col_t[i], &col_b[i]);
    } else {  // no bound where the column's edge was not found
      col_t[i] = std::isnan(edges.top[i]) ? -1e18 : edges.top[i];
      col_b[i] = std::isnan(edges.bottom[i]) ? 1e18 : edges.bottom[i];
    }
  }
  const auto counted = [&](uint32_t i, uint32_t j) {
    const size_t cell = plane.At(i, j);
    if ((!edges.ink[cell] && !edges.stroke[cell]) || (joined && !joined[cell])) return false;
    const double Y = (j + 0.5) * f;
    if (edges.dark_background && (Y < gap_t[i] || Y > gap_b[i])) return false;
    return !(edges.dark_background && !edges.ink[cell] && edges.background[cell] &&
             (Y < col_t[i] - f || Y > col_b[i] + f));
  };
  // Each column searched from its ends.
  for (uint32_t i = i_first; i < i_end; ++i) {
    if (!counts[i]) continue;
    uint32_t j = 0;
    while (j < plane.height && !counted(i, j)) ++j;
    if (j == plane.height) continue;
    first_row[i] = j;
    uint32_t l = plane.height - 1;
    while (!counted(i, l)) --l;
    last_row[i] = l;
  }
  for (uint32_t i = i_first; i < i_end; ++i) {
    if (first_row[i] == UINT32_MAX) continue;
    const double X = (i + 0.5) * f;
    double y_first = (first_row[i] + 0.5) * f, y_last = (last_row[i] + 0.5) * f;
    if (map.straightened && col_b[i] > col_t[i]) {
      y_first = map.top + (y_first - col_t[i]) * span / (col_b[i] - col_t[i]);
      y_last = map.top + (y_last - col_t[i]) * span / (col_b[i] - col_t[i]);
    }
    *cy0 = std::min(*cy0, std::min(y_first, y_last) - f / 2 - margin);
    *cy1 = std::max(*cy1, std::max(y_first, y_last) + f / 2 + margin);
    if (!(split && k == 1)) *cx0 = std::min(*cx0, X - f / 2 - margin);
    if (!(split && k == 0)) *cx1 = std::max(*cx1, X + f / 2 + margin);
  }
  return true;
}

/// The paper estimate on the reduced scan's grid (0 off the paper), for the
/// overlay; false when memory fails.
bool WritePaperMap(const RestoreFrame& frame, const Analysis& a, const RestoreReduced& reduced, uint32_t factor,
                   BccRestoreResult* result) {
  const RestorePlane& plane = a.plane;
  const RestoreIllumination& ill = a.ill;
  const RestoreEdges& edges = a.edges;
  const double f = plane.factor;
  result->paper_map_factor = factor;
  result->paper_map_width = reduced.width;
  result->paper_map_height = reduced.height;
  result->paper_map = static_cast<uint8_t*>(PlatformGlobalAlloc(size_t{reduced.width} * reduced.height));
  if (!result->paper_map) return false;
  // The plane cell of each reduced pixel; without rotation the cell's
  // column depends on the pixel's column or row alone, and so does its row.
  const bool straight = frame.bx == 0.0 && frame.ay == 0.0, turned = frame.ax == 0.0 && frame.by == 0.0;
  RestoreBuffer<int64_t> cell_i, cell_j;  // by the reduced column, by the reduced row
  if ((straight || turned) && (!cell_i.Take(reduced.width) || !cell_j.Take(reduced.height))) return false;
  const auto cell = [&](uint32_t i, uint32_t j, int64_t* pi, int64_t* pj) {
    double X, Y;
    frame.FromSource((i + 0.5) * f, (j + 0.5) * f, &X, &Y);
    *pi = FloorInt(X / f);
    *pj = FloorInt(Y / f);
  };
  if (straight || turned) {
    int64_t unused;
    for (uint32_t i = 0; i < reduced.width; ++i)
      cell(i, 0, straight ? &cell_i[i] : &unused, turned ? &cell_i[i] : &unused);
    for (uint32_t j = 0; j < reduced.height; ++j)
      cell(0, j, turned ? &cell_j[j] : &unused, straight ? &cell_j[j] : &unused);
  }
  // In tiles, so that the plane is read in small neighbourhoods however it
  // is turned.
  constexpr uint32_t kTile = 32;
  for (uint32_t tj = 0; tj < reduced.height; tj += kTile)
    for (uint32_t ti = 0; ti < reduced.width; ti += kTile)
      for (uint32_t j = tj; j < std::min(reduced.height, tj + kTile); ++j)
        for (uint32_t i = ti; i < std::min(reduced.width, ti + kTile); ++i) {
          int64_t pi, pj;
          if (straight) {
            pi = cell_i[i];
            pj = cell_j[j];
          } else if (turned) {
            pi = cell_j[j];
            pj = cell_i[i];
          } else {
            cell(i, j, &pi, &pj);
          }
          if (pi < ill.book_first || pi > ill.book_last || pj < 0 || pj >= int64_t{plane.height}) continue;
          const size_t at = plane.At(uint32_t(pi), uint32_t(pj));
          if (edges.background[at]) continue;
          result->paper_map[size_t{j} * reduced.width + i] =
              static_cast<uint8_t>(std::clamp(static_cast<int32_t>(ill.paper[at] + 0.5f), 1, 255));
        }
  return true;
}

/// One restoration with the options' quarter turns. *turn_over is set (and
/// nothing rendered) when the options ask for it and the text reads upside
/// down.
bool RestoreScan(const uint8_t* pixels, uint32_t width, uint32_t height, uint8_t channels, int32_t resolution,
                 const BccRestoreOptions& options, BccRestoreResult* result, bool want_maps, bool* turn_over) {
  const int64_t start = PlatformClockMs();
  if (const char* why = InputError(pixels, width, height, channels, resolution)) {
    result->status = BCC_RESTORE_REFUSED;
    std::snprintf(result->message, sizeof result->message, "not restored: %s", why);
    return false;
  }
  const auto fail_memory = [result]() {
    BccRestoreFree(result);
    result->status = BCC_RESTORE_NO_MEMORY;
    SetMessage(result, "not restored: out of memory");
    return false;
  };
  const double dpi = resolution;
  const uint32_t factor = std::max<uint32_t>(1, static_cast<uint32_t>(resolution / 75));
  RestoreReduced reduced;
  if (!restore::ReduceLuma(pixels, width, height, channels, factor, &reduced)) return fail_memory();

  RestoreFrame frame;
  frame.Set(width, height, options.quarter_turns, 0.0);
  double skew = 0;
  std::unique_ptr<Analysis> a = BccTakeOne<Analysis>();
  if (!a) return fail_memory();
  {
    // The upright plane: the skew's input, and the analysis's own when the
    // book is straight.
    if (!restore::BuildPlane(reduced, frame, dpi, &a->plane)) return fail_memory();
    if (Roughness(a->plane) > kNoiseRoughness && RoughnessDown(a->plane) > kNoiseRoughness) {
      const bool ok =
          Uncorrected(pixels, width, height, channels, options, "no book found (the scan looks like noise)", result);
      result->timing_ms = double(PlatformClockMs() - start);
      return ok;
    }
    double rows = 0, columns = 0;
    skew = restore::EstimateSkew(a->plane, kSkewLimitDeg, &rows, &columns, &a->near_max);
    if (rows > 0 && columns > kWrongOrientationRatio * rows) {
      const bool ok = Uncorrected(pixels, width, height, channels, options,
                                  "the text lines run along the fold (wrong orientation?)", result);
      result->timing_ms = double(PlatformClockMs() - start);
      return ok;
    }
    if (!options.deskew || std::fabs(skew) < kNegligibleSkewDeg) skew = 0;
  }
  frame.Set(width, height, options.quarter_turns, skew);
  // The edges may yet refine the angle: this analysis finds its print only
  // once it is kept.
  const bool plane_ready = skew == 0.0;
  bool print_pending = options.deskew;
  if (!Analyse(pixels, channels, reduced, frame, dpi, a.get(), plane_ready, !print_pending)) return fail_memory();
  // The straight parts of the paper edges refine the angle of the text.
  double slope = 0;
  if (options.deskew && a->edges.dark_background && EdgeSlope(*a, &slope)) {
    const double d = std::atan(slope) * 180.0 / 3.14159265358979323846;
    const double refined = std::fabs(skew + d) < kNegligibleSkewDeg ? 0.0 : skew + d;
    if (std::fabs(refined - skew) > kEdgeSkewMinChangeDeg && std::fabs(d) < kEdgeSkewMaxDeg &&
        std::fabs(refined) <= kSkewLimitDeg) {
      skew = refined;
      frame.Set(width, height, options.quarter_turns, skew);
      a = BccTakeOne<Analysis>();
      if (!a || !Analyse(pixels, channels, reduced, frame, dpi, a.get())) return fail_memory();
      print_pending = false;
    }
  }
  if (print_pending && !AddPrint(a.get(), plane_ready)) return fail_memory();
  // A shadow valley whose split would cut print is a shaded text column,
  // not the gutter: the analysis runs again without that source's fold.
  while (a->ill.fold_found && restore::FoldCutsPrint(a->plane, a->edges, a->ill.fold)) {
    const uint8_t refused = a->ill.refused_folds | a->ill.fold_source;
    a = BccTakeOne<Analysis>();
    if (!a) return fail_memory();
    a->ill.refused_folds = refused;
    if (!Analyse(pixels, channels, reduced, frame, dpi, a.get())) return fail_memory();
  }
  // A fold without a shadow (a camera's light, a flat-lying book) still
  // shows where the page edges dip toward it, or as the blank band between
  // the pages' print; else the classic analysis' cues may find it.
  double notch = 0;
  if (!a->ill.fold_found && ((restore::FindNotchFold(a->plane, a->ill, a->edges, &notch) &&
                              !restore::FoldCutsPrint(a->plane, a->edges, notch)) ||
                             restore::FindGutterBand(a->plane, a->ill, a->edges, &notch) ||
                             restore::FindClassicFold(pixels, width, height, channels, resolution, frame, a->plane,
                                                      a->ill, a->edges, &notch))) {
    a->ill.fold_found = true;
    a->ill.fold = notch;
    a->ill.fold_level = a->ill.column_level[std::min<size_t>(a->plane.width - 1, static_cast<size_t>(notch))];
  }
  const RestoreIllumination& ill = a->ill;
  const RestoreEdges& edges = a->edges;
  const auto finish = [&](bool ok) {
    result->timing_ms = double(PlatformClockMs() - start);
    return ok;
  };
  if (!ill.has_book) return finish(Uncorrected(pixels, width, height, channels, options, "no paper found", result));

  if (edges.ink_fraction > kNoBookInkShare || edges.ink_count == 0)
    return finish(Uncorrected(
        pixels, width, height, channels, options,
        edges.ink_count == 0 ? "nothing printed found" : "no book found (the scan is mostly dark strokes)", result));

  if (options.turn_upside_down) {
    // A fold near the side only parts a strip of the facing page off: the
    // print is read on the book as the analysis without that fold sees it.
    const Analysis* read = a.get();
    std::unique_ptr<Analysis> whole;
    if (ill.fold_found && ill.fold_source == restore::kFoldNearSide) {
      whole = BccTakeOne<Analysis>();
      if (!whole) return fail_memory();
      whole->ill.refused_folds = ill.refused_folds | restore::kFoldNearSide;
      if (!Analyse(pixels, channels, reduced, frame, dpi, whole.get())) return fail_memory();
      read = whole.get();
    }
    restore::UprightText reading;
    restore::JudgeUprightText(pixels, channels, frame, read->plane, read->ill, read->edges, &reading);
    result->reading = reading.verdict;
    result->reading_margin = reading.margin;
    result->reading_lines = reading.up_lines + reading.down_lines;
    if (reading.verdict == BCC_READING_UPSIDE_DOWN) {
      *turn_over = true;
      return finish(true);
    }
  }

  result->model = BccTakeOne<BccRestoreModel>().release();
  if (!result->model) return fail_memory();
  result->model->frame = frame;
  result->skew_deg = skew;
  result->fold_found = ill.fold_found;
  const RestorePlane& plane = a->plane;
  const double f = plane.factor;
  const double margin = options.margin_in * dpi;
  const double book0 = edges.book_first * f, book1 = (edges.book_last + 1.0) * f;
  const bool split = options.split && ill.fold_found;
  result->fold_x = ill.fold * f;
  const int pages = split ? 2 : 1;
  bool any_unstraightened = false;
  RestoreBuffer<uint32_t> region;  // the regions of the paper, labelled when a crop needs them
  uint32_t regions = 0;
  for (int k = 0; k < pages; ++k) {
    RestorePageMap& map = result->model->pages[k];
    BccRestorePageGeometry& geom = result->pages[k].geometry;
    const double X0 = split && k == 1 ? ill.fold * f : book0;
    const double X1 = split && k == 0 ? ill.fold * f : book1;
    bool curves = false;
    LayoutPage(*a, X0, X1, split && k == 0, split && k == 1, options, &map, &geom, &curves);
    if (map.straightened) KeepStrokesBeyond(map, a.get());
    // The crop: paper plus margin, grown over every ink pixel of this side.
    double cx0 = split && k == 1 ? X0 : X0 - margin, cx1 = split && k == 0 ? X1 : X1 + margin;
    double cy0 = 1e18, cy1 = -1e18;
    if (curves) {
      cy0 = map.top - margin;
      cy1 = map.bottom + margin;
    }
    const double paper_x0 = cx0, paper_x1 = cx1, paper_y0 = cy0, paper_y1 = cy1;
    if (!GrowCropOverInk(*a, map, split, k, margin, nullptr, &cx0, &cx1, &cy0, &cy1)) return fail_memory();
    // A straightened page's crop grown well beyond its paper on a dark
    // background: only what lies on the page or joins it counts.
    const double slack = kDetachedInches * dpi;
    if (edges.dark_background && map.straightened && curves &&
        (cx0 < paper_x0 - slack || cx1 > paper_x1 + slack || cy0 < paper_y0 - slack || cy1 > paper_y1 + slack)) {
      if (regions == 0 && !restore::LabelRegions(plane, edges, &region, &regions)) return fail_memory();
      RestoreBuffer<uint8_t> joined;
      if (!JoinedToPage(*a, map, X0, X1, slack, region.get(), regions, &joined)) return fail_memory();
      cx0 = paper_x0;
      cx1 = paper_x1;
      cy0 = paper_y0;
      cy1 = paper_y1;
      if (!GrowCropOverInk(*a, map, split, k, margin, joined.get(), &cx0, &cx1, &cy0, &cy1)) return fail_memory();
    }
    if (cy1 <= cy0) {
      cy0 = 0;
      cy1 = frame.canvas_height;
    }
    cx0 = std::max(0.0, std::floor(cx0));
    cx1 = std::min(frame.canvas_width, std::ceil(cx1));
    cy0 = std::floor(cy0);
    cy1 = std::ceil(cy1);
    if (!map.straightened) {
      cy0 = std::max(0.0, cy0);
      cy1 = std::min(frame.canvas_height, cy1);
      if (!curves) {
        map.top = 0;
        map.bottom = 0;
      }
      any_unstraightened = true;
    }
    map.x0 = cx0;
    map.y0 = cy0;
    map.width = static_cast<uint32_t>(std::max(1.0, cx1 - cx0));
    map.height = static_cast<uint32_t>(std::max(1.0, cy1 - cy0));
    geom.left = X0;
    geom.right = X1;
    geom.top = curves ? map.top : cy0;
    geom.bottom = curves ? map.bottom : cy1;
    geom.straightened = map.straightened;
    const double level = split && k == 1 ? ill.level_right : ill.level_left;
    geom.paper_level = static_cast<uint8_t>(std::clamp(std::lround(level), 0L, 255L));
    geom.fold_paper_level =
        ill.fold_found ? static_cast<uint8_t>(std::clamp(std::lround(ill.fold_level), 0L, 255L)) : geom.paper_level;
    if (!restore::RenderPage(pixels, channels, frame, *a, map, options.whiten, &result->pages[k])) return fail_memory();
    result->page_count = k + 1;
  }
  if (want_maps) {
    if (!WritePaperMap(frame, *a, reduced, factor, result)) return fail_memory();
  } else {
    delete result->model;
    result->model = nullptr;
  }
  if (!edges.dark_background && !edges.light_background) {
    result->status = BCC_RESTORE_PARTIAL;
    SetMessage(result, "shadow lifted and deskewed; pages not straightened (no paper edges found)");
  } else if (any_unstraightened) {
    result->status = BCC_RESTORE_PARTIAL;
    SetMessage(result, "shadow lifted and deskewed; a page was not straightened (its edges were not found whole)");
  } else {
    result->status = BCC_RESTORE_OK;
    SetMessage(result, ill.fold_found ? "restored" : "restored (one page: no fold found)");
  }
  return finish(true);
}

}  // namespace

bool BccRestore(const uint8_t* pixels, uint32_t width, uint32_t height, uint8_t channels, int32_t resolution,
                const BccRestoreOptions& options, BccRestoreResult* result, bool want_maps) {
  if (!result) return false;
  *result = BccRestoreResult{};
  // The small per-column lists of the analysis are standard containers: a
  // failure to grow one ends the call here, as every other failed allocation.
  try {
    bool turn_over = false;
    const bool ok = RestoreScan(pixels, width, height, channels, resolution, options, result, want_maps, &turn_over);
    if (!turn_over) return ok;
    // Upside down: the book restored two quarter turns further, the first
    // reading kept.
    const BccRestoreResult first = *result;
    BccRestoreOptions over = options;
    over.quarter_turns = static_cast<uint8_t>((options.quarter_turns + 2) & 3);
    over.turn_upside_down = false;
    *result = BccRestoreResult{};
    const bool again = RestoreScan(pixels, width, height, channels, resolution, over, result, want_maps, &turn_over);
    result->reading = first.reading;
    result->reading_margin = first.reading_margin;
    result->reading_lines = first.reading_lines;
    result->turned_over = true;
    result->timing_ms += first.timing_ms;
    return again;
  } catch (const std::bad_alloc&) {
    BccRestoreFree(result);
    result->status = BCC_RESTORE_NO_MEMORY;
    SetMessage(result, "not restored: out of memory");
    return false;
  }
}
