// The intermediate records of one two-page analysis, for diagnostics.
//
// BccAnalyzeTwoPage copies its records into this one when it is given one; a
// null trace costs nothing. Positions are reduced-image pixels (the MBR, the
// fold points, the page rectangles and the outline points as found, before
// they are scaled); the line and curve coefficients are full-resolution
// pixels, as the analysis computes them.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis_two_page/boundary.h"
#include "analysis_two_page/landmarks.h"
#include "common/bcc_records.h"

// Fields carry the names of the records they copy.
struct BccTwoPageTrace {
  uint32_t Width = 0;  ///< reduced image
  uint32_t Height = 0;
  uint32_t Factor = 0;                    ///< f = resolution / 75
  struct BccEdgeExtent BccEdgeExtent {};  ///< as the edge-map pass left it
  uint8_t ContentsLevel = 0;              ///< the ink level of the edge map
  struct BccMbr BccMbr {};
  struct BccMbrNearExtent BccMbrNearExtent {};
  std::vector<uint32_t> BccSideProfiles[2];              ///< one entry per MBR row, side 0 and side 1
  struct BccFoldingPoints FoldCandidatesSideProfile {};  ///< notch of the side profiles
  struct BccFoldingPoints FoldCandidatesShadow {};       ///< dip of the shadow profiles
  struct BccFoldingPoints FoldCandidatesBlocks {};       ///< horizontal-edge blocks
  struct BccFoldingPoints BccFoldingPoints {};           ///< the combined fold points
  struct BccSkewFlags BccSkewFlags {};
  struct BccBoundaryLines BccBoundaryLines {};
  BccPageRect LeftPageRect{};  ///< before scaling
  BccPageRect RightPageRect{};
  struct BccOutlinePoints BccOutlinePoints {};  ///< before scaling
  struct BccOutlineCoefs BccOutlineCoefs {};
  int32_t AnalysisSuccess = 0;
  int32_t ShadowProfileSuccess = 0;
  bool Fallback = false;       ///< the analysis could not run; the record holds its fallback state
  double EdgeMapMs = 0.0;      ///< step 1
  double LandmarksMs = 0.0;    ///< steps 2 to 6
  double CurveSearchMs = 0.0;  ///< steps 7 to 12, the boundary model
};
