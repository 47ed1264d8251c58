// Skew of an upright book from its text lines and edges.
//
//   EstimateSkew   the angle at which the dark strokes project most sharply onto rows
//
// Method. A stroke pixel is one at least kStrokeContrast levels darker than
// the brightest pixel within kStrokeNearRadius + 1: text, rules, and the dark side of
// every paper edge. Projected onto the rows of a frame rotated by a trial
// angle, text lines and edges pile up into narrow peaks exactly when the
// angle matches theirs; the sum of the squared bin counts measures it. A
// coarse search over the whole range (0.5 degree steps, every eighth
// stroke pixel) is followed by finer ones around the best angle (0.1 on every
// second, 0.02 and 0.005 on all); the bins are split linearly between
// neighbours so that the score changes smoothly with the angle.
#include <algorithm>
#include <cmath>
#include <vector>

#include "restore/restore_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace restore {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kStrokeContrast = 30;

struct Point {
  float u, v;
};

/// Lanes of bins a score is gathered in: neighbouring points (on one text
/// line) fall into the same bins, and separate lanes let their additions
/// overlap instead of waiting on each other.
constexpr size_t kLanes = 4;

double Score(const std::vector<Point>& pts, double deg, double extent, std::vector<float>* bins) {
  const double t = deg * kPi / 180.0;
  const auto s = static_cast<float>(std::sin(t)), c = static_cast<float>(std::cos(t));
  const auto offset = static_cast<float>(extent + 1);
  const size_t n = static_cast<size_t>(2 * extent) + 4;
  bins->assign(n * kLanes, 0.0f);
  float* b = bins->data();
  const size_t count = pts.size();
  const auto add = [&](const Point& p, float* lane) {
    const float key = offset - p.u * s + p.v * c;
    const auto k = static_cast<size_t>(key);
    const float w = key - static_cast<float>(k);
    lane[k] += 1 - w;
    lane[k + 1] += w;
  };
  size_t q = 0;
#if defined(__SSE2__)
  // The keys of four points at once, in the same operations as `add`; the
  // additions into the lanes in the same order.
  static_assert(kLanes == 4 && sizeof(Point) == 2 * sizeof(float), "four packed points");
  const __m128 vs = _mm_set1_ps(s), vc = _mm_set1_ps(c), voff = _mm_set1_ps(offset), one = _mm_set1_ps(1.0f);
  const float* raw = &pts.data()->u;
  alignas(16) int32_t ks[4];
  alignas(16) float ws[4], rest[4];
  for (; q + kLanes <= count; q += kLanes) {
    const __m128 p01 = _mm_loadu_ps(raw + 2 * q), p23 = _mm_loadu_ps(raw + 2 * q + 4);
    const __m128 u = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 v = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1));
    const __m128 key = _mm_add_ps(_mm_sub_ps(voff, _mm_mul_ps(u, vs)), _mm_mul_ps(v, vc));
    const __m128i k = _mm_cvttps_epi32(key);  // keys are positive and far below 2^31
    const __m128 w = _mm_sub_ps(key, _mm_cvtepi32_ps(k));
    _mm_store_si128(reinterpret_cast<__m128i*>(ks), k);
    _mm_store_ps(ws, w);
    _mm_store_ps(rest, _mm_sub_ps(one, w));
    for (size_t l = 0; l < kLanes; ++l) {
      float* lane = b + l * n + ks[l];
      lane[0] += rest[l];
      lane[1] += ws[l];
    }
  }
#endif
  for (; q + kLanes <= count; q += kLanes)
    for (size_t l = 0; l < kLanes; ++l) add(pts[q + l], b + l * n);
  for (; q < count; ++q) add(pts[q], b);
  double sum = 0;
  for (size_t k = 0; k < n; ++k) {
    double v = 0;
    for (size_t l = 0; l < kLanes; ++l) v += static_cast<double>(b[l * n + k]);
    sum += v * v;
  }
  return sum;
}

}  // namespace

double EstimateSkew(const RestorePlane& plane, double limit_deg, double* row_score, double* column_score,
                    RestoreBuffer<uint8_t>* near_max) {
  *row_score = 0;
  *column_score = 0;
  const uint32_t w = plane.width, h = plane.height;
  if (w < 8 || h < 8) return 0;
  // Brightest pixel within kStrokeNearRadius + 1 (separable, through the
  // filter within kStrokeNearRadius), then the stroke pixels.
  RestoreBuffer<uint8_t> near, localmax;
  if (!near.TakeUnset(size_t{w} * h) || !MaxFilter(plane.luma.get(), w, h, kStrokeNearRadius, near.get()) ||
      !localmax.TakeUnset(size_t{w} * h) || !MaxFilter(near.get(), w, h, 1, localmax.get()))
    throw std::bad_alloc();  // ends the call as out of memory, like the lists below
  if (near_max) *near_max = std::move(near);
  std::vector<Point> pts;
  const double cu = w / 2.0, cv = h / 2.0;
  for (uint32_t j = 0; j < h; ++j) {
    for (uint32_t i = 0; i < w; ++i) {
      const size_t at = plane.At(i, j);
      if (plane.void_mask[at]) continue;
      if (int(localmax[at]) - int(plane.luma[at]) >= kStrokeContrast)
        pts.push_back({static_cast<float>(i - cu), static_cast<float>(j - cv)});
    }
  }
  if (pts.size() < 50) return 0;
  const double extent = std::sqrt(cu * cu + cv * cv) + 2;
  std::vector<float> bins;
  // Angles in whole units of the finest step. The coarse search runs on every
  // eighth stroke pixel, the next on every second, the two finest on all of
  // them, remembering their scores (their ranges overlap).
  constexpr double kUnit = 0.005;
  std::vector<Point> some;
  const auto every = [&](size_t k) {
    some.clear();
    for (size_t i = 0; i < pts.size(); i += k) some.push_back(pts[i]);
  };
  std::vector<std::pair<int64_t, double>> known;
  const auto score = [&](const std::vector<Point>& p, int64_t units, bool remember) {
    if (remember)
      for (const auto& [u, sc] : known)
        if (u == units) return sc;
    const double sc = Score(p, static_cast<double>(units) * kUnit, extent, &bins);
    if (remember) known.emplace_back(units, sc);
    return sc;
  };
  int64_t best = 0;
  const auto search = [&](const std::vector<Point>& p, int64_t lo, int64_t hi, int64_t step, bool remember) {
    double best_score = -1;
    for (int64_t u = lo; u <= hi; u += step) {
      const double sc = score(p, u, remember);
      if (sc > best_score) {
        best_score = sc;
        best = u;
      }
    }
    return best_score;
  };
  const auto limit = static_cast<int64_t>(std::floor(limit_deg / kUnit / 100)) * 100;
  every(8);
  search(some, -limit, limit, 100, false);  // 0.5 degrees
  every(2);
  search(some, best - 100, best + 100, 20, false);  // 0.1 degrees
  search(pts, best - 20, best + 20, 4, true);       // 0.02 degrees
  *row_score = search(pts, best - 4, best + 4, 1, true);
  *column_score = Score(pts, static_cast<double>(best) * kUnit + 90.0, extent, &bins);
  return static_cast<double>(best) * kUnit;
}

}  // namespace restore
