// BccCorrectShadowOrientation0: the shadow correction of the upright book.
//
// The same luminance law as the two-page path (shadow_law.h), on channel 0 of
// the YCbCr working copy, over the whole bounding rectangle: the two shadow
// profiles run along the columns (the first near the top of the book, the
// second near its bottom), and the local paper level is interpolated down
// each column between the two levels of that column. The column levels do not
// depend on the row and are worked out once per column. Every other byte,
// channels 1 and 2 included, is copied.
//
// Notes:
//  1. As on the two-page path, a record that cannot drive the law (no
//     profiles, an empty profile, an ink level not below the paper level)
//     leaves the image copied unchanged, as does a failure to allocate the
//     working buffers.
#include <algorithm>
#include <cstring>

#include "common/bcc_int.h"
#include "correction/correction.h"
#include "correction/shadow_law.h"

using bcc::u32;

namespace {

/// Columns whose paper levels are worked out at once (on the stack).
constexpr uint32_t kLevelRun = 2048;

/// Channel 0 of `columns` pixels of one row, in place: per column its first
/// level and its rise times the row's factor give the paper level, then the
/// law. kChannels is the pixel size when known at compile time, else 0 and
/// `channels` holds it. The levels of a run of columns are worked out first
/// (a loop the compiler can vectorise), then looked up pixel by pixel.
template <unsigned kChannels>
void CorrectRow(uint8_t* pixels, uint32_t columns, size_t channels, const uint8_t* first, const uint32_t* rise,
                uint32_t row_factor, const BccShadowTable& table) {
  const size_t stride = kChannels != 0 ? kChannels : channels;
  uint8_t levels[kLevelRun];
  for (uint32_t c0 = 0; c0 < columns; c0 += kLevelRun) {
    const uint32_t n = std::min(kLevelRun, columns - c0);
    for (uint32_t i = 0; i < n; ++i) levels[i] = BccPaperLevelFromProduct(first[c0 + i], rise[c0 + i] * row_factor);
    uint8_t* p = pixels + size_t{c0} * stride;
    for (uint32_t i = 0; i < n; ++i) p[i * stride] = table.Value[levels[i]][p[i * stride]];
  }
}

}  // namespace

void BccShadowRows::CorrectUprightRow(uint8_t* row, uint32_t y) const {
  const BccPageSetting& s = *setting_;
  const uint32_t mbr_top = s.BCC_SC_MBR_PT_Y;
  const uint32_t y_end = mbr_top + (s.BCC_SC_MBR_END_Y - s.BCC_SC_MBR_PT_Y);  // rows past the image never come
  if (columns_ == 0 || y < mbr_top || y >= y_end) return;
  uint8_t* p = row + size_t{s.BCC_SC_MBR_PT_X} * channels_;
  // (s2 - s1) * (y - MBR top) * bshift: the row's part once per row.
  const uint32_t row_factor = (y - mbr_top) * u32(s.BCC_SC_MBR_LENGTH_BSHIFT);
  switch (channels_) {
    case 1: CorrectRow<1>(p, columns_, 1, first_.get(), rise_.get(), row_factor, *table_); break;
    case 3: CorrectRow<3>(p, columns_, 3, first_.get(), rise_.get(), row_factor, *table_); break;
    default: CorrectRow<0>(p, columns_, channels_, first_.get(), rise_.get(), row_factor, *table_); break;
  }
}

void BccCorrectShadowOrientation0(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height,
                                  uint8_t channels, const BccPageSetting* setting, int32_t resolution) {
  if (!BccCopyForShadowStage(source, destination, width, height, channels)) return;
  BccShadowRows rows;
  if (rows.Prepare(setting, width, channels, resolution, true)) rows.Correct(destination, 0, height);
}
