// Placeholder until the detector lands: always undecided.
#include "orientation/orientation.h"

uint8_t BccDetectOrientation(const uint8_t*, uint32_t, uint32_t, uint8_t, int32_t,
                             BccOrientationVotes* votes) {
  if (votes) *votes = BccOrientationVotes{0, 0};
  return 3;
}
