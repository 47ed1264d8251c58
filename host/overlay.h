// A picture of one analysis for a person: `daduvara analyze --overlay`.
//
//   HostOverlaySize    the size of the picture for a scan
//   HostWriteOverlay   draws the analysis on a downscaled copy of the scan
//                      and writes it as PNG
//
// Turned book (OR != 0): the MBR, the left and right page rectangles, the
// fold points and the fold line, the four boundary lines (UR, UL, LR, LL),
// the outline points, and the outline as the corrections follow it: every
// row's outline span tinted, its two ends joined from row to row. Upright
// book (OR 0): the MBR, the fold column, and the two shadow profiles plotted
// in strips above (top profile) and below (bottom profile) the scan, with
// the paper level. A caption below gives the legend and the key numbers.
// Undecided orientation (OR 3): the scan alone, its caption saying so, with
// the votes of the detection.
#pragma once

#include <cstdint>
#include <string>

#include "analyze.h"

class BitmapData;

/// Long side of the scan in the picture.
constexpr uint32_t kHostOverlayLongSide = 1200;

struct HostOverlayLayout {
  uint32_t scanWidth = 0;  ///< the scan, scaled to kHostOverlayLongSide on its long side
  uint32_t scanHeight = 0;
  uint32_t scanTop = 0;      ///< first row of the scan in the picture
  uint32_t stripHeight = 0;  ///< each profile strip (upright book only)
  uint32_t captionTop = 0;   ///< first row of the caption
  uint32_t width = 0;        ///< the whole picture
  uint32_t height = 0;
};

/// The layout of the picture of a width x height scan analysed with orientation OR.
HostOverlayLayout HostOverlaySize(uint32_t width, uint32_t height, uint8_t OR);

/// Draws analysis (with its trace, filled by HostAnalyze) over image (format
/// 3) and writes a PNG to path (as HostWriteTextFile, replace alike). False
/// with a one-line reason on failure.
bool HostWriteOverlay(const BitmapData& image, const HostAnalysis& analysis, const HostAnalysisTrace& trace,
                      const std::string& path, std::string* error, bool replace = true);
