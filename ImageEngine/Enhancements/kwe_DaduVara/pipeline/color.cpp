// YCbCr conversion of the JFIF full-range kind, in IEEE double precision.
//
// The forward conversion truncates (it does not round) and uses -0.168 as the
// blue-difference weight of red; the inverse truncates and clamps to 0..255.
// Both are exact behaviour: the shadow correction and the tests depend on the
// very bits they produce, so the order of the operations below must not change.
//
// The whole-image passes run the same per-pixel code in a loop the compiler
// can vectorise (this file is built with -O3; on x86-64 Linux an AVX2 clone is
// picked at load time). Vector lanes do the same IEEE double operations as the
// scalar code, and fused multiply-add is off project-wide, so every result is
// bit-identical to the scalar conversion (the tests compare all of them).
#include <cstring>

#include "pipeline/pipeline.h"

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
#define BCC_CONVERSION_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define BCC_CONVERSION_CLONES
#endif

namespace {

inline void RgbToYcc(const uint8_t* s, uint8_t* d) {
  const double R = s[0], G = s[1], B = s[2];
  d[0] = static_cast<uint8_t>(static_cast<int32_t>((R * 0.299 + G * 0.587) + B * 0.114));
  d[1] = static_cast<uint8_t>(static_cast<int32_t>((R * -0.168 - G * 0.3313) + B * 0.5) + 128);
  d[2] = static_cast<uint8_t>(static_cast<int32_t>((R * 0.5 - G * 0.4187) - B * 0.0813) + 128);
}

// Truncation toward zero, then the clamp. For 8-bit inputs |v| < 460, so the
// 32-bit truncation equals the 16-bit one.
inline uint8_t ClampToByte(double v) {
  int32_t t = static_cast<int32_t>(v);
  t = t < 0 ? 0 : t;
  t = t > 255 ? 255 : t;
  return static_cast<uint8_t>(t);
}

inline void YccToRgb(const uint8_t* s, uint8_t* d) {
  const double Y = s[0];
  const double Cb = s[1] - 128.0;
  const double Cr = s[2] - 128.0;
  d[0] = ClampToByte(Y + Cr * 1.402);
  d[1] = ClampToByte((Y - Cb * 0.34414) - Cr * 0.71414);
  d[2] = ClampToByte(Y + Cb * 1.772);
}

BCC_CONVERSION_CLONES void RgbToYccPacked(const uint8_t* s, uint8_t* d, size_t count) {
  for (size_t i = 0; i < count; ++i) RgbToYcc(s + 3 * i, d + 3 * i);
}

BCC_CONVERSION_CLONES void YccToRgbPacked(const uint8_t* s, uint8_t* d, size_t count) {
  for (size_t i = 0; i < count; ++i) YccToRgb(s + 3 * i, d + 3 * i);
}

template <void (*Convert)(const uint8_t*, uint8_t*), void (*Packed)(const uint8_t*, uint8_t*, size_t)>
void ConvertImage(const uint8_t* s, uint8_t* d, size_t count, uint8_t channels) {
  if (channels <= 1) {
    std::memcpy(d, s, count);
  } else if (channels == 3) {
    Packed(s, d, count);
  } else {
    for (size_t i = 0; i < count; ++i) {
      Convert(s + i * channels, d + i * channels);
      std::memcpy(d + i * channels + 3, s + i * channels + 3, channels - 3u);
    }
  }
}

}  // namespace

void BccRgbToYcc(uint8_t r, uint8_t g, uint8_t b, uint8_t* y, uint8_t* cb, uint8_t* cr) {
  const uint8_t s[3] = {r, g, b};
  uint8_t d[3];
  RgbToYcc(s, d);
  *y = d[0];
  *cb = d[1];
  *cr = d[2];
}

void BccYccToRgb(uint8_t y, uint8_t cb, uint8_t cr, uint8_t* r, uint8_t* g, uint8_t* b) {
  const uint8_t s[3] = {y, cb, cr};
  uint8_t d[3];
  YccToRgb(s, d);
  *r = d[0];
  *g = d[1];
  *b = d[2];
}

void BccRgbToYccImage(const uint8_t* source, uint8_t* destination, size_t pixelCount, uint8_t channels) {
  ConvertImage<RgbToYcc, RgbToYccPacked>(source, destination, pixelCount, channels);
}

void BccYccToRgbImage(const uint8_t* source, uint8_t* destination, size_t pixelCount, uint8_t channels) {
  ConvertImage<YccToRgb, YccToRgbPacked>(source, destination, pixelCount, channels);
}
