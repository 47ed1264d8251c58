// Placeholder until the orientation-0 analysis lands: leaves the record as the
// pipeline driver prepared it.
#include "analysis_orientation0/analysis_orientation0.h"

int32_t BccAnalyzeOrientation0(const uint8_t*, uint32_t, uint32_t, uint8_t, BccPageSetting*, int32_t,
                               BccOrientation0Trace*) {
  return 1;
}
