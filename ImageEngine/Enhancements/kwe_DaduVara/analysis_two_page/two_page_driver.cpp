// Placeholder until the two-page analysis lands: leaves the record as the
// pipeline driver prepared it (MBR = whole image, no outline).
#include "analysis_two_page/analysis_two_page.h"

int32_t BccAnalyzeTwoPage(const uint8_t*, uint32_t, uint32_t, uint8_t, BccPageSetting*, int32_t,
                          BccTwoPageTrace*) {
  return 1;
}
