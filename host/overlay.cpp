// A picture of one analysis (see overlay.h).
//
// Method. The scan is box-averaged straight into a 32-bpp Leptonica image of
// about kHostOverlayLongSide pixels on its long side; everything is drawn on
// it with Leptonica's line and box renderers and its built-in bitmap font.
// Positions of the analysis (reduced pixels) go to full-resolution pixels as
// x * f + f / 2, the centre of the reduced pixel, and from there to the
// picture; every position is clamped into a band around the picture first,
// so that the numbers of a failed analysis still draw (at the border).
#include "overlay.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <vector>

#include "analysis_two_page/boundary.h"
#include "correction/outline.h"
#include "image_io.h"
#include "script/bitmap_data.h"
#include "pix_ptr.h"

namespace {

constexpr uint32_t kMinWidth = 1200;    ///< room for the caption lines
constexpr uint32_t kStripHeight = 130;  ///< each profile strip (upright book)
constexpr uint32_t kLineStep = 24;      ///< caption line spacing
constexpr uint32_t kCaptionLines = 10;
// 10 * 24 + 16 = 256 rows. The fullest caption, for a turned book, takes seven text lines and two
// legend lines, so one more line still fits; past ten, kCaptionLines has to grow or the text runs
// off the bottom.
constexpr uint32_t kCaptionHeight = kCaptionLines * kLineStep + 16;
constexpr l_int32 kFontSize = 6;

struct Rgb {
  uint8_t r, g, b;
};
constexpr Rgb kMbrColour{255, 215, 0};
constexpr Rgb kLeftPageColour{0, 220, 255};
constexpr Rgb kRightPageColour{255, 0, 255};
constexpr Rgb kFoldColour{255, 0, 0};
// The index is the quadrant number q: the line table in DrawBoundaries, Quadrant[q] of the outline
// points and the legend of CaptionTwoPage rely on this same order.
constexpr Rgb kQuadrantColour[4] = {{0, 190, 0}, {0, 60, 255}, {255, 128, 0}, {128, 0, 200}};  // UR UL LR LL
constexpr Rgb kOutlineColour{255, 255, 255};
constexpr Rgb kOutlineEdge{0, 0, 0};
constexpr Rgb kSpanTint{0, 200, 120};
constexpr Rgb kProfileColour[2] = {{0, 60, 255}, {255, 128, 0}};  // top, bottom
constexpr Rgb kPaperColour{128, 128, 128};
constexpr Rgb kText{0, 0, 0};

// bmfDestroy wants the address of a pointer, which it sets to null; that happens to the local copy
// b. unique_ptr does not call the deleter for null, so a font that could not be made needs no
// special case.
struct BmfDeleter {
  void operator()(L_BMF* b) const { bmfDestroy(&b); }
};
using BmfPtr = std::unique_ptr<L_BMF, BmfDeleter>;

// Leptonica keeps red in the top byte of a 32-bit pixel word, then green, then blue; the low byte
// is left 0. kMbrColour {255, 215, 0} becomes 0xFFD70000.
l_uint32 Pixel(Rgb c) { return (l_uint32{c.r} << 24) | (l_uint32{c.g} << 16) | (l_uint32{c.b} << 8); }

/// Positions of the analysis on the picture.
class Mapper {
 public:
  // width and height are those of the full-resolution scan, not of the picture. Zero sizes and an
  // f that is not positive become 1, so that the divisions below are defined even for the numbers
  // of a failed analysis.
  Mapper(uint32_t width, uint32_t height, int32_t f, const HostOverlayLayout& layout)
      : width_(width ? width : 1), height_(height ? height : 1), f_(f > 0 ? f : 1), layout_(layout) {}
  /// A full-resolution column or row to the picture.
  l_int32 FullX(int64_t x) const { return Clamp(x * layout_.scanWidth / width_); }
  // The strip offset is added after scaling, so it is in picture rows. With a scan 2400 high drawn
  // 1200 high below a 130-row strip, full row 402 lands at 130 + 402 * 1200 / 2400 = 331.
  l_int32 FullY(int64_t y) const { return Clamp(layout_.scanTop + y * layout_.scanHeight / height_); }
  /// A reduced column or row (the centre of its reduced pixel) to the picture.
  l_int32 X(int64_t x) const { return FullX(x * f_ + f_ / 2); }
  // Reduced row 100 with f = 4 is full row 100 * 4 + 2 = 402, the middle of the four rows it
  // stands for.
  l_int32 Y(int64_t y) const { return FullY(y * f_ + f_ / 2); }

