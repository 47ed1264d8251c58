// The restoration mode: a second way to correct an open-book scan, beyond the
// classic correction. Offered to the host and to library users; the script
// layer never reaches it.
//
//   BccRestore              one scan in, its pages out (upright, in reading order)
//   BccRestoreFree          releases what BccRestore handed out
//   BccRestoreMapToSource   where a point of an output page lies in the scan
//   BccRestoreMapFromSource and where a scan point lies on an output page
//   BccRestoreStatusText    a short name of a status, for messages and JSON
//   BccRestoreReleaseMemory gives the working memory kept for the next call back
//
// Method, in the order the driver runs it (restore_driver.cpp):
//  1. The scan is turned upright by the caller's quarter turns (the fold then
//     runs from top to bottom) and reduced to about 75 dpi in luminance.
//  2. Skew: the angle whose projection of the dark strokes (text lines and
//     page edges) along the rows is most peaked, within +-10 degrees; refined
//     from the straight parts of the top and bottom paper edges when the
//     background is dark enough to show them (skew.cpp).
//  3. The reduced image is resampled into the deskewed frame; in it the bare
//     paper level is estimated column by column (the fold runs along the
//     columns): an upper envelope along the fold direction, outliers (ink,
//     figures, photographs) rejected against the column's own level, then
//     smoothed (illumination.cpp). The gain follows from it: shadowed paper
//     (the gutter, darker than the page's own level away from the fold) is
//     brought to the paper beside the shadow; the rest keeps its own tone
//     within a narrow band about that level.
//  4. The fold, the pages and their top and bottom edges (to sub-pixel
//     precision at full resolution) are found in that frame (outline.cpp).
//  5. Each page is resampled once at full resolution (bilinear; on a turned
//     page with the weights steepened, render.cpp): deskew, the
//     column-wise stretch that maps the curved top and bottom edges onto
//     straight ones, and the gain applied to luminance only (colour kept).
//     The page crop follows the paper with a margin and always takes in
//     every dark stroke found; only background connected to the scan's border
//     and lying outside the paper outline is whitened.
//
// Every stage degrades rather than fails: without a dark background there is
// no outline (no straightening, crop by the content), without a fold one page,
// without paper the scan is handed back upright and uncorrected. The status
// and message say which.
#pragma once

#include <cstddef>
#include <cstdint>

/// How far a restoration went.
enum BccRestoreStatus {
  BCC_RESTORE_OK = 0,       ///< illumination, deskew and straightening applied
  BCC_RESTORE_PARTIAL,      ///< pages restored, but a part was skipped (see message)
  BCC_RESTORE_UNCORRECTED,  ///< no book found: the scan is handed back upright, unchanged
  BCC_RESTORE_REFUSED,      ///< the input cannot be read as a scan (no pages)
  BCC_RESTORE_NO_MEMORY,    ///< working memory could not be had (no pages)
};

/// How the text of the book reads once turned by the quarter turns and deskewed.
enum BccRestoreReading {
  BCC_READING_UNDECIDED = 0,  ///< too few text lines, or no clear majority
  BCC_READING_UPRIGHT,
  BCC_READING_UPSIDE_DOWN,
};

struct BccRestoreOptions {
  /// Clockwise quarter turns (0..3) that make the book upright: the fold
  /// running from top to bottom, the book's top edge up.
  uint8_t quarter_turns = 0;
  bool split = true;  ///< two pages when a fold is found
  /// When the text clearly reads upside down with quarter_turns, the book is
  /// restored turned two more quarter turns (turned_over in the result).
  bool turn_upside_down = true;
  bool deskew = true;
  bool straighten = true;   ///< map the curved page edges onto straight ones
  bool whiten = true;       ///< whiten the background outside the paper outline
  double margin_in = 0.08;  ///< margin kept around the paper (inches)
};

/// Most pages a restoration gives.
constexpr int kBccRestoreMaxPages = 2;

