// daduvara-quality: how close the classic correction and the restoration come
// to the flat page, on a fixed set of generated spreads.
//
//   daduvara-quality [--case NAME] [--markdown] [--save DIR] [--ideal] [--no-shadow]
//
// --ideal also measures the flat pages themselves and the scan resampled
// through the generator's exact mapping (what each kernel costs with no
// estimate); --no-shadow draws every case without its gutter shadow.
//
// Every case is a spread of the generator with a known flat ideal rendering
// of each page and the exact point mapping between the pages and the scan.
// Both paths run on it (the classic one as the module runs it: SC, PC, ON and
// PS set; the restoration with its defaults); each output pixel is taken back
// to the scan point it shows (the classic path cuts rectangles from the
// scan, the restoration reports its mapping) and from there to the flat page.
//
// Measures (grey levels are luminance):
//   gutter mean / p95   |out - flat| on bare paper (2 px away from ink) within
//                       1 inch of the fold
//   fid page / gutter   mean |out - flat| over the page and within 1 inch of the fold
//   edge dev            largest distance of the output's top and bottom paper
//                       edges within 1 inch of the fold from the straight line
//                       through the same edges 1.5 to 3 inches from it (px)
//   text err @d         mean distance between where a printed stroke at d px
//                       (300 dpi; scaled with the resolution) from the fold
//                       appears in the output and where a flat page placed by
//                       the strokes 3 to 5 inches from the fold puts it (px,
//                       found by correlating the flat page's patch with the output)
//   skew                angle of that placement from upright (degrees)
//   ink lost            flat ink pixels with no dark output pixel within 1 px,
//                       or not on any output page (% of the flat ink)
//   ms                  wall time of the call (one thread)
// A '-' means the measure has nothing to measure in that case (no printed
// stroke at that distance).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "analysis_orientation0/analysis_orientation0.h"
#include "analysis_two_page/analysis_two_page.h"
#include "common/bcc_parallel.h"
#include "common/bcc_pixel.h"
#include "common/page_setting.h"
#include "pipeline/pipeline.h"
#include "platform/platform.h"
#include "restore/restore.h"
#include "synth/synth.h"
#include "synth/synth_io.h"

