// Synthetic open-book scans.
//
//   MakeSpread            one open book on the scanner glass, with its truth
//   SpreadOptionsError    why a set of options cannot be drawn (null when fine)
//   MakeUniform           an image of one grey value
//   MakeNoise             uniform random bytes
//
// Method. The image is drawn in one pass. Every pixel centre is mapped into
// book coordinates: a along the spine (from the book's top edge to its bottom
// edge, centred) and b across it (signed distance from the fold; b < 0 is the
// first page). The book occupies |b| < page width and, along the spine, the
// page height less the curl: near the fold (|b| < curl reach) the outline is
// pulled toward the book's middle by curl * (1 - |b| / reach)^2, and the text
// there is squeezed along a by the same amount. The paper is the paper level
// with a gentle unevenness, darkened toward the fold by the gutter shadow
// depth * (1 - |b| / shadow width)^2. Text is pre-drawn once per page into a
// small ink mask in page coordinates and looked up per pixel. Optional cover
// boards form a straight rectangle around the pages (they show in the notches
// at the fold), and optional page-stack lines run along the outer edges.
// Outside all of it lies the lid or the white background. Everything that
// varies is a function of the seed only, so the same options give the same
// bytes.
#include "synth/synth.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace synth {
namespace {

/// Small, fast, well-mixed integer hash (deterministic on every platform).
inline uint32_t Hash32(uint32_t v) {
  v ^= v >> 16;
  v *= 0x7feb352du;
  v ^= v >> 15;
  v *= 0x846ca68bu;
  v ^= v >> 16;
  return v;
}

/// A deterministic stream of numbers for the layout of the text.
class Rng {
 public:
  explicit Rng(uint32_t seed) : state_(seed * 2654435761u + 0x9e3779b9u) {}
  uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  /// Uniform integer in [lo, hi] (hi >= lo).
  int32_t Range(int32_t lo, int32_t hi) {
    const uint32_t span = static_cast<uint32_t>(hi - lo) + 1u;
    return lo + static_cast<int32_t>(Next() % span);
  }

 private:
  uint32_t state_;
};

/// Ink mask of one page in page coordinates: rows along a (the spine, from
/// the book's top edge), columns along o (distance from the fold outward).
struct PageMask {
  int32_t along = 0;         // a extent (page height in pixels)
  int32_t across = 0;        // o extent (page width in pixels)
  bool o_major = false;      // stored by o then a (so that image rows read it in order)
  std::vector<uint8_t> ink;  // 1 where a stroke is

