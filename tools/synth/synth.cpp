// Placeholder until the generator lands.
#include "synth/synth.h"

#include <cstddef>

namespace synth {

Image MakeUniform(uint32_t width, uint32_t height, uint8_t value, int32_t dpi, uint8_t channels) {
  Image im;
  im.width = width;
  im.height = height;
  im.channels = channels;
  im.dpi = dpi;
  im.pixels.assign(std::size_t{width} * height * channels, value);
  return im;
}

Image MakeNoise(uint32_t width, uint32_t height, uint32_t seed, int32_t dpi, uint8_t channels) {
  Image im = MakeUniform(width, height, 0, dpi, channels);
  uint32_t s = seed * 2654435761u + 1u;
  for (auto& p : im.pixels) {
    s ^= s << 13; s ^= s >> 17; s ^= s << 5;
    p = static_cast<uint8_t>(s >> 24);
  }
  return im;
}

Image MakeSpread(const SpreadOptions& o, SpreadTruth* truth) {
  const auto l = static_cast<uint32_t>(o.canvas_long_in * o.dpi);
  const auto s = static_cast<uint32_t>(o.canvas_short_in * o.dpi);
  Image im = o.orientation == 0 ? MakeUniform(l, s, o.paper_level, o.dpi, o.channels)
                                : MakeUniform(s, l, o.paper_level, o.dpi, o.channels);
  if (truth) *truth = SpreadTruth{};
  return im;
}

}  // namespace synth