 private:
  // Clamping comes before the narrowing to 32 bits, where a huge value would wrap to a misleading
  // place. Results may still lie outside the picture, so code that writes pixels itself must clip
  // again, as Fill and DrawOutlineSpans do.
  static l_int32 Clamp(int64_t v) { return static_cast<l_int32>(std::clamp<int64_t>(v, -64, 1 << 20)); }
  // Held in 64 bits so that position times picture size, and position times f, are not computed in
  // 32 bits.
  int64_t width_, height_, f_;
  HostOverlayLayout layout_;
};

void Line(PIX* pix, l_int32 x0, l_int32 y0, l_int32 x1, l_int32 y1, l_int32 width, Rgb c) {
  pixRenderLineArb(pix, x0, y0, x1, y1, width, c.r, c.g, c.b);
}

/// A rectangle from its first to its last column and row (both drawn).
void Frame(PIX* pix, l_int32 left, l_int32 top, l_int32 right, l_int32 bottom, l_int32 width, Rgb c) {
  Line(pix, left, top, right, top, width, c);
  Line(pix, right, top, right, bottom, width, c);
  Line(pix, right, bottom, left, bottom, width, c);
  Line(pix, left, bottom, left, top, width, c);
}

// Writes the pixel words directly, which needs a 32-bpp image: there one word is one pixel and wpl
// steps one row. The loop bounds clip the rectangle to the picture, and a width or height of 0 or
// less draws nothing.
void Fill(PIX* pix, l_int32 x, l_int32 y, l_int32 w, l_int32 h, Rgb c) {
  const l_int32 pw = pixGetWidth(pix), ph = pixGetHeight(pix), wpl = pixGetWpl(pix);
  l_uint32* data = pixGetData(pix);
  for (l_int32 yy = std::max(y, 0); yy < std::min(y + h, ph); ++yy)
    for (l_int32 xx = std::max(x, 0); xx < std::min(x + w, pw); ++xx) data[yy * wpl + xx] = Pixel(c);
}

/// A filled square with a black rim at (x, y).
void Marker(PIX* pix, l_int32 x, l_int32 y, l_int32 half, Rgb c) {
  // The black square goes first and is one pixel larger on each side; the coloured one then leaves
  // its rim showing. For half = 5 that is 13 x 13 black under 11 x 11 colour.
  Fill(pix, x - half - 1, y - half - 1, 2 * half + 3, 2 * half + 3, kOutlineEdge);
  Fill(pix, x - half, y - half, 2 * half + 1, 2 * half + 1, c);
}

/// Text with its baseline at y; the text is cut at the right border.
void Text(PIX* pix, L_BMF* bmf, l_int32 x, l_int32 y, const std::string& text, Rgb c = kText, l_int32* end = nullptr) {
  l_int32 width = 0, overflow = 0;
  // Without a font nothing is drawn and width stays 0, so *end is just x; Legend then still sets
  // its swatches side by side.
  if (bmf) pixSetTextline(pix, bmf, text.c_str(), Pixel(c), x, y, &width, &overflow);
  if (end) *end = x + width;
}

/// Legend entries on one line: a swatch in the colour, then its name.
void Legend(PIX* pix, L_BMF* bmf, l_int32 y, const std::vector<std::pair<Rgb, std::string>>& entries) {
  l_int32 x = 10;
  for (const auto& [colour, name] : entries) {
    // The swatch stands on the text's baseline: black covers rows y - 14 to y - 1, and the colour
    // drawn inside leaves a rim of one pixel.
    Fill(pix, x - 1, y - 14, 30, 14, kOutlineEdge);
    Fill(pix, x, y - 13, 28, 12, colour);
    l_int32 end = x + 34;
    Text(pix, bmf, x + 34, y, name, kText, &end);
    // The next entry starts 18 pixels after the measured end of this name, so entries need no
    // fixed column width.
    x = end + 18;
  }
}

// The attribute lets the compiler check the arguments against the format string, whose mistakes
// would otherwise be undefined behaviour at run time.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  // vsnprintf cuts at 511 characters and still ends the string with a zero, so an overlong line is
  // shortened, not overrun.
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

/// The scan box-averaged into the picture at the layout's place.
void DrawScan(PIX* pix, const BitmapData& image, const HostOverlayLayout& layout) {
  const uint32_t w = image.Width(), h = image.Height(), sw = layout.scanWidth, sh = layout.scanHeight;
  const uint8_t* src = image.Pixels();
  const l_int32 wpl = pixGetWpl(pix);
  l_uint32* data = pixGetData(pix);
  // Source column where each picture column begins, with one extra entry for the end of the last.
  // For 2400 columns drawn as 1200, x0[5] = 10 and x0[6] = 12, so picture column 5 averages
  // columns 10 and 11. sw must not be 0; HostOverlaySize gives at least 1.
  std::vector<uint32_t> x0(sw + 1);
  for (uint32_t x = 0; x <= sw; ++x) x0[x] = static_cast<uint32_t>(uint64_t{x} * w / sw);
  for (uint32_t y = 0; y < sh; ++y) {
    const uint32_t ya = static_cast<uint32_t>(uint64_t{y} * h / sh);
    // At least one source row is taken. When a small scan is enlarged, two neighbouring picture
    // rows can start at the same source row, and the box would otherwise be empty and n below 0.
    // The columns are treated the same way.
    const uint32_t yb = std::max(ya + 1, static_cast<uint32_t>(uint64_t{y + 1} * h / sh));
    l_uint32* row = data + size_t(layout.scanTop + y) * size_t(wpl);
    for (uint32_t x = 0; x < sw; ++x) {
      const uint32_t xa = x0[x], xb = std::max(xa + 1, x0[x + 1]);
      uint64_t sum[3] = {0, 0, 0};
      for (uint32_t yy = ya; yy < yb; ++yy) {
        // Assumes rows of exactly 3 * w bytes without padding, which HostWriteOverlay checks
        // before it calls this.
        const uint8_t* p = src + (size_t{yy} * w + xa) * 3;
        for (uint32_t xx = xa; xx < xb; ++xx, p += 3) {
          sum[0] += p[0];
          sum[1] += p[1];
          sum[2] += p[2];
        }
      }
      const uint64_t n = uint64_t{yb - ya} * (xb - xa);
      row[x] =
          Pixel({static_cast<uint8_t>(sum[0] / n), static_cast<uint8_t>(sum[1] / n), static_cast<uint8_t>(sum[2] / n)});
    }
  }
}

const char* YesNo(int32_t v) { return v ? "yes" : "no"; }

// The coordinates are printed even when the point was not found, with the flag beside them, so
// that a fallback position can be told from a found one.
std::string Point(const BccFoldingPoints& p, int side) {
  return Format("(%d, %d%s)", p.X[side], p.Y[side], p.Found[side] ? "" : ", Found 0");
}

/// The fold line between its two points, each point marked.
void DrawFold(PIX* pix, const Mapper& m, const BccFoldingPoints& fold) {
  // Drawn whatever the Found flags say; only the caption shows them. The markers follow the line
  // so that they lie on top of its ends.
  Line(pix, m.X(fold.X[0]), m.Y(fold.Y[0]), m.X(fold.X[1]), m.Y(fold.Y[1]), 2, kFoldColour);
  for (int side = 0; side < 2; ++side) Marker(pix, m.X(fold.X[side]), m.Y(fold.Y[side]), 5, kFoldColour);
}

/// The caption: lines of text one below the other, from the layout's caption top.
class Caption {
 public:
  // y_ is a text baseline, not a top edge: starting one line step below captionTop leaves room for
  // the first line's letters.
  Caption(PIX* pix, L_BMF* bmf, const HostOverlayLayout& layout)
      : pix_(pix), bmf_(bmf), y_(l_int32(layout.captionTop + kLineStep)) {}
  // Inside this class the name Line means this method and hides the free function that draws a
  // line.
  void Line(const std::string& text) {
    Text(pix_, bmf_, 10, y_, text);
    y_ += l_int32(kLineStep);
  }
  /// The legend lines, a little apart from the text above them.
  void Legends(const std::vector<std::vector<std::pair<Rgb, std::string>>>& lines) {
    y_ += 4;
    for (const auto& entries : lines) {
      Legend(pix_, bmf_, y_, entries);
      y_ += l_int32(kLineStep);
    }
  }

