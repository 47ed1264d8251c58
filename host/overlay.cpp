// A picture of one analysis (see overlay.h).
#include "overlay.h"

HostOverlayLayout HostOverlaySize(uint32_t, uint32_t, uint8_t) { return {}; }

bool HostWriteOverlay(const BitmapData&, const HostAnalysis&, const HostAnalysisTrace&, const std::string&,
                      std::string* error) {
  if (error) *error = "the overlay is not available yet";
  return false;
}