  std::size_t Index(int32_t a, int32_t o) const {
    return o_major ? static_cast<std::size_t>(o) * static_cast<std::size_t>(along) + static_cast<std::size_t>(a)
                   : static_cast<std::size_t>(a) * static_cast<std::size_t>(across) + static_cast<std::size_t>(o);
  }
  void Fill(int32_t a0, int32_t a1, int32_t o0, int32_t o1) {
    a0 = std::max(a0, 0);
    o0 = std::max(o0, 0);
    a1 = std::min(a1, along);
    o1 = std::min(o1, across);
    for (int32_t a = a0; a < a1; ++a) {
      for (int32_t o = o0; o < o1; ++o) ink[Index(a, o)] = 1;
    }
  }
};

/// Lays out lines of text-like strokes: each line runs along o (away from
/// or toward the fold), lines follow each other along a. Words are runs of
/// glyph cells; a glyph is one or two stems with a bar, sometimes an
/// ascender or descender, all in whole pixels.
void DrawText(PageMask* page, int32_t dpi, double gutter_margin_in, bool from_outer, Rng* rng) {
  const double px_per_in = dpi;
  const auto px = [px_per_in](double inches) { return static_cast<int32_t>(std::lround(inches * px_per_in)); };
  const int32_t margin_top = px(0.75);
  const int32_t margin_bottom = px(0.8);
  const int32_t margin_gutter = px(gutter_margin_in);
  const int32_t margin_outer = px(0.6);
  const int32_t pitch = std::max(px(0.19), 4);  // line to line
  const int32_t xh = std::max(px(0.075), 2);    // x-height
  const int32_t stem = std::max(px(0.011), 1);  // stroke width
  const int32_t cell = std::max(px(0.062), 3);  // glyph advance
  const int32_t word_gap = std::max(px(0.06), 2);
  const int32_t rise = std::max(xh * 3 / 5, 1);  // ascender / descender length

  // Lines are laid out in reading order from where they start: the gutter
  // on a right-hand page, the outer edge on a left-hand one.
  const int32_t across = page->across;
  const auto fill = [page, from_outer, across](int32_t a0, int32_t a1, int32_t r0, int32_t r1) {
    if (from_outer) {
      page->Fill(a0, a1, across - r1, across - r0);
    } else {
      page->Fill(a0, a1, r0, r1);
    }
  };
  const int32_t o_begin = from_outer ? margin_outer : margin_gutter;
  const int32_t o_end = page->across - (from_outer ? margin_gutter : margin_outer);
  if (o_end - o_begin < cell * 4) return;
  // The first line of a page is a heading in bold, larger glyphs (dark
  // enough to stay dark when the page is reduced to 75 dpi); body lines follow.
  int32_t line = 0;
  int32_t a = margin_top + rise * 2;
  while (true) {
    const bool heading = line == 0;
    const int32_t lxh = heading ? xh * 8 / 5 : xh;
    const int32_t lstem = heading ? std::max(stem * 3, 2) : stem;
    const int32_t lcell = heading ? cell * 8 / 5 : cell;
    const int32_t lrise = heading ? rise * 8 / 5 : rise;
    if (a + lxh + lrise >= page->along - margin_bottom) break;
    // Paragraph ends leave a short line now and then; a heading is a few words.
    const bool short_line = heading || rng->Range(0, 9) == 0;
    const int32_t line_end = short_line ? o_begin + (o_end - o_begin) * rng->Range(20, 70) / 100 : o_end;
    int32_t o = o_begin + ((line % 7 == 1) ? cell * 3 : 0);  // indent
    while (o < line_end) {
      const int32_t letters = rng->Range(1, 9);
      if (o + letters * lcell * 5 / 4 > line_end) break;
      for (int32_t k = 0; k < letters; ++k) {
        // Proportional glyphs: bodies of 0.5 to 1.1 cells, a small space after.
        const int32_t w = std::max(lcell * rng->Range(50, 110) / 100, 2 * lstem + 1);
        const uint32_t kind = rng->Next() % 8;
        // Left stem (all glyphs), right stem for most.
        fill(a, a + lxh, o, o + lstem);
        if (kind != 1 && kind != 6) fill(a, a + lxh, o + w - lstem, o + w);
        // Bars across the body.
        if (kind == 0 || kind == 2 || kind == 5) fill(a, a + lstem, o, o + w);
        if (kind == 0 || kind == 3 || kind == 5) fill(a + lxh - lstem, a + lxh, o, o + w);
        if (kind == 4) fill(a + lxh / 2, a + lxh / 2 + lstem, o, o + w);
        // Ascender (toward the book's top edge) or descender.
        if (kind == 6) fill(a - lrise, a, o, o + lstem);
        if (kind == 7) fill(a + lxh, a + lxh + lrise, o + w - lstem, o + w);
        o += w + std::max(lcell / 5, 1);
      }
      o += word_gap + rng->Range(0, word_gap / 2);
    }
    a += heading ? pitch * 2 : pitch;
    ++line;
  }
}

constexpr double kPi = 3.14159265358979323846;
constexpr std::size_t kWaveSize = 4096;

// Sine and cosine from plain multiplications and additions (IEEE double,
// evaluated the same way everywhere), so that the drawing does not depend on
// the platform's maths library: the same options give the same bytes on
// every system. Accurate to about 1e-16 for |x| <= pi / 2.
double SinSmall(double x) {
  const double x2 = x * x;
  double term = 1.0;
  // Horner form of x (1 - x^2/(2*3) (1 - x^2/(4*5) (1 - ...))), 11 terms.
  for (int k = 21; k >= 3; k -= 2) term = 1.0 - term * x2 / (static_cast<double>(k) * (k - 1));
  return x * term;
}
double CosSmall(double x) {
  const double x2 = x * x;
  double term = 1.0;
  for (int k = 20; k >= 2; k -= 2) term = 1.0 - term * x2 / (static_cast<double>(k) * (k - 1));
  return term;
}

/// Index into a table of one period for a phase counted in table steps.
inline std::size_t Wave(double steps) {
  return static_cast<std::size_t>(static_cast<int64_t>(std::floor(steps))) & (kWaveSize - 1);
}

/// Largest page, in pixels, that the generator draws (its ink mask is one
/// byte per pixel).
constexpr double kMaxPagePixels = 268435456.0;

int32_t Pixels(double inches, int32_t dpi) {
  return static_cast<int32_t>(std::lround(inches * static_cast<double>(dpi)));
}

/// Where the book lies: sizes in whole pixels, the centre and the rotation.
struct Geometry {
  bool upright = false;
  int32_t width = 0, height = 0;  // canvas
  int32_t spine = 0;              // page height along the spine
  int32_t page_w = 0;             // one page across the spine
  double curl = 0, reach = 0, inv_reach = 0, half = 0;
  int32_t long_c = 0;     // the fold (image column or row)
  double cx = 0, cy = 0;  // book centre
  double cs = 1, sn = 0;  // rotation
};

Geometry MakeGeometry(const SpreadOptions& o) {
  Geometry g;
  const int32_t dpi = o.dpi;
  g.upright = o.orientation == 0;
  g.width = Pixels(g.upright ? o.canvas_long_in : o.canvas_short_in, dpi);
  g.height = Pixels(g.upright ? o.canvas_short_in : o.canvas_long_in, dpi);
  // Book geometry in whole pixels: the spine length (page height) and one
  // page's width across the spine.
  g.spine = Pixels(o.page_height_in, dpi);
  g.page_w = Pixels(o.page_width_in, dpi);
  g.curl = o.curl_in * dpi;
  g.reach = o.curl_reach_in * dpi;
  g.half = g.spine / 2.0;
  g.inv_reach = g.reach > 0.0 ? 1.0 / g.reach : 0.0;
  // Book centre: the fold lies on a pixel boundary (the first row/column of
  // the second page is the fold), the spine ends on pixel boundaries.
  g.long_c = (g.upright ? g.width : g.height) / 2 + Pixels(o.offset_long_in, dpi);
  const int32_t short_c = (g.upright ? g.height : g.width) / 2 + Pixels(o.offset_short_in, dpi);
  // Along the spine the centre is at spine_start + spine / 2.
  const int32_t spine_start = short_c - g.spine / 2;
  const double centre_a = spine_start + g.half;  // image coordinate across the fold direction
  const double centre_b = g.long_c;              // the fold
  g.cx = g.upright ? centre_b : centre_a;
  g.cy = g.upright ? centre_a : centre_b;
  const double theta = o.skew_deg * kPi / 180.0;
  g.cs = CosSmall(theta);  // |theta| <= pi / 4
  g.sn = SinSmall(theta);
  return g;
}

/// Ink masks of the two pages (row along a from the top edge, column along
/// o from the fold). The left-hand page is the second one lying down, the
/// first one upright.
void DrawPages(const SpreadOptions& o, PageMask pages[2]) {
  const Geometry g = MakeGeometry(o);
  Rng rng(o.seed);
  for (int k = 0; k < 2; ++k) {
    PageMask& p = pages[k];
    p.along = std::max(g.spine, 0);
    p.across = std::max(g.page_w, 0);
    p.o_major = !g.upright;  // lying book: a runs along the image rows
    p.ink.assign(static_cast<std::size_t>(p.along) * static_cast<std::size_t>(p.across), 0);
    const bool left_hand = g.upright ? k == 0 : k == 1;
    if (o.text) DrawText(&p, o.dpi, o.gutter_margin_in, left_hand, &rng);
  }
}

/// Gentle unevenness of the paper: a few levels, slow in both directions.
/// A sine table of one period (kWaveSize steps) of amplitude 2 levels.
struct Uneven {
  std::vector<double> table;
  double phase1 = 0, phase2 = 0, a_scale = 0, b_scale = 0;
  double At(double a, double b) const {
    return table[Wave(a * a_scale + phase1)] + 0.75 * table[Wave(b * b_scale + phase2)];
  }
};

Uneven MakeUneven(const SpreadOptions& o) {
  Uneven u;
  std::vector<double>& uneven = u.table;
  uneven.resize(kWaveSize);
  // The first quarter directly, the rest by symmetry.
  const std::size_t quarter = kWaveSize / 4;
  for (std::size_t i = 0; i <= quarter; ++i)
    uneven[i] = 2.0 * SinSmall(static_cast<double>(i) * (2.0 * kPi / kWaveSize));
  for (std::size_t i = quarter + 1; i < 2 * quarter; ++i) uneven[i] = uneven[2 * quarter - i];
  for (std::size_t i = 2 * quarter; i < kWaveSize; ++i) uneven[i] = -uneven[i - 2 * quarter];
  u.phase1 = Hash32(o.seed ^ 0x51ed27u) % kWaveSize;
  u.phase2 = Hash32(o.seed ^ 0xa3c59u) % kWaveSize;
  u.a_scale = kWaveSize / (5.3 * o.dpi);  // periods of 5.3 and 3.7 inches
  u.b_scale = kWaveSize / (3.7 * o.dpi);
  return u;
}

/// Sign of b (the signed distance from the fold) on a page: -1 on the first.
double PageSign(const Geometry& g, int reading_page) {
  // Upright: the first page is the left-hand one; lying: the right-hand one.
  const bool first = g.upright ? reading_page == 0 : reading_page == 1;
  return first ? -1.0 : 1.0;
}

/// What the shading of a pixel needs besides its place, fixed for the image.
struct Shading {
  const SpreadOptions* o;
  const Geometry* g;
  const PageMask* pages;  // the first and the second page
  const Uneven* uneven;
  double shadow_w, inv_shadow_w;  // the gutter shadow's reach from the fold
  double cover;                   // the boards showing around the pages
  int32_t bg_level, ink_level, paper;
  double edge_shadow_w;            // cast shadow on a white background
  double stack_pitch, stack_band;  // page-stack lines along the outer edge
};

Shading MakeShading(const SpreadOptions& o, const Geometry& g, const PageMask pages[2], const Uneven& uneven) {
  Shading s;
  s.o = &o;
  s.g = &g;
  s.pages = pages;
  s.uneven = &uneven;
  const int32_t dpi = o.dpi;
  s.shadow_w = o.shadow_width_in * dpi;
  s.inv_shadow_w = s.shadow_w > 0.0 ? 1.0 / s.shadow_w : 0.0;  // used only where ob < shadow_w
  s.cover = o.cover_in * dpi;
  s.bg_level = o.lid_level >= 0 ? o.lid_level : o.dark_background ? 30 : 250;
  s.ink_level = 38;
  s.paper = o.paper_level;
  s.edge_shadow_w = 0.06 * dpi;
  s.stack_pitch = std::max(0.02 * dpi, 2.0);
  s.stack_band = o.stack_lines * s.stack_pitch;
  return s;
}

/// The level outside the pages (out > 0 past their edge, at a along the spine
/// and ob from the fold): the cover boards where they show (*boards set), else
/// the background, on a white one with a thin shadow cast by the book.
int32_t OutsideLevel(const Shading& s, double a, double ob, double out, bool* boards) {
  const SpreadOptions& o = *s.o;
  const Geometry& g = *s.g;
  const double out_book = s.cover > 0.0 ? std::max(std::fabs(a) - (g.half + s.cover), ob - (g.page_w + s.cover)) : out;
  if (out_book < 0.0) {
    *boards = true;
    return o.cover_level;
  }
  int32_t v = s.bg_level;
  if (!o.dark_background && out_book < s.edge_shadow_w) {
    const double u = 1.0 - out_book / s.edge_shadow_w;
    v -= static_cast<int32_t>(90.0 * u * u);
  }
  return v;
}

/// The level on a page at a along the spine and b from the fold (ob = |b|),
/// where the outline is pulled in by pull and the page reaches lim_a along
/// the spine: the uneven paper, the page-stack lines, the text squeezed near
/// the fold like the outline, and the gutter shadow.
int32_t PageLevel(const Shading& s, double a, double b, double ob, double pull, double lim_a) {
  const SpreadOptions& o = *s.o;
  const Geometry& g = *s.g;
  const Uneven& uneven = *s.uneven;
  double level = s.paper + uneven.table[Wave(a * uneven.a_scale + uneven.phase1)] +
                 0.75 * uneven.table[Wave(b * uneven.b_scale + uneven.phase2)];
  if (s.stack_band > 0.0 && g.page_w - ob < s.stack_band) {
    const double d = (g.page_w - ob) / s.stack_pitch;
    if (d - std::floor(d) < 0.4) level -= 45.0;
  }
  const PageMask& pm = s.pages[b < 0.0 ? 0 : 1];
  const double a_page = (pull == 0.0 ? a : lim_a > 0.0 ? a * (g.half / lim_a) : 0.0) + g.half;
  const auto ai = static_cast<int32_t>(a_page);
  const auto oi = static_cast<int32_t>(ob);
  if (ai >= 0 && ai < pm.along && oi < pm.across && pm.ink[pm.Index(ai, oi)]) {
    level = s.ink_level;
  }
  // The light falls off toward the fold.
  if (ob < s.shadow_w) {
    const double u = 1.0 - ob * s.inv_shadow_w;
    level *= 1.0 - (o.shadow_depth * u * u) / std::max(s.paper, 1);
  }
  return level > 0.0 ? static_cast<int32_t>(level + 0.5) : 0;
}

/// Writes level v at pixel x of a row: grey, or colour with red raised by
/// tint / 2 and blue lowered by tint.
inline void PutPixel(uint8_t* row, int32_t x, uint8_t ch, int32_t v, int32_t tint) {
  if (ch == 1) {
    row[x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    return;
  }
  uint8_t* p = row + static_cast<std::size_t>(x) * 3;
  p[0] = static_cast<uint8_t>(std::clamp(v + tint / 2, 0, 255));
  p[1] = static_cast<uint8_t>(std::clamp(v, 0, 255));
  p[2] = static_cast<uint8_t>(std::clamp(v - tint, 0, 255));
}

/// The rectangles the drawn pixels cover (right and bottom exclusive), for
/// the truth: the book, its first and second page, the boards where they show.
struct DrawnBoxes {
  enum Box { kBook, kFirst, kSecond, kBoards };
  uint32_t box[4][4];  // [box][left, right, top, bottom]

  DrawnBoxes() {
    for (auto& b : box) {
      b[0] = std::numeric_limits<uint32_t>::max();
      b[1] = 0;
      b[2] = std::numeric_limits<uint32_t>::max();
      b[3] = 0;
    }
  }
  void Mark(Box k, uint32_t x, uint32_t y) {
    box[k][0] = std::min(box[k][0], x);
    box[k][1] = std::max(box[k][1], x + 1);
    box[k][2] = std::min(box[k][2], y);
    box[k][3] = std::max(box[k][3], y + 1);
  }
  BccPageRect Rect(Box k) const {
    BccPageRect r;
    if (box[k][1] > 0) {
      r.Left = box[k][0];
      r.Right = box[k][1];
      r.Top = box[k][2];
      r.Bottom = box[k][3];
    }
    return r;
  }
};

void FillTruth(const DrawnBoxes& drawn, const SpreadOptions& o, const Geometry& g, SpreadTruth* truth) {
  truth->book = drawn.Rect(DrawnBoxes::kBook);
  // The cover rectangle encloses the pages and the boards around them.
  truth->cover = drawn.Rect(DrawnBoxes::kBook);
  if (drawn.box[DrawnBoxes::kBoards][1] > 0) {
    const BccPageRect boards = drawn.Rect(DrawnBoxes::kBoards);
    BccPageRect& c = truth->cover;
    if (c.Right == 0) {
      c = boards;
    } else {
      c.Left = std::min(c.Left, boards.Left);
      c.Right = std::max(c.Right, boards.Right);
      c.Top = std::min(c.Top, boards.Top);
      c.Bottom = std::max(c.Bottom, boards.Bottom);
    }
  }
  truth->page_first = drawn.Rect(DrawnBoxes::kFirst);
  truth->page_second = drawn.Rect(DrawnBoxes::kSecond);
  const int32_t extent = g.upright ? g.width : g.height;
  truth->fold = static_cast<uint32_t>(std::clamp(g.long_c, 0, extent - 1));
  truth->paper_level = o.paper_level;
}

}  // namespace

const char* SpreadOptionsError(const SpreadOptions& o) {
  if (o.dpi < 10 || o.dpi > 2400) return "dpi must lie in 10..2400";
  if (o.orientation != 0 && o.orientation != 1) return "orientation must be 0 or 1";
  if (o.channels != 1 && o.channels != 3) return "channels must be 1 or 3";
  const auto bad = [](double v, double lo, double hi) { return !(v >= lo && v <= hi); };
  if (bad(o.canvas_long_in, 0.5, 100.0) || bad(o.canvas_short_in, 0.5, 100.0))
    return "canvas sides must lie in 0.5..100 inches";
  if (bad(o.page_width_in, 0.0, 100.0) || bad(o.page_height_in, 0.0, 100.0))
    return "page sides must lie in 0..100 inches";
  if (bad(o.offset_long_in, -100.0, 100.0) || bad(o.offset_short_in, -100.0, 100.0))
    return "offsets must lie in -100..100 inches";
  if (bad(o.skew_deg, -45.0, 45.0)) return "skew must lie in -45..45 degrees";
  if (o.shadow_depth < 0 || o.shadow_depth > 255) return "shadow depth must lie in 0..255";
  if (bad(o.shadow_width_in, 0.0, 100.0)) return "shadow width must lie in 0..100 inches";
  if (bad(o.curl_in, 0.0, 100.0) || bad(o.curl_reach_in, 0.0, 100.0))
    return "curl and curl reach must lie in 0..100 inches";
  if (o.curl_in * 2.0 >= o.page_height_in && o.page_height_in > 0.0)
    return "curl must be less than half the page height";
  if (o.stack_lines < 0 || o.stack_lines > 64) return "stack lines must lie in 0..64";
  if (o.noise < 0 || o.noise > 20) return "noise must lie in 0..20";
  if (bad(o.cover_in, 0.0, 10.0)) return "cover must lie in 0..10 inches";
  if (bad(o.gutter_margin_in, 0.0, 10.0)) return "gutter margin must lie in 0..10 inches";
  if (o.lid_level < -1 || o.lid_level > 255) return "lid level must lie in 0..255 (or -1)";
  const double w = static_cast<double>(Pixels(o.orientation == 0 ? o.canvas_long_in : o.canvas_short_in, o.dpi));
  const double h = static_cast<double>(Pixels(o.orientation == 0 ? o.canvas_short_in : o.canvas_long_in, o.dpi));
  if (w < 1.0 || h < 1.0) return "canvas has no pixels";
  if (w * h * o.channels > 2147483647.0) return "canvas too large (more than 2^31 bytes)";
  // Each page's ink mask holds one byte per page pixel.
  const double page_px = static_cast<double>(Pixels(o.page_width_in, o.dpi)) * Pixels(o.page_height_in, o.dpi);
  if (page_px > kMaxPagePixels) return "pages too large (more than 2^28 pixels each)";
  return nullptr;
}

Image MakeUniform(uint32_t width, uint32_t height, uint8_t value, int32_t dpi, uint8_t channels) {
  Image im;
  im.width = width;
  im.height = height;
  im.channels = channels;
  im.dpi = dpi;
  im.pixels.assign(std::size_t{width} * height * channels, value);
  return im;
}

Image MakeNoise(uint32_t width, uint32_t height, uint32_t seed, int32_t dpi, uint8_t channels) {
  Image im = MakeUniform(width, height, 0, dpi, channels);
  uint32_t s = seed * 2654435761u + 1u;
  for (auto& p : im.pixels) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    p = static_cast<uint8_t>(s >> 24);
  }
  return im;
}

