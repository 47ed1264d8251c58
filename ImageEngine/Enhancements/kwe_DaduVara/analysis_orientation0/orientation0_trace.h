// The intermediate records of one orientation-0 analysis, for diagnostics.
//
// BccAnalyzeOrientation0 fills this record when it is given one; a null trace
// costs nothing. All positions are reduced-image pixels, the MBR as found,
// before it is scaled into the page-settings record.
#pragma once

#include <cstdint>
#include <vector>

#include "common/bcc_records.h"

struct BccOrientation0Trace {
  uint32_t Width = 0;  ///< reduced image
  uint32_t Height = 0;
  uint32_t Factor = 0;                ///< f = resolution / 75
  BccEdgeExtent EdgeExtent{};         ///< as the edge-map pass left it
  uint8_t ContentsLevel = 0;          ///< the ink level of the edge map
  BccMbr Mbr{};                       ///< reduced pixels, not scaled
  BccFoldingPoints FoldCandidates{};  ///< darkest dip of the top (0) and bottom (1) profile
  BccFoldingPoints FoldPoints{};      ///< the fold column at the MBR top and bottom
  uint8_t BackgroundLv = 0;           ///< the levels of the shadow profile record
  uint8_t ContentsLv = 0;
  int32_t ProfileLength = 0;
  int32_t MbrLengthBshift = 0;
  int32_t BackgroundLvBshift = 0;
  std::vector<uint8_t> Profile[2];  ///< top and bottom profile as extracted, before the check
  int32_t ProfilesKept = 0;         ///< 1 when the check kept both profiles
};
