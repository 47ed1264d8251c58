// BccCorrectShadow: the shadow correction of the two-page path.
//
// Lifts the shadow along the fold and evens out the paper brightness in
// channel 0 (Y) of the YCbCr working copy, inside the outline of the book
// only. Row by row (BccShadowRows, in place on a copy of the source): the outline span and the two profile levels of
// the row (the paper brightness at the book's top edge and at its bottom edge), then per pixel of the span the local
// paper level between them, its ink threshold and the stretch toward the paper level (shadow_law.h). Every other byte,
// channels 1 and 2 included, is copied.
//
// Notes:
//  1. The law for every (paper level, sample) pair is tabled once per call, so
//     each pixel costs a lookup (and, where the level changes within a few
//     columns, an add and a shift); the table holds exactly the values of the
//     law.
//  2. A record without profiles, with an empty profile or with an ink level
//     not below its paper level cannot drive the law: the image is copied
//     unchanged, as it is when the working table cannot be allocated. Null
//     buffers leave the destination untouched.
//  3. The law reads each sample before it writes it, so a row is corrected in
//     place.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/bcc_int.h"
#include "correction/correction.h"
#include "correction/outline.h"
#include "correction/shadow_law.h"

using bcc::u32;

namespace {

/// Channel 0 of `count` pixels from the start of a span: the paper level of
/// each from the running product, then the law. kChannels is the pixel size
/// when known at compile time, else 0 and `channels` holds it.
///
/// The paper level changes slowly along a row, so the run is taken in chunks:
/// when the product moves through a chunk without wrapping (so that its
/// shifted value is monotonic) and the level is the same at both ends of the
/// chunk, the whole chunk uses that level's row of the table.
template <unsigned kChannels>
void CorrectRun(const uint8_t* src, uint8_t* dst, uint32_t count, size_t channels, uint8_t s1, uint32_t product,
                uint32_t step, const BccShadowTable& table) {
  constexpr uint32_t kChunk = 32;
  const size_t stride = kChannels != 0 ? kChannels : channels;
  const int64_t signed_step = bcc::s32(step);
  uint32_t i = 0;
  while (i < count) {
    const uint32_t n = std::min(kChunk, count - i);
    const int64_t first = bcc::s32(product);
    const int64_t last = first + signed_step * (n - 1);
    if (last >= INT32_MIN && last <= INT32_MAX && bcc::asr(bcc::s32(first), 20) == bcc::asr(bcc::s32(last), 20)) {
      const uint8_t* law = table.Value[BccPaperLevelFromProduct(s1, product)];
      for (uint32_t k = 0; k < n; ++k) dst[(i + k) * stride] = law[src[(i + k) * stride]];
      product += step * n;
    } else {
      for (uint32_t k = 0; k < n; ++k, product += step) {
        dst[(i + k) * stride] = table.Value[BccPaperLevelFromProduct(s1, product)][src[(i + k) * stride]];
      }
    }
    i += n;
  }
}

}  // namespace

void BccShadowRows::CorrectTwoPageRow(uint8_t* row, uint32_t y) const {
  const BccPageSetting& s = *setting_;
  const auto length = static_cast<uint32_t>(s.BCC_SC_SHADOW_PRFL_LENGTH);
  const BccSpan span = BccOutlineSpan(setting_, y);
  const uint8_t s1 = BccProfileLevel(s.BCC_SC_SHADOW_PRFL_1, length, y, step_);
  const uint8_t s2 = BccProfileLevel(s.BCC_SC_SHADOW_PRFL_2, length, y, step_);
  const uint32_t end = std::min(span.Right, width_);
  if (span.Left >= end) return;

  // (s2 - s1) * (x - MBR left) * bshift, advanced by one column at a time.
  const uint32_t step = u32(int32_t{s2} - int32_t{s1}) * u32(s.BCC_SC_MBR_LENGTH_BSHIFT);
  const uint32_t product = step * (span.Left - s.BCC_SC_MBR_PT_X);
  uint8_t* p = row + size_t{span.Left} * channels_;
  const uint32_t count = end - span.Left;
  switch (channels_) {
    case 1: CorrectRun<1>(p, p, count, 1, s1, product, step, *table_); break;
    case 3: CorrectRun<3>(p, p, count, 3, s1, product, step, *table_); break;
    default: CorrectRun<0>(p, p, count, channels_, s1, product, step, *table_); break;
  }
}

void BccCorrectShadow(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height, uint8_t channels,
                      const BccPageSetting* setting, int32_t resolution) {
  if (!BccCopyForShadowStage(source, destination, width, height, channels)) return;
  BccShadowRows rows;
  if (rows.Prepare(setting, width, channels, resolution, false)) rows.Correct(destination, 0, height);
}
