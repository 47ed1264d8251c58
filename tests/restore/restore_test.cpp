// The restoration: shadow lifted, skew removed, pages straightened, content
// kept, and a defined result for every bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/bcc_cpu.h"
#include "common/bcc_parallel.h"
#include "common/bcc_pixel.h"
#include "platform/platform.h"
#include "restore/restore.h"
#include "support/latin_print.h"
#include "restore/restore_internal.h"
#include "synth/synth.h"

namespace {

int Luma(const uint8_t* p, uint8_t channels) { return channels == 1 ? p[0] : BccLuma(p[0], p[1], p[2]); }

/// What an output shows of the flat pages.
struct Comparison {
  double gutter_error = 0;  ///< mean |out - flat| on bare paper within 0.5 inch of the fold
  double far_error = 0;     ///< mean |out - flat| on bare paper (no ink within 2 px) from 1.5 inch off the fold
  double far_bias = 0;      ///< mean out - flat there
  uint64_t ink = 0;         ///< ink pixels of the flat pages
  uint64_t ink_lost = 0;    ///< of them, without a dark output pixel within 1 px
};

/// in_scan_only: ink that lies outside the scan (a book running off it) is
/// not counted.
Comparison Compare(const synth::SpreadOptions& o, const BccRestoreResult& r, bool in_scan_only = false) {
  synth::Image flat[2];
  synth::MakeFlatPages(o, flat);
  std::vector<uint8_t> darkest[2];
  for (int k = 0; k < 2; ++k) darkest[k].assign(size_t{flat[k].width} * flat[k].height, 255);
  double sum = 0, n = 0, far_sum = 0, far_signed = 0, far_n = 0;
  for (int p = 0; p < r.page_count; ++p) {
    const BccRestorePage& page = r.pages[p];
    for (uint32_t y = 0; y < page.height; ++y) {
      for (uint32_t x = 0; x < page.width; ++x) {
        double sx, sy, u, v;
        if (!BccRestoreMapToSource(r, p, x + 0.5, y + 0.5, &sx, &sy)) continue;
        const int k = synth::ScanToFlat(o, sx, sy, &u, &v);
        if (k < 0) continue;
        const int w = int(flat[k].width), h = int(flat[k].height);
        const int ui = int(std::floor(u)), vi = int(std::floor(v));
        if (ui < 0 || vi < 0 || ui >= w || vi >= h) continue;
        const int out = Luma(page.pixels + (size_t{y} * page.width + x) * page.channels, page.channels);
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int xx = ui + dx, yy = vi + dy;
            if (xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
            uint8_t& d = darkest[k][size_t(yy) * w + size_t(xx)];
            d = static_cast<uint8_t>(std::min<int>(d, out));
          }
        const int f = Luma(flat[k].pixels.data() + (size_t(vi) * w + size_t(ui)) * flat[k].channels, flat[k].channels);
        const double from_fold = k == 0 ? w - u : u;
        if (f > 150 && from_fold < 0.5 * o.dpi && from_fold > 2 && vi > 2 && vi < h - 3) {
          sum += std::abs(out - f);
          n += 1;
        }
        const auto bare = [&] {  // no ink within 2 px
          for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx)
              if (Luma(flat[k].pixels.data() + (size_t(vi + dy) * w + size_t(ui + dx)) * flat[k].channels,
                       flat[k].channels) <= 150)
                return false;
          return true;
        };
        if (from_fold > 1.5 * o.dpi && ui > 2 && ui < w - 3 && vi > 2 && vi < h - 3 && bare()) {
          far_sum += std::abs(out - f);
          far_signed += out - f;
          far_n += 1;
        }
      }
    }
  }
  Comparison c;
  c.gutter_error = n > 0 ? sum / n : 1e9;
  c.far_error = far_n > 0 ? far_sum / far_n : 1e9;
  c.far_bias = far_n > 0 ? far_signed / far_n : 1e9;
  const double scan_w = o.orientation == 0 ? o.canvas_long_in * o.dpi : o.canvas_short_in * o.dpi;
  const double scan_h = o.orientation == 0 ? o.canvas_short_in * o.dpi : o.canvas_long_in * o.dpi;
  for (int k = 0; k < 2; ++k) {
    const size_t count = size_t{flat[k].width} * flat[k].height;
    for (size_t i = 0; i < count; ++i) {
      if (Luma(flat[k].pixels.data() + i * flat[k].channels, flat[k].channels) >= 100) continue;
      if (in_scan_only) {
        double x, y;
        synth::FlatToScan(o, k, double(i % flat[k].width) + 0.5, double(i / flat[k].width) + 0.5, &x, &y);
        if (x < 0 || y < 0 || x >= scan_w || y >= scan_h) continue;
      }
      ++c.ink;
      if (darkest[k][i] > 136) ++c.ink_lost;
    }
  }
  return c;
}

synth::SpreadOptions Spread(int orientation, int dpi = 150) {
  synth::SpreadOptions o;
  o.dpi = dpi;
  o.orientation = orientation;
  o.channels = 1;
  o.cover_in = 0.15;
  return o;
}

BccRestoreOptions For(const synth::SpreadOptions& o) {
  BccRestoreOptions r;
  r.quarter_turns = o.orientation == 0 ? 0 : 1;
  return r;
}

struct Result {
  BccRestoreResult r;
  bool ok = false;
  Result() = default;
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  ~Result() { BccRestoreFree(&r); }
};

void RunRestore(const synth::Image& im, const BccRestoreOptions& options, Result* out, bool maps = true) {
  out->ok = BccRestore(im.pixels.data(), im.width, im.height, im.channels, im.dpi, options, &out->r, maps);
}

/// The spread of o restored: fully, in two pages.
void RestoreTwoPages(const synth::SpreadOptions& o, Result* res) {
  const synth::Image im = synth::MakeSpread(o);
  RunRestore(im, For(o), res);
  ASSERT_TRUE(res->ok) << res->r.message;
  EXPECT_EQ(res->r.status, BCC_RESTORE_OK) << res->r.message;
  ASSERT_EQ(res->r.page_count, 2);
}

TEST(Restore, LiftsTheShadowStraightensAndKeepsEveryStroke) {
  struct Case {
    const char* name;
    int orientation;
    int depth;
    double width_in;
    double skew;
    uint8_t channels;
    double gutter_margin_in;
  };
  const Case cases[] = {
      {"soft crease", 1, 100, 0.8, 0.0, 1, 0.55},
      {"sharp crease, text near the fold", 1, 160, 0.25, 0.0, 1, 0.1},
      {"upright book, skewed", 0, 100, 0.8, -3.0, 1, 0.55},
      {"colour, skewed", 1, 120, 0.5, 4.0, 3, 0.55},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    synth::SpreadOptions o = Spread(c.orientation);
    o.shadow_depth = c.depth;
    o.shadow_width_in = c.width_in;
    o.skew_deg = c.skew;
    o.channels = c.channels;
    o.gutter_margin_in = c.gutter_margin_in;
    Result res;
    ASSERT_NO_FATAL_FAILURE(RestoreTwoPages(o, &res));
    EXPECT_NEAR(res.r.skew_deg, c.skew, 0.1);
    for (int p = 0; p < 2; ++p) {
      EXPECT_TRUE(res.r.pages[p].geometry.straightened);
      EXPECT_EQ(res.r.pages[p].channels, c.channels);
      // Reading order: the first page shows the left-hand page.
      double sx, sy, u, v;
      BccRestoreMapToSource(res.r, p, res.r.pages[p].width / 2.0, res.r.pages[p].height / 2.0, &sx, &sy);
      EXPECT_EQ(synth::ScanToFlat(o, sx, sy, &u, &v), p);
    }
    const Comparison cmp = Compare(o, res.r);
    EXPECT_LT(cmp.gutter_error, 4.0);  // the unlifted shadow is tens of levels
    // Unshadowed paper keeps its own gentle tone (the flat page's few levels
    // of unevenness): neither flattened nor shifted.
    EXPECT_LT(cmp.far_error, 1.5);
    EXPECT_NEAR(cmp.far_bias, 0.0, 0.3);
    EXPECT_GT(cmp.ink, 10000u);
    EXPECT_EQ(cmp.ink_lost, 0u);
  }
}

// The text lines give the angle in steps of 0.005 degrees; the straight
// parts of the paper edges refine it whenever they differ by more than
// 0.002 degrees (a tenth of a pixel across a 3000 px page).
TEST(Restore, EdgesRefineASmallSkew) {
  for (double skew : {0.3, -0.3}) {
    SCOPED_TRACE(skew);
    synth::SpreadOptions o = Spread(1, 300);
    o.skew_deg = skew;
    Result res;
    ASSERT_NO_FATAL_FAILURE(RestoreTwoPages(o, &res));
    EXPECT_NEAR(res.r.skew_deg, skew, 0.003);
  }
}

TEST(Restore, FiguresAndRulesAlongTheFoldStayDark) {
  const synth::SpreadOptions o = Spread(1);
  synth::Image im = synth::MakeSpread(o);
  // On the right-hand page (the upper half of a lying book): a solid figure
  // 1.2 inch square and a 2 px rule along the fold, 2 inches long, both well
  // away from the fold.
  const uint32_t dpi = 150;
  const uint32_t fold = im.height / 2;
  const auto paint = [&](uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, uint8_t level) {
    for (uint32_t y = y0; y < y0 + h; ++y)
      for (uint32_t x = x0; x < x0 + w; ++x) im.pixels[size_t{y} * im.width + x] = level;
  };
  paint(im.width / 2 - 90, fold - 3 * dpi, 180, 180, 60);  // figure
  paint(im.width / 2 - 150, fold - 4 * dpi, 300, 2, 40);   // rule (along x = along the fold)
  Result res;
  RunRestore(im, For(o), &res);
  ASSERT_TRUE(res.ok) << res.r.message;
  ASSERT_EQ(res.r.page_count, 2);
  const auto shown = [&](double sx, double sy) {
    double x, y;
    EXPECT_TRUE(BccRestoreMapFromSource(res.r, 1, sx, sy, &x, &y));
    const BccRestorePage& p = res.r.pages[1];
    if (x < 0 || y < 0 || x >= p.width || y >= p.height) return 255;
    return int(p.pixels[size_t(y) * p.width + size_t(x)]);
  };
  EXPECT_LT(shown(im.width / 2.0, fold - 3.0 * dpi + 90), 80) << "figure hollowed";
  EXPECT_LT(shown(im.width / 2.0 + 40, fold - 4.0 * dpi + 1), 90) << "rule lifted to paper";
}