namespace {

struct Case {
  const char* name;
  synth::SpreadOptions options;
};

std::vector<Case> Cases() {
  synth::SpreadOptions base;
  base.channels = 1;
  base.cover_in = 0.15;
  std::vector<Case> cases;
  const auto add = [&](const char* name, const std::function<void(synth::SpreadOptions&)>& change) {
    synth::SpreadOptions o = base;
    change(o);
    cases.push_back({name, o});
  };
  add("soft crease", [](synth::SpreadOptions&) {});
  add("sharp crease", [](synth::SpreadOptions& o) {
    o.shadow_depth = 160;
    o.shadow_width_in = 0.25;
  });
  add("skew +2", [](synth::SpreadOptions& o) { o.skew_deg = 2.0; });
  add("skew -2", [](synth::SpreadOptions& o) { o.skew_deg = -2.0; });
  add("grey lid", [](synth::SpreadOptions& o) { o.lid_level = 128; });
  add("white lid", [](synth::SpreadOptions& o) {
    o.dark_background = false;
    o.cover_in = 0.0;
  });
  add("colour", [](synth::SpreadOptions& o) { o.channels = 3; });
  add("150 dpi", [](synth::SpreadOptions& o) { o.dpi = 150; });
  add("600 dpi", [](synth::SpreadOptions& o) { o.dpi = 600; });
  add("text 0.1 in from fold", [](synth::SpreadOptions& o) { o.gutter_margin_in = 0.1; });
  add("upright book", [](synth::SpreadOptions& o) { o.orientation = 0; });
  return cases;
}

/// A luminance image.
struct Luma {
  uint32_t w = 0, h = 0;
  std::vector<uint8_t> v;
  int At(int x, int y) const { return v[size_t(y) * w + size_t(x)]; }
};

Luma ToLuma(const uint8_t* px, uint32_t w, uint32_t h, uint8_t ch) {
  Luma l;
  l.w = w;
  l.h = h;
  l.v.resize(size_t{w} * h);
  for (size_t i = 0; i < l.v.size(); ++i)
    l.v[i] = ch == 1 ? px[i] : BccLuma(px[i * ch], px[i * ch + 1], px[i * ch + 2]);
  return l;
}

/// One output page and where its pixels come from in the scan.
struct OutPage {
  Luma luma;
  std::function<void(double, double, double*, double*)> to_scan;
  std::function<void(double, double, double*, double*)> from_scan;
};

struct PathResult {
  std::vector<OutPage> pages;
  std::vector<synth::Image> images;
  double ms = 0;
  bool ok = false;
};

PathResult RunClassic(const synth::Image& im, int orientation) {
  PathResult r;
  const uint8_t OR = orientation == 0 ? 0 : 1;
  uint8_t *a = nullptr, *b = nullptr;
  uint32_t wa = 0, ha = 0, wb = 0, hb = 0;
  std::fflush(stdout);
  const auto t0 = std::chrono::steady_clock::now();
  const bool ok = BccRunPipeline(im.pixels.data(), im.width, im.height, im.channels, &a, &wa, &ha, &b, &wb, &hb, OR, 1,
                                 1, 1, 1, im.dpi);
  r.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  if (!ok) return r;
  // The rectangles the pages were cut from, from the same analysis.
  const uint32_t f = static_cast<uint32_t>(im.dpi / 75);
  const uint32_t rw = (im.width + f - 1) / f, rh = (im.height + f - 1) / f;
  std::vector<uint8_t> reduced(size_t{rw} * rh * im.channels);
  BccReduceImage(im.pixels.data(), reduced.data(), im.width, im.height, im.channels, static_cast<uint8_t>(f));
  std::vector<uint8_t> p1(OR == 0 ? rw : rh), p2(p1.size());
  BccPageSetting s{};
  BccPreparePageSetting(&s, im.width, im.height, OR, p1.data(), p2.data());
  if (OR == 0) {
    BccAnalyzeOrientation0(reduced.data(), rw, rh, im.channels, &s, im.dpi);
  } else {
    BccAnalyzeTwoPage(reduced.data(), rw, rh, im.channels, &s, im.dpi);
  }
  bool crop = false, split = false;
  BccCropAndSplit(OR, 1, 1, 1, &crop, &split);
  const auto add = [&](uint8_t* px, uint32_t w, uint32_t h, const BccPageRect& rect) {
    if (!px) return;
    OutPage p;
    p.luma = ToLuma(px, w, h, im.channels);
    synth::Image copy;
    copy.width = w;
    copy.height = h;
    copy.channels = im.channels;
    copy.dpi = im.dpi;
    copy.pixels.assign(px, px + size_t{w} * h * im.channels);
    r.images.push_back(std::move(copy));
    const double ox = rect.Left, oy = rect.Top;
    p.to_scan = [ox, oy](double x, double y, double* sx, double* sy) {
      *sx = x + ox;
      *sy = y + oy;
    };
    p.from_scan = [ox, oy](double sx, double sy, double* x, double* y) {
      *x = sx - ox;
      *y = sy - oy;
    };
    r.pages.push_back(std::move(p));
  };
  BccPageRect whole;
  whole.Right = im.width;
  whole.Bottom = im.height;
  if (split) {
    add(a, wa, ha, s.BCC_LEFT_PAGE_RECT);
    add(b, wb, hb, s.BCC_RIGHT_PAGE_RECT);
  } else {
    add(b, wb, hb, crop ? BccPageRect{s.BCC_SC_MBR_PT_X, 0, s.BCC_SC_MBR_PT_Y, 0} : whole);
  }
  PlatformGlobalFree(a);
  PlatformGlobalFree(b);
  r.ok = true;
  return r;
}

/// RunClassic with standard output sent to /dev/null (the driver prints its
/// stage lines there), so that the table stays readable.
PathResult RunClassicQuietly(const synth::Image& im, int orientation) {
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  const int null_fd = open("/dev/null", O_WRONLY);
  if (null_fd >= 0) {
    dup2(null_fd, STDOUT_FILENO);
    close(null_fd);
  }
  PathResult r = RunClassic(im, orientation);
  std::fflush(stdout);
  if (saved >= 0) {
    dup2(saved, STDOUT_FILENO);
    close(saved);
  }
  return r;
}

/// A page showing flat page k through the generator's exact mapping.
void SetExactMapping(const synth::SpreadOptions& o, int k, OutPage* p) {
  p->to_scan = [o, k](double x, double y, double* sx, double* sy) { synth::FlatToScan(o, k, x, y, sx, sy); };
  p->from_scan = [o, k](double sx, double sy, double* x, double* y) {
    double u, v;
    const bool here = synth::ScanToFlat(o, sx, sy, &u, &v) == k;
    *x = here ? u : -1e9;
    *y = here ? v : -1e9;
  };
}

/// The flat pages themselves with the generator's exact mapping: what a
/// perfect correction would give (checks the measures: all near 0).
PathResult RunIdeal(const synth::SpreadOptions& o, const synth::Image flat[2]) {
  PathResult r;
  for (int k = 0; k < 2; ++k) {
    OutPage p;
    p.luma = ToLuma(flat[k].pixels.data(), flat[k].width, flat[k].height, flat[k].channels);
    SetExactMapping(o, k, &p);
    r.pages.push_back(std::move(p));
  }
  r.ok = true;
  return r;
}

/// How the scan is sampled between its pixels: bilinear, bilinear with the
/// weights steepened as the turned renderer takes them, Catmull-Rom.
enum class Kernel { kBilinear, kSteep, kCubic };

/// The scan itself resampled through the generator's exact mapping onto the
/// flat pages with kernel: what the resampling alone costs, with no estimate
/// in it (shadow and noise left as they are).
PathResult RunTruthResampled(const synth::SpreadOptions& o, const synth::Image& scan, const synth::Image flat[2],
                             Kernel kernel) {
  PathResult r;
  const Luma src = ToLuma(scan.pixels.data(), scan.width, scan.height, scan.channels);
  const auto at = [&src](int x, int y) {
    return double(src.At(std::clamp(x, 0, int(src.w) - 1), std::clamp(y, 0, int(src.h) - 1)));
  };
  const auto weights = [kernel](double t, double w[4]) {
    if (kernel != Kernel::kCubic) {
      const double s = kernel == Kernel::kSteep ? std::clamp(1.5 * t - 0.25, 0.0, 1.0) : t;
      w[0] = w[3] = 0;
      w[1] = 1 - s;
      w[2] = s;
      return;
    }
    w[0] = ((-0.5 * t + 1.0) * t - 0.5) * t;
    w[1] = (1.5 * t - 2.5) * t * t + 1.0;
    w[2] = ((-1.5 * t + 2.0) * t + 0.5) * t;
    w[3] = (0.5 * t - 0.5) * t * t;
  };
  for (int k = 0; k < 2; ++k) {
    OutPage p;
    p.luma.w = flat[k].width;
    p.luma.h = flat[k].height;
    p.luma.v.resize(size_t{p.luma.w} * p.luma.h);
    for (uint32_t y = 0; y < p.luma.h; ++y)
      for (uint32_t x = 0; x < p.luma.w; ++x) {
        double sx, sy;
        synth::FlatToScan(o, k, x + 0.5, y + 0.5, &sx, &sy);
        const double fx = sx - 0.5, fy = sy - 0.5;
        const int ix = int(std::floor(fx)), iy = int(std::floor(fy));
        double wx[4], wy[4];
        weights(fx - ix, wx);
        weights(fy - iy, wy);
        double v = 0;
        for (int j = 0; j < 4; ++j)
          for (int i = 0; i < 4; ++i) v += wx[i] * wy[j] * at(ix - 1 + i, iy - 1 + j);
        p.luma.v[size_t{y} * p.luma.w + x] = static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
      }
    SetExactMapping(o, k, &p);
    r.pages.push_back(std::move(p));
  }
  r.ok = true;
  return r;
}

BccRestoreOptions RestoreOptions(int orientation) {
  BccRestoreOptions o;
  o.quarter_turns = orientation == 0 ? 0 : 1;
  return o;
}

/// The time a user waits for one restoration: pages only, as the host's
/// `correct --restore` asks for them (no paper map, no mapping kept).
double TimeRestore(const synth::Image& im, int orientation) {
  BccRestoreResult res;
  const auto t0 = std::chrono::steady_clock::now();
  BccRestore(im.pixels.data(), im.width, im.height, im.channels, im.dpi, RestoreOptions(orientation), &res, false);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  BccRestoreFree(&res);
  return ms;
}

/// The restoration with its mapping, for the measures (not timed).
PathResult RunRestore(const synth::Image& im, int orientation, std::string* message) {
  PathResult r;
  auto* res = new BccRestoreResult;
  const bool ok =
      BccRestore(im.pixels.data(), im.width, im.height, im.channels, im.dpi, RestoreOptions(orientation), res, true);
  char skew[64];
  std::snprintf(skew, sizeof skew, " (skew %.3f deg)", res->skew_deg);
  *message = std::string(res->message) + skew;
  if (ok) {
    std::shared_ptr<BccRestoreResult> keep(res, [](BccRestoreResult* p) {
      BccRestoreFree(p);
      delete p;
    });
    for (int k = 0; k < res->page_count; ++k) {
      OutPage p;
      const BccRestorePage& rp = res->pages[k];
      p.luma = ToLuma(rp.pixels, rp.width, rp.height, rp.channels);
      synth::Image copy;
      copy.width = rp.width;
      copy.height = rp.height;
      copy.channels = rp.channels;
      copy.dpi = im.dpi;
      copy.pixels.assign(rp.pixels, rp.pixels + size_t{rp.width} * rp.height * rp.channels);
      r.images.push_back(std::move(copy));
      p.to_scan = [keep, k](double x, double y, double* sx, double* sy) {
        BccRestoreMapToSource(*keep, k, x, y, sx, sy);
      };
      p.from_scan = [keep, k](double sx, double sy, double* x, double* y) {
        BccRestoreMapFromSource(*keep, k, sx, sy, x, y);
      };
      r.pages.push_back(std::move(p));
    }
    r.ok = res->model != nullptr;
  } else {
    BccRestoreFree(res);
    delete res;
  }
  return r;
}

struct Measures {
  double gutter_mean = NAN, gutter_p95 = NAN, fid_page = NAN, fid_gutter = NAN;
  double edge_dev = NAN, skew = NAN, ink_lost = NAN, ms = NAN;
  std::array<double, 4> text{{NAN, NAN, NAN, NAN}};
};

/// Normalised cross-correlation of a flat patch with the output around a
/// guess; the best position (sub-pixel) and its score.
/// The output's axes in flat page steps: output (dx, dy) shows flat
/// (cu + m[0] dx + m[1] dy, cv + m[2] dx + m[3] dy) (a quarter turn or mirror).
using Axes = std::array<int, 4>;

bool Match(const Luma& flat, int cu, int cv, int r, const Axes& m, const Luma& out, double gx, double gy, int R,
           double* fx, double* fy, double* score) {
  const int n = (2 * r + 1) * (2 * r + 1);
  std::vector<double> t(static_cast<size_t>(n));
  double mean = 0;
  int k = 0;
  for (int dy = -r; dy <= r; ++dy)
    for (int dx = -r; dx <= r; ++dx)
      mean += t[size_t(k++)] = flat.At(cu + m[0] * dx + m[1] * dy, cv + m[2] * dx + m[3] * dy);
  mean /= n;
  double var = 0;
  for (double& x : t) {
    x -= mean;
    var += x * x;
  }
  if (var < n * 100.0) return false;  // no texture
  const int x0 = static_cast<int>(std::lround(gx)), y0 = static_cast<int>(std::lround(gy));
  std::vector<double> sc(size_t(2 * R + 1) * size_t(2 * R + 1), -2.0);
  double best = -2;
  int bx = 0, by = 0;
  for (int oy = -R; oy <= R; ++oy) {
    for (int ox = -R; ox <= R; ++ox) {
      const int x = x0 + ox, y = y0 + oy;
      if (x - r < 0 || y - r < 0 || x + r >= int(out.w) || y + r >= int(out.h)) continue;
      double s = 0, sm = 0, q = 0;
      k = 0;
      for (int dv = -r; dv <= r; ++dv) {
        const uint8_t* row = out.v.data() + size_t(y + dv) * out.w + size_t(x - r);
        for (int du = 0; du <= 2 * r; ++du) {
          const double o = row[du];
          s += o * t[size_t(k++)];
          sm += o;
          q += o * o;
        }
      }
      const double ov = q - sm * sm / n;
      const double c = ov > 1e-9 ? s / std::sqrt(ov * var) : -1;
      sc[size_t(oy + R) * size_t(2 * R + 1) + size_t(ox + R)] = c;
      if (c > best) {
        best = c;
        bx = ox;
        by = oy;
      }
    }
  }
  if (best < 0.6) return false;
  // A repeated pattern matches in several places: such a patch measures nothing.
  for (int oy = -R; oy <= R; ++oy)
    for (int ox = -R; ox <= R; ++ox)
      if ((std::abs(ox - bx) > 3 || std::abs(oy - by) > 3) &&
          sc[size_t(oy + R) * size_t(2 * R + 1) + size_t(ox + R)] > best - 0.05)
        return false;
  const auto at = [&](int ox, int oy) {
    if (ox < -R || ox > R || oy < -R || oy > R) return -2.0;
    return sc[size_t(oy + R) * size_t(2 * R + 1) + size_t(ox + R)];
  };
  const auto refine = [](double a, double b, double c) {
    const double d = a - 2 * b + c;
    return (a > -2 && c > -2 && d < 0) ? std::clamp(0.5 * (a - c) / d, -0.5, 0.5) : 0.0;
  };
  *fx = x0 + bx + refine(at(bx - 1, by), best, at(bx + 1, by));
  *fy = y0 + by + refine(at(bx, by - 1), best, at(bx, by + 1));
  *score = best;
  return true;
}

Measures Measure(const synth::SpreadOptions& o, const synth::Image flat[2], const PathResult& path) {
  Measures m;
  m.ms = path.ms;
  if (!path.ok) return m;
  const double dpi = o.dpi;
  const double scale = dpi / 300.0;
  Luma fl[2];
  std::vector<uint8_t> near_ink[2], darkest[2];
  for (int k = 0; k < 2; ++k) {
    fl[k] = ToLuma(flat[k].pixels.data(), flat[k].width, flat[k].height, flat[k].channels);
    near_ink[k].assign(fl[k].v.size(), 0);
    darkest[k].assign(fl[k].v.size(), 255);
    const int w = int(fl[k].w), h = int(fl[k].h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (fl[k].At(x, y) < 100)
          for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) {
              const int xx = x + dx, yy = y + dy;
              if (xx >= 0 && yy >= 0 && xx < w && yy < h) near_ink[k][size_t(yy) * w + size_t(xx)] = 1;
            }
  }
  // Photometric measures and ink coverage.
  std::vector<uint64_t> hist(256, 0);
  double sum_page = 0, n_page = 0, sum_gut = 0, n_gut = 0;
  for (const OutPage& p : path.pages) {
    for (uint32_t y = 0; y < p.luma.h; ++y) {
      for (uint32_t x = 0; x < p.luma.w; ++x) {
        double sx, sy, u, v;
        p.to_scan(x + 0.5, y + 0.5, &sx, &sy);
        const int k = synth::ScanToFlat(o, sx, sy, &u, &v);
        if (k < 0) continue;
        const int ui = static_cast<int>(std::floor(u)), vi = static_cast<int>(std::floor(v));
        const int w = int(fl[k].w), h = int(fl[k].h);
        if (ui < 0 || vi < 0 || ui >= w || vi >= h) continue;
        const int out = p.luma.At(int(x), int(y));
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int xx = ui + dx, yy = vi + dy;
            if (xx >= 0 && yy >= 0 && xx < w && yy < h) {
              uint8_t& d = darkest[k][size_t(yy) * w + size_t(xx)];
              d = static_cast<uint8_t>(std::min(int(d), out));
            }
          }
        if (ui < 2 || vi < 2 || ui >= w - 2 || vi >= h - 2) continue;
        const int diff = std::abs(out - fl[k].At(ui, vi));
        const double from_fold = k == 0 ? w - u : u;
        sum_page += diff;
        n_page += 1;
        if (from_fold < dpi) {
          sum_gut += diff;
          n_gut += 1;
          if (!near_ink[k][size_t(vi) * w + size_t(ui)]) ++hist[size_t(diff)];
        }
      }
    }
  }
  if (n_page > 0) m.fid_page = sum_page / n_page;
  if (n_gut > 0) m.fid_gutter = sum_gut / n_gut;
  uint64_t total = 0;
  double hs = 0;
  for (int d = 0; d < 256; ++d) {
    total += hist[size_t(d)];
    hs += double(d) * double(hist[size_t(d)]);
  }
  if (total > 0) {
    m.gutter_mean = hs / double(total);
    uint64_t acc = 0;
    for (int d = 0; d < 256; ++d) {
      acc += hist[size_t(d)];
      if (double(acc) >= 0.95 * double(total)) {
        m.gutter_p95 = d;
        break;
      }
    }
  }
  uint64_t ink = 0, lost = 0;
  for (int k = 0; k < 2; ++k)
    for (size_t i = 0; i < fl[k].v.size(); ++i)
      if (fl[k].v[i] < 100) {
        ++ink;
        if (darkest[k][i] > 136) ++lost;
      }
  m.ink_lost = ink > 0 ? 100.0 * double(lost) / double(ink) : 0.0;

