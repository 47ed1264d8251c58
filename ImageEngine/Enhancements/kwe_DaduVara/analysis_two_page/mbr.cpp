// Bounding rectangle of the book (the MBR) in the two-page analysis.
//
//   BccDetectMbr  first busy column / row from each side, and the near-extent flags
//
// A side of the book shows as a column (or row) that holds many strong-gradient
// pixels: the page edges, the text block. Each side is looked for from 5
// pixels inside the outermost edge activity (gBccEdgeExtent) toward the middle
// of the image; columns need 60 strong pixels, rows 40. A side that is not
// found stays 25 pixels inside the image border. The near-extent flags tell
// the later steps whether any edge activity lies outside the book on a side
// (flag 0) or hardly any (flag 1: the side lies less than 15 pixels inside
// the extent).
#include "analysis_two_page/landmarks.h"
#include "common/bcc_int.h"

using bcc::s32;
using bcc::u32;

namespace {

constexpr uint32_t kBorderDefault = 25;  // a side not found stays this far inside the border
constexpr uint32_t kScanInset = 5;       // the scans start this far inside the extent
constexpr uint32_t kColumnCount = 60;    // strong pixels a side column needs
constexpr uint32_t kRowCount = 40;       // strong pixels a side row needs
constexpr uint32_t kNearExtent = 15;     // a side this close inside the extent is "near"

// First index from start upward, while below end, whose count is at least need.
bool ScanUp(const uint32_t* counts, uint32_t start, uint32_t end, uint32_t need, uint32_t* found) {
  for (uint32_t v = start; v < end; ++v) {
    if (counts[v] >= need) {
      *found = v;
      return true;
    }
  }
  return false;
}

// First index from start downward, while above end, whose count is at least
// need. The start is limited to the array (size entries).
bool ScanDown(const uint32_t* counts, uint32_t start, uint32_t end, uint32_t size, uint32_t need, uint32_t* found) {
  if (size == 0) return false;
  if (start > size - 1) start = size - 1;
  for (uint32_t v = start; v > end; --v) {
    if (counts[v] >= need) {
      *found = v;
      return true;
    }
  }
  return false;
}

}  // namespace

BccMbr BccDetectMbr(BccMbrNearExtent* nearExtent, const uint32_t* columnCounts, const uint32_t* rowCounts,
                    uint32_t width, uint32_t height) {
  const BccEdgeExtent& extent = gBccEdgeExtent;
  BccMbr mbr{s32(kBorderDefault), s32(int64_t{width} - kBorderDefault), s32(kBorderDefault),
             s32(int64_t{height} - kBorderDefault)};
  uint32_t v = 0;

  if (ScanUp(columnCounts, extent.Left + kScanInset, width / 2, kColumnCount, &v)) mbr.Left = s32(v);
  if (extent.Right >= kScanInset &&
      ScanDown(columnCounts, extent.Right - kScanInset, width / 2, width, kColumnCount, &v)) {
    mbr.Right = s32(v);
  }
  if (ScanUp(rowCounts, extent.Top + kScanInset, height / 2, kRowCount, &v)) mbr.Top = s32(v);
  if (extent.Bottom >= kScanInset &&
      ScanDown(rowCounts, extent.Bottom - kScanInset, height / 2, height, kRowCount, &v)) {
    mbr.Bottom = s32(v);
  }

  // Unsigned comparisons: an extent Bottom or Right below 15 wraps and gives flag 0.
  nearExtent->Top = u32(mbr.Top) < extent.Top + kNearExtent ? 1 : 0;
  nearExtent->Bottom = extent.Bottom - kNearExtent < u32(mbr.Bottom) ? 1 : 0;
  nearExtent->Left = u32(mbr.Left) < extent.Left + kNearExtent ? 1 : 0;
  nearExtent->Right = extent.Right - kNearExtent < u32(mbr.Right) ? 1 : 0;
  return mbr;
}
