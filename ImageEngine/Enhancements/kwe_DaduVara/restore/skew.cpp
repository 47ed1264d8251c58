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

#include "common/bcc_cpu.h"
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
constexpr int kStrokeContrast = 30;

/// Stroke points about the plane's centre, their coordinates in two arrays.
struct Points {
  std::vector<float> u, v;
  size_t size() const { return u.size(); }
  void Add(float pu, float pv) {
    u.push_back(pu);
    v.push_back(pv);
  }
};

/// Lanes of bins a score is gathered in: neighbouring points (on one text
/// line) fall into the same bins, and separate lanes let their additions
/// overlap instead of waiting on each other. Point q of the four-point steps
/// goes into lane q % 4, the points after the last step into lane 0.
constexpr size_t kLanes = 4;

/// The bin key of a point: offset - u s + v c, rounded at each step (never
/// fused), whichever instructions compute it.
inline float Key(float u, float v, float s, float c, float offset) { return offset - u * s + v * c; }

/// Adds a point of key `key` to lane: 1 - w into its bin, w into the next.
inline void AddKey(float key, float* lane) {
  const auto k = static_cast<size_t>(key);
  const float w = key - static_cast<float>(k);
  lane[k] += 1 - w;
  lane[k + 1] += w;
}

#if BCC_CPU_DISPATCH
/// The four-point steps of Score eight points at a time in AVX2, from point
/// 0 while eight remain: the keys in the same operations as Key, each lane's
/// additions in the same order (the first four points, then the next four).
/// Returns the points done.
__attribute__((target("avx2"))) size_t ScoreEightsAvx2(const float* pu, const float* pv, size_t count, float s, float c,
                                                       float offset, float* b, size_t n) {
  const __m256 vs = _mm256_set1_ps(s), vc = _mm256_set1_ps(c), voff = _mm256_set1_ps(offset);
  const __m256 one = _mm256_set1_ps(1.0f);
  alignas(32) int32_t ks[8];
  alignas(32) float ws[8], rest[8];
  size_t q = 0;
  for (; q + 8 <= count; q += 8) {
    const __m256 u = _mm256_loadu_ps(pu + q), v = _mm256_loadu_ps(pv + q);
    const __m256 key = _mm256_add_ps(_mm256_sub_ps(voff, _mm256_mul_ps(u, vs)), _mm256_mul_ps(v, vc));
    const __m256i k = _mm256_cvttps_epi32(key);  // keys are positive and far below 2^31
    const __m256 w = _mm256_sub_ps(key, _mm256_cvtepi32_ps(k));
    _mm256_store_si256(reinterpret_cast<__m256i*>(ks), k);
    _mm256_store_ps(ws, w);
    _mm256_store_ps(rest, _mm256_sub_ps(one, w));
    for (size_t h = 0; h < 8; h += kLanes)
      for (size_t l = 0; l < kLanes; ++l) {
        float* lane = b + l * n + ks[h + l];
        lane[0] += rest[h + l];
        lane[1] += ws[h + l];
      }
  }
  return q;
}
#endif