 private:
  // Both pointers are borrowed; the picture and the font must outlive the caption.
  PIX* pix_;
  L_BMF* bmf_;
  // Baseline of the next line; Line and Legends move it down, so the order of the calls is the
  // order on the picture.
  l_int32 y_;
};

// ------------------------------------------------------------ turned book

/// The outline span of every row: tinted, its ends joined from row to row.
void DrawOutlineSpans(PIX* pix, const BitmapData& image, const HostAnalysis& a, const Mapper& m,
                      const HostOverlayLayout& layout) {
  const l_int32 wpl = pixGetWpl(pix);
  l_uint32* data = pixGetData(pix);
  struct Ends {
    l_int32 left, right;
    bool inside;
  };
  // Collected for the whole height first, because the drawing below looks at the row before and
  // the row after to find where a run of rows begins and ends.
  std::vector<Ends> ends(layout.scanHeight);
  for (uint32_t yo = 0; yo < layout.scanHeight; ++yo) {
    // Full-resolution row under the middle of picture row yo. With 2400 rows drawn as 1200, yo =
    // 10 gives 21 * 2400 / 2400 = 21. The result stays below the image height, since 2 * yo + 1 is
    // less than 2 * scanHeight.
    const uint32_t y =
        static_cast<uint32_t>((uint64_t{2} * yo + 1) * image.Height() / (uint64_t{2} * layout.scanHeight));
    const BccSpan span = BccOutlineSpan(&a.setting, y);
    Ends& e = ends[yo];
    // Right is exclusive, so a span with Right equal to Left is empty: the row is neither tinted
    // nor joined to its neighbours.
    e.inside = span.Right > span.Left;
    if (!e.inside) continue;
    e.left = m.FullX(span.Left);
    e.right = m.FullX(int64_t{span.Right} - 1);
    l_uint32* row = data + size_t(layout.scanTop + yo) * size_t(wpl);
    // The mapped ends may lie outside the scan, so they are cut to its columns here; the tint then
    // neither leaves the row's memory nor colours the white margin beside a narrow scan.
    for (l_int32 x = std::max(e.left, 0); x <= std::min<l_int32>(e.right, l_int32(layout.scanWidth) - 1); ++x) {
      l_int32 r, g, b;
      extractRGBValues(row[x], &r, &g, &b);
      // 65 parts of the scan to 35 of the tint, so the page stays readable. White paper turns into
      // (165, 235, 207). As this blends with what is already there, the tint has to come before
      // anything is drawn on the scan.
      row[x] = Pixel({static_cast<uint8_t>((r * 65 + kSpanTint.r * 35) / 100),
                      static_cast<uint8_t>((g * 65 + kSpanTint.g * 35) / 100),
                      static_cast<uint8_t>((b * 65 + kSpanTint.b * 35) / 100)});
    }
  }
  // A wide black line first, then a narrower white one on top, so the outline shows on light and
  // dark paper alike. The black pass covers all rows before the white one starts; row by row, the
  // black of one row would paint over the white of the row above.
  for (int pass = 0; pass < 2; ++pass) {
    const l_int32 width = pass == 0 ? 4 : 2;
    const Rgb colour = pass == 0 ? kOutlineEdge : kOutlineColour;
    for (uint32_t yo = 0; yo < layout.scanHeight; ++yo) {
      const Ends& e = ends[yo];
      if (!e.inside) continue;
      const l_int32 y = l_int32(layout.scanTop + yo);
      // A run of rows with spans is closed by a horizontal line at its first and last row. For
      // spans in rows 3 to 5, lines go across at 3 and 5, and the sides join 3 to 4 and 4 to 5. A
      // gap starts a new run, so no side line crosses it.
      const bool first = yo == 0 || !ends[yo - 1].inside, last = yo + 1 == layout.scanHeight || !ends[yo + 1].inside;
      if (first || last) Line(pix, e.left, y, e.right, y, width, colour);
      if (!first) {
        Line(pix, ends[yo - 1].left, y - 1, e.left, y, width, colour);
        Line(pix, ends[yo - 1].right, y - 1, e.right, y, width, colour);
      }
    }
  }
}

/// The MBR (both ends inclusive) and the page rectangles (right and bottom exclusive).
void DrawRects(PIX* pix, const Mapper& m, const BccTwoPageTrace& t) {
  const BccMbr& mbr = t.BccMbr;
  // Four pixels wide and drawn first, so that the thinner page frames leave it visible where their
  // edges coincide.
  Frame(pix, m.X(mbr.Left), m.Y(mbr.Top), m.X(mbr.Right), m.Y(mbr.Bottom), 4, kMbrColour);
  const auto page = [&](const BccPageRect& r, Rgb c) {
    // The exclusive ends are widened to 64 bits before 1 is taken off, so that an end of 0 gives
    // -1 and not a huge unsigned number.
    Frame(pix, m.X(r.Left), m.Y(r.Top), m.X(int64_t{r.Right} - 1), m.Y(int64_t{r.Bottom} - 1), 2, c);
  };
  page(t.RightPageRect, kRightPageColour);
  page(t.LeftPageRect, kLeftPageColour);
}

/// The four boundary lines between their end points, and the outline points.
void DrawBoundaries(PIX* pix, const Mapper& m, const BccTwoPageTrace& t) {
  const BccBoundaryLines& b = t.BccBoundaryLines;
  // Same order as kQuadrantColour, which the loop indexes with the same q.
  const BccBoundaryLine* lines[4] = {&b.UR, &b.UL, &b.LR, &b.LL};
  for (int q = 0; q < 4; ++q) {
    const BccBoundaryLine& l = *lines[q];
    Line(pix, m.X(l.StartX), m.Y(l.StartY), m.X(l.EndX), m.Y(l.EndY), 3, kQuadrantColour[q]);
  }
  // A second loop, so that no boundary line runs over a marker of another quadrant.
  for (int q = 0; q < 4; ++q) {
    const BccQuadrantPoints& p = t.BccOutlinePoints.Quadrant[q];
    Marker(pix, m.X(p.Line.X), m.Y(p.Line.Y), 3, kQuadrantColour[q]);
    Marker(pix, m.X(p.Curve.X), m.Y(p.Curve.Y), 3, kQuadrantColour[q]);
  }
}

void CaptionTwoPage(PIX* pix, L_BMF* bmf, const BitmapData& image, const HostAnalysis& a, const BccTwoPageTrace& t,
                    const HostOverlayLayout& layout) {
  Caption caption(pix, bmf, layout);
  const BccMbr& mbr = t.BccMbr;
  const BccFoldingPoints& fold = t.BccFoldingPoints;
  const BccBoundaryLines& b = t.BccBoundaryLines;
  // Fallback is asked first: for such a record the text says the analysis did not run, whatever
  // AnalysisSuccess holds.
  const char* outcome = t.Fallback          ? "not run (fallback record)"
                        : t.AnalysisSuccess ? "outline found"
                                            : "outline fallback";
  // f is printed as the analysis holds it, while Mapper draws with 1 when it is not positive.
  caption.Line(Format("turned book, OR %u: scan %ux%u, reduced %ux%u (f %d); positions in reduced pixels", a.OR,
                      image.Width(), image.Height(), t.Width, t.Height, a.f));
  caption.Line(Format("analysis: %s; shadow profile: %s; skew cw %d ccw %d; ink level %u", outcome,
                      t.ShadowProfileSuccess ? "kept" : "failed", t.BccSkewFlags.Clockwise,
                      t.BccSkewFlags.CounterClockwise, t.ContentsLevel));
  caption.Line(Format("MBR x %d-%d, y %d-%d; right page x %u-%u, y %u-%u; left page x %u-%u, y %u-%u", mbr.Left,
                      mbr.Right, mbr.Top, mbr.Bottom, t.RightPageRect.Left, t.RightPageRect.Right, t.RightPageRect.Top,
                      t.RightPageRect.Bottom, t.LeftPageRect.Left, t.LeftPageRect.Right, t.LeftPageRect.Top,
                      t.LeftPageRect.Bottom));
  caption.Line("fold: side 0 " + Point(fold, 0) + ", side 1 " + Point(fold, 1) + "; from the blocks " +
               Point(t.FoldCandidatesBlocks, 0) + " " + Point(t.FoldCandidatesBlocks, 1));
  caption.Line("from the side profiles " + Point(t.FoldCandidatesSideProfile, 0) + " " +
               Point(t.FoldCandidatesSideProfile, 1) + "; from the shadow " + Point(t.FoldCandidatesShadow, 0) + " " +
               Point(t.FoldCandidatesShadow, 1));
  caption.Line(Format("boundary lines: UR (%d,%d)-(%d,%d), UL (%d,%d)-(%d,%d)", b.UR.StartX, b.UR.StartY, b.UR.EndX,
                      b.UR.EndY, b.UL.StartX, b.UL.StartY, b.UL.EndX, b.UL.EndY));
  caption.Line(Format("                LR (%d,%d)-(%d,%d), LL (%d,%d)-(%d,%d)", b.LR.StartX, b.LR.StartY, b.LR.EndX,
                      b.LR.EndY, b.LL.StartX, b.LL.StartY, b.LL.EndX, b.LL.EndY));
  caption.Legends({{{kMbrColour, "MBR"},
                    {kRightPageColour, "right page"},
                    {kLeftPageColour, "left page"},
                    {kFoldColour, "fold"},
                    {kQuadrantColour[0], "UR"},
                    {kQuadrantColour[1], "UL"},
                    {kQuadrantColour[2], "LR"},
                    {kQuadrantColour[3], "LL"}},
                   {{kOutlineColour, "outline (as corrected)"}, {kSpanTint, "rows treated (outline span)"}}});
}

void DrawTwoPage(PIX* pix, L_BMF* bmf, const BitmapData& image, const HostAnalysis& a, const BccTwoPageTrace& t,
                 const HostOverlayLayout& layout) {
  const Mapper m(image.Width(), image.Height(), a.f, layout);
  // The order is that of the layers: the tint blends with the bare scan and must come first, the
  // frames and boundary lines go over it, and the fold lies on top.
  DrawOutlineSpans(pix, image, a, m, layout);
  DrawRects(pix, m, t);
  DrawBoundaries(pix, m, t);
  DrawFold(pix, m, t.BccFoldingPoints);
  CaptionTwoPage(pix, bmf, image, a, t, layout);
}

// ------------------------------------------------------------ upright book

void DrawOrientation0(PIX* pix, L_BMF* bmf, const BitmapData& image, const HostAnalysis& a,
                      const BccOrientation0Trace& t, const HostOverlayLayout& layout) {
  const Mapper m(image.Width(), image.Height(), a.f, layout);
  const BccMbr& mbr = t.Mbr;
  const BccFoldingPoints& fold = t.FoldPoints;
  Frame(pix, m.X(mbr.Left), m.Y(mbr.Top), m.X(mbr.Right), m.Y(mbr.Bottom), 4, kMbrColour);
  DrawFold(pix, m, fold);

  // The profiles per column of the MBR, luminance 0 at the foot of a strip, 255 at its head.
  const l_int32 strips[2] = {0, l_int32(layout.scanTop + layout.scanHeight)};
  const l_int32 sh = l_int32(layout.stripHeight);
  for (int i = 0; i < 2; ++i) {
    // Six rows stay free at the foot and at the head of the strip, for its frame.
    const l_int32 top = strips[i], foot = top + sh - 6;
    // Rows count downwards, so brighter means a smaller row. With a strip of 130 rows, 0 maps to
    // top + 124, 128 to top + 65 and 255 to top + 6.
    const auto level = [&](int32_t v) { return foot - (v * (sh - 12)) / 255; };
    // Covers the strip's whole area over the scan's width, including what the MBR frame or the
    // fold marks above may have left there, so the profile has to be drawn after it.
    Fill(pix, 0, top, l_int32(layout.scanWidth), sh, {250, 250, 250});
    Frame(pix, 0, top + 2, l_int32(layout.scanWidth) - 1, top + sh - 3, 1, {200, 200, 200});
    // The paper level as a dashed line: six pixels drawn in each twelve.
    for (l_int32 x = 0; x < l_int32(layout.scanWidth); x += 12)
      Line(pix, x, level(t.BackgroundLv), x + 5, level(t.BackgroundLv), 1, kPaperColour);
    // Fold point i belongs to strip i: 0 is the top profile, 1 the bottom one.
    Line(pix, m.X(fold.X[i]), top + 2, m.X(fold.X[i]), top + sh - 3, 1, kFoldColour);
    const std::vector<uint8_t>& p = t.Profile[i];
    // The profile is indexed by reduced column, so the MBR's range is cut to the entries that
    // exist. An empty profile gives last = -1 and the loop draws nothing.
    const int64_t first = std::max<int64_t>(mbr.Left, 0);
    const int64_t last = std::min<int64_t>(mbr.Right, int64_t(p.size()) - 1);
    // Starts at the second column because each step draws the segment from the column before it.
    // Mapper places the columns, so the curve stands directly above or below the part of the scan
    // it describes.
    for (int64_t x = first + 1; x <= last; ++x)
      Line(pix, m.X(x - 1), level(p[size_t(x - 1)]), m.X(x), level(p[size_t(x)]), 2, kProfileColour[i]);
    Text(pix, bmf, 6, top + 20, i == 0 ? "top profile" : "bottom profile", kProfileColour[i]);
  }

  Caption caption(pix, bmf, layout);
  caption.Line(Format("upright book, OR 0: scan %ux%u, reduced %ux%u (f %d); profiles kept by the check: %s",
                      image.Width(), image.Height(), t.Width, t.Height, a.f, YesNo(t.ProfilesKept)));
  caption.Line(Format("reduced pixels: MBR x %d-%d, y %d-%d; fold top ", mbr.Left, mbr.Right, mbr.Top, mbr.Bottom) +
               Point(fold, 0) + ", bottom " + Point(fold, 1));
  caption.Line("fold candidates: top profile " + Point(t.FoldCandidates, 0) + ", bottom profile " +
               Point(t.FoldCandidates, 1));
  caption.Line(Format("paper level %u, ink level %u (edge map %u); profile length %d", t.BackgroundLv, t.ContentsLv,
                      t.ContentsLevel, t.ProfileLength));
  caption.Line("strips: luminance per MBR column, 0 at the foot, 255 at the head");
  caption.Legends({{{kMbrColour, "MBR"},
                    {kFoldColour, "fold column"},
                    {kProfileColour[0], "top profile"},
                    {kProfileColour[1], "bottom profile"},
                    {kPaperColour, "paper level"}}});
}

// ------------------------------------------------------ undecided orientation

/// No analysis ran: the scan and a caption saying why, with the votes.
void DrawUndecided(PIX* pix, L_BMF* bmf, const BitmapData& image, const HostAnalysis& a,
                   const HostOverlayLayout& layout) {
  Caption caption(pix, bmf, layout);
  caption.Line(
      Format("OR 3: the orientation could not be decided; scan %ux%u, no analysis ran", image.Width(), image.Height()));
  // The votes are printed only when the detection ran; otherwise there are none to show.
  if (a.detected) caption.Line(Format("votes: lines across %u, lines down %u", a.votes.LinesAcross, a.votes.LinesDown));
}

}  // namespace

