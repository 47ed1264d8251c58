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
#include <memory>
#include <new>

#include "common/bcc_int.h"
#include "correction/correction.h"
#include "correction/shadow_law.h"

using bcc::u32;

namespace {

/// Channel 0 of the MBR part of one row: per column its first level and its
/// rise times the row's factor give the paper level, then the law. kChannels
/// is the pixel size when known at compile time, else 0 and `channels` holds it.
/// The levels are worked out for the whole row first (a loop the compiler
/// can vectorise), then looked up pixel by pixel.
template <unsigned kChannels>
void CorrectRow(const uint8_t* src, uint8_t* dst, uint32_t columns, size_t channels, const uint8_t* first,
                const uint32_t* rise, uint32_t row_factor, uint8_t* levels, const BccShadowTable& table) {
  const size_t stride = kChannels != 0 ? kChannels : channels;
  for (uint32_t i = 0; i < columns; ++i) levels[i] = BccPaperLevelFromProduct(first[i], rise[i] * row_factor);
  for (uint32_t i = 0; i < columns; ++i) dst[i * stride] = table.Value[levels[i]][src[i * stride]];
}

}  // namespace

void BccCorrectShadowOrientation0(const uint8_t* source, uint8_t* destination, uint32_t width,
                                  uint32_t height, uint8_t channels, const BccPageSetting* setting,
                                  int32_t resolution) {
  const std::unique_ptr<BccShadowTable> table =
      BccStartShadowStage(source, destination, width, height, channels, setting);
  if (!table) return;

  const size_t stride = size_t{width} * channels;
  const BccPageSetting& s = *setting;
  const uint32_t f = BccProfileStep(resolution);
  const auto length = static_cast<uint32_t>(s.BCC_SC_SHADOW_PRFL_LENGTH);
  const uint32_t mbr_left = s.BCC_SC_MBR_PT_X;
  const uint32_t mbr_width = s.BCC_SC_MBR_END_X - s.BCC_SC_MBR_PT_X;
  const uint32_t mbr_top = s.BCC_SC_MBR_PT_Y;
  const uint32_t mbr_height = s.BCC_SC_MBR_END_Y - s.BCC_SC_MBR_PT_Y;

  // Inside: mbr_left <= x < mbr_left + mbr_width, mbr_top <= y < mbr_top + mbr_height.
  const uint32_t x_end = std::min(mbr_left + mbr_width, width);
  const uint32_t y_end = std::min(mbr_top + mbr_height, height);
  const uint32_t columns = mbr_left < x_end ? x_end - mbr_left : 0;

  // Per column of the MBR: the first level and the rise to the second.
  std::unique_ptr<uint8_t[]> first(new (std::nothrow) uint8_t[size_t{columns} + 1]);
  std::unique_ptr<uint32_t[]> rise(new (std::nothrow) uint32_t[size_t{columns} + 1]);
  std::unique_ptr<uint8_t[]> levels(new (std::nothrow) uint8_t[size_t{columns} + 1]);
  if (!first || !rise || !levels) {  // no memory: the image passes unchanged
    std::memcpy(destination, source, stride * height);
    return;
  }
  for (uint32_t i = 0; i < columns; ++i) {
    const uint32_t x = mbr_left + i;
    const uint8_t s1 = BccProfileLevel(s.BCC_SC_SHADOW_PRFL_1, length, x, f);
    const uint8_t s2 = BccProfileLevel(s.BCC_SC_SHADOW_PRFL_2, length, x, f);
    first[i] = s1;
    rise[i] = u32(int32_t{s2} - int32_t{s1});
  }

  const uint32_t length_bshift = u32(s.BCC_SC_MBR_LENGTH_BSHIFT);

  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* src_row = source + stride * y;
    uint8_t* dst_row = destination + stride * y;
    std::memcpy(dst_row, src_row, stride);
    if (columns == 0 || y < mbr_top || y >= y_end) continue;

    const uint8_t* src = src_row + size_t{mbr_left} * channels;
    uint8_t* dst = dst_row + size_t{mbr_left} * channels;
    // (s2 - s1) * (y - MBR top) * bshift: the row's part once per row.
    const uint32_t row_factor = (y - mbr_top) * length_bshift;
    switch (channels) {
      case 1: CorrectRow<1>(src, dst, columns, 1, first.get(), rise.get(), row_factor, levels.get(), *table); break;
      case 3: CorrectRow<3>(src, dst, columns, 3, first.get(), rise.get(), row_factor, levels.get(), *table); break;
      default: CorrectRow<0>(src, dst, columns, channels, first.get(), rise.get(), row_factor, levels.get(), *table); break;
    }
  }
}