Image MakeSpread(const SpreadOptions& o, SpreadTruth* truth) {
  if (truth) *truth = SpreadTruth{};
  if (SpreadOptionsError(o) != nullptr) return Image{};

  const Geometry g = MakeGeometry(o);
  const int32_t width = g.width;
  const int32_t height = g.height;
  const uint8_t ch = o.channels;
  Image im;
  im.width = static_cast<uint32_t>(width);
  im.height = static_cast<uint32_t>(height);
  im.channels = ch;
  im.dpi = o.dpi;
  im.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * ch);

  PageMask pages[2];
  DrawPages(o, pages);
  const Uneven uneven = MakeUneven(o);
  const Shading shading = MakeShading(o, g, pages, uneven);
  const auto noise_span = static_cast<uint32_t>(2 * o.noise + 1);
  const uint32_t noise_seed = Hash32(o.seed * 0x9e3779b1u + 17u);
  DrawnBoxes drawn;

  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = im.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * ch;
    const double dy = (y + 0.5) - g.cy;
    for (int32_t x = 0; x < width; ++x) {
      const double dx = (x + 0.5) - g.cx;
      // Into the book's frame (rotate by -theta).
      const double rx = dx * g.cs + dy * g.sn;
      const double ry = -dx * g.sn + dy * g.cs;
      const double a = g.upright ? ry : rx;  // along the spine, centred
      const double b = g.upright ? rx : ry;  // across the spine, from the fold
      const double ob = std::fabs(b);
      double pull = 0.0;
      if (ob < g.reach) {
        const double u = 1.0 - ob * g.inv_reach;  // inv_reach is used only where ob < reach
        pull = g.curl * u * u;
      }
      const double lim_a = g.half - pull;
      const double out = std::max(std::fabs(a) - lim_a, ob - g.page_w);  // > 0 outside the book
      const uint32_t n =
          Hash32(static_cast<uint32_t>(y) * 0x01000193u ^ static_cast<uint32_t>(x) * 0x9e3779b1u ^ noise_seed);
      const auto noise = static_cast<int32_t>((uint64_t{n} * noise_span) >> 32) - o.noise;  // -noise..noise
      int32_t v;
      int32_t tint = 0;  // blue lowered on paper, a faint warm tone
      const auto ux = static_cast<uint32_t>(x), uy = static_cast<uint32_t>(y);
      if (out >= 0.0) {
        bool boards = false;
        v = OutsideLevel(shading, a, ob, out, &boards);
        if (boards) drawn.Mark(DrawnBoxes::kBoards, ux, uy);
      } else {
        const bool first = b < 0.0;
        drawn.Mark(DrawnBoxes::kBook, ux, uy);
        drawn.Mark(first ? DrawnBoxes::kFirst : DrawnBoxes::kSecond, ux, uy);
        v = PageLevel(shading, a, b, ob, pull, lim_a);
        tint = 4;
      }
      PutPixel(row, x, ch, v + noise, tint);
    }
  }

  if (truth) FillTruth(drawn, o, g, truth);
  return im;
}