double Score(const Points& pts, double deg, double extent, std::vector<float>* bins) {
  const double t = deg * kPi / 180.0;
  const auto s = static_cast<float>(std::sin(t)), c = static_cast<float>(std::cos(t));
  const auto offset = static_cast<float>(extent + 1);
  const size_t n = static_cast<size_t>(2 * extent) + 4;
  bins->assign(n * kLanes, 0.0f);
  float* b = bins->data();
  const size_t count = pts.size();
  const float* pu = pts.u.data();
  const float* pv = pts.v.data();
  size_t q = 0;
#if BCC_CPU_DISPATCH
  if (BccCpuHasAvx2()) q = ScoreEightsAvx2(pu, pv, count, s, c, offset, b, n);
#endif
#if defined(__SSE2__)
  // The keys of four points at once, in the same operations as Key; the
  // additions into the lanes in the same order.
  static_assert(kLanes == 4, "four points a step");
  const __m128 vs = _mm_set1_ps(s), vc = _mm_set1_ps(c), voff = _mm_set1_ps(offset), one = _mm_set1_ps(1.0f);
  alignas(16) int32_t ks[4];
  alignas(16) float ws[4], rest[4];
  for (; q + kLanes <= count; q += kLanes) {
    const __m128 u = _mm_loadu_ps(pu + q), v = _mm_loadu_ps(pv + q);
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
    for (size_t l = 0; l < kLanes; ++l) AddKey(Key(pu[q + l], pv[q + l], s, c, offset), b + l * n);
  for (; q < count; ++q) AddKey(Key(pu[q], pv[q], s, c, offset), b);
  double sum = 0;
  for (size_t k = 0; k < n; ++k) {
    double v = 0;
    for (size_t l = 0; l < kLanes; ++l) v += static_cast<double>(b[l * n + k]);
    sum += v * v;
  }
  return sum;
}

/// Adds the stroke pixels of plane row j (near maxima lm) to pts, left to
/// right; u[i] is column i's coordinate.
void AddStrokes(const RestorePlane& plane, const uint8_t* lm, uint32_t j, const float* u, float v, Points* pts) {
  const uint32_t w = plane.width;
  const size_t row = plane.At(0, j);
  const uint8_t* vm = plane.void_mask.get() + row;
  const uint8_t* luma = plane.luma.get() + row;
  lm += row;
  const auto stroke = [&](uint32_t i) { return vm[i] == 0 && int(lm[i]) - int(luma[i]) >= kStrokeContrast; };
  uint32_t i = 0;
#if defined(__SSE2__)
  // Sixteen at a time: the contrast as the saturated difference (a darker
  // near maximum gives 0), then the marked columns one by one.
  const __m128i zero = _mm_setzero_si128(), contrast = _mm_set1_epi8(static_cast<char>(kStrokeContrast));
  const auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  for (; i + 16 <= w; i += 16) {
    const __m128i d = _mm_subs_epu8(load(lm + i), load(luma + i));
    const __m128i marked =
        _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(d, contrast), d), _mm_cmpeq_epi8(load(vm + i), zero));
    auto bits = static_cast<uint32_t>(_mm_movemask_epi8(marked));
    for (; bits != 0; bits &= bits - 1) pts->Add(u[i + static_cast<uint32_t>(__builtin_ctz(bits))], v);
  }
#endif
  for (; i < w; ++i)
    if (stroke(i)) pts->Add(u[i], v);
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
  Points pts;
  const double cu = w / 2.0, cv = h / 2.0;
  std::vector<float> column_u(w);
  for (uint32_t i = 0; i < w; ++i) column_u[i] = static_cast<float>(i - cu);
  for (uint32_t j = 0; j < h; ++j)
    AddStrokes(plane, localmax.get(), j, column_u.data(), static_cast<float>(j - cv), &pts);
  if (pts.size() < 50) return 0;
  const double extent = std::sqrt(cu * cu + cv * cv) + 2;
  std::vector<float> bins;
  // Angles in whole units of the finest step. The coarse search runs on every
  // eighth stroke pixel, the next on every second, the two finest on all of
  // them, remembering their scores (their ranges overlap).
  constexpr double kUnit = 0.005;
  Points some;
  const auto every = [&](size_t k) {
    some.u.clear();
    some.v.clear();
    for (size_t i = 0; i < pts.size(); i += k) some.Add(pts.u[i], pts.v[i]);
  };
  std::vector<std::pair<int64_t, double>> known;
  const auto score = [&](const Points& p, int64_t units, bool remember) {
    if (remember)
      for (const auto& [u, sc] : known)
        if (u == units) return sc;
    const double sc = Score(p, static_cast<double>(units) * kUnit, extent, &bins);
    if (remember) known.emplace_back(units, sc);
    return sc;
  };
  int64_t best = 0;
  const auto search = [&](const Points& p, int64_t lo, int64_t hi, int64_t step, bool remember) {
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
