// YCbCr conversion of the JFIF full-range kind, in IEEE double precision.
//
// The forward conversion truncates (it does not round) and uses -0.168 as the
// blue-difference weight of red; the inverse truncates to 16 bits and clamps.
// Both are exact behaviour: the shadow correction and the tests depend on the
// very bits they produce, so the order of the operations below must not change.
#include "pipeline/pipeline.h"

#include "common/bcc_int.h"

void BccRgbToYcc(uint8_t r, uint8_t g, uint8_t b, uint8_t* y, uint8_t* cb, uint8_t* cr) {
  const double R = r, G = g, B = b;
  *y = bcc::u8(static_cast<int32_t>((R * 0.299 + G * 0.587) + B * 0.114));
  *cb = bcc::u8(static_cast<int32_t>((R * -0.168 - G * 0.3313) + B * 0.5) + 128);
  *cr = bcc::u8(static_cast<int32_t>((R * 0.5 - G * 0.4187) - B * 0.0813) + 128);
}

namespace {
uint8_t ClampToByte(double v) {
  const int16_t t = static_cast<int16_t>(v);  // |v| < 460 for 8-bit inputs
  return t > 255 ? uint8_t{255} : (t < 0 ? uint8_t{0} : static_cast<uint8_t>(t));
}
}  // namespace

void BccYccToRgb(uint8_t y, uint8_t cb, uint8_t cr, uint8_t* r, uint8_t* g, uint8_t* b) {
  const double Y = y;
  const double Cb = cb - 128.0;
  const double Cr = cr - 128.0;
  *r = ClampToByte(Y + Cr * 1.402);
  *g = ClampToByte((Y - Cb * 0.34414) - Cr * 0.71414);
  *b = ClampToByte(Y + Cb * 1.772);
}
