// The orientation detector on arbitrary images: any size up to a few hundred
// thousand pixels, 1, 3 or 4 channels (sometimes another count), any
// resolution (mostly 75..1274 dpi, sometimes any 32-bit value).
//
// Layout: width (2), height (2), resolution (4), channels (1), the image.
#include <cstdio>
#include <cstdlib>

#include "fuzz_input.h"
#include "fuzz_targets.h"
#include "orientation/orientation.h"

extern "C" int FuzzOrientationOne(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  uint32_t width = 0, height = 0;
  fuzz::DecodeSize(in, 4096, &width, &height);
  const uint32_t r = in.U32();
  const int32_t resolution = (r >> 28) == 0xf ? static_cast<int32_t>(r << 4) : static_cast<int32_t>(75 + r % 1200);
  const uint8_t c = in.U8();
  static const uint8_t kChannels[3] = {1, 3, 4};
  const uint8_t channels = c < 0xf0 ? kChannels[c % 3] : static_cast<uint8_t>(c & 7);
  const std::vector<uint8_t> image = fuzz::DecodeImage(in, width, height, channels);
  BccOrientationVotes votes{};
  const uint8_t result =
      BccDetectOrientation(image.empty() ? nullptr : image.data(), width, height, channels, resolution, &votes);
  const bool consistent = (result == 0 && votes.LinesAcross > votes.LinesDown) ||
                          (result == 1 && votes.LinesDown > votes.LinesAcross) || result == 3;
  if (!consistent) {
    std::fprintf(stderr, "result %u does not follow the votes %u / %u\n", result, votes.LinesAcross, votes.LinesDown);
    std::abort();
  }
  return 0;
}
