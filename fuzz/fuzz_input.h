// Reading a fuzz input: fixed-size fields from the front, and images decoded
// from what follows. Reads past the end give zeros, so every input is valid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// The decoder's pixel loops say nothing about the code under test: no
// coverage counters there (they would cost more than the stage itself).
#if defined(__clang__)
#define FUZZ_NO_COVERAGE __attribute__((no_sanitize("coverage")))
#else
#define FUZZ_NO_COVERAGE
#endif

namespace fuzz {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
  uint32_t U32() { return static_cast<uint32_t>(U16()) | (static_cast<uint32_t>(U16()) << 16); }
  int32_t S32() { return static_cast<int32_t>(U32()); }
  bool Empty() const { return pos_ >= size_; }
  size_t Left() const { return size_ - pos_; }
  const uint8_t* Rest() const { return data_ + pos_; }
  void Skip(size_t n) { pos_ = n < Left() ? pos_ + n : size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

/// Largest pixel count of a decoded image.
constexpr uint64_t kMaxPixels = 300000;

/// Fills an image of width x height x channels from the rest of the input.
/// The first byte chooses how:
///   mode 0   the bytes as they come, repeated to fill the image
///   mode 1   a background level, then rectangles (x0, y0, x1, y1 in 1/256 of
///            the size, a level, a tint) painted over it: paper, text lines,
///            a dark surround, so that the analyses find something to follow
///   mode 2   like 1 with the bytes of mode 0 added as noise
FUZZ_NO_COVERAGE inline std::vector<uint8_t> DecodeImage(Input& in, uint32_t width, uint32_t height,
                                                         uint32_t channels) {
  const size_t pixels = size_t{width} * height;
  std::vector<uint8_t> image(pixels * channels);
  if (image.empty()) return image;
  const uint8_t mode = static_cast<uint8_t>(in.U8() % 3);
  if (mode == 0) {
    const size_t n = in.Left();
    if (n == 0) return image;
    const uint8_t* rest = in.Rest();
    for (size_t i = 0; i < image.size(); ++i) image[i] = rest[i % n];
    return image;
  }
  const uint8_t background = in.U8();
  std::fill(image.begin(), image.end(), background);
  const size_t rects = in.Left() / 6;
  for (size_t r = 0; r < rects && r < 512; ++r) {
    uint32_t x0 = static_cast<uint32_t>(uint64_t{in.U8()} * width / 256);
    uint32_t y0 = static_cast<uint32_t>(uint64_t{in.U8()} * height / 256);
    uint32_t x1 = static_cast<uint32_t>((uint64_t{in.U8()} + 1) * width / 256);
    uint32_t y1 = static_cast<uint32_t>((uint64_t{in.U8()} + 1) * height / 256);
    const uint8_t level = in.U8();
    const uint8_t tint = in.U8();
    if (x1 < x0) std::swap(x0, x1);
    if (y1 < y0) std::swap(y0, y1);
    for (uint32_t y = y0; y < y1 && y < height; ++y) {
      for (uint32_t x = x0; x < x1 && x < width; ++x) {
        uint8_t* p = &image[(size_t{y} * width + x) * channels];
        for (uint32_t c = 0; c < channels; ++c) {
          p[c] = static_cast<uint8_t>(c == 0 ? level : level - ((tint >> (2 * c)) & 3) * 8);
        }
      }
    }
  }
  if (mode == 2) {
    uint32_t state = 0x9e3779b9u ^ static_cast<uint32_t>(rects);
    for (auto& v : image) {
      state = state * 1664525u + 1013904223u;
      v = static_cast<uint8_t>(v + static_cast<int>((state >> 24) & 15) - 8);
    }
  }
  return image;
}

/// A width and height from four bytes, kept to kMaxPixels (at least minSide
/// each when the bytes allow it).
inline void DecodeSize(Input& in, uint32_t maxSide, uint32_t* width, uint32_t* height) {
  uint32_t w = in.U16() % (maxSide + 1);
  uint32_t h = in.U16() % (maxSide + 1);
  while (uint64_t{w} * h > kMaxPixels) {
    if (w > h)
      w /= 2;
    else
      h /= 2;
  }
  *width = w;
  *height = h;
}

}  // namespace fuzz