HostOverlayLayout HostOverlaySize(uint32_t width, uint32_t height, uint8_t OR) {
  HostOverlayLayout l;
  // At least 1, so that an empty scan does not divide by zero.
  const uint64_t longSide = std::max<uint64_t>(std::max(width, height), 1);
  // Rounded to the nearest pixel by adding half the divisor, and kept at 1 or more for very narrow
  // scans. A scan of 2480 x 3508 becomes 848 x 1200. Small scans are enlarged: 600 x 300 becomes
  // 1200 x 600.
  l.scanWidth =
      static_cast<uint32_t>(std::max<uint64_t>((uint64_t{width} * kHostOverlayLongSide + longSide / 2) / longSide, 1));
  l.scanHeight =
      static_cast<uint32_t>(std::max<uint64_t>((uint64_t{height} * kHostOverlayLongSide + longSide / 2) / longSide, 1));
  l.stripHeight = OR == 0 ? kStripHeight : 0;
  l.scanTop = l.stripHeight;
  // From top to bottom: strip, scan, strip, caption. scanTop already holds the upper strip, so
  // stripHeight here is the lower one. For the 848 x 1200 scan with OR 0 the caption starts at 130
  // + 1200 + 130 = 1460 and the picture is 1716 high; with another OR the figures are 1200 and
  // 1456.
  l.captionTop = l.scanTop + l.scanHeight + l.stripHeight;
  // A narrow scan leaves a margin at its right, as the caption needs the full kMinWidth.
  l.width = std::max(l.scanWidth, kMinWidth);
  l.height = l.captionTop + kCaptionHeight;
  return l;
}