/// Largest distance of a page's true top and bottom paper edge, where the
/// output shows them between the fold and 1.5 inches from it, from where it
/// shows them 2 to 3 inches from the fold (output pixels).
double EdgeDeviation(const synth::SpreadOptions& o, const BccRestoreResult& r, int page) {
  synth::Image flat[2];
  synth::MakeFlatPages(o, flat);
  const double w = flat[page].width, h = flat[page].height;
  double worst = 0;
  for (double v : {0.0, h}) {
    const auto shown_y = [&](double from_fold) {
      double sx, sy, x, y;
      synth::FlatToScan(o, page, page == 0 ? w - from_fold : from_fold, v, &sx, &sy);
      EXPECT_TRUE(BccRestoreMapFromSource(r, page, sx, sy, &x, &y));
      return y;
    };
    double far = 0;
    for (double d = 2.0; d <= 3.0; d += 0.25) far += shown_y(d * o.dpi) / 5;
    for (double d = 1; d < 1.5 * o.dpi; d += 2) worst = std::max(worst, std::fabs(shown_y(d) - far));
  }
  return worst;
}

TEST(Restore, EdgesStraightToTheFold) {
  struct Case {
    const char* name;
    bool dark;
    double cover_in;
    int depth;
    double width_in;
  };
  const Case cases[] = {
      // Paper against a white background: the edges are the steps to the
      // shadow the book casts, and next to the fold there is none.
      {"white lid", false, 0.0, 100, 0.8},
      // A deep crease: the cover boards in the notch outshine the paper.
      {"sharp crease", true, 0.15, 160, 0.25},
      {"soft crease", true, 0.15, 100, 0.8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    synth::SpreadOptions o = Spread(1);
    o.dark_background = c.dark;
    o.cover_in = c.cover_in;
    o.shadow_depth = c.depth;
    o.shadow_width_in = c.width_in;
    Result res;
    ASSERT_NO_FATAL_FAILURE(RestoreTwoPages(o, &res));
    for (int p = 0; p < 2; ++p) {
      EXPECT_TRUE(res.r.pages[p].geometry.straightened);
      EXPECT_LT(EdgeDeviation(o, res.r, p), 2.0) << "page " << p;  // the curl pulls the edges in by 45 px
    }
    const Comparison cmp = Compare(o, res.r);
    EXPECT_EQ(cmp.ink_lost, 0u);
    EXPECT_LT(cmp.gutter_error, 4.0);
  }
}

// A fold that casts no shadow: found where the curled edges dip toward it,
// or, on flat pages, in the blank band between the two pages' print.
/// The two pages of a lying book split within 0.1 inch of its true fold (the
/// fold row is the upright frame's fold column), each page showing its own.
void ExpectSplitAtTheFold(const synth::SpreadOptions& o, const synth::Image& im, const synth::SpreadTruth& truth,
                          const BccRestoreResult& r) {
  EXPECT_NEAR(r.fold_x, im.height - double(truth.fold), 0.1 * o.dpi);
  for (int p = 0; p < 2; ++p) {
    double sx, sy, u, v;
    BccRestoreMapToSource(r, p, r.pages[p].width / 2.0, r.pages[p].height / 2.0, &sx, &sy);
    EXPECT_EQ(synth::ScanToFlat(o, sx, sy, &u, &v), p);
  }
}

TEST(Restore, FoldWithoutShadowIsFound) {
  struct Case {
    const char* name;
    double curl_in;
  };
  for (const Case& c : {Case{"notch", 0.3}, Case{"blank band", 0.0}}) {
    SCOPED_TRACE(c.name);
    synth::SpreadOptions o = Spread(1);
    o.shadow_depth = 0;
    o.curl_in = c.curl_in;
    synth::SpreadTruth truth;
    const synth::Image im = synth::MakeSpread(o, &truth);
    Result res;
    RunRestore(im, For(o), &res);
    ASSERT_TRUE(res.ok) << res.r.message;
    EXPECT_TRUE(res.r.fold_found);
    ASSERT_EQ(res.r.page_count, 2);
    ExpectSplitAtTheFold(o, im, truth, res.r);
    EXPECT_EQ(Compare(o, res.r).ink_lost, 0u);
  }
}

TEST(Restore, FoldNearTheSideOfTheBook) {
  // The book lies off the scan with under an inch of the left-hand page in
  // it: the fold, with a narrow shadow, lies near the side of the book. The
  // shallow one dips about 11 % below the paper (a tight binding
  // photographed from above); the narrowest is a deep crease about as wide
  // as a thick rule.
  const struct {
    double offset, width_in;
    int depth;
  } folds[] = {{7.6, 0.3, 60}, {-7.6, 0.3, 60}, {7.6, 0.3, 26}, {7.6, 0.08, 100}};
  for (const auto& fold : folds) {
    SCOPED_TRACE(testing::Message() << fold.offset << " in, " << fold.width_in << " in wide, " << fold.depth
                                    << " levels");
    synth::SpreadOptions o = Spread(1);
    o.offset_long_in = fold.offset;
    o.shadow_width_in = fold.width_in;
    o.shadow_depth = fold.depth;
    synth::SpreadTruth truth;
    const synth::Image im = synth::MakeSpread(o, &truth);
    Result res;
    RunRestore(im, For(o), &res);
    ASSERT_TRUE(res.ok) << res.r.message;
    ASSERT_EQ(res.r.page_count, 2);
    ExpectSplitAtTheFold(o, im, truth, res.r);
    const Comparison c = Compare(o, res.r, true);
    EXPECT_GT(c.ink, 0u);
    EXPECT_EQ(c.ink_lost, 0u);
  }
  // Without a shadow, a ruled line along the fold as near the side is no fold.
  synth::SpreadOptions o = Spread(1);
  o.offset_long_in = 7.6;
  o.shadow_depth = 0;
  o.curl_in = 0;
  synth::SpreadTruth truth;
  synth::Image im = synth::MakeSpread(o, &truth);
  for (uint32_t y = truth.fold - 30; y < truth.fold - 27; ++y)
    for (uint32_t x = truth.page_first.Left + 20; x + 20 < truth.page_first.Right; ++x)
      im.pixels[size_t{y} * im.width + x] = 40;
  Result res;
  RunRestore(im, For(o), &res);
  ASSERT_TRUE(res.ok) << res.r.message;
  EXPECT_FALSE(res.r.fold_found) << res.r.fold_x;
}

TEST(Restore, SplitThroughPrintIsACut) {
  // A 75 dpi plane (0.1 in is 8 columns) printed with lines of text in
  // columns 10..89, but where a gap is cut out of them.
  struct Case {
    const char* name;
    uint32_t gap_first, gap_end;  ///< the columns without print (none when equal)
    double fold;
    bool cut;
  };
  const Case cases[] = {
      {"text across the split", 0, 0, 50.5, true},
      {"one blank column at the split", 50, 51, 50.5, false},
      {"a gutter 0.1 in from the split", 58, 60, 50.5, false},
      {"a gutter beyond 0.1 in", 60, 62, 50.5, true},
      {"beyond the print", 0, 0, 95.5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restore::RestorePlane plane;
    plane.width = 100;
    plane.height = 60;
    ASSERT_TRUE(plane.luma.Take(6000) && plane.void_mask.Take(6000));
    restore::RestoreEdges edges;
    edges.book_first = 0;
    edges.book_last = 99;
    ASSERT_TRUE(edges.background.Take(6000) && edges.ink.Take(6000) && edges.stroke.Take(6000));
    for (uint32_t j = 0; j < plane.height; ++j)
      for (uint32_t i = 10; i < 90; ++i)
        if (j % 6 < 2 && (i < c.gap_first || i >= c.gap_end)) edges.ink[plane.At(i, j)] = 1;
    EXPECT_EQ(restore::FoldCutsPrint(plane, edges, c.fold), c.cut);
  }
}

TEST(Restore, SoftShadowOverBlankPaperIsLiftedAndAFigureIsNot) {
  // Paper at 200 on a 75 dpi plane; the right half's lower 3.3 in fall
  // softly to 125 (a cast shadow), the left half holds a flat figure at 110
  // with sharp edges.
  restore::RestorePlane plane;
  plane.width = 200;
  plane.height = 400;
  const size_t n = size_t{plane.width} * plane.height;
  ASSERT_TRUE(plane.luma.Take(n) && plane.void_mask.Take(n));
  for (uint32_t j = 0; j < plane.height; ++j)
    for (uint32_t i = 0; i < plane.width; ++i) {
      double v = 200;
      if (i >= 100 && j >= 150) v -= 0.3 * (j - 150);
      if (i >= 20 && i < 60 && j >= 150 && j < 250) v = 110;
      plane.luma[plane.At(i, j)] = static_cast<uint8_t>(v);
    }
  restore::RestoreIllumination ill;
  ASSERT_TRUE(restore::EstimateIllumination(plane, &ill));
  ASSERT_TRUE(ill.has_book);
  EXPECT_FALSE(ill.fold_found);
  for (uint32_t j : {250u, 330u}) EXPECT_NEAR(ill.normalised[plane.At(150, j)], 200, 12) << j;
  EXPECT_LE(ill.normalised[plane.At(40, 200)], 125);
}

TEST(Restore, MappingRoundTrip) {
  synth::SpreadOptions o = Spread(0);
  o.skew_deg = 2.5;
  const synth::Image im = synth::MakeSpread(o);
  Result res;
  RunRestore(im, For(o), &res);
  ASSERT_TRUE(res.ok) << res.r.message;
  for (int p = 0; p < res.r.page_count; ++p) {
    for (double t : {0.1, 0.5, 0.93}) {
      const double x = res.r.pages[p].width * t, y = res.r.pages[p].height * (1 - t);
      double sx, sy, bx, by;
      ASSERT_TRUE(BccRestoreMapToSource(res.r, p, x, y, &sx, &sy));
      ASSERT_TRUE(BccRestoreMapFromSource(res.r, p, sx, sy, &bx, &by));
      EXPECT_NEAR(bx, x, 1e-6);
      EXPECT_NEAR(by, y, 1e-6);
    }
  }
  EXPECT_FALSE(BccRestoreMapToSource(res.r, 2, 0, 0, nullptr, nullptr));
  Result no_maps;
  RunRestore(im, For(o), &no_maps, false);
  double sx, sy;
  EXPECT_FALSE(BccRestoreMapToSource(no_maps.r, 0, 1, 1, &sx, &sy));
  EXPECT_EQ(no_maps.r.paper_map, nullptr);
  // The maps are for diagnostics only: the pages are the same without them.
  ASSERT_EQ(no_maps.r.page_count, res.r.page_count);
  for (int p = 0; p < res.r.page_count; ++p) {
    const BccRestorePage &a = res.r.pages[p], &b = no_maps.r.pages[p];
    ASSERT_EQ(a.width, b.width);
    ASSERT_EQ(a.height, b.height);
    ASSERT_EQ(a.channels, b.channels);
    EXPECT_EQ(0, std::memcmp(a.pixels, b.pixels, size_t{a.width} * a.height * a.channels));
  }
}

// The classic analysis sees the upright scan transposed; its fold comes
// back through the reduced scan's cells. For every quarter turn, each cell
// of that transpose must be the cell the frame's own upright mapping gives.
TEST(Restore, ClassicFoldCellsFollowTheFrame) {
  constexpr uint32_t f = 4, rw = 5, rh = 3;
  for (uint8_t q = 0; q < 4; ++q) {
    SCOPED_TRACE(int(q));
    restore::RestoreFrame frame;
    frame.Set(rw * f, rh * f, q, 0.0);
    const bool turned = (q & 1u) != 0;
    const uint32_t trw = turned ? rw : rh, trh = turned ? rh : rw;  // the upright scan's height, width
    std::vector<int> hits(size_t{rw} * rh, 0);
    for (uint32_t ty = 0; ty < trh; ++ty)
      for (uint32_t tx = 0; tx < trw; ++tx) {
        uint32_t sx = 0, sy = 0;
        restore::UprightTransposeToScan(q, rw, rh, tx, ty, &sx, &sy);
        ASSERT_LT(sx, rw);
        ASSERT_LT(sy, rh);
        ++hits[size_t{sy} * rw + sx];
        double X, Y;  // the centre of upright cell (ty, tx), in the scan
        frame.ToSource((ty + 0.5) * f, (tx + 0.5) * f, &X, &Y);
        EXPECT_EQ(sx, uint32_t(X / f));
        EXPECT_EQ(sy, uint32_t(Y / f));
      }
    EXPECT_EQ(std::count(hits.begin(), hits.end(), 1), long(hits.size()));
  }
}

// Every bad input gets a message and a defined result: refused without
// pages, or the scan handed back upright and unchanged, or pages that keep
// every stroke of the book.
TEST(Restore, BadInputHasADefinedResult) {
  struct Case {
    const char* name;
    synth::Image image;
    BccRestoreOptions options;
    BccRestoreStatus status;
    const char* says;
  };
  BccRestoreOptions lying;
  lying.quarter_turns = 1;
  std::vector<Case> cases;
  cases.push_back(
      {"blank", synth::MakeUniform(1200, 900, 235, 150, 1), lying, BCC_RESTORE_UNCORRECTED, "not restored"});
  cases.push_back({"black", synth::MakeUniform(1200, 900, 0, 150, 3), lying, BCC_RESTORE_UNCORRECTED, "no paper"});
  cases.push_back({"noise", synth::MakeNoise(1200, 900, 7, 150, 3), lying, BCC_RESTORE_UNCORRECTED, "not restored"});
  cases.push_back(
      {"empty lid", synth::MakeUniform(1200, 900, 30, 150, 1), lying, BCC_RESTORE_UNCORRECTED, "not restored"});
  cases.push_back({"tiny", synth::MakeUniform(40, 40, 200, 150, 3), lying, BCC_RESTORE_REFUSED, "small"});
  {
    synth::SpreadOptions o = Spread(1);
    o.orientation = 1;
    cases.push_back(
        {"wrong orientation", synth::MakeSpread(o), BccRestoreOptions{}, BCC_RESTORE_UNCORRECTED, "orientation"});
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result res;
    RunRestore(c.image, c.options, &res);
    EXPECT_EQ(res.r.status, c.status) << res.r.message;
    EXPECT_NE(std::string(res.r.message).find(c.says), std::string::npos) << res.r.message;
    if (c.status == BCC_RESTORE_REFUSED) {
      EXPECT_FALSE(res.ok);
      EXPECT_EQ(res.r.page_count, 0);
      continue;
    }
    ASSERT_TRUE(res.ok);
    ASSERT_EQ(res.r.page_count, 1);
    // Upright and unchanged: the quarter turn of the input, byte for byte.
    const BccRestorePage& p = res.r.pages[0];
    const synth::Image& im = c.image;
    const bool turned = c.options.quarter_turns == 1;
    ASSERT_EQ(p.width, turned ? im.height : im.width);
    ASSERT_EQ(p.height, turned ? im.width : im.height);
    for (uint32_t y = 0; y < p.height; y += 37)
      for (uint32_t x = 0; x < p.width; x += 41) {
        const uint32_t sx = turned ? y : x, sy = turned ? im.height - 1 - x : y;
        ASSERT_EQ(0, std::memcmp(p.pixels + (size_t{y} * p.width + x) * p.channels,
                                 im.pixels.data() + (size_t{sy} * im.width + sx) * im.channels, im.channels));
      }
  }
  Result none;
  EXPECT_FALSE(BccRestore(nullptr, 100, 100, 1, 150, BccRestoreOptions{}, &none.r));
  EXPECT_EQ(none.r.status, BCC_RESTORE_REFUSED);
}

TEST(Restore, BookTouchingTheBorderKeepsItsText) {
  struct Case {
    const char* name;
    bool dark;
    double canvas_short_in, cover_in, curl_in, curl_reach_in;
  };
  // The pages are 9 inches along the spine. On the white background the
  // curled outline comes inside the scan next to the fold alone: the edges
  // found there must not narrow the book to the fold's surroundings.
  for (const Case& c : {Case{"dark lid", true, 8.5, 0.15, 0.3, 1.2},
                        Case{"white, edges at the fold only", false, 8.9, 0.0, 0.5, 2.0}}) {
    SCOPED_TRACE(c.name);
    synth::SpreadOptions o = Spread(1);
    o.dark_background = c.dark;
    o.canvas_short_in = c.canvas_short_in;
    o.cover_in = c.cover_in;
    o.curl_in = c.curl_in;
    o.curl_reach_in = c.curl_reach_in;
    const synth::Image im = synth::MakeSpread(o);
    Result res;
    RunRestore(im, For(o), &res);
    ASSERT_TRUE(res.ok) << res.r.message;
    EXPECT_EQ(res.r.status, BCC_RESTORE_PARTIAL) << res.r.message;
    EXPECT_EQ(res.r.page_count, 2);
    EXPECT_EQ(Compare(o, res.r).ink_lost, 0u);
  }
}

TEST(Restore, ThingsApartFromTheBookStayOutOfTheCrop) {
  // An upright book on a dark lid with a light, ruled object (a keyboard,
  // say) above the left-hand page, apart from it; then the same object joined
  // to the book by a strip of paper, which the crop takes in.
  synth::SpreadOptions o = Spread(0);
  const synth::Image plain = synth::MakeSpread(o);
  synth::SpreadTruth truth;
  synth::Image apart = synth::MakeSpread(o, &truth);
  const uint32_t x0 = truth.page_first.Left + 150, x1 = truth.page_first.Left + 600, y0 = 10, y1 = 60;
  ASSERT_GT(truth.book.Top, y1 + 60u);
  for (uint32_t y = y0; y < y1; ++y)
    for (uint32_t x = x0; x < x1; ++x)
      apart.pixels[size_t{y} * apart.width + x] = y > y0 + 8 && y + 8 < y1 && (x - x0) % 30 == 15 ? 40 : 245;
  synth::Image joined = apart;
  for (uint32_t y = y1; y < truth.book.Top + 10; ++y)
    for (uint32_t x = x0 + 200; x < x0 + 260; ++x) joined.pixels[size_t{y} * joined.width + x] = 245;
  Result base, a, j;
  RunRestore(plain, For(o), &base);
  RunRestore(apart, For(o), &a);
  RunRestore(joined, For(o), &j);
  for (const Result* r : {&base, &a, &j}) {
    ASSERT_TRUE(r->ok) << r->r.message;
    ASSERT_EQ(r->r.page_count, 2) << r->r.message;
    ASSERT_TRUE(r->r.pages[0].geometry.straightened) << r->r.message;
  }
  EXPECT_EQ(a.r.pages[0].width, base.r.pages[0].width);
  EXPECT_EQ(a.r.pages[0].height, base.r.pages[0].height);
  EXPECT_EQ(Compare(o, a.r).ink_lost, 0u);
  EXPECT_GE(j.r.pages[0].height, base.r.pages[0].height + (truth.book.Top - y0) - 20);
}

/// A scan and the same scan with something added beyond the first page's
/// edge, restored with options: each gives two pages, the first
/// straightened as the options ask, and the added thing grows that page's
/// crop by at most extra_rows (its width not at all).
void ExpectCropKeptOut(const synth::Image& plain, const synth::Image& changed, const BccRestoreOptions& options,
                       double extra_rows, Result* r) {
  Result base;
  RunRestore(plain, options, &base);
  RunRestore(changed, options, r);
  for (const Result* res : {&base, r}) {
    ASSERT_TRUE(res->ok) << res->r.message;
    ASSERT_EQ(res->r.page_count, 2) << res->r.message;
    ASSERT_EQ(res->r.pages[0].geometry.straightened, options.straighten) << res->r.message;
  }
  EXPECT_EQ(r->r.pages[0].width, base.r.pages[0].width);
  EXPECT_GE(r->r.pages[0].height, base.r.pages[0].height);
  EXPECT_LE(r->r.pages[0].height, base.r.pages[0].height + extra_rows);
}

TEST(Restore, ShadedThingsBeyondAnUnstraightenedPageStayOutOfTheCrop) {
  // An upright book on a dark lid with a grey, ruled object above the
  // left-hand page, apart from it: darker than paper, so it is the lid's, and
  // its rules are strokes on the lid. The pages are left unstraightened.
  // Where a page's top edge is found, strokes on the lid beyond it are not
  // the page's: the crop keeps the page's own height.
  synth::SpreadOptions o = Spread(0);
  synth::SpreadTruth truth;
  const synth::Image plain = synth::MakeSpread(o, &truth);
  synth::Image with = plain;
  const uint32_t width = truth.page_first.Right - truth.page_first.Left;
  const uint32_t x0 = truth.page_first.Left + width / 2, x1 = x0 + width / 4, y0 = 10, y1 = 70;
  ASSERT_GT(truth.book.Top, y1 + 40u);
  const auto grey = static_cast<uint8_t>(truth.paper_level * 7 / 10);
  for (uint32_t y = y0; y < y1; ++y)
    for (uint32_t x = x0; x < x1; ++x)
      with.pixels[size_t{y} * with.width + x] = y > y0 + 8 && y + 8 < y1 && (x - x0) % 30 == 15 ? 40 : grey;
  BccRestoreOptions options = For(o);
  options.straighten = false;
  Result r;
  ExpectCropKeptOut(plain, with, options, 0, &r);
}

TEST(Restore, ARibbonHangingFromThePageStaysOutOfTheCrop) {
  // An upright book on a dark lid with a bookmark's ribbon, 0.15 in wide and
  // woven with dark marks, hanging from the left-hand page's bottom edge to
  // the scan's border: the page takes in no more of it than lies within
  // 0.25 in of its edge, straightened or not, and no ink of the page is lost.
  synth::SpreadOptions o = Spread(0);
  synth::SpreadTruth truth;
  const synth::Image plain = synth::MakeSpread(o, &truth);
  synth::Image ribbon = plain;
  const uint32_t x0 = truth.page_first.Left + (truth.page_first.Right - truth.page_first.Left) / 3;
  const auto wide = static_cast<uint32_t>(0.15 * o.dpi);
  ASSERT_GT(plain.height, truth.book.Bottom + 40);
  for (uint32_t y = truth.book.Bottom - 2; y < plain.height; ++y)
    for (uint32_t x = x0; x < x0 + wide; ++x)
      ribbon.pixels[size_t{y} * plain.width + x] =
          y % 20 < 6 && x >= x0 + wide / 3 && x < x0 + wide * 2 / 3 ? 40 : truth.paper_level;
  for (const bool straighten : {true, false}) {
    SCOPED_TRACE(straighten);
    BccRestoreOptions options = For(o);
    options.straighten = straighten;
    Result r;
    ExpectCropKeptOut(plain, ribbon, options, 0.25 * o.dpi, &r);
    if (HasFatalFailure()) return;
    if (straighten) {
      EXPECT_EQ(Compare(o, r.r).ink_lost, 0u);
    }
  }
}

TEST(Restore, PagesAreStraightenedPastThingsAtTheBordersAndOnTheirOuterEnds) {
  // An upright book on a dark lid; beyond the left-hand page's top edge, apart
  // from it, something paper-bright and ruled over the whole page (a
  // keyboard's rim), reaching the scan's top border or thin and short of it.
  // Then the lid's dark reaching from
  // the border into the page's outer end, 0.6 in deep and 0.1 in wide (a
  // hand's finger over the corner), which is the first edge found walking
  // to the fold. Either way the page is straightened to its own top edge:
  // the same height as without the thing (its width within 0.05 in), no ink
  // lost.
  synth::SpreadOptions o = Spread(0);
  synth::SpreadTruth truth;
  const synth::Image plain = synth::MakeSpread(o, &truth);
  const BccPageRect page = truth.page_first;
  synth::Image rim = plain;
  const uint32_t y1 = 60;
  ASSERT_GT(truth.book.Top, y1 + 40u);
  for (uint32_t y = 0; y < y1; ++y)
    for (uint32_t x = page.Left - 20; x < page.Right + 20; ++x)
      rim.pixels[size_t{y} * rim.width + x] = y > 8 && y + 8 < y1 && x % 30 == 15 ? 40 : 245;
  synth::Image thin = plain;
  for (uint32_t y = 20; y < y1; ++y)
    for (uint32_t x = page.Left - 20; x < page.Right + 20; ++x) thin.pixels[size_t{y} * thin.width + x] = 245;
  synth::Image finger = plain;
  const auto deep = static_cast<uint32_t>(0.6 * o.dpi), wide = static_cast<uint32_t>(0.1 * o.dpi);
  const uint8_t lid = plain.pixels[size_t{5} * plain.width + 5];
  for (uint32_t y = 0; y < truth.book.Top + deep; ++y)
    for (uint32_t x = page.Left - 20; x < page.Left + wide; ++x) finger.pixels[size_t{y} * finger.width + x] = lid;
  Result base;
  RunRestore(plain, For(o), &base);
  ASSERT_TRUE(base.ok) << base.r.message;
  ASSERT_EQ(base.r.page_count, 2) << base.r.message;
  for (const synth::Image* im : {&rim, &thin, &finger}) {
    SCOPED_TRACE(im == &rim ? "rim" : im == &thin ? "thin rim" : "finger");
    Result r;
    RunRestore(*im, For(o), &r);
    ASSERT_TRUE(r.ok) << r.r.message;
    ASSERT_EQ(r.r.page_count, 2) << r.r.message;
    EXPECT_TRUE(r.r.pages[0].geometry.straightened) << r.r.message;
    EXPECT_NEAR(r.r.pages[0].height, base.r.pages[0].height, 2);
    EXPECT_NEAR(r.r.pages[0].width, base.r.pages[0].width, 0.05 * o.dpi);
    EXPECT_EQ(Compare(o, r.r).ink_lost, 0u);
  }
}

TEST(Restore, SameBytesForAnyThreadCount) {
  synth::SpreadOptions o = Spread(1);
  o.skew_deg = 1.5;
  o.channels = 3;
  const synth::Image im = synth::MakeSpread(o);
  std::vector<std::vector<uint8_t>> reference;
  for (uint32_t threads : {1u, 3u, 8u}) {
    SCOPED_TRACE(threads);
    BccSetThreadCount(threads);
    Result res;
    RunRestore(im, For(o), &res, false);
    ASSERT_TRUE(res.ok) << res.r.message;
    std::vector<std::vector<uint8_t>> pages;
    for (int p = 0; p < res.r.page_count; ++p) {
      const BccRestorePage& page = res.r.pages[p];
      pages.emplace_back(page.pixels, page.pixels + size_t{page.width} * page.height * page.channels);
    }
    if (reference.empty()) {
      reference = pages;
    } else {
      EXPECT_EQ(pages, reference);
    }
  }
  BccSetThreadCount(0);
}

// A turned page is sampled between the four scan pixels around each point
// with bilinear weights steepened 1.5 times about the middle: a fraction
// within a sixth of a pixel takes the nearer pixel whole, and no sample
// leaves its neighbours' range. A hard-edged checkerboard turned by 7 degrees,
// the gain 1.
TEST(Restore, TurnedPageSamplesWithSteepenedWeights) {
  constexpr uint32_t sw = 48, sh = 40;
  std::vector<uint8_t> scan(size_t{sw} * sh);
  for (uint32_t y = 0; y < sh; ++y)
    for (uint32_t x = 0; x < sw; ++x) scan[size_t{y} * sw + x] = (x / 5 + y / 5) % 2 ? 220 : 30;
  restore::RestoreFrame frame;
  frame.Set(sw, sh, 0, 7.0);
  restore::Analysis a;
  a.plane.width = 14;
  a.plane.height = 12;
  a.plane.factor = 4;
  ASSERT_TRUE(a.ill.gain.Take(size_t{a.plane.width} * a.plane.height));
  std::fill(a.ill.gain.get(), a.ill.gain.get() + a.ill.gain.size(), 1.0f);
  restore::RestorePageMap map;
  map.x0 = 8;
  map.y0 = 8;
  map.width = 34;
  map.height = 28;
  BccRestorePage page{};
  ASSERT_TRUE(restore::RenderPage(scan.data(), 1, frame, a, map, false, &page));
  const auto at = [&](int x, int y) { return double(scan[size_t(y) * sw + size_t(x)]); };
  const auto steep = [](double t) { return std::clamp(1.5 * t - 0.25, 0.0, 1.0); };
  int whole = 0, unlike_bilinear = 0;
  for (uint32_t y = 0; y < map.height; ++y)
    for (uint32_t x = 0; x < map.width; ++x) {
      SCOPED_TRACE(testing::Message() << x << "," << y);
      double sx, sy;
      frame.ToSource(map.x0 + x + 0.5, map.y0 + y + 0.5, &sx, &sy);
      const int ix = int(std::floor(sx - 0.5)), iy = int(std::floor(sy - 0.5));
      ASSERT_TRUE(ix >= 0 && iy >= 0 && ix + 1 < int(sw) && iy + 1 < int(sh));
      const double tx = sx - 0.5 - ix, ty = sy - 0.5 - iy;
      const auto sample = [&](double wx, double wy) {
        return (at(ix, iy) * (1 - wx) + at(ix + 1, iy) * wx) * (1 - wy) +
               (at(ix, iy + 1) * (1 - wx) + at(ix + 1, iy + 1) * wx) * wy;
      };
      const int out = page.pixels[size_t{y} * map.width + x];
      EXPECT_NEAR(out, sample(steep(tx), steep(ty)), 2.0);  // fractions of 1/256 px
      unlike_bilinear += std::fabs(out - sample(tx, ty)) > 8;
      if (steep(tx) == std::round(steep(tx)) && steep(ty) == std::round(steep(ty))) {
        ++whole;
        EXPECT_EQ(out, int(sample(steep(tx), steep(ty))));
      }
    }
  EXPECT_GT(whole, 50);
  EXPECT_GT(unlike_bilinear, 100);
  PlatformGlobalFree(page.pixels);
}

// The analysis plane of a turned frame holds, at each pixel, the bilinear
// sample of the reduced image at the pixel's frame point (centre-based, the
// coordinates clamped to the image's pixels, rounded), and void beyond the
// image: on noise, every quarter turn, angles either way, reductions by a power
// of two and by 3 (pixels reaching the image's last row and column included);
// the same plane, byte for byte, with the AVX2 sampler and without it.
// Edges found without their print, the print marked afterwards, are the
// edges found at once; on a light background the print comes with them.
TEST(Restore, PrintMarkedLaterIsThePrintFoundWithTheEdges) {
  struct Case {
    const char* name;
    double skew;
    bool dark;
  };
  const Case cases[] = {{"dark, turned", 1.5, true}, {"dark, upright", 0.0, true}, {"light, turned", -1.0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    synth::SpreadOptions o = Spread(1);
    o.skew_deg = c.skew;
    o.dark_background = c.dark;
    if (!c.dark) o.cover_in = 0;
    const synth::Image im = synth::MakeSpread(o);
    const uint32_t factor = static_cast<uint32_t>(im.dpi / 75);
    restore::RestoreReduced reduced;
    ASSERT_TRUE(restore::ReduceLuma(im.pixels.data(), im.width, im.height, im.channels, factor, &reduced));
    restore::RestoreFrame frame;
    frame.Set(im.width, im.height, 1, c.skew);
    restore::RestorePlane plane;
    restore::RestoreIllumination ill;
    ASSERT_TRUE(restore::BuildPlane(reduced, frame, im.dpi, &plane) && restore::EstimateIllumination(plane, &ill));
    restore::RestoreEdges whole, later;
    ASSERT_TRUE(restore::FindEdges(im.pixels.data(), im.channels, frame, plane, ill, &whole));
    ASSERT_TRUE(restore::FindEdges(im.pixels.data(), im.channels, frame, plane, ill, &later, nullptr, false));
    ASSERT_EQ(later.dark_background, c.dark);
    if (c.dark) {
      EXPECT_EQ(later.ink.get(), nullptr);
      ASSERT_TRUE(restore::MarkPrint(plane, ill, &later));
    }
    const size_t n = size_t{plane.width} * plane.height;
    EXPECT_GT(whole.ink_count, 0u);
    EXPECT_EQ(later.ink_count, whole.ink_count);
    EXPECT_EQ(later.ink_fraction, whole.ink_fraction);
    EXPECT_EQ(later.light_background, whole.light_background);
    EXPECT_EQ(later.book_first, whole.book_first);
    EXPECT_EQ(later.book_last, whole.book_last);
    EXPECT_EQ(0, std::memcmp(later.background.get(), whole.background.get(), n));
    EXPECT_EQ(0, std::memcmp(later.ink.get(), whole.ink.get(), n));
    EXPECT_EQ(0, std::memcmp(later.stroke.get(), whole.stroke.get(), n));
    EXPECT_EQ(0, std::memcmp(later.top.get(), whole.top.get(), plane.width * sizeof(double)));
    EXPECT_EQ(0, std::memcmp(later.bottom.get(), whole.bottom.get(), plane.width * sizeof(double)));
  }
}

TEST(Restore, TurnedPlaneIsTheBilinearSampleOfTheReducedImage) {
  for (const uint32_t factor : {4u, 3u})
    for (const int quarter : {0, 1, 2, 3})
      for (const double skew : {7.3, -2.0, 0.4}) {
        SCOPED_TRACE(testing::Message() << factor << " " << quarter << " " << skew);
        restore::RestoreReduced reduced;
        reduced.width = 37;
        reduced.height = 29;
        reduced.factor = factor;
        ASSERT_TRUE(reduced.luma.Take(size_t{reduced.width} * reduced.height));
        uint32_t seed = 7;
        for (size_t i = 0; i < reduced.luma.size(); ++i) {
          seed = seed * 1103515245u + 12345u;
          reduced.luma[i] = static_cast<uint8_t>(seed >> 24);
        }
        restore::RestoreFrame frame;
        frame.Set(reduced.width * factor, reduced.height * factor, static_cast<uint8_t>(quarter), skew);
        restore::RestorePlane plane;
        ASSERT_TRUE(restore::BuildPlane(reduced, frame, 75.0 * factor, &plane));
        const double f = factor;
        const int32_t rw = int32_t(reduced.width), rh = int32_t(reduced.height);
        size_t wrong = 0, inside = 0;
        for (uint32_t j = 0; j < plane.height; ++j)
          for (uint32_t i = 0; i < plane.width; ++i) {
            const double x = (frame.ax * ((i + 0.5) * f) + frame.bx * ((j + 0.5) * f) + frame.cx) / f - 0.5;
            const double y = (frame.ay * ((i + 0.5) * f) + frame.by * ((j + 0.5) * f) + frame.cy) / f - 0.5;
            const bool out = x < -0.5 || x > rw - 0.5 || y < -0.5 || y > rh - 0.5;
            if (out) {
              wrong += plane.void_mask[plane.At(i, j)] != 1;
              continue;
            }
            ++inside;
            const int32_t x0 = std::clamp(int32_t(std::floor(x)), 0, rw - 1);
            const int32_t y0 = std::clamp(int32_t(std::floor(y)), 0, rh - 1);
            const int32_t x1 = std::min(x0 + 1, rw - 1), y1 = std::min(y0 + 1, rh - 1);
            const double fx = std::clamp(x - x0, 0.0, 1.0), fy = std::clamp(y - y0, 0.0, 1.0);
            const auto at = [&](int32_t xx, int32_t yy) { return double(reduced.luma[size_t(yy) * rw + size_t(xx)]); };
            const double top = at(x0, y0) * (1 - fx) + at(x1, y0) * fx;
            const double bot = at(x0, y1) * (1 - fx) + at(x1, y1) * fx;
            const auto want = static_cast<uint8_t>(top * (1 - fy) + bot * fy + 0.5);
            wrong += plane.void_mask[plane.At(i, j)] != 0 || plane.luma[plane.At(i, j)] != want;
          }
        EXPECT_GT(inside, size_t{reduced.width} * reduced.height / 2);
        EXPECT_EQ(wrong, 0u);
        BccCpuAllowAvx2(false);
        restore::RestorePlane narrow;
        ASSERT_TRUE(restore::BuildPlane(reduced, frame, 75.0 * factor, &narrow));
        BccCpuAllowAvx2(true);
        ASSERT_EQ(narrow.width, plane.width);
        ASSERT_EQ(narrow.height, plane.height);
        const size_t n = size_t{plane.width} * plane.height;
        EXPECT_TRUE(std::equal(plane.luma.get(), plane.luma.get() + n, narrow.luma.get()));
        EXPECT_TRUE(std::equal(plane.void_mask.get(), plane.void_mask.get() + n, narrow.void_mask.get()));
      }
}

// The skew search's scores against a plain reference of the projection
// (point q of the four-point steps into lane q % 4, the rest into lane 0,
// each key rounded at every step): dots along lines at either sign of angle
// on white, some under the canvas void, point counts of every remainder by
// eight, with and without AVX2. The column score gathers a dark bar by the
// right edge into bins of small keys, where float sums round (so the lanes'
// order matters).
TEST(Restore, SkewScoresAreTheProjectionOfTheStrokePoints) {
  constexpr uint32_t w = 401, h = 61;
  const auto reference = [&](const std::vector<std::pair<float, float>>& pts, double deg) {
    const double extent = std::sqrt(w / 2.0 * (w / 2.0) + h / 2.0 * (h / 2.0)) + 2;
    const double t = deg * 3.14159265358979323846 / 180.0;
    const auto s = static_cast<float>(std::sin(t)), c = static_cast<float>(std::cos(t));
    const auto offset = static_cast<float>(extent + 1);
    const size_t n = static_cast<size_t>(2 * extent) + 4, steps = pts.size() / 4 * 4;
    std::vector<float> bins(4 * n, 0.0f);
    for (size_t q = 0; q < pts.size(); ++q) {
      const float us = pts[q].first * s, vc = pts[q].second * c;
      const float key = (offset - us) + vc;
      const auto k = static_cast<size_t>(key);
      const float f = key - static_cast<float>(k);
      float* lane = bins.data() + (q < steps ? q % 4 : 0) * n;
      lane[k] += 1 - f;
      lane[k + 1] += f;
    }
    double sum = 0;
    for (size_t k = 0; k < n; ++k) {
      double v = 0;
      for (size_t l = 0; l < 4; ++l) v += static_cast<double>(bins[l * n + k]);
      sum += v * v;
    }
    return sum;
  };
  for (const double slope : {0.05, -0.07})
    for (uint32_t extra = 0; extra < 8; ++extra) {
      SCOPED_TRACE(testing::Message() << slope << " " << extra);
      restore::RestorePlane plane;
      plane.width = w;
      plane.height = h;
      ASSERT_TRUE(plane.luma.Take(w * h) && plane.void_mask.Take(w * h));
      std::fill(plane.luma.get(), plane.luma.get() + w * h, uint8_t{230});
      for (uint32_t j = 0; j < 10; ++j)  // a corner off the scan
        for (uint32_t i = w - 10 + j; i < w; ++i) plane.void_mask[plane.At(i, j)] = 1;
      // Dots every third column along five lines, then `extra` more.
      const auto dot = [&](uint32_t i, uint32_t j) { plane.luma[plane.At(i, j)] = static_cast<uint8_t>(40 + i % 50); };
      for (uint32_t line = 0; line < 5; ++line)
        for (uint32_t i = 1; i < w; i += 3)
          dot(i, static_cast<uint32_t>(20 + 6 * line + std::lround(slope * (i - w / 2.0))));
      for (uint32_t k = 0; k < extra; ++k) dot(5 + 9 * k, 2);
      for (uint32_t j = 0; j < h; ++j) dot(w - 4, j), dot(w - 3, j);
      std::vector<std::pair<float, float>> pts;
      for (uint32_t j = 0; j < h; ++j)
        for (uint32_t i = 0; i < w; ++i)
          if (plane.luma[plane.At(i, j)] < 200 && !plane.void_mask[plane.At(i, j)])
            pts.emplace_back(static_cast<float>(i - w / 2.0), static_cast<float>(j - h / 2.0));
      for (const bool avx2 : {true, false}) {
        BccCpuAllowAvx2(avx2);
        double rows = 0, columns = 0;
        const double angle = restore::EstimateSkew(plane, 10.0, &rows, &columns);
        BccCpuAllowAvx2(true);
        EXPECT_NEAR(angle, std::atan(slope) * 180 / 3.14159265358979323846, 0.5);
        EXPECT_EQ(rows, reference(pts, angle));
        EXPECT_EQ(columns, reference(pts, angle + 90.0));
      }
    }
}

// The tiles of a turned page lying inside the scan and those reaching its
// border are rendered by separate kernels. The same page from a scan and from
// that scan with a margin added on its right and bottom (the same frame, so
// the tiles there lie inside) is the same wherever its four neighbours lie
// inside the first: grey and colour, two angles (at -2.5 degrees most rows of
// a tile's points lie a pixel apart on one scan line, read together), a gain
// jumping from plane cell to plane cell (0.8 to 4), the inside tiles in AVX2
// and in SSE2.
TEST(Restore, TurnedTilesInsideAndAtTheBorderAgree) {
  constexpr uint32_t sw = 300, sh = 236, pad = 80;
  for (const bool avx2 : {true, false})
    for (const int channels : {1, 3})
      for (const double skew : {7.0, -2.5}) {
        SCOPED_TRACE(testing::Message() << channels << " " << skew << " avx2 " << avx2);
        BccCpuAllowAvx2(avx2);
        const auto ch = static_cast<uint8_t>(channels);
        std::vector<uint8_t> scan(size_t{sw} * sh * ch), padded(size_t{sw + pad} * (sh + pad) * ch, 77);
        for (uint32_t y = 0; y < sh; ++y)
          for (uint32_t x = 0; x < sw; ++x)
            for (uint32_t k = 0; k < ch; ++k) {
              const auto v =
                  static_cast<uint8_t>((x / 7 + y / 5) % 2 ? 40 + (x * 3 + k * 50) % 180 : 230 - (y + k) % 40);
              scan[(size_t{y} * sw + x) * ch + k] = v;
              padded[(size_t{y} * (sw + pad) + x) * ch + k] = v;
            }
        restore::RestoreFrame frame;
        frame.Set(sw, sh, 0, skew);
        restore::RestoreFrame wide = frame;
        wide.source_width = sw + pad;
        wide.source_height = sh + pad;
        restore::Analysis a;
        a.plane.factor = 3;  // cells of 3 px: the gain rows' fractions take odd values too
        a.plane.width = static_cast<uint32_t>(std::ceil(frame.canvas_width / 3));
        a.plane.height = static_cast<uint32_t>(std::ceil(frame.canvas_height / 3));
        ASSERT_TRUE(a.ill.gain.Take(size_t{a.plane.width} * a.plane.height));
        for (uint32_t j = 0; j < a.plane.height; ++j)
          for (uint32_t i = 0; i < a.plane.width; ++i)
            a.ill.gain[a.plane.At(i, j)] = static_cast<float>(0.8 + 0.2 * ((i * 7 + j * 13) % 17));
        restore::RestorePageMap map;
        map.x0 = std::floor(frame.canvas_width / 3);
        map.y0 = std::floor(frame.canvas_height / 3);
        map.width = static_cast<uint32_t>(frame.canvas_width - map.x0);
        map.height = static_cast<uint32_t>(frame.canvas_height - map.y0);
        BccRestorePage at_border{}, inside{};
        ASSERT_TRUE(restore::RenderPage(scan.data(), ch, frame, a, map, false, &at_border));
        ASSERT_TRUE(restore::RenderPage(padded.data(), ch, wide, a, map, false, &inside));
        size_t compared = 0, differ = 0;
        for (uint32_t y = 0; y < map.height; ++y)
          for (uint32_t x = 0; x < map.width; ++x) {
            double sx, sy;
            frame.ToSource(map.x0 + x + 0.5, map.y0 + y + 0.5, &sx, &sy);
            if (sx < 0.6 || sy < 0.6 || sx > sw - 1.6 || sy > sh - 1.6) continue;
            ++compared;
            const size_t i = (size_t{y} * map.width + x) * ch;
            differ += !std::equal(at_border.pixels + i, at_border.pixels + i + ch, inside.pixels + i);
          }
        EXPECT_GT(compared, size_t{map.width} * map.height / 2);
        EXPECT_EQ(differ, 0u);
        PlatformGlobalFree(at_border.pixels);
        PlatformGlobalFree(inside.pixels);
      }
  BccCpuAllowAvx2(true);
}

// The brightest pixel within r in both directions, the square cut at the
// image's border, with the AVX2 row loops and without them: on noise, rows
// wider and narrower than a vector step, windows of a few rows (one at a
// time) and of many (van Herk, Gil and Werman).
TEST(Restore, MaxFilterIsTheLargestValueOfTheSquare) {
  struct Size {
    uint32_t w, h;
  };
  for (const Size z : {Size{37, 29}, Size{70, 9}, Size{5, 40}, Size{1, 7}})
    for (const uint32_t r : {1u, 2u, 4u, 6u})
      for (const bool avx2 : {true, false}) {
        SCOPED_TRACE(testing::Message() << z.w << "x" << z.h << " r " << r << " avx2 " << avx2);
        std::vector<uint8_t> in(size_t{z.w} * z.h), out(in.size());
        uint32_t seed = 5 + r;
        for (uint8_t& v : in) {
          seed = seed * 1103515245u + 12345u;
          v = static_cast<uint8_t>(seed >> 24);
        }
        BccCpuAllowAvx2(avx2);
        const bool ok = restore::MaxFilter(in.data(), z.w, z.h, r, out.data());
        BccCpuAllowAvx2(true);
        ASSERT_TRUE(ok);
        size_t wrong = 0;
        for (uint32_t y = 0; y < z.h; ++y)
          for (uint32_t x = 0; x < z.w; ++x) {
            uint8_t m = 0;
            for (uint32_t yy = y > r ? y - r : 0; yy <= std::min(z.h - 1, y + r); ++yy)
              for (uint32_t xx = x > r ? x - r : 0; xx <= std::min(z.w - 1, x + r); ++xx)
                m = std::max(m, in[size_t{yy} * z.w + xx]);
            wrong += out[size_t{y} * z.w + x] != m;
          }
        EXPECT_EQ(wrong, 0u);
      }
}

/// A case for RenderPage with and without the AVX2 versions: the scan's
/// channels and quarter turns, the book's skew, the page's first column and
/// width, the gain of its plane cells (0.8 + gain_step * (0 .. 16), at most
/// 8) and how far its top and bottom edges wave (0: a plain rectangle).
struct Avx2Case {
  int channels, quarter;
  double skew;
  uint32_t x0, width;
  double gain_step;
  double wave;
};

/// Renders a page of a noise scan (any lane mixed up shows) with a way of
/// rendering allowed (the AVX2 versions: BccCpuAllowAvx2; the bands:
/// restore::RenderInBands) and without: the same bytes. Leaves it allowed.
void ExpectSamePageBothWays(const Avx2Case& c, void (*allow)(bool)) {
  constexpr uint32_t sw = 331, sh = 257;
  SCOPED_TRACE(testing::Message() << c.channels << " " << c.quarter << " " << c.skew << " " << c.x0 << " " << c.width
                                  << " " << c.wave);
  const auto ch = static_cast<uint8_t>(c.channels);
  std::vector<uint8_t> scan(size_t{sw} * sh * ch);
  uint32_t seed = 11;
  for (uint8_t& v : scan) {
    seed = seed * 1103515245u + 12345u;
    v = static_cast<uint8_t>(seed >> 24);
  }
  restore::RestoreFrame frame;
  frame.Set(sw, sh, static_cast<uint8_t>(c.quarter), c.skew);
  restore::Analysis a;
  a.plane.factor = 3;
  a.plane.width = static_cast<uint32_t>(std::ceil(frame.canvas_width / 3));
  a.plane.height = static_cast<uint32_t>(std::ceil(frame.canvas_height / 3));
  ASSERT_TRUE(a.ill.gain.Take(size_t{a.plane.width} * a.plane.height));
  for (uint32_t j = 0; j < a.plane.height; ++j)
    for (uint32_t i = 0; i < a.plane.width; ++i)
      a.ill.gain[a.plane.At(i, j)] = static_cast<float>(std::min(8.0, 0.8 + c.gain_step * ((i * 7 + j * 13) % 17)));
  restore::RestorePageMap map;
  map.x0 = c.x0;
  map.y0 = 5;
  map.width = std::min(c.width, static_cast<uint32_t>(frame.canvas_width) - c.x0);
  map.height = static_cast<uint32_t>(frame.canvas_height) - 10;
  if (c.wave > 0) {
    // Top and bottom edges waving: each column's rows spread between its own
    // edges.
    map.straightened = true;
    map.factor = 3;
    map.columns = a.plane.width;
    map.top = 5;
    map.bottom = 5 + map.height;
    ASSERT_TRUE(map.curve_top.Take(map.columns) && map.curve_bottom.Take(map.columns));
    for (uint32_t k = 0; k < map.columns; ++k) {
      map.curve_top[k] = map.top + c.wave * std::sin(0.4 * k);
      map.curve_bottom[k] = map.bottom - 0.75 * c.wave * std::cos(0.3 * k);
    }
  }
  BccRestorePage pages[2] = {};
  for (int k = 0; k < 2; ++k) {
    allow(k == 0);
    ASSERT_TRUE(restore::RenderPage(scan.data(), ch, frame, a, map, false, &pages[k]));
  }
  allow(true);
  const size_t bytes = size_t{map.width} * map.height * ch;
  size_t differ = 0;
  for (size_t i = 0; i < bytes; ++i) differ += pages[0].pixels[i] != pages[1].pixels[i];
  EXPECT_EQ(differ, 0u);
  for (BccRestorePage& page : pages) PlatformGlobalFree(page.pixels);
}

// The turned tiles have an AVX2 version beside the SSE2 one, chosen at run
// time: both give the same page, byte for byte, grey and colour, angles
// either way and in every quarter turn, pages whose width leaves tiles of
// every width (also under eight columns) and reaching the scan's border,
// straight and curved columns (each its own gain row and step), a gain
// jumping from plane cell to plane cell (up to 4, or up to 8 where the tiles
// taking a gain of 8, beyond their 16-bit steps, fall back to the plain
// renderer). The AVX2 tiles read eight points a pixel apart on one scan line
// together: at small angles in quarter turns 0 most rows of eight are such
// runs, the rest (a scan line crossed between them, other angles and turns)
// are read point by point. On a processor without AVX2 both runs take the
// SSE2 tiles.
TEST(Restore, TurnedTilesAgreeWithAndWithoutAvx2) {
  const Avx2Case cases[] = {
      {1, 0, 7.0, 9, 203, 0.2, 0},    {1, 0, -2.5, 20, 250, 0.2, 0},  {1, 1, 0.4, 3, 197, 0.2, 0},
      {1, 3, -11.0, 40, 133, 0.2, 0}, {3, 0, 7.0, 9, 203, 0.2, 0},    {3, 0, -2.5, 20, 250, 0.2, 0},
      {3, 1, 0.4, 3, 197, 0.2, 0},    {3, 3, -11.0, 40, 133, 0.2, 0}, {1, 0, 2.0, 30, 69, 0.2, 0},
      {3, 0, 2.0, 30, 69, 0.2, 0},    {1, 1, -3.0, 3, 197, 0.6, 0},   {3, 1, -3.0, 3, 197, 0.6, 0},
      {1, 1, 2.0, 3, 197, 0.2, 4},    {3, 1, 2.0, 3, 197, 0.2, 4},    {1, 0, -2.5, 20, 250, 0.2, 4},
      {3, 0, -2.5, 20, 250, 0.2, 4},  {1, 0, 0.7, 0, 400, 0.2, 0},    {3, 0, -0.7, 0, 400, 0.2, 0},
      {1, 2, 1.5, 0, 400, 0.2, 0},    {3, 2, -1.5, 0, 400, 0.2, 0}};
  for (const Avx2Case& c : cases) ExpectSamePageBothWays(c, BccCpuAllowAvx2);
}

// An unturned book's bands of sixteen columns (the curved grey columns each
// reading its own scan line at its own pace) have an AVX2 version too: the
// same page, byte for byte, in every quarter turn, at widths leaving a band
// tail, from the scan's first column and up to its last, with edges waving a
// little (the columns' gain rows near each other: the band's gain table) or
// far (the gain rows apart: each column's own gain column), next to straight
// columns and in colour.
TEST(Restore, UnturnedBandsAgreeWithAndWithoutAvx2) {
  const Avx2Case cases[] = {{1, 0, 0, 0, 203, 0.2, 4},  {1, 1, 0, 0, 203, 0.2, 4},  {1, 2, 0, 7, 250, 0.2, 4},
                            {1, 3, 0, 7, 250, 0.2, 4},  {1, 1, 0, 3, 331, 0.6, 30}, {1, 3, 0, 21, 69, 0.6, 30},
                            {1, 0, 0, 0, 255, 0.6, 30}, {1, 1, 0, 40, 17, 0.2, 2},  {1, 1, 0, 9, 133, 0.2, 0},
                            {3, 1, 0, 3, 197, 0.2, 4},  {3, 0, 0, 0, 203, 0.6, 30}};
  for (const Avx2Case& c : cases) ExpectSamePageBothWays(c, BccCpuAllowAvx2);
}

// Those bands, SSE2 and AVX2, give the bytes of the columns rendered one by
// one, grey and colour: in every quarter turn (the scan lines along its
// rows or down its columns, read forwards or backwards), at widths leaving a
// band tail, from the scan's first column to its last (the pixels read at
// the ends of its rows), the columns' gain rows near each other and far
// apart, curved columns beside straight ones, and straight pages (the
// straight copy, along the scan's rows and down its columns).
TEST(Restore, UnturnedBandsAreTheColumnsOneByOne) {
  const Avx2Case shapes[] = {{1, 0, 0, 0, 203, 0.2, 4},  {1, 1, 0, 0, 331, 0.2, 4},  {1, 2, 0, 7, 250, 0.2, 4},
                             {1, 3, 0, 7, 250, 0.2, 4},  {1, 1, 0, 3, 331, 0.2, 30}, {1, 3, 0, 21, 69, 0.2, 30},
                             {1, 0, 0, 0, 255, 0.2, 30}, {1, 2, 0, 0, 331, 0.2, 30}, {1, 1, 0, 40, 17, 0.2, 2},
                             {1, 1, 0, 9, 133, 0.2, 0},  {1, 0, 0, 0, 331, 0.2, 0}};
  for (const bool avx2 : {false, true}) {
    SCOPED_TRACE(avx2 ? "AVX2" : "SSE2");
    BccCpuAllowAvx2(avx2);
    for (const int channels : {1, 3})
      for (Avx2Case c : shapes) {
        c.channels = channels;
        ExpectSamePageBothWays(c, restore::RenderInBands);
      }
  }
  BccCpuAllowAvx2(true);
}

TEST(Restore, GreyInColourGivesTheGreyPages) {
  for (const double skew : {0.0, 1.5, -2.0}) {
    SCOPED_TRACE(skew);
    synth::SpreadOptions o = Spread(1);
    o.skew_deg = skew;
    const synth::Image grey = synth::MakeSpread(o);
    synth::Image rgb = grey;
    rgb.channels = 3;
    rgb.pixels.resize(grey.pixels.size() * 3);
    for (size_t i = 0; i < grey.pixels.size(); ++i)
      for (size_t c = 0; c < 3; ++c) rgb.pixels[3 * i + c] = grey.pixels[i];
    Result a, b;
    RunRestore(grey, For(o), &a, false);
    RunRestore(rgb, For(o), &b, false);
    ASSERT_TRUE(a.ok && b.ok);
    ASSERT_EQ(a.r.page_count, 2);
    ASSERT_EQ(b.r.page_count, 2);
    EXPECT_EQ(a.r.skew_deg, b.r.skew_deg);
    for (int p = 0; p < 2; ++p) {
      SCOPED_TRACE(p);
      const BccRestorePage &g = a.r.pages[p], &c = b.r.pages[p];
      ASSERT_EQ(c.channels, 3);
      ASSERT_EQ(g.width, c.width);
      ASSERT_EQ(g.height, c.height);
      size_t differ = 0;
      for (size_t i = 0; i < size_t{g.width} * g.height; ++i)
        for (size_t k = 0; k < 3; ++k) differ += c.pixels[3 * i + k] != g.pixels[i];
      EXPECT_EQ(differ, 0u);
    }
  }
}

/// a turned a quarter clockwise.
synth::Image TurnedClockwise(const synth::Image& a) {
  synth::Image b = a;
  std::swap(b.width, b.height);
  for (uint32_t y = 0; y < a.height; ++y)
    for (uint32_t x = 0; x < a.width; ++x)
      std::memcpy(&b.pixels[(size_t{x} * b.width + (a.height - 1 - y)) * a.channels],
                  &a.pixels[(size_t{y} * a.width + x) * a.channels], a.channels);
  return b;
}

// A scan and the same scan turned a quarter give the same pages: the book
// lying sideways reads the scan's rows, the upright one its columns (each
// with its own fast paths), and both must show the same pixels.
TEST(Restore, AQuarterTurnOfTheScanGivesTheSamePages) {
  for (const uint8_t channels : {uint8_t{1}, uint8_t{3}}) {
    synth::SpreadOptions o = Spread(1);
    o.channels = channels;
    synth::Image scan = synth::MakeSpread(o);
    for (const uint8_t quarter : {uint8_t{1}, uint8_t{3}}) {
      SCOPED_TRACE(testing::Message() << int{channels} << " channels, quarter turns " << int{quarter});
      BccRestoreOptions sideways, upright;
      sideways.quarter_turns = quarter;
      upright.quarter_turns = static_cast<uint8_t>(quarter - 1);
      const synth::Image turned = TurnedClockwise(scan);
      Result a, b;
      RunRestore(scan, sideways, &a, false);
      RunRestore(turned, upright, &b, false);
      ASSERT_TRUE(a.ok && b.ok) << a.r.message << " / " << b.r.message;
      ASSERT_EQ(a.r.page_count, 2);
      ASSERT_EQ(b.r.page_count, 2);
      for (int p = 0; p < 2; ++p) {
        const BccRestorePage &x = a.r.pages[p], &y = b.r.pages[p];
        ASSERT_EQ(x.width, y.width);
        ASSERT_EQ(x.height, y.height);
        EXPECT_EQ(std::memcmp(x.pixels, y.pixels, size_t{x.width} * x.height * x.channels), 0) << "page " << p;
      }
      scan = TurnedClockwise(turned);  // then the scan turned upside down
    }
  }
}

TEST(Restore, PrintReadingUpsideDownIsTurnedOver) {
  synth::SpreadOptions o = Spread(0);
  o.text = false;
  synth::SpreadTruth truth;
  synth::Image upright = synth::MakeSpread(o, &truth);
  testprint::PrintLines(truth, 30, 10.0, &upright);
  const synth::Image over = testprint::UpsideDown(upright);
  Result base, turned, kept;
  RunRestore(upright, For(o), &base, false);
  RunRestore(over, For(o), &turned, false);
  BccRestoreOptions keep = For(o);
  keep.turn_upside_down = false;
  RunRestore(over, keep, &kept, false);
  ASSERT_TRUE(base.ok && turned.ok && kept.ok);
  EXPECT_EQ(base.r.reading, BCC_READING_UPRIGHT) << base.r.reading_margin << " over " << base.r.reading_lines;
  EXPECT_FALSE(base.r.turned_over);
  EXPECT_EQ(turned.r.reading, BCC_READING_UPSIDE_DOWN) << turned.r.reading_margin;
  EXPECT_TRUE(turned.r.turned_over);
  EXPECT_FALSE(kept.r.turned_over);
  EXPECT_EQ(kept.r.reading, BCC_READING_UNDECIDED);  // not judged
  // Turned over, the upside-down scan gives the upright one's pages (to
  // within the reduced grid, which meets the scan from its other corner).
  ASSERT_EQ(base.r.page_count, 2);
  ASSERT_EQ(turned.r.page_count, 2);
  for (int p = 0; p < 2; ++p) {
    const BccRestorePage &x = base.r.pages[p], &y = turned.r.pages[p];
    ASSERT_EQ(x.width, y.width);
    ASSERT_EQ(x.height, y.height);
    const size_t n = size_t{x.width} * x.height * x.channels;
    double sum = 0;
    for (size_t i = 0; i < n; ++i) sum += std::abs(int{x.pixels[i]} - int{y.pixels[i]});
    EXPECT_LT(sum / double(n), 1.0) << "page " << p;
  }
}

/// The print of a spread for the up/down reading.
struct PagePrint {
  bool text;       // the generator's own strokes, the same upside down
  int lines;       // lines of Latin-like print on each page ...
  double line_in;  // ... this long
};

/// An upright book (o's orientation 0) drawn with print, turned upside down
/// when asked; *truth describes it upright.
synth::Image PrintedSpread(synth::SpreadOptions o, const PagePrint& print, bool upside_down,
                           synth::SpreadTruth* truth) {
  o.text = print.text;
  synth::Image scan = synth::MakeSpread(o, truth);
  testprint::PrintLines(*truth, print.lines, print.line_in, &scan);
  return upside_down ? testprint::UpsideDown(scan) : scan;
}

TEST(Restore, WeakEvidenceOfUpsideDownPrintTurnsNothing) {
  struct Case {
    const char* name;
    PagePrint print;
  };
  const Case cases[] = {
      {"symmetric strokes", {true, 0, 0}}, {"a few short lines", {false, 3, 0.6}}, {"no print", {false, 0, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const synth::SpreadOptions o = Spread(0);
    synth::SpreadTruth truth;
    Result res;
    RunRestore(PrintedSpread(o, c.print, true, &truth), For(o), &res, false);
    ASSERT_TRUE(res.ok) << res.r.message;
    EXPECT_EQ(res.r.reading, BCC_READING_UNDECIDED) << res.r.reading_margin << " over " << res.r.reading_lines;
    EXPECT_FALSE(res.r.turned_over);
  }
}

// The up/down reading's figures on a hand-made analysis (paper of a
// fractional level, cells outside the scan and background cells marked over
// parts of the print), so that they depend on the reading alone. The same
// scan lying sideways is read along its rows instead of down its columns
// (four rows to a vector with AVX2, one by one without) and gives the same
// figures; bands reaching the scan's border read its first and last pixels.
TEST(Restore, UprightTextFiguresArePinned) {
  struct Case {
    const char* name;
    PagePrint print;
    bool upside_down;
    uint8_t channels;
    double skew;  // of the frame
    bool whole;   // the book's columns taken as the whole frame's (bands reaching the scan's border)
    float paper;  // the paper level (and up to 7/8 more); 24 above the scan's paper every noisy pixel's level decides
    BccRestoreReading verdict;
    uint32_t up, down;
  };
  const Case cases[] = {
      {"upright print", {false, 30, 10.0}, false, 1, 0, false, 230.25f, BCC_READING_UPRIGHT, 150, 55},
      {"upside down, colour", {false, 30, 10.0}, true, 3, 0, false, 230.25f, BCC_READING_UPSIDE_DOWN, 51, 157},
      {"upright, frame skewed", {false, 30, 10.0}, false, 1, 1.0, false, 230.25f, BCC_READING_UPRIGHT, 151, 58},
      {"upside down, frame skewed", {false, 30, 10.0}, true, 3, -1.5, false, 230.25f, BCC_READING_UPSIDE_DOWN, 49, 152},
      {"colour to the scan's border", {false, 30, 10.0}, false, 3, 0, true, 230.25f, BCC_READING_UPRIGHT, 131, 72},
      {"grey to the scan's border", {false, 30, 10.0}, true, 1, 0, true, 230.25f, BCC_READING_UPSIDE_DOWN, 58, 150},
      {"grey paper at the ink threshold",
       {false, 30, 10.0},
       false,
       1,
       0,
       false,
       259.0f,
       BCC_READING_UNDECIDED,
       96,
       104},
      {"colour paper at the ink threshold",
       {false, 30, 10.0},
       false,
       3,
       0,
       false,
       259.0f,
       BCC_READING_UNDECIDED,
       85,
       116},
      {"a few short lines", {false, 3, 0.6}, true, 1, 0, false, 230.25f, BCC_READING_UNDECIDED, 6, 8},
      {"symmetric strokes", {true, 0, 0}, false, 1, 0, false, 230.25f, BCC_READING_UNDECIDED, 93, 79},
      {"no print", {false, 0, 0}, false, 3, 0, false, 230.25f, BCC_READING_UNDECIDED, 6, 5},
  };
  for (const Case& c : cases) {
    synth::SpreadOptions o = Spread(0);
    o.channels = c.channels;
    o.dark_background = false;
    // 1680 rows: the frame's last row (which meets the first pixel of the
    // scan lying sideways) is walked four rows to a vector too.
    if (c.whole) o.canvas_short_in = 11.2;
    synth::SpreadTruth truth;
    synth::Image scan = PrintedSpread(o, c.print, c.upside_down, &truth);
    if (c.channels == 3)  // a tint, so that each channel's weight counts
      for (size_t i = 0; i < scan.pixels.size(); i += 3) {
        scan.pixels[i + 1] = static_cast<uint8_t>(std::max(0, scan.pixels[i + 1] - 3));
        scan.pixels[i + 2] = static_cast<uint8_t>(std::min(255, scan.pixels[i + 2] + 6));
      }
    const synth::Image sideways = TurnedClockwise(scan);
    for (const int pass : {0, 1, 2}) {  // upright; lying sideways, with and without AVX2
      const uint8_t quarter = pass == 0 ? 0 : 3;
      SCOPED_TRACE(testing::Message() << c.name << ", quarter turns " << int{quarter} << ", pass " << pass);
      const synth::Image& im = quarter == 0 ? scan : sideways;
      restore::RestoreFrame frame;
      frame.Set(im.width, im.height, quarter, c.skew);
      restore::Analysis a;
      restore::RestorePlane& plane = a.plane;
      plane.factor = 2;
      plane.dpi = im.dpi / 2.0;
      plane.width = static_cast<uint32_t>(std::ceil(frame.canvas_width / 2));
      plane.height = static_cast<uint32_t>(std::ceil(frame.canvas_height / 2));
      const size_t n = size_t{plane.width} * plane.height;
      ASSERT_TRUE(plane.void_mask.Take(n) && a.ill.paper.Take(n) && a.edges.background.Take(n));
      for (uint32_t j = 0; j < plane.height; ++j)
        for (uint32_t i = 0; i < plane.width; ++i) {
          const size_t at = plane.At(i, j);
          const uint32_t u = i * 8 / plane.width, v = j * 8 / plane.height;  // eighths of the frame
          plane.void_mask[at] = u >= 1 && u < 4 && v >= 5 && v < 7;
          a.edges.background[at] = u >= 4 && u < 7 && v >= 1 && v < 3;
          a.ill.paper[at] = c.paper + 0.125f * static_cast<float>((i + 3 * j) % 8);
        }
      a.ill.has_book = true;
      a.edges.book_first = c.whole ? 0 : truth.book.Left / 2;
      a.edges.book_last = c.whole ? plane.width - 1 : truth.book.Right / 2;
      restore::UprightText r;
      BccCpuAllowAvx2(pass != 2);
      restore::JudgeUprightText(im.pixels.data(), im.channels, frame, plane, a.ill, a.edges, &r);
      BccCpuAllowAvx2(true);
      EXPECT_EQ(r.verdict, c.verdict);
      EXPECT_EQ(r.up_lines, c.up);
      EXPECT_EQ(r.down_lines, c.down);
      const uint32_t votes = r.up_lines + r.down_lines;
      EXPECT_EQ(r.margin, votes ? (double(r.up_lines) - double(r.down_lines)) / votes : 0.0);
    }
  }
}

TEST(Restore, EveryFailedAllocationGivesNoMemory) {
  synth::SpreadOptions o = Spread(1, 80);
  const synth::Image im = synth::MakeSpread(o);
  Result reference;
  RunRestore(im, For(o), &reference);
  ASSERT_TRUE(reference.ok) << reference.r.message;
  for (uint64_t n = 1;; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
    PlatformFailAllocation(n);
    Result res;
    RunRestore(im, For(o), &res);
    const bool reached = PlatformAllocationCount() >= n;
    PlatformFailAllocation(0);
    if (!reached) {
      EXPECT_TRUE(res.ok);
      EXPECT_EQ(res.r.page_count, reference.r.page_count);
      break;
    }
    if (!res.ok) {
      EXPECT_EQ(res.r.status, BCC_RESTORE_NO_MEMORY);
      EXPECT_EQ(res.r.page_count, 0);
      EXPECT_EQ(res.r.model, nullptr);
    }
  }
}

}  // namespace
