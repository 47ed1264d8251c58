// Whole-record equality of the edge maps' outputs, for tests that compare
// two runs field by field.
#pragma once

#include "common/bcc_records.h"

inline bool operator==(const BccBrightSegment& a, const BccBrightSegment& b) {
  return a.Start == b.Start && a.End == b.End && a.MaxLuma == b.MaxLuma;
}

inline bool operator==(const BccEdgeExtent& a, const BccEdgeExtent& b) {
  return a.Left == b.Left && a.Right == b.Right && a.Top == b.Top && a.Bottom == b.Bottom && a.TopFound == b.TopFound;
}
