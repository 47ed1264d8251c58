// The luminance law of the shadow correction: profile levels, the local paper
// level and ink threshold, and the stretch toward the paper level.
#include "correction/shadow_law.h"

#include <cstring>
#include <memory>
#include <new>

using bcc::floor_div64;
using bcc::trunc_div;
using bcc::u32;

uint8_t BccProfileLevel(const uint8_t* profile, uint32_t length, uint32_t pos, uint32_t f) {
  uint32_t p = pos / f;
  if (p >= length) return profile[length - 1];
  if (p + 1 >= length) return profile[p];
  const int64_t rise = int64_t{profile[p + 1]} - int64_t{profile[p]};
  // A falling profile makes the rise negative, and flooring then rounds down: from 200 to 190 with
  // f = 4, one position in gives 200 - 3 = 197, where truncation would give 198.
  const int64_t into = int64_t{pos} - int64_t{p} * f;  // 0 .. f - 1
  return bcc::u8(int64_t{profile[p]} + floor_div64(rise * into, int64_t{f}));
}

uint8_t BccShadowLaw(uint8_t y, uint8_t g, uint8_t t, uint8_t background, uint8_t contents) {
  int32_t result = y;
  // With B = 240, C = 80, g = 160 and t = 53, a sample of 100 becomes 53 + 47 * 160 / 107 = 123.
  if (y >= t && g > t) {
    result = int32_t{t} + trunc_div((int32_t{y} - t) * (int32_t{background} - contents), int32_t{g} - t);
  }
  // The limit must come before the narrowing to a byte: in the same example a sample of 200
  // stretches to 272.
  if (result > background) result = background;
  return bcc::u8(result);
}

void BccBuildShadowTable(const BccPageSetting* setting, BccShadowTable* table) {
  const uint8_t background = setting->BCC_SC_BACKGROUND_LV;
  const uint8_t contents = setting->BCC_SC_CONTENTS_LV;
  for (uint32_t level = 0; level < 256; ++level) {
    // BccPaperLevelFromProduct turns level 0 into 1, so row 0 repeats row 1.
    const uint8_t g = level == 0 ? uint8_t{1} : static_cast<uint8_t>(level);
    const uint8_t t = BccInkThreshold(g, contents, setting->BCC_SC_BACKGROUND_LV_BSHIFT);
    uint8_t* row = table->Value[level];
    for (uint32_t y = 0; y < 256; ++y) {
      row[y] = BccShadowLaw(static_cast<uint8_t>(y), g, t, background, contents);
    }
  }
}

bool BccShadowInputsUsable(const BccPageSetting* setting) {
  // A length above 0 keeps the length - 1 index in BccProfileLevel valid.
  return setting != nullptr && setting->BCC_SC_SHADOW_PRFL_1 != nullptr && setting->BCC_SC_SHADOW_PRFL_2 != nullptr &&
         setting->BCC_SC_SHADOW_PRFL_LENGTH > 0 && setting->BCC_SC_CONTENTS_LV < setting->BCC_SC_BACKGROUND_LV;
}

uint32_t BccProfileStep(int32_t resolution) {
  // 300 gives 4; below 75 the quotient is 0, which BccProfileLevel could not divide by.
  const uint32_t f = u32(resolution) / 75;
  return f == 0 ? 1 : f;
}

bool BccCopyForShadowStage(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height,
                           uint8_t channels) {
  if (source == nullptr || destination == nullptr) return false;
  const size_t bytes = size_t{width} * channels * height;
  if (bytes == 0) return false;
  // Equal pointers mean correction in place; buffers that overlap only partly are not allowed by
  // memcpy.
  if (source != destination) std::memcpy(destination, source, bytes);
  return true;
}
