// The check of the two shadow profiles of an upright book.
//
//   BccCheckShadowProfiles   smooths single-column spikes and replaces a
//                            profile that jumps about in the middle of the book
//
// A profile that jumps would print its jumps into the corrected image. Every
// column that lies strictly above or below both neighbours takes the rounded-up
// mean of them (in place, so a column sees its left neighbour already
// smoothed). Between about 10 % and 89 % of the MBR width each step of more
// than 10 levels counts as a jump; a profile with two or more is replaced by
// the other one, and when both are jumpy both become the flat paper level, so
// that the shadow correction then only stretches the contrast.
#include <cstdlib>
#include <cstring>

#include "analysis_orientation0/orientation0_steps.h"
#include "common/bcc_int.h"

namespace {

constexpr int32_t kJumpStep = 10;       // a step of more than this is a jump
constexpr uint32_t kJumpsReplaced = 2;  // this many jumps replace a profile
constexpr int32_t kBandLow = 102;       // the band of the jump count, in 1/1024 of the MBR width
constexpr int32_t kBandHigh = 910;

/// Spike smoothing of entry i; returns the absolute step from entry i - 1.
int32_t SmoothAndStep(uint8_t* p, uint32_t i) {
  const int32_t a = p[i - 1], b = p[i], c = p[i + 1];
  if ((b < a && b < c) || (b > a && b > c)) p[i] = static_cast<uint8_t>((a + 1 + c) >> 1);
  return std::abs(int32_t{p[i]} - a);
}

}  // namespace

int32_t BccCheckShadowProfiles(BccShadowProfile* profile, const BccMbr& mbr, uint32_t width) {
  uint8_t* const p0 = profile->Profile[0];
  uint8_t* const p1 = profile->Profile[1];
  if (width == 0) return 1;
  const int64_t mbrWidth = int64_t{mbr.Right} - mbr.Left;
  const int64_t lo = mbr.Left + bcc::asr64(mbrWidth * kBandLow, 10);
  const int64_t hi = mbr.Left + bcc::asr64(mbrWidth * kBandHigh, 10);

  uint32_t jumps0 = 0;
  uint32_t jumps1 = 0;
  for (uint32_t i = 1; uint64_t{i} + 1 < width; ++i) {
    const int32_t step0 = SmoothAndStep(p0, i);
    const int32_t step1 = SmoothAndStep(p1, i);
    if (lo <= i && i < hi) {
      if (step0 > kJumpStep) ++jumps0;
      if (step1 > kJumpStep) ++jumps1;
    }
  }

  const bool jumpy0 = jumps0 >= kJumpsReplaced;
  const bool jumpy1 = jumps1 >= kJumpsReplaced;
  if (jumpy0 && jumpy1) {
    std::memset(p0, profile->BackgroundLv, width);
    std::memset(p1, profile->BackgroundLv, width);
  } else if (jumpy0) {
    std::memcpy(p0, p1, width);
  } else if (jumpy1) {
    std::memcpy(p1, p0, width);
  } else {
    return 1;
  }
  return 0;
}
