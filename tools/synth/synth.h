// Deterministic synthetic scans of open bound books, for tests, benchmarks and
// the demo. The same options and seed always give the same bytes.
//
// Geometry. With orientation 1 the book lies turned by a quarter: the fold
// runs across the image from its left side to its right side, the book's top
// edge lies along the image's left side, the right-hand page fills the upper
// half and the left-hand page the lower half. With orientation 0 the book
// stands upright, pages side by side, the fold running from top to bottom.
//
// Near the fold the page outline is pulled inward (toward the book's middle)
// and the paper darkens; away from it the edges are straight.
#pragma once

#include <cstdint>
#include <vector>

#include "common/bcc_records.h"

namespace synth {

struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t channels = 3;  ///< 3: RGB, 1: grey
  int32_t dpi = 300;
  std::vector<uint8_t> pixels;  ///< rows of width * channels bytes, no padding
};

struct SpreadOptions {
  int32_t dpi = 300;
  int orientation = 1;            ///< 1: fold across the image; 0: fold from top to bottom
  double canvas_long_in = 17.0;   ///< scanner glass, the image's longer side (inches)
  double canvas_short_in = 11.0;  ///< the shorter side
  double page_width_in = 6.0;     ///< one page, across the text lines
  double page_height_in = 9.0;    ///< one page, along the spine
  double offset_long_in = 0.0;    ///< book centre shift along the long side
  double offset_short_in = 0.0;   ///< book centre shift along the short side
  double skew_deg = 0.0;          ///< small rotation of the whole book
  bool dark_background = true;    ///< dark lid (true) or white background (false)
  bool text = true;               ///< text-like strokes on the pages
  int shadow_depth = 100;         ///< paper darkening at the fold, in levels
  double shadow_width_in = 0.8;   ///< how far from the fold the shadow reaches
  double curl_in = 0.3;           ///< how far the outline is pulled in at the fold
  double curl_reach_in = 1.2;     ///< how far from the fold the outline bends
  uint8_t paper_level = 235;      ///< brightness of bare paper away from the fold
  uint32_t seed = 1;
  uint8_t channels = 3;
  int stack_lines = 0;             ///< thin page-stack lines along each page's outer edge (0..64)
  int noise = 2;                   ///< pixel noise amplitude in levels (uniform in -noise..noise; 0..20)
  double cover_in = 0.0;           ///< the cover boards showing around the pages (0: none; 0..10 in)
  uint8_t cover_level = 90;        ///< brightness of the cover
  int lid_level = -1;              ///< background brightness 0..255 (-1: by dark_background)
  double gutter_margin_in = 0.55;  ///< blank paper between the fold and the text (0..10 in)
};

/// What the generator put where, in full-resolution pixels.
struct SpreadTruth {
  BccPageRect book;         ///< bounding rectangle of the book (right/bottom exclusive)
  uint32_t fold = 0;        ///< fold row (orientation 1) or column (orientation 0)
  BccPageRect page_first;   ///< orientation 1: right-hand page (upper); 0: left-hand page
  BccPageRect page_second;  ///< orientation 1: left-hand page (lower); 0: right-hand page
  uint8_t paper_level = 0;
  BccPageRect cover;  ///< pages and cover boards together (equals book without a cover)
};

/// Makes one open-book scan. truth may be null. Options that cannot be drawn
/// (see SpreadOptionsError) give an empty image (width and height 0) and an
/// all-zero truth.
///
/// Truth: book, page_first and page_second are the bounding rectangles of the
/// pixels drawn as paper or ink (clipped to the image; all 0 when none is in
/// it); cover also takes in the cover boards; fold is the first row (column)
/// of the second page at the book's centre, clamped into the image.
///
/// The cover (cover_in > 0) is a straight rectangle cover_in larger than the
/// pages on every side, so that near the fold, where the page outline is
/// pulled in, the boards show between the pages and the background. It gives
/// the edge activity just outside the paper edge that a real scan has there.
Image MakeSpread(const SpreadOptions& options, SpreadTruth* truth = nullptr);

/// Why these options cannot be drawn, or null when they can.
const char* SpreadOptionsError(const SpreadOptions& options);

/// The flat ideal rendering of both pages: what the paper and the ink would
/// look like without gutter shadow, curl, skew or noise, each page upright
/// (the book's top edge up) and page_width x page_height inches large;
/// pages[0] is the left-hand page (the fold along its right edge), pages[1]
/// the right-hand one. Same paper level, unevenness, page-stack lines and
/// colour tint as the scan. Returns false (both images empty) for options
/// that cannot be drawn or pages without pixels.
bool MakeFlatPages(const SpreadOptions& options, Image pages[2]);

/// Where the point (u, v) of flat page `page` (0: left-hand, 1: right-hand;
/// u from the page's left edge, v from its top edge, pixel i covering
/// [i, i + 1)) lands in the scan, in the same convention.
void FlatToScan(const SpreadOptions& options, int page, double u, double v, double* x, double* y);

/// The other way: the page (0 or 1) and page point of scan point (x, y);
/// -1 when the point lies off both pages (u, v are still written).
int ScanToFlat(const SpreadOptions& options, double x, double y, double* u, double* v);

/// Uniform image of one grey value (all channels equal).
Image MakeUniform(uint32_t width, uint32_t height, uint8_t value, int32_t dpi = 300, uint8_t channels = 3);

/// Uniform random noise, deterministic in seed.
Image MakeNoise(uint32_t width, uint32_t height, uint32_t seed, int32_t dpi = 300, uint8_t channels = 3);

}  // namespace synth