  // Geometry: strokes matched between each flat page and the output page showing it.
  const int r = std::max(8, static_cast<int>(std::lround(16 * scale)));
  const int R = std::max(10, static_cast<int>(std::lround(36 * scale)));
  const double distances[4] = {30, 100, 200, 400};
  std::array<double, 4> err_sum{}, err_n{};
  double max_dev = NAN, skew_sum = 0, skew_n = 0;
  for (int k = 0; k < 2; ++k) {
    const int w = int(fl[k].w), h = int(fl[k].h);
    // The output page that shows this page's centre.
    int shown = -1;
    for (size_t j = 0; j < path.pages.size() && shown < 0; ++j) {
      double sx, sy, x, y;
      synth::FlatToScan(o, k, w / 2.0, h / 2.0, &sx, &sy);
      path.pages[j].from_scan(sx, sy, &x, &y);
      if (x >= 0 && y >= 0 && x < path.pages[j].luma.w && y < path.pages[j].luma.h) shown = int(j);
    }
    if (shown < 0) continue;
    const OutPage& p = path.pages[size_t(shown)];
    const auto guess = [&](double u, double v, double* x, double* y) {
      double sx, sy;
      synth::FlatToScan(o, k, u, v, &sx, &sy);
      p.from_scan(sx, sy, x, y);
    };
    struct Hit {
      double u, v, x, y, d;
    };
    // Which way the flat page's axes run on the output page.
    Axes axes{};
    {
      double x0, y0, xu, yu, xv, yv;
      guess(w / 2.0, h / 2.0, &x0, &y0);
      guess(w / 2.0 + 10, h / 2.0, &xu, &yu);
      guess(w / 2.0, h / 2.0 + 10, &xv, &yv);
      const auto unit = [](double d) { return d > 5 ? 1 : d < -5 ? -1 : 0; };
      // Output step along u and v (integer), inverted (its own inverse transposed).
      const int a = unit(xu - x0), b = unit(xv - x0), c = unit(yu - y0), d = unit(yv - y0);
      const int det = a * d - b * c;
      if (det == 0) continue;
      axes = {d * det, -b * det, -c * det, a * det};
    }
    std::vector<Hit> refs, samples;
    const auto collect = [&](double d, std::vector<Hit>* into) {
      const int u = static_cast<int>(std::lround(k == 0 ? w - d : d));
      if (u - r < 0 || u + r >= w) return;
      for (int v = r; v + r < h; v += std::max(4, static_cast<int>(12 * scale))) {
        if (fl[k].At(u, v) >= 100) continue;  // centre on a stroke
        double x, y, fx, fy, sc;
        guess(u + 0.5, v + 0.5, &x, &y);
        if (!Match(fl[k], u, v, r, axes, p.luma, x - 0.5, y - 0.5, R, &fx, &fy, &sc)) continue;
        into->push_back({u + 0.5, v + 0.5, fx + 0.5, fy + 0.5, d});
        v += 2 * r;
      }
    };
    for (double d = 900; d <= 1500; d += 150) collect(d * scale, &refs);
    for (int i = 0; i < 4; ++i) collect(distances[i] * scale, &samples);
    if (refs.size() < 6) continue;
    // Similarity q = a p + b in complex numbers, least squares.
    double mu = 0, mv = 0, mx = 0, my = 0;
    for (const Hit& h2 : refs) {
      mu += h2.u;
      mv += h2.v;
      mx += h2.x;
      my += h2.y;
    }
    const double n = double(refs.size());
    mu /= n;
    mv /= n;
    mx /= n;
    my /= n;
    double sre = 0, sim = 0, spp = 0;
    for (const Hit& h2 : refs) {
      const double pu = h2.u - mu, pv = h2.v - mv, qx = h2.x - mx, qy = h2.y - my;
      sre += pu * qx + pv * qy;
      sim += pu * qy - pv * qx;
      spp += pu * pu + pv * pv;
    }
    const double ar = sre / spp, ai = sim / spp;
    const auto place = [&](double u, double v, double* x, double* y) {
      const double pu = u - mu, pv = v - mv;
      *x = mx + ar * pu - ai * pv;
      *y = my + ai * pu + ar * pv;
    };
    double ang = std::atan2(ai, ar) * 180.0 / 3.14159265358979323846;
    while (ang > 45) ang -= 90;
    while (ang < -45) ang += 90;
    skew_sum += std::fabs(ang);
    skew_n += 1;
    for (const Hit& s : samples) {
      double x, y;
      place(s.u, s.v, &x, &y);
      for (int i = 0; i < 4; ++i)
        if (std::fabs(s.d - distances[i] * scale) < 1e-6) {
          err_sum[size_t(i)] += std::hypot(s.x - x, s.y - y);
          err_n[size_t(i)] += 1;
        }
    }
    // Edges: the strongest step across the placed edge line.
    const bool v_is_y = std::fabs(ar) > std::fabs(ai);  // flat v runs along output y
    for (int side = 0; side < 2; ++side) {
      const double ve = side == 0 ? 0.0 : h;
      std::vector<std::pair<double, double>> far, near;  // (u, offset across the edge)
      for (double d = 2; d < 3 * dpi; d += std::max(1.0, 4 * scale)) {
        const bool in_near = d < dpi, in_far = d >= 1.5 * dpi;
        if (!in_near && !in_far) continue;
        const double u = k == 0 ? w - d : d;
        double x, y;
        place(u, ve, &x, &y);
        double best = -1, at = 0;
        const int span = std::max(8, static_cast<int>(40 * scale));
        std::vector<double> prof(size_t(2 * span + 1), -1);
        for (int t = -span; t <= span; ++t) {
          const double xx = v_is_y ? x : x + t, yy = v_is_y ? y + t : y;
          double s = 0;
          int c = 0;
          for (int e = -2; e <= 2; ++e) {
            const int px = int(std::floor(v_is_y ? xx + e : xx)), py = int(std::floor(v_is_y ? yy : yy + e));
            if (px < 0 || py < 0 || px >= int(p.luma.w) || py >= int(p.luma.h)) continue;
            s += p.luma.At(px, py);
            ++c;
          }
          prof[size_t(t + span)] = c > 0 ? s / c : -1;
        }
        for (int t = -span + 1; t <= span; ++t) {
          const double a = prof[size_t(t - 1 + span)], b = prof[size_t(t + span)];
          if (a < 0 || b < 0) continue;
          if (std::fabs(b - a) > best) {
            best = std::fabs(b - a);
            at = t - 0.5;
          }
        }
        if (best < 12) continue;
        (in_near ? near : far).push_back({d, at});
      }
      if (far.size() < 5 || near.empty()) continue;
      double sd = 0, so = 0, sdd = 0, sdo = 0;
      for (auto& q : far) {
        sd += q.first;
        so += q.second;
        sdd += q.first * q.first;
        sdo += q.first * q.second;
      }
      const double fn = double(far.size());
      const double slope = (fn * sdo - sd * so) / (fn * sdd - sd * sd);
      const double icpt = (so - slope * sd) / fn;
      for (auto& q : near) {
        const double dev = std::fabs(q.second - (icpt + slope * q.first));
        max_dev = std::isnan(max_dev) ? dev : std::max(max_dev, dev);
      }
    }
  }
  for (int i = 0; i < 4; ++i)
    if (err_n[size_t(i)] > 0) m.text[size_t(i)] = err_sum[size_t(i)] / err_n[size_t(i)];
  m.edge_dev = max_dev;
  if (skew_n > 0) m.skew = skew_sum / skew_n;
  return m;
}

