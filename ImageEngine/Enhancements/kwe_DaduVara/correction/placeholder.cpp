// Placeholder until the corrections land: copies the source unchanged.
#include <cstring>

#include "correction/correction.h"

namespace {
void CopyImage(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, uint8_t c) {
  // Widening w first multiplies in size_t: 40000 x 40000 x 3 is 4,800,000,000 bytes, too many for
  // 32 bits. The buffers must not overlap.
  std::memcpy(d, s, size_t{w} * h * c);
}
}  // namespace

// Neither the setting nor the resolution is read, so a null setting works here.
void BccCorrectShadow(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, uint8_t c,
                      const BccPageSetting*, int32_t) { CopyImage(s, d, w, h, c); }
void BccCorrectShadowOrientation0(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, uint8_t c,
                                  const BccPageSetting*, int32_t) { CopyImage(s, d, w, h, c); }
void BccStraightenPageEdges(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, uint8_t c,
                            const BccPageSetting*, int32_t) { CopyImage(s, d, w, h, c); }