bool MakeFlatPages(const SpreadOptions& o, Image pages[2]) {
  pages[0] = Image{};
  pages[1] = Image{};
  if (SpreadOptionsError(o) != nullptr) return false;
  const Geometry g = MakeGeometry(o);
  if (g.spine <= 0 || g.page_w <= 0) return false;
  PageMask masks[2];
  DrawPages(o, masks);
  const Uneven uneven = MakeUneven(o);
  const double stack_pitch = std::max(0.02 * o.dpi, 2.0);
  const double stack_band = o.stack_lines * stack_pitch;
  for (int k = 0; k < 2; ++k) {
    Image& im = pages[k];
    im.width = static_cast<uint32_t>(g.page_w);
    im.height = static_cast<uint32_t>(g.spine);
    im.channels = o.channels;
    im.dpi = o.dpi;
    im.pixels.resize(static_cast<std::size_t>(im.width) * im.height * im.channels);
    const double sign = PageSign(g, k);
    const PageMask& pm = masks[sign < 0 ? 0 : 1];
    for (int32_t v = 0; v < g.spine; ++v) {
      for (int32_t u = 0; u < g.page_w; ++u) {
        // Distance from the fold: the left-hand page's fold is its right edge.
        const int32_t oi = k == 0 ? g.page_w - 1 - u : u;
        const double ob = oi + 0.5;
        double level = o.paper_level + uneven.At(v + 0.5 - g.half, sign * ob);
        if (stack_band > 0.0 && g.page_w - ob < stack_band) {
          const double d = (g.page_w - ob) / stack_pitch;
          if (d - std::floor(d) < 0.4) level -= 45.0;
        }
        if (pm.ink[pm.Index(v, oi)]) level = 38;
        const auto lv = static_cast<int32_t>(level + 0.5);
        uint8_t* p =
            im.pixels.data() + (static_cast<std::size_t>(v) * im.width + static_cast<std::size_t>(u)) * im.channels;
        if (im.channels == 1) {
          p[0] = static_cast<uint8_t>(std::clamp(lv, 0, 255));
        } else {
          p[0] = static_cast<uint8_t>(std::clamp(lv + 2, 0, 255));
          p[1] = static_cast<uint8_t>(std::clamp(lv, 0, 255));
          p[2] = static_cast<uint8_t>(std::clamp(lv - 4, 0, 255));
        }
      }
    }
  }
  return true;
}

