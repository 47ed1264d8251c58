// Page rectangles: the two pages that a split cuts out of the spread.
//
//   BccComputePageRects   right page (top of the book to the fold) and left
//                         page (fold to the bottom of the book)
//
// Each rectangle is the box around the fold points and the straight pieces of
// its half of the image, widened by 5 pixels and kept inside the MBR. Since
// the fold runs across the image, a page is normally wider than tall; a
// rectangle taller than wide means that one side of its half was badly
// traced, and the other half's columns are trusted instead.
#include "analysis_two_page/boundary.h"
#include "common/bcc_int.h"

using bcc::u32;

namespace {

constexpr uint32_t kMargin = 5;

/// v - 5, but not below b (v - 5 counting as 0 when v is below 5).
uint32_t LowerBound(uint32_t v, uint32_t b) {
  const uint32_t w = v < kMargin ? 0u : v - kMargin;
  return w < b ? b : w;
}

/// v + 5, but not above b.
uint32_t UpperBound(uint32_t v, uint32_t b) {
  const uint64_t w = uint64_t{v} + kMargin;
  return w > b ? b : u32(w);
}

uint32_t Min3(uint32_t a, uint32_t b, uint32_t c) {
  const uint32_t m = a < b ? a : b;
  return m < c ? m : c;
}

uint32_t Max3(uint32_t a, uint32_t b, uint32_t c) {
  const uint32_t m = a > b ? a : b;
  return m > c ? m : c;
}

}  // namespace

void BccComputePageRects(BccPageRect* leftPage, BccPageRect* rightPage, const BccFoldingPoints& folding,
                         const BccBoundaryLines& lines, const BccMbr& mbr) {
  if (leftPage == nullptr || rightPage == nullptr) return;
  const uint32_t mbrLeft = u32(mbr.Left);
  const uint32_t mbrRight = u32(mbr.Right);
  const uint32_t mbrTop = u32(mbr.Top);
  const uint32_t mbrBottom = u32(mbr.Bottom);
  const uint32_t x0 = u32(folding.X[0]);
  const uint32_t x1 = u32(folding.X[1]);
  const uint32_t y0 = u32(folding.Y[0]);
  const uint32_t y1 = u32(folding.Y[1]);
  const BccBoundaryLine& ur = lines.UR;
  const BccBoundaryLine& lr = lines.LR;
  const BccBoundaryLine& ul = lines.UL;
  const BccBoundaryLine& ll = lines.LL;

  BccPageRect right;
  {
    const uint32_t a = u32(ur.StartY);
    const uint32_t b = u32(lr.StartY);
    right.Top = LowerBound(a < b ? a : b, mbrTop);
    right.Bottom = UpperBound(y0 > y1 ? y0 : y1, mbrBottom);
    right.Left = LowerBound(Min3(u32(ur.StartX), u32(ur.EndX), x0), mbrLeft);
    right.Right = UpperBound(Max3(u32(lr.StartX), u32(lr.EndX), x1), mbrRight);
  }
  BccPageRect left;
  {
    const uint32_t a = u32(ul.EndY);
    const uint32_t b = u32(ll.EndY);
    left.Top = LowerBound(y0 < y1 ? y0 : y1, mbrTop);
    left.Bottom = UpperBound(a > b ? a : b, mbrBottom);
    left.Left = LowerBound(Min3(u32(ul.StartX), u32(ul.EndX), x0), mbrLeft);
    left.Right = UpperBound(Max3(u32(ll.StartX), u32(ll.EndX), x1), mbrRight);
  }

  // Width agreement: a page narrower than tall takes the wider page's columns.
  const uint32_t leftWidth = left.Right - left.Left;
  const uint32_t rightWidth = right.Right - right.Left;
  const bool leftNarrow = leftWidth < left.Bottom - left.Top;
  const bool rightNarrow = rightWidth < right.Bottom - right.Top;
  if (leftNarrow || rightNarrow) {
    if (leftWidth < rightWidth) {
      left.Left = right.Left;
      left.Right = right.Right;
    } else {
      right.Left = left.Left;
      right.Right = left.Right;
    }
  }
  *leftPage = left;
  *rightPage = right;
}