std::string Num(double v, int decimals) {
  if (std::isnan(v)) return "-";
  char b[32];
  std::snprintf(b, sizeof b, "%.*f", decimals, v);
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  std::string only;
  std::string save;
  bool markdown = false;
  bool ideal = false;
  bool no_shadow = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--case") && i + 1 < argc) {
      only = argv[++i];
    } else if (!std::strcmp(argv[i], "--save") && i + 1 < argc) {
      save = argv[++i];
    } else if (!std::strcmp(argv[i], "--ideal")) {
      ideal = true;
    } else if (!std::strcmp(argv[i], "--no-shadow")) {
      no_shadow = true;
    } else if (!std::strcmp(argv[i], "--markdown")) {
      markdown = true;
    } else {
      std::fprintf(stderr, "usage: daduvara-quality [--case NAME] [--markdown] [--save DIR] [--ideal] [--no-shadow]\n");
      return 2;
    }
  }
  BccSetThreadCount(1);  // both paths on one core
  // The heap as the host keeps it: both paths' times then say what their
  // code costs, not what the other path's last call left mapped.
  PlatformKeepFreedMemory();
  const char* head[] = {"case",    "path",     "gutter mean", "gutter p95", "fid page", "fid gutter", "edge dev",
                        "text@30", "text@100", "text@200",    "text@400",   "skew",     "ink lost %", "ms"};
  const int cols = 14;
  if (markdown) {
    std::printf("|");
    for (const char* h : head) std::printf(" %s |", h);
    std::printf("\n|");
    for (int i = 0; i < cols; ++i) std::printf("---|");
    std::printf("\n");
  } else {
    std::printf("%-22s %-8s", head[0], head[1]);
    for (int i = 2; i < cols; ++i) std::printf(" %10s", head[i]);
    std::printf("\n");
  }
  std::vector<Case> timed;  // the cases timed at the end, when run
  std::vector<Case> cases = Cases();
  if (no_shadow)
    for (Case& c : cases) c.options.shadow_depth = 0;
  for (const Case& c : cases) {
    if (!only.empty() && only != c.name) continue;
    const synth::Image scan = synth::MakeSpread(c.options);
    synth::Image flat[2];
    synth::MakeFlatPages(c.options, flat);
    const PathResult classic = RunClassicQuietly(scan, c.options.orientation);
    std::string message;
    PathResult restored = RunRestore(scan, c.options.orientation, &message);
    restored.ms = TimeRestore(scan, c.options.orientation);
    if (!save.empty()) {
      std::string stem = save + "/" + c.name;
      std::replace(stem.begin() + static_cast<std::ptrdiff_t>(save.size()) + 1, stem.end(), ' ', '_');
      synth::WriteImageFile(scan, stem + "_scan.jpg", nullptr);
      for (int k = 0; k < 2; ++k)
        synth::WriteImageFile(flat[k], stem + "_flat" + std::to_string(k + 1) + ".png", nullptr);
      for (size_t k = 0; k < classic.images.size(); ++k)
        synth::WriteImageFile(classic.images[k], stem + "_classic" + std::to_string(k + 1) + ".png", nullptr);
      for (size_t k = 0; k < restored.images.size(); ++k)
        synth::WriteImageFile(restored.images[k], stem + "_restore" + std::to_string(k + 1) + ".png", nullptr);
    }
    if (ideal) {
      const struct {
        const char* name;
        PathResult path;
      } checks[] = {{"ideal", RunIdeal(c.options, flat)},
                    {"bilinear", RunTruthResampled(c.options, scan, flat, Kernel::kBilinear)},
                    {"steep", RunTruthResampled(c.options, scan, flat, Kernel::kSteep)},
                    {"cubic", RunTruthResampled(c.options, scan, flat, Kernel::kCubic)}};
      for (const auto& check : checks) {
        const Measures mi = Measure(c.options, flat, check.path);
        std::printf("%-22s %-8s %10s %10s %10s %10s %10s %10s %10s %10s %10s %10s %10s\n", c.name, check.name,
                    Num(mi.gutter_mean, 1).c_str(), Num(mi.gutter_p95, 0).c_str(), Num(mi.fid_page, 1).c_str(),
                    Num(mi.fid_gutter, 1).c_str(), Num(mi.edge_dev, 1).c_str(), Num(mi.text[0], 1).c_str(),
                    Num(mi.text[1], 1).c_str(), Num(mi.text[2], 1).c_str(), Num(mi.text[3], 1).c_str(),
                    Num(mi.skew, 2).c_str(), Num(mi.ink_lost, 3).c_str());
      }
    }
    const Measures mc = Measure(c.options, flat, classic);
    const Measures mr = Measure(c.options, flat, restored);
    if (std::string(c.name) == "soft crease" || std::string(c.name) == "skew +2") timed.push_back(c);
    for (int p = 0; p < 2; ++p) {
      const Measures& m = p == 0 ? mc : mr;
      const std::string cells[] = {c.name,
                                   p == 0 ? "classic" : "restore",
                                   Num(m.gutter_mean, 1),
                                   Num(m.gutter_p95, 0),
                                   Num(m.fid_page, 1),
                                   Num(m.fid_gutter, 1),
                                   Num(m.edge_dev, 1),
                                   Num(m.text[0], 1),
                                   Num(m.text[1], 1),
                                   Num(m.text[2], 1),
                                   Num(m.text[3], 1),
                                   Num(m.skew, 2),
                                   Num(m.ink_lost, 3),
                                   Num(m.ms, 0)};
      if (markdown) {
        std::printf("|");
        for (const std::string& s : cells) std::printf(" %s |", s.c_str());
        std::printf("\n");
      } else {
        std::printf("%-22s %-8s", cells[0].c_str(), cells[1].c_str());
        for (int i = 2; i < cols; ++i) std::printf(" %10s", cells[i].c_str());
        std::printf("\n");
      }
    }
    if (!markdown) std::printf("%-22s restore: %s\n", "", message.c_str());
    std::fflush(stdout);
  }
  for (const Case& c : timed) {
    // Best of five of each, interleaved, in this one run.
    for (int channels : {1, 3}) {
      synth::SpreadOptions o = c.options;
      o.channels = static_cast<uint8_t>(channels);
      const synth::Image scan = synth::MakeSpread(o);
      double best_classic = 1e18, best_restore = 1e18;
      for (int rep = 0; rep < 5; ++rep) {
        best_classic = std::min(best_classic, RunClassicQuietly(scan, o.orientation).ms);
        best_restore = std::min(best_restore, TimeRestore(scan, o.orientation));
      }
      std::printf("\ntime per 300 dpi spread (%s, %s, best of 5): classic %.0f ms, restore %.0f ms, ratio %.2f\n",
                  c.name, channels == 1 ? "grey" : "colour", best_classic, best_restore, best_restore / best_classic);
    }
  }
  return 0;
}