void FlatToScan(const SpreadOptions& o, int page, double u, double v, double* x, double* y) {
  const Geometry g = MakeGeometry(o);
  const double ob = page == 0 ? g.page_w - u : u;
  const double b = PageSign(g, page) * ob;
  double pull = 0.0;
  if (std::fabs(b) < g.reach) {
    const double t = 1.0 - std::fabs(b) * g.inv_reach;
    pull = g.curl * t * t;
  }
  const double a = (v - g.half) * (g.half - pull) / g.half;
  const double rx = g.upright ? b : a;
  const double ry = g.upright ? a : b;
  *x = g.cx + rx * g.cs - ry * g.sn;
  *y = g.cy + rx * g.sn + ry * g.cs;
}

int ScanToFlat(const SpreadOptions& o, double x, double y, double* u, double* v) {
  const Geometry g = MakeGeometry(o);
  const double dx = x - g.cx, dy = y - g.cy;
  const double rx = dx * g.cs + dy * g.sn;
  const double ry = -dx * g.sn + dy * g.cs;
  const double a = g.upright ? ry : rx;
  const double b = g.upright ? rx : ry;
  const double ob = std::fabs(b);
  double pull = 0.0;
  if (ob < g.reach) {
    const double t = 1.0 - ob * g.inv_reach;
    pull = g.curl * t * t;
  }
  const double lim_a = g.half - pull;
  const double first_sign = -1.0;
  const bool first = b < 0.0;
  // Reading page: upright, the first page is the left-hand one.
  const int page = (first == g.upright) ? 0 : 1;
  (void)first_sign;
  *u = page == 0 ? g.page_w - ob : ob;
  *v = (lim_a > 0.0 ? a * (g.half / lim_a) : 0.0) + g.half;
  const bool inside = std::fabs(a) < lim_a && ob < g.page_w;
  return inside ? page : -1;
}

}  // namespace synth