/// What the restoration found of one page (full-resolution pixels of the
/// deskewed frame unless said otherwise).
struct BccRestorePageGeometry {
  double left = 0, right = 0;    ///< the page's paper columns (the fold is one of them)
  double top = 0, bottom = 0;    ///< the straight top and bottom edges (after straightening)
  double max_curl_px = 0;        ///< largest distance of a fitted edge from its straight line
  double curl_reach_px = 0;      ///< how far from the fold the edges bend (>= 1 px)
  bool straightened = false;     ///< the edge stretch was applied
  bool edges_found = false;      ///< top and bottom edges were fitted
  uint8_t paper_level = 0;       ///< the page's own paper level (luminance)
  uint8_t fold_paper_level = 0;  ///< the darkest paper level next to the fold, before correction
};

/// One page handed out: pixels from PlatformGlobalAlloc (the caller releases
/// them with BccRestoreFree), rows of width * channels bytes.
struct BccRestorePage {
  uint8_t* pixels = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t channels = 0;
  BccRestorePageGeometry geometry;
};

struct BccRestoreModel;  // the mapping of every page and the paper map (opaque)

struct BccRestoreResult {
  BccRestoreStatus status = BCC_RESTORE_REFUSED;
  char message[200] = {0};  ///< what was done or skipped, one English sentence
  int page_count = 0;       ///< 0..2; pages[0] is the left-hand page of a split
  BccRestorePage pages[kBccRestoreMaxPages];
  double skew_deg = 0;  ///< the book's rotation found (and removed when deskewing)
  bool fold_found = false;
  double fold_x = 0;     ///< the fold column in the deskewed frame
  double timing_ms = 0;  ///< wall time of the call
  /// How the text read with the caller's quarter turns (judged only with
  /// turn_upside_down): the verdict, its margin ((upright - upside-down
  /// lines) / voting lines, -1..1) and the number of voting lines;
  /// turned_over when the book was therefore restored two quarter turns
  /// further.
  BccRestoreReading reading = BCC_READING_UNDECIDED;
  double reading_margin = 0;
  uint32_t reading_lines = 0;
  bool turned_over = false;
  /// The estimated bare-paper level before correction, on the reduced grid of
  /// the upright scan (paper_map_width x paper_map_height bytes, one per
  /// paper_map_factor x paper_map_factor block); 0 where there is no paper.
  /// Null unless the call was asked for it.
  uint8_t* paper_map = nullptr;
  uint32_t paper_map_width = 0;
  uint32_t paper_map_height = 0;
  uint32_t paper_map_factor = 0;
  BccRestoreModel* model = nullptr;
};

/// Restores one scan (channels 1 or 3, rows without padding) of the given
/// resolution. Always fills *result (status, message); returns true when
/// result holds pages (status OK, PARTIAL or UNCORRECTED). With want_maps the
/// paper map and the mapping model are kept for diagnostics and measurement.
/// Call BccRestoreFree on the result in every case.
bool BccRestore(const uint8_t* pixels, uint32_t width, uint32_t height, uint8_t channels, int32_t resolution,
                const BccRestoreOptions& options, BccRestoreResult* result, bool want_maps = false);

/// Releases the pages, the paper map and the model, and resets the result.
void BccRestoreFree(BccRestoreResult* result);

/// Maps the centre-based point (x, y) of output page `page` (pixel i covers
/// [i, i + 1)) to the scan's coordinates in the same convention. Needs a
/// result made with want_maps; returns false otherwise or for a bad page.
bool BccRestoreMapToSource(const BccRestoreResult& result, int page, double x, double y, double* source_x,
                           double* source_y);

/// The inverse: where scan point (source_x, source_y) lies on output page
/// `page` (it may lie outside the page's rectangle).
bool BccRestoreMapFromSource(const BccRestoreResult& result, int page, double source_x, double source_y, double* x,
                             double* y);

const char* BccRestoreStatusText(BccRestoreStatus status);

/// The large working buffers of a restoration are kept for the next one
/// (a host restores page after page; at most 512 MiB are kept): this gives
/// them back to the system. Safe to call at any time from any thread.
void BccRestoreReleaseMemory(void);
