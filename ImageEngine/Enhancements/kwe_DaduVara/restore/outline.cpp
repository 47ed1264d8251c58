// Background, ink and the paper edges of a deskewed book.
//
//   FindEdges   the background that reaches the scan's border, the ink on the
//               paper, and the top and bottom paper edge of every book column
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
// from the bottom. A column whose edge touches the border has none.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "common/bcc_pixel.h"
#include "restore/restore_internal.h"

namespace restore {

namespace {

constexpr double kDarkBorderShare = 0.7;  // border below this share of the paper: dark background
constexpr double kPaperShare = 0.8;       // corrected paper is at least this share of its page's level
constexpr double kInkShare = 0.72;
constexpr double kRefineBlocks = 1.5;
constexpr int kStrokeContrast = 40;
constexpr uint32_t kStrokeRadius = 2;
constexpr double kStrokePaperShare = 0.6;

double SampleLuma(const uint8_t* px, uint8_t ch, uint32_t w, uint32_t h, double sx, double sy) {
  const double x = sx - 0.5, y = sy - 0.5;
  const int32_t x0 = std::clamp(static_cast<int32_t>(std::floor(x)), 0, int32_t(w) - 1);
  const int32_t y0 = std::clamp(static_cast<int32_t>(std::floor(y)), 0, int32_t(h) - 1);
  const int32_t x1 = std::min(x0 + 1, int32_t(w) - 1), y1 = std::min(y0 + 1, int32_t(h) - 1);
  const double fx = std::clamp(x - x0, 0.0, 1.0), fy = std::clamp(y - y0, 0.0, 1.0);
  const auto at = [&](int32_t xx, int32_t yy) -> double {
    const uint8_t* p = px + (size_t(yy) * w + size_t(xx)) * ch;
    return ch == 1 ? p[0] : BccLuma(p[0], p[1], p[2]);
  };
  return (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) + (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
}

/// A pixel of the scan on its border: the plane's edge, or next to the
/// canvas void a rotation leaves around the scan.
bool OnBorder(const RestorePlane& plane, uint32_t i, uint32_t j) {
  const uint32_t w = plane.width, h = plane.height;
  return i == 0 || j == 0 || i + 1 == w || j + 1 == h || plane.void_mask[plane.At(i - 1, j)] ||
         plane.void_mask[plane.At(i + 1, j)] || plane.void_mask[plane.At(i, j - 1)] ||
         plane.void_mask[plane.At(i, j + 1)];
}

}  // namespace

bool FindEdges(const uint8_t* pixels, uint8_t channels, const RestoreFrame& frame, const RestorePlane& plane,
               const RestoreIllumination& ill, RestoreEdges* edges) {
  const uint32_t w = plane.width, h = plane.height;
  const size_t n = size_t{w} * h;
  if (!edges->background.Take(n) || !edges->ink.Take(n) || !edges->top.Take(w) || !edges->bottom.Take(w)) return false;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (uint32_t i = 0; i < w; ++i) edges->top[i] = edges->bottom[i] = nan;
  const double level = ill.global_level;

  // Is the border of the scan dark?
  std::vector<uint8_t> border;
  for (uint32_t i = 0; i < w; ++i) {
    for (uint32_t j = 0; j < h; ++j) {
      const size_t at = plane.At(i, j);
      if (plane.void_mask[at]) continue;
      if (OnBorder(plane, i, j)) border.push_back(plane.luma[at]);
    }
  }
  double border_level = 255;
  if (!border.empty()) {
    std::nth_element(border.begin(), border.begin() + static_cast<std::ptrdiff_t>(border.size() / 2), border.end());
    border_level = border[border.size() / 2];
  }
  edges->dark_background = ill.has_book && border_level < kDarkBorderShare * level;

  const auto side_level = [&ill](uint32_t i) {
    return ill.fold_found && i + 0.5 > ill.fold ? ill.level_right : ill.level_left;
  };
  // Background: not paper and connected to the border (void counts as border).
  if (edges->dark_background) {
    std::vector<uint32_t> queue;
    const auto push = [&](uint32_t i, uint32_t j) {
      const size_t at = plane.At(i, j);
      if (edges->background[at] || plane.void_mask[at] || ill.normalised[at] >= kPaperShare * side_level(i)) return;
      edges->background[at] = 1;
      queue.push_back(static_cast<uint32_t>(at));
    };
    for (uint32_t i = 0; i < w; ++i) {
      for (uint32_t j = 0; j < h; ++j) {
        const size_t at = plane.At(i, j);
        if (plane.void_mask[at]) continue;
        if (OnBorder(plane, i, j)) push(i, j);
      }
    }
    for (size_t q = 0; q < queue.size(); ++q) {
      const uint32_t i = queue[q] % w, j = queue[q] / w;
      if (i > 0) push(i - 1, j);
      if (i + 1 < w) push(i + 1, j);
      if (j > 0) push(i, j - 1);
      if (j + 1 < h) push(i, j + 1);
    }
  }
  // Ink: darker than the paper, not background.
  uint64_t ink = 0, other = 0;
  for (size_t at = 0; at < n; ++at) {
    if (plane.void_mask[at] || edges->background[at]) continue;
    ++other;
    if (ill.normalised[at] < kInkShare * side_level(static_cast<uint32_t>(at % w))) {
      edges->ink[at] = 1;
      ++ink;
    }
  }
  edges->ink_count = ink;
  // Strokes: at least kStrokeContrast below the brightest pixel within
  // kStrokeRadius, that pixel at least kStrokePaperShare of its column's level.
  if (!edges->stroke.Take(n)) return false;
  {
    RestoreBuffer<uint8_t> rowmax;
    if (!rowmax.Take(n)) return false;
    const uint32_t r = kStrokeRadius;
    for (uint32_t j = 0; j < h; ++j)
      for (uint32_t i = 0; i < w; ++i) {
        uint8_t m = 0;
        for (uint32_t k = i >= r ? i - r : 0; k <= std::min(w - 1, i + r); ++k)
          m = std::max(m, plane.luma[plane.At(k, j)]);
        rowmax[plane.At(i, j)] = m;
      }
    for (uint32_t j = 0; j < h; ++j)
      for (uint32_t i = 0; i < w; ++i) {
        const size_t at = plane.At(i, j);
        if (plane.void_mask[at]) continue;
        uint8_t m = 0;
        for (uint32_t k = j >= r ? j - r : 0; k <= std::min(h - 1, j + r); ++k) m = std::max(m, rowmax[plane.At(i, k)]);
        edges->stroke[at] = m >= kStrokePaperShare * ill.column_level[i] && m - plane.luma[at] >= kStrokeContrast;
      }
  }
  edges->ink_fraction = other > 0 ? static_cast<double>(ink) / static_cast<double>(other) : 0.0;
  if (!edges->dark_background) return true;

  // Edges of every book column.
  const double f = plane.factor;
  const uint32_t sw = frame.source_width, sh = frame.source_height;
  const int steps = static_cast<int>(std::ceil(2 * kRefineBlocks * f));
  std::vector<double> profile(static_cast<size_t>(steps) + 1);
  for (uint32_t i = ill.book_first; i <= ill.book_last; ++i) {
    for (int side = 0; side < 2; ++side) {
      // The first non-background pixel from this side.
      int64_t j = side == 0 ? 0 : int64_t{h} - 1;
      const int64_t dir = side == 0 ? 1 : -1;
      while (j >= 0 && j < int64_t{h} &&
             (edges->background[plane.At(i, uint32_t(j))] || plane.void_mask[plane.At(i, uint32_t(j))]))
        j += dir;
      if (j < 0 || j >= int64_t{h}) continue;
      // Touching the scan's border (or the canvas void): no edge.
      const int64_t outside = j - dir;
      if (outside < 0 || outside >= int64_t{h} || plane.void_mask[plane.At(i, uint32_t(outside))]) continue;
      // Sample the full-resolution column from outside (background) inward.
      const double X = (i + 0.5) * f;
      const double jd = static_cast<double>(j), dd = static_cast<double>(dir);
      const double start = side == 0 ? (jd - kRefineBlocks) * f + f / 2 : (jd + 1 + kRefineBlocks) * f - f / 2;
      for (int k = 0; k <= steps; ++k) {
        const double Y = start + dd * k;
        double s = 0;
        int cnt = 0;
        for (double dx = -f / 2 + 0.5; dx < f / 2; dx += 1.0) {
          double sx, sy;
          frame.ToSource(X + dx, Y, &sx, &sy);
          s += SampleLuma(pixels, channels, sw, sh, sx, sy);
          ++cnt;
        }
        profile[static_cast<size_t>(k)] = s / std::max(cnt, 1);
      }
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

}  // namespace restore
