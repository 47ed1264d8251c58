// The frames of the restoration and the reduced images it analyses.
//
//   RestoreFrame::Set / FromSource   the scan <-> deskewed frame mapping
//   ReduceLuma                       block-mean luminance of the scan
//   BuildPlane                       the reduced luminance in the deskewed frame
//   RestorePageMap                   an output page's point mapping
//
// The deskewed frame is an affine image of the scan: a quarter turn (exact)
// followed by a rotation about the centre onto a canvas that holds the whole
// rotated scan, so that no corner of the scan falls outside it.
#include <algorithm>
#include <cmath>

#include "common/bcc_pixel.h"
#include "restore/restore_internal.h"

namespace restore {

namespace {
constexpr double kPi = 3.14159265358979323846;
}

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
  if (!out->luma.Take(size_t{out->width} * out->height)) return false;
  RestoreBuffer<uint32_t> sums;
  if (!sums.Take(out->width)) return false;
  RestoreBuffer<uint8_t> row_luma;
  if (channels != 1 && !row_luma.Take(width)) return false;
  for (uint32_t by = 0; by < out->height; ++by) {
    std::fill(sums.get(), sums.get() + out->width, 0u);
    const uint32_t y0 = by * factor, y1 = std::min(height, (by + 1) * factor);
    for (uint32_t y = y0; y < y1; ++y) {
      const uint8_t* row = pixels + size_t{y} * width * channels;
      if (channels != 1) {
        // The luminance of BccLuma, written out so that the loop is vectorised.
        for (uint32_t x = 0; x < width; ++x) {
          const uint8_t* p = row + size_t{x} * channels;
          const uint32_t v = (299u * p[0] + 587u * p[1] + 114u * p[2]) * 1048u + 524288u;
          row_luma[x] = static_cast<uint8_t>(v >> 20);
        }
        row = row_luma.get();
      }
      for (uint32_t bx = 0, x = 0; bx < out->width; ++bx) {
        const uint32_t x1 = std::min(width, x + factor);
        uint32_t s = 0;
        for (; x < x1; ++x) s += row[x];
        sums[bx] += s;
      }
    }
    uint8_t* o = out->luma.get() + size_t{by} * out->width;
    for (uint32_t bx = 0; bx < out->width; ++bx) {
      const uint32_t cw = std::min(width, (bx + 1) * factor) - bx * factor;
      o[bx] = static_cast<uint8_t>(sums[bx] / (cw * (y1 - y0)));
    }
  }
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
  for (uint32_t j = 0; j < plane->height; ++j) {
    for (uint32_t i = 0; i < plane->width; ++i) {
      double sx, sy;
      frame.ToSource((i + 0.5) * f, (j + 0.5) * f, &sx, &sy);
      // Reduced source coordinates, centre-based for the interpolation.
      const double rx = sx / f - 0.5, ry = sy / f - 0.5;
      const size_t at = plane->At(i, j);
      if (rx < -0.5 || ry < -0.5 || rx > rw - 0.5 || ry > rh - 0.5) {
        plane->void_mask[at] = 1;
        continue;
      }
      const int32_t x0 = std::clamp(static_cast<int32_t>(std::floor(rx)), 0, rw - 1);
      const int32_t y0 = std::clamp(static_cast<int32_t>(std::floor(ry)), 0, rh - 1);
      const int32_t x1 = std::min(x0 + 1, rw - 1), y1 = std::min(y0 + 1, rh - 1);
      const double fx = std::clamp(rx - x0, 0.0, 1.0), fy = std::clamp(ry - y0, 0.0, 1.0);
      const uint8_t* L = reduced.luma.get();
      const double top = L[size_t(y0) * rw + x0] * (1 - fx) + L[size_t(y0) * rw + x1] * fx;
      const double bot = L[size_t(y1) * rw + x0] * (1 - fx) + L[size_t(y1) * rw + x1] * fx;
      plane->luma[at] = static_cast<uint8_t>(std::lround(top * (1 - fy) + bot * fy));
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
