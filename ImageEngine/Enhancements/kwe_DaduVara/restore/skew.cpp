// Skew of an upright book from its text lines and edges.
//
//   EstimateSkew   the angle at which the dark strokes project most sharply onto rows
//
// Method. A stroke pixel is one at least kStrokeContrast levels darker than
// the brightest pixel within kStrokeRadius: text, rules, and the dark side of
// every paper edge. Projected onto the rows of a frame rotated by a trial
// angle, text lines and edges pile up into narrow peaks exactly when the
// angle matches theirs; the sum of the squared bin counts measures it. A
// coarse search over the whole range is followed by two finer ones around
// the best angle; the bins are split linearly between neighbours so that
// the score changes smoothly with the angle.
#include <algorithm>
#include <cmath>
#include <vector>

#include "restore/restore_internal.h"

namespace restore {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kStrokeContrast = 30;
constexpr uint32_t kStrokeRadius = 3;

struct Point {
  float u, v;
};

/// Lanes of bins a score is gathered in: neighbouring points (on one text
/// line) fall into the same bins, and separate lanes let their additions
/// overlap instead of waiting on each other.
constexpr size_t kLanes = 4;

double Score(const std::vector<Point>& pts, double deg, double extent, std::vector<double>* bins) {
  const double t = deg * kPi / 180.0;
  const double s = std::sin(t), c = std::cos(t);
  const size_t n = static_cast<size_t>(2 * extent) + 4;
  bins->assign(n * kLanes, 0.0);
  double* b = bins->data();
  const size_t count = pts.size();
  for (size_t q = 0; q < count; ++q) {
    const Point& p = pts[q];
    const double key = -static_cast<double>(p.u) * s + static_cast<double>(p.v) * c + extent + 1;
    const auto k = static_cast<size_t>(key);
    const double w = key - static_cast<double>(k);
    double* lane = b + (q % kLanes) * n;
    lane[k] += 1 - w;
    lane[k + 1] += w;
  }
  double sum = 0;
  for (size_t k = 0; k < n; ++k) {
    double v = 0;
    for (size_t l = 0; l < kLanes; ++l) v += b[l * n + k];
    sum += v * v;
  }
  return sum;
}

}  // namespace

double EstimateSkew(const RestorePlane& plane, double limit_deg, double* row_score, double* column_score) {
  *row_score = 0;
  *column_score = 0;
  const uint32_t w = plane.width, h = plane.height;
  if (w < 8 || h < 8) return 0;
  // Brightest pixel within the radius (separable), then the stroke pixels.
  RestoreBuffer<uint8_t> localmax;
  if (!localmax.Take(size_t{w} * h) || !MaxFilter(plane.luma.get(), w, h, kStrokeRadius, localmax.get()))
    throw std::bad_alloc();  // ends the call as out of memory, like the lists below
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
  std::vector<double> bins;
  double best = 0, best_score = -1;
  const auto search = [&](double lo, double hi, double step) {
    for (double a = lo; a <= hi + 1e-9; a += step) {
      const double sc = Score(pts, a, extent, &bins);
      if (sc > best_score) {
        best_score = sc;
        best = a;
      }
    }
  };
  // The coarse search on every fourth stroke pixel.
  {
    std::vector<Point> all;
    all.swap(pts);
    for (size_t i = 0; i < all.size(); i += 4) pts.push_back(all[i]);
    search(-limit_deg, limit_deg, 0.5);
    pts.swap(all);
    best_score = -1;
  }
  const double coarse = best;
  search(coarse - 0.5, coarse + 0.5, 0.1);
  const double fine = best;
  search(fine - 0.1, fine + 0.1, 0.02);
  const double finer = best;
  search(finer - 0.02, finer + 0.02, 0.005);
  *row_score = best_score;
  *column_score = Score(pts, best + 90.0, extent, &bins);
  return best;
}

}  // namespace restore
