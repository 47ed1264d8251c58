// Shadow profile check: keeps jumpy paper-level profiles out of the shadow
// correction.
//
//   BccCheckShadowProfilesTwoPage   spike smoothing, jump count in the middle
//                                   of the book, replacement of a bad profile
//
// The shadow correction compares each pixel with the paper level that the two
// profiles predict for its row; a jump in a profile would print into the
// corrected image. Single-row spikes are smoothed out first; a profile that
// still jumps by more than 10 levels at two or more rows between 20 % and 80 %
// of the MBR height is replaced by the other one, or both by the flat paper
// level when both jump.
#include <cstring>

#include "analysis_two_page/boundary.h"
#include "common/bcc_int.h"

using bcc::u32;

namespace {

constexpr uint32_t kMaxStep = 10;  ///< largest level change between rows that is not a jump
constexpr uint32_t kMaxJumps = 2;  ///< jumps at which a profile is replaced

}  // namespace

int32_t BccCheckShadowProfilesTwoPage(BccShadowProfile* shadow, uint8_t /*contentsLevel*/, const BccMbr& mbr,
                                      const BccFoldingPoints& /*folding*/, uint32_t height) {
  if (shadow == nullptr || shadow->Profile[0] == nullptr || shadow->Profile[1] == nullptr) {
    return 0;
  }
  uint8_t* p[2] = {shadow->Profile[0], shadow->Profile[1]};
  const uint32_t top = u32(mbr.Top);
  const uint32_t bottom = u32(mbr.Bottom);
  const uint32_t h = bottom - top;
  const uint32_t lo = top + bcc::mul_shift(h, 205, 10);
  const uint32_t hi = top + bcc::mul_shift(h, 819, 10);

  // Rows with a row above and below inside the profile (height entries).
  const uint64_t end = bottom >= 1 ? uint64_t{bottom} - 1 : 0;
  const uint64_t last = height >= 1 ? uint64_t{height} - 1 : 0;
  const uint64_t stop = end < last ? end : last;
  uint32_t jumps[2] = {0, 0};
  for (uint64_t row = uint64_t{top} + 1; row < stop; ++row) {
    const size_t y = static_cast<size_t>(row);
    for (int k = 0; k < 2; ++k) {
      const uint8_t a = p[k][y - 1];
      const uint8_t b = p[k][y];
      const uint8_t c = p[k][y + 1];
      if ((b > a && b > c) || (b < a && b < c)) {
        p[k][y] = static_cast<uint8_t>((a + c + 1) >> 1);
      }
    }
    if (row >= lo && row < hi) {
      for (int k = 0; k < 2; ++k) {
        if (bcc::abs_diff(p[k][y], p[k][y - 1]) > kMaxStep) ++jumps[k];
      }
    }
  }

  const bool bad0 = jumps[0] >= kMaxJumps;
  const bool bad1 = jumps[1] >= kMaxJumps;
  if (bad0 && bad1) {
    std::memset(p[0], shadow->BackgroundLv, height);
    std::memset(p[1], shadow->BackgroundLv, height);
    return 0;
  }
  if (bad0) {
    std::memcpy(p[0], p[1], height);
    return 0;
  }
  if (bad1) {
    std::memcpy(p[1], p[0], height);
    return 0;
  }
  return 1;
}