bool HostWriteOverlay(const BitmapData& image, const HostAnalysis& analysis, const HostAnalysisTrace& trace,
                      const std::string& path, std::string* error, bool replace) {
  const auto fail = [&](const std::string& message) {
    if (error) *error = message;
    return false;
  };
  // DrawScan reads three bytes a pixel and steps from row to row by 3 * width, so another format,
  // padded rows or an empty image must be turned away before it runs.
  if (image.Format() != BITMAP_FORMAT_RGB || image.Pixels() == nullptr || image.Width() == 0 || image.Height() == 0 ||
      image.Stride() != 3 * image.Width())
    return fail("the overlay needs a packed 24-bit colour image");
  const HostOverlayLayout layout = HostOverlaySize(image.Width(), image.Height(), analysis.OR);
  PixPtr pix(pixCreate(l_int32(layout.width), l_int32(layout.height), 32));
  if (!pix) return fail("out of memory for the overlay");
  // All bits set is white, which remains as the background of the caption and of the margin beside
  // a narrow scan.
  pixSetAll(pix.get());
  BmfPtr bmf(bmfCreate(nullptr, kFontSize));  // built-in font; without it the caption stays empty

  DrawScan(pix.get(), image, layout);
  // OR also selects the half of the trace that is read: none for 3, orientation0 for 0, twoPage
  // for the rest.
  if (analysis.OR == 3) {
    DrawUndecided(pix.get(), bmf.get(), image, analysis, layout);
  } else if (analysis.OR == 0) {
    DrawOrientation0(pix.get(), bmf.get(), image, analysis, trace.orientation0, layout);
  } else {
    DrawTwoPage(pix.get(), bmf.get(), image, analysis, trace.twoPage, layout);
  }

  l_uint8* bytes = nullptr;
  size_t size = 0;
  if (pixWriteMem(&bytes, &size, pix.get(), IFF_PNG) != 0 || bytes == nullptr) {
    // The buffer comes from Leptonica's allocator and goes back through lept_free, also when
    // encoding failed after it was allocated.
    if (bytes) lept_free(bytes);
    return fail("cannot encode the overlay");
  }
  // Built with an explicit length because PNG data contains zero bytes, at which a plain C string
  // would end.
  const std::string png(reinterpret_cast<const char*>(bytes), size);
  lept_free(bytes);
  return HostWriteTextFile(path, png, error, replace);
}
